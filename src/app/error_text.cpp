/*
 * Builds the wording of error messages: the closing full stop, the bare class name of an exception
 * and the text for a failed start. The two full stop rules differ: withFullStop compares code page
 * values, while fatalStartupText only looks for a final ".".
 */
#include "app/error_text.h"

#include "text/display_code_page.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace kalivor::app {

namespace {

constexpr unsigned char kFullStopCode = '.';

// The last character of a non-empty text, a surrogate pair kept whole.
std::u16string_view lastCharacter(const QString& text) {
    // An empty text would give start -1 here. The returned view points into the text's own buffer
    // and must not outlive it.
    qsizetype start = text.size() - 1;
    if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate()) {
        --start;
    }
    return {reinterpret_cast<const char16_t*>(text.utf16()) + start,
            static_cast<size_t>(text.size() - start)};
}

std::string demangled(const char* name) {
    int status = 0;
    // __cxa_demangle allocates with malloc, so the result goes to std::free. If it fails, the raw
    // name is used.
    const std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

} // namespace

QString withFullStop(const QString& message) {
    if (message.isEmpty()) {
        return message;
    }
    const std::string code = text::toCodePage(lastCharacter(message));
    // Where char is signed, Cyrillic codes would be negative without the cast and compare as lower
    // than ".". A final "а" is 224, above 46, and gets a stop; "!" is 33 and does not.
    if (!code.empty() && static_cast<unsigned char>(code.back()) > kFullStopCode) {
        return message + QLatin1Char('.');
    }
    return message;
}

QString exceptionClassName(const std::exception& error) {
    const std::string name = demangled(typeid(error).name());
    // Template arguments may hold "::" of their own; the class is named before them.
    const std::string_view head = std::string_view(name).substr(0, name.find('<'));
    // For "kalivor::Error" the scope is found at 7 and the name is cut at 9, giving "Error".
    const size_t scope = head.rfind("::");
    return QString::fromStdString(scope == std::string_view::npos ? name : name.substr(scope + 2));
}

QString fatalStartupText(const QString& className, const QString& module, std::uintptr_t address,
                         const QString& message) {
    const bool needsStop = !message.isEmpty() && !message.endsWith(QLatin1Char('.'));
    // All arguments go into one arg() call, so a "%1" inside the message stays as text. The
    // address has at least eight digits: 0x4a1f becomes 00004A1F.
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4%5")
        .arg(className, module,
             QStringLiteral("%1")
                 .arg(static_cast<qulonglong>(address), 8, 16, QLatin1Char('0'))
                 .toUpper(),
             message, needsStop ? QStringLiteral(".") : QString());
}

} // namespace kalivor::app
