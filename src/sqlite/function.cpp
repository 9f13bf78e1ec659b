/*
 * Registers SQL functions through the engine's C interface and answers questions about the
 * engine's build.
 */
#include "sqlite/function.h"

#include "sqlite/engine_error.h"

namespace kalivor::sqlite {
namespace detail {

int defineFunction(Database& db, const char* name, int arguments, FunctionUse use, void* userData,
                   void (*call)(sqlite3_context*, int, sqlite3_value**)) noexcept {
    // With step and final null, `call` makes a scalar function; the last null means that the
    // engine never frees `userData`.
    return sqlite3_create_function_v2(db.handle(), name, arguments,
                                      SQLITE_UTF8 | static_cast<int>(use), userData, call, nullptr,
                                      nullptr, nullptr);
}

void throwDefineFailure(int rc) {
    // Without message or connection, the text comes from the code.
    throwEngineError(rc);
}

} // namespace detail

std::string engineVersion() {
    return sqlite3_libversion();
}

std::string engineSourceId() {
    return sqlite3_sourceid();
}

bool compileOptionUsed(const char* name) noexcept {
    return sqlite3_compileoption_used(name) != 0;
}

} // namespace kalivor::sqlite
