#pragma once

#include <string>

// Messages for failures of the database engine.
namespace kalivor::sqlite {

// The text for an engine result code (codes 0 to 26; "unknown error" else).
std::string resultCodeText(int code);

// Throws SqlError "SQL Error: %s": the engine's own message trimmed of
// characters up to U+0020 at both ends when there is one, else the text of
// the result code.
[[noreturn]] void throwEngineError(int code, const char* engineMessage = nullptr);

} // namespace kalivor::sqlite
