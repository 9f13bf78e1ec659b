#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// The program's one family of errors. Each carries the text the user is shown
// (UTF-8); the application object catches them all in one place.
namespace kalivor {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A failure reported by the database engine. The message is the program's
// wording, the one the user is shown; next to it the error keeps what the
// engine itself said, its result code, extended result code and its own
// message, for diagnosis.
class SqlError : public Error {
public:
    explicit SqlError(const std::string& message, int resultCode = 0,
                      std::string engineMessage = {})
        : SqlError(message, resultCode, resultCode, std::move(engineMessage)) {}
    SqlError(const std::string& message, int resultCode, int extendedCode,
             std::string engineMessage)
        : Error(message), m_resultCode(resultCode), m_extendedCode(extendedCode),
          m_engineMessage(std::move(engineMessage)) {}

    // The engine's result code; 0 when the error was not raised by the engine.
    int resultCode() const noexcept { return m_resultCode; }
    // The engine's extended result code (SQLITE_IOERR_SHORT_READ for
    // SQLITE_IOERR, ...); the result code itself where it gave none.
    int extendedCode() const noexcept { return m_extendedCode; }
    // The engine's own text for the failure; empty when it gave none.
    const std::string& engineMessage() const noexcept { return m_engineMessage; }

private:
    int m_resultCode;
    int m_extendedCode;
    std::string m_engineMessage;
};

// A file could not be created, written or closed; the code decides the message.
class InOutError : public Error {
public:
    InOutError(int code, const std::string& message) : Error(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

} // namespace kalivor
