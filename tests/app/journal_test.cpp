/*
 * Checks what reaches Qt's message handler from the diagnostics log while a JournalSink is alive,
 * and after it is gone. The fixture puts a recorder in place of the handler, so a log call that
 * passes Qt's category rules ends up as an entry in a shared list, which the tests then inspect.
 * Handler and rules are process-wide, so the fixture resets both after each test.
 */
#include "app/journal.h"

#include <QLoggingCategory>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kalivor::diagnostics::Level;
using kalivor::diagnostics::Topic;

namespace {

struct Heard {
    QtMsgType type;
    std::string category;
    std::string text;
    bool operator==(const Heard&) const = default;
};

void PrintTo(const Heard& heard, std::ostream* out) {
    *out << "{" << heard.type << ", " << heard.category << ", " << heard.text << "}";
}

// Kept outside the fixture because a Qt message handler is a plain function pointer and has no
// object to write to.
std::vector<Heard>& heard() {
    static std::vector<Heard> lines;
    return lines;
}

void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The category may be null, and building a std::string from a null pointer is undefined, so
    // null is recorded as an empty name.
    heard().push_back({type, context.category ? context.category : "", text.toStdString()});
}

// Qt's message handler replaced by a recorder, and its rules as the user
// sets them, for the test's lifetime.
class JournalTest : public testing::Test {
protected:
    void SetUp() override {
        heard().clear();
        m_previous = qInstallMessageHandler(&record);
    }
    void TearDown() override {
        QLoggingCategory::setFilterRules({});
        qInstallMessageHandler(m_previous);
    }
    // Each call replaces the rules set by the call before; it does not add to them.
    static void setRules(const char* rules) { QLoggingCategory::setFilterRules(QString(rules)); }

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(JournalTest, EachTopicSpeaksThroughItsCategoryWarningsOnly) {
    const kalivor::app::JournalSink journal;
    kalivor::diagnostics::log(Topic::Search, Level::Warning, "search of page 0 failed");
    kalivor::diagnostics::log(Topic::Export, Level::Warning, "export: Ошибка");
    kalivor::diagnostics::log(Topic::Index, Level::Warning, "index: 100%");
    kalivor::diagnostics::log(Topic::Search, Level::Debug, "split given up: disorder");
    EXPECT_EQ(heard(), (std::vector<Heard>{
                           {QtWarningMsg, "kalivor.search", "search of page 0 failed"},
                           {QtWarningMsg, "kalivor.export", "export: Ошибка"},
                           {QtWarningMsg, "kalivor.index", "index: 100%"},
                       }))
        << "the debug lines are off by default; UTF-8 and a % arrive as written";
}

TEST_F(JournalTest, TheRulesTurnTheDebugLinesOnCategoryByCategory) {
    const kalivor::app::JournalSink journal;
    setRules("kalivor.search.debug=true");
    kalivor::diagnostics::log(Topic::Search, Level::Debug, "split given up: disorder");
    kalivor::diagnostics::log(Topic::Index, Level::Debug, "index: stale");
    setRules("kalivor.*.debug=true");
    kalivor::diagnostics::log(Topic::Index, Level::Debug, "index: stale");
    setRules("kalivor.search.warning=false");
    kalivor::diagnostics::log(Topic::Search, Level::Warning, "search of page 0 failed");
    EXPECT_EQ(heard(), (std::vector<Heard>{
                           {QtDebugMsg, "kalivor.search", "split given up: disorder"},
                           {QtDebugMsg, "kalivor.index", "index: stale"},
                       }));
}

// The sink is built and destroyed before the call while the recorder stays installed, so an empty
// list shows that the sink's end detaches it from the log.
TEST_F(JournalTest, WithoutTheSinkTheLinesAreDropped) {
    { const kalivor::app::JournalSink journal; }
    kalivor::diagnostics::log(Topic::Search, Level::Warning, "search of page 0 failed");
    EXPECT_TRUE(heard().empty());
}
