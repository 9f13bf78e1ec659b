// Save through the menu bar: the rows shown, in the order shown, reach the
// viewer as export.txt, and nothing is left behind.
#include "window_fixture.h"
#include "window_test_main.h"

#include "errors/errors.h"
#include "platform/text_viewer.h"
#include "ui/input_header.h"
#include "ui/result_grid.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

using namespace kalivor::ui;
using namespace kalivor::ui::testing;

namespace {

// Reads the file it is given at once, as a viewer would, and keeps the text.
class ReadingViewer : public kalivor::platform::TextViewer {
public:
    void show(const std::string& path) override {
        QFile file(QString::fromStdString(path));
        m_names << QFileInfo(file).fileName();
        if (file.open(QIODevice::ReadOnly)) {
            m_contents << file.readAll();
        }
    }
    QStringList m_names;
    QList<QByteArray> m_contents;
};

// The lines of an exported file, after its byte-order mark, without CR LF.
QStringList linesOf(const QByteArray& bytes) {
    if (!bytes.startsWith("\xFF\xFE")) {
        return {QStringLiteral("no byte-order mark")};
    }
    const QByteArray body = bytes.mid(2);
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
    if (!text.endsWith(QStringLiteral("\r\n"))) {
        return {QStringLiteral("no CR LF at the end")};
    }
    return text.chopped(2).split(QStringLiteral("\r\n"));
}

// Save's own temporary directory, to see what it leaves there.
class SaveTmpdir {
public:
    SaveTmpdir() : m_old(qgetenv("TMPDIR")) { qputenv("TMPDIR", m_dir.path().toUtf8()); }
    ~SaveTmpdir() { qputenv("TMPDIR", m_old); }
    QString path() const { return m_dir.path(); }
    QStringList entries() const {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// The quiet period after a viewer's read, shortened for the window's
// hand-offs made while this lives.
class ShortQuietPeriod {
public:
    ShortQuietPeriod() : m_old(qgetenv("KALIVOR_EXPORT_QUIET_MS")) {
        qputenv("KALIVOR_EXPORT_QUIET_MS", "100");
    }
    ~ShortQuietPeriod() {
        if (m_old.isNull()) {
            qunsetenv("KALIVOR_EXPORT_QUIET_MS");
        } else {
            qputenv("KALIVOR_EXPORT_QUIET_MS", m_old);
        }
    }

private:
    QByteArray m_old;
};

// The window over the small directory, its Saves shown in a reading viewer
// and written into a directory of their own, made after the window's so that
// the window's files are not in it.
struct SaveScene {
    SaveScene() { window.fm().setTextViewer(viewer); }
    ShortQuietPeriod quiet;
    std::shared_ptr<ReadingViewer> viewer = std::make_shared<ReadingViewer>();
    ShownWindow window{smallDirectory()};
    SaveTmpdir tmpdir;
};

} // namespace

class SaveTest : public QObject {
    Q_OBJECT

private slots:
    void withNoRowsNothingHappens() {
        SaveScene scene;
        auto& [quiet, viewer, window, tmpdir] = scene;

        window.clickCommand(window.fm().N1()); // before any search
        window.type(QStringLiteral("9"));      // a search that finds nothing
        window.key(Qt::Key_Return);
        QCOMPARE(window.column(0), QStringList{});
        window.clickCommand(window.fm().N1());

        QCOMPARE(viewer->m_names, QStringList{});
        QCOMPARE(tmpdir.entries(), QStringList{});
    }

    void theViewerGetsTheRowsInTheSortedOrderAndTheColumnListOrder() {
        SaveScene scene;
        auto& [quiet, viewer, window, tmpdir] = scene;
        window.key(Qt::Key_Return);
        window.clickHeading(1);                               // by name
        window.fm().nxgr()->inputHeader()->moveSection(0, 2); // phone shown last
        window.clickCommand(window.fm().N1());

        QCOMPARE(viewer->m_names, QStringList{QStringLiteral("export.txt")});
        QCOMPARE(linesOf(viewer->m_contents.value(0)),
                 (QStringList{
                     "1234567,АКСЁНОВ ОЛЕГ,\"УЛ. САДОВАЯ, 33\"",
                     "2345671,ИВАНОВ ИВАН,\"УЛ. ЛЕНИНА, 5\"",
                     "2345672,ИВАНОВА МАРИЯ,\"ПР. МИРА, 7\"",
                     "5678901,\"ООО \"\"РОГА И КОПЫТА\"\" (ОТДЕЛ СНАБЖЕНИЯ И СБЫТА, ПРИЁМНАЯ "
                     "ДИРЕКТОРА)\",\"УЛ. ЛЕНИНА, 1\"",
                     "3456789,ПЕТРОВ ПЁТР,\"ПР. МИРА, 101\"",
                 }));
        // The viewer has read it: file and directory go once the quiet
        // period after its read has passed.
        QTRY_COMPARE_WITH_TIMEOUT(tmpdir.entries(), QStringList{}, 10000);
    }

    void everySaveReachesTheViewer() {
        SaveScene scene;
        auto& [quiet, viewer, window, tmpdir] = scene;
        window.type(QStringLiteral("3456"));
        window.key(Qt::Key_Return);
        window.clickCommand(window.fm().N1());
        window.clickCommand(window.fm().N1());

        QCOMPARE(viewer->m_contents.size(), 2);
        QCOMPARE(linesOf(viewer->m_contents.value(1)),
                 QStringList{"3456789,ПЕТРОВ ПЁТР,\"ПР. МИРА, 101\""});
        QCOMPARE(viewer->m_contents.value(0), viewer->m_contents.value(1));
        QTRY_COMPARE_WITH_TIMEOUT(tmpdir.entries(), QStringList{}, 10000);
    }

    // Both are the path-not-found case: a missing directory is no missing file.
    void aFileThatCannotBeWrittenRaisesTheErrorAndShowsNothing_data() {
        QTest::addColumn<QString>("badTmpdir");
        QTest::newRow("under a regular file") << QStringLiteral("plain/sub");
        QTest::newRow("a missing directory") << QStringLiteral("missing");
    }
    void aFileThatCannotBeWrittenRaisesTheErrorAndShowsNothing() {
        QFETCH(QString, badTmpdir);
        SaveScene scene;
        auto& [quiet, viewer, window, tmpdir] = scene;
        window.key(Qt::Key_Return);
        QFile plain(tmpdir.path() + QStringLiteral("/plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        qputenv("TMPDIR", (tmpdir.path() + QStringLiteral("/") + badTmpdir).toUtf8());

        try {
            window.fm().N1Click();
            QFAIL("no error raised");
        } catch (const kalivor::InOutError& error) {
            QCOMPARE(error.code(), 3);
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Invalid filename"));
        }
        QCOMPARE(viewer->m_names, QStringList{});
        QCOMPARE(tmpdir.entries(), QStringList{QStringLiteral("plain")});
        QCOMPARE(window.column(0).size(), 5);
    }
};

KALIVOR_WINDOW_TEST_MAIN(SaveTest)
#include "save_test.moc"
