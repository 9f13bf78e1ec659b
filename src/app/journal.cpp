/*
 * Defines the logging categories and passes each line to the one that matches its topic.
 */
#include "app/journal.h"

namespace kalivor::app {

Q_LOGGING_CATEGORY(searchLog, "kalivor.search", QtWarningMsg)
Q_LOGGING_CATEGORY(exportLog, "kalivor.export", QtWarningMsg)
Q_LOGGING_CATEGORY(indexLog, "kalivor.index", QtWarningMsg)

namespace {

using Category = const QLoggingCategory& (*)();

// Returns the category function, not its result, because the qCDebug and qCWarning macros add the
// call themselves.
Category categoryOf(diagnostics::Topic topic) {
    switch (topic) {
    case diagnostics::Topic::Search:
        return &searchLog;
    case diagnostics::Topic::Export:
        return &exportLog;
    case diagnostics::Topic::Index:
        return &indexLog;
    }
    return &searchLog;
}

} // namespace

void writeToJournal(diagnostics::Topic topic, diagnostics::Level level, std::string_view line) {
    // The copy ends in a zero, which "%s" needs and a string_view does not promise.
    const QByteArray text(line.data(), static_cast<qsizetype>(line.size()));
    switch (level) {
    case diagnostics::Level::Debug:
        qCDebug(categoryOf(topic), "%s", text.constData());
        break;
    case diagnostics::Level::Warning:
        qCWarning(categoryOf(topic), "%s", text.constData());
        break;
    }
}

} // namespace kalivor::app
