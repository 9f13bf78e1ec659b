#pragma once

#include <string>

struct sqlite3;

// Messages for failures of the database engine.
namespace kalivor::sqlite {

// The text for an engine result code (codes 0 to 26; "unknown error" else).
std::string resultCodeText(int code);

// Throws SqlError "SQL Error: %s": the engine's own message trimmed of
// characters up to U+0020 at both ends when there is one, else the text of
// the result code. The error carries the code and the message as given.
[[noreturn]] void throwEngineError(int code, const char* engineMessage = nullptr);

// Throws SqlError "SQL Error: %s" with the text of the result code, as the
// user is shown it; the connection's own message for its last failure goes
// with the error, unseen, for diagnosis. `connection` may be null.
[[noreturn]] void throwConnectionError(sqlite3* connection, int code);

} // namespace kalivor::sqlite
