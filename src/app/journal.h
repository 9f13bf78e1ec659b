#pragma once

#include "diagnostics/log.h"

#include <QLoggingCategory>

// The program's log lines go through Qt's logging categories, whose default
// handler writes them to standard error, where the journal keeps them when
// the desktop starts the program. Warnings are on; the debug lines are off
// unless QT_LOGGING_RULES turns them on ("kalivor.*.debug=true").
namespace kalivor::app {

Q_DECLARE_LOGGING_CATEGORY(searchLog)
Q_DECLARE_LOGGING_CATEGORY(exportLog)
Q_DECLARE_LOGGING_CATEGORY(indexLog)

// Writes a line of the Qt-free layers to its category at its level.
void writeToJournal(diagnostics::Topic topic, diagnostics::Level level, std::string_view line);

// Connects the Qt-free layers' lines to the categories for its lifetime.
class JournalSink {
public:
    JournalSink() : m_sink(&writeToJournal) {}

private:
    diagnostics::ScopedLogSink m_sink;
};

} // namespace kalivor::app
