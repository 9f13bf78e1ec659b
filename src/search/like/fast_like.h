#pragma once

#include "sqlite/database.h"

// The program's own function behind LIKE on its connection: the engine's
// results exactly (see like_pattern.h), several times faster on the
// directory's full scans.
namespace kalivor::search {

// Set to "1", this variable keeps the engine's built-in LIKE.
inline constexpr const char* kBuiltinLikeVariable = "KALIVOR_BUILTIN_LIKE";

// Registers the two-argument like() on db. Returns false when the engine
// refuses it (out of memory), in which case the built-in stays.
bool registerFastLike(sqlite::Database& db) noexcept;

// Whether the built-in LIKE could use an index for the directory table's
// three matched columns, so that replacing it could change the plan and with
// it the order of the rows. True also when the schema cannot be read.
bool builtinLikeMayUseIndex(sqlite::Database& db) noexcept;

// Whether the environment asks for the built-in LIKE (KALIVOR_BUILTIN_LIKE=1).
bool builtinLikeRequested() noexcept;

// Called right after a connection opens: registers the fast like() unless
// the environment asks for the built-in or the built-in could use an index.
// A schema that cannot be read keeps the built-in; the next statement then
// meets the same failure and reports it.
void useFastLikeWherePlanAllows(sqlite::Database& db) noexcept;

} // namespace kalivor::search
