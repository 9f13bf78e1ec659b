#pragma once

#include <QString>

#include <cstdint>
#include <exception>

namespace kalivor::app {

// The text an error box shows for a message: "." is appended when the message
// is not empty and its last character's Windows-1251 code is above that of
// "."; a character outside the code page counts as "?" and so gets one.
// Texts ending in a control character, a blank or one of "!" .. "-" stay.
QString withFullStop(const QString& message);

// The error's class name without namespaces, as the compiler names the
// dynamic type: SqlError, Error, bad_alloc.
QString exceptionClassName(const std::exception& error);

// The last-resort text for an error that ended the start-up:
// "Exception <class> in module <module> at <address>." and on the next line
// the message, with "." added unless it is empty or already ends with one.
QString fatalStartupText(const QString& className, const QString& module, std::uintptr_t address,
                         const QString& message);

} // namespace kalivor::app
