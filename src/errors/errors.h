#pragma once

#include <stdexcept>
#include <string>

// The program's one family of errors. Each carries the text the user is shown
// (UTF-8); the application object catches them all in one place.
namespace kalivor {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A failure reported by the database engine; the message is already composed.
class SqlError : public Error {
public:
    using Error::Error;
};

// A file could not be created, written or closed; the code decides the message.
class InOutError : public Error {
public:
    InOutError(int code, const std::string& message) : Error(message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// Ends a command silently: the error display drops it.
class Abort : public Error {
public:
    Abort() : Error("Operation aborted") {}
};

} // namespace kalivor
