#pragma once

#include <exception>
#include <string>

struct sqlite3;

// Messages for failures of the database engine.
namespace kalivor::sqlite {

// The text for an engine result code (codes 0 to 26; "unknown error" else).
std::string resultCodeText(int code);

// Throws SqlError "SQL Error: %s": the engine's own message trimmed of
// characters up to U+0020 at both ends when there is one, else the text of
// the result code. The error carries the code and the message as given, and
// the extended code of `connection`'s last failure when it has one.
[[noreturn]] void throwEngineError(int code, const char* engineMessage = nullptr,
                                   sqlite3* connection = nullptr);

// Throws SqlError "SQL Error: %s" with the text of the result code, as the
// user is shown it; the connection's own message and extended code for its
// last failure go with the error, unseen, for diagnosis. `connection` may be
// null.
[[noreturn]] void throwConnectionError(sqlite3* connection, int code);

// The error of an allocation that failed, in the engine or in the program,
// as the user is shown the engine's: "SQL Error: out of memory". Made once,
// at the first call, so that handing it on later allocates nothing; call it
// early (the window does so when it is made).
const std::exception_ptr& outOfMemoryError();

} // namespace kalivor::sqlite
