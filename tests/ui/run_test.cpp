// The window while a page is being fetched: it keeps answering, shows that it
// is busy only after a while, Esc stops the run, and a fast search looks as
// it always did.
#include "window_fixture.h"
#include "window_test_main.h"

#include "support/directory_database.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/status_bar.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QTest>

using namespace kalivor::ui;
using namespace kalivor::ui::testing;

namespace {

const QString kBusy = QStringLiteral("    Идёт поиск… Esc — остановить");
const QString kStopped = QStringLiteral("    Поиск остановлен");
const QString kFullPage =
    QStringLiteral("    Найдено более 1000 записей, для продолжения поиска нажмите - Далее");

// Turns the window's directory into a view whose rows 1 to `rows` come at
// once and after which it reads on for ever.
void makeEndless(const ShownWindow& window, int rows = 0) {
    kalivor::fixtures::DirectoryDatabase db(window.databasePath(), "");
    db.exec("drop table fone");
    db.exec("create view fone as with recursive c(x) as (select 1 union all select x + 1 from c)"
            " select '1' || printf('%06d', x) as numb, 'АБОНЕНТ ' || x as nam, 'УЛ' as adr"
            " from c where x <= " +
            std::to_string(rows));
}

bool busyCursor() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::BusyCursor;
}

// Enter without waiting for the run.
void startSearch() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
}

} // namespace

class RunTest : public QObject {
    Q_OBJECT

private slots:
    void aLongRunShowsItIsBusyAndEscStopsIt() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        makeEndless(window);
        startSearch();
        QVERIFY(fm.controller().running());
        QCOMPARE(fm.sb()->panelText(), QString()); // cleared; not yet busy
        QVERIFY(!busyCursor());
        QTRY_COMPARE_WITH_TIMEOUT(fm.sb()->panelText(), kBusy, 2000);
        QVERIFY(busyCursor());
        QVERIFY(!fm.bs1()->isEnabled());
        QVERIFY(!fm.bs2()->isEnabled());

        QElapsedTimer stopping;
        stopping.start();
        window.key(Qt::Key_Escape);
        QVERIFY(stopping.elapsed() < 2000);
        QVERIFY(!fm.controller().running());
        QCOMPARE(fm.sb()->panelText(), kStopped);
        QVERIFY(!busyCursor());
        QCOMPARE(window.column(0), QStringList());
        QVERIFY(!fm.bs1()->isEnabled());
        QVERIFY(!fm.bs2()->isEnabled());
        QTest::qWait(50); // nothing of the stopped run arrives later
        QCOMPARE(fm.sb()->panelText(), kStopped);
    }

    void aStoppedNextLeavesThePageAsItWas() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        makeEndless(window, 1500);
        window.key(Qt::Key_Return); // page 0 is there at once
        QCOMPARE(window.column(0).size(), 1000);
        QTest::mouseClick(fm.menuBar(), Qt::LeftButton, {},
                          fm.menuBar()->actionGeometry(fm.bs2()).center());
        QVERIFY(fm.controller().running());
        QVERIFY(!fm.bs2()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(fm.sb()->panelText(), kBusy, 2000);

        // The rows shown can be sorted meanwhile.
        window.clickHeading(1);
        window.clickHeading(1);
        QCOMPARE(window.column(0).first(), QStringLiteral("1000999"));

        window.key(Qt::Key_Escape);
        QCOMPARE(fm.sb()->panelText(), kFullPage);
        QCOMPARE(window.column(0).size(), 1000);
        QCOMPARE(fm.controller().lm(), 0);
        QVERIFY(!fm.bs1()->isEnabled());
        QVERIFY(fm.bs2()->isEnabled());
        QVERIFY(!busyCursor());
    }

    void escInAnOpenEditorKeepsItsMeaningDuringARun() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        makeEndless(window);
        window.type(QStringLiteral("12"));
        startSearch();
        window.clickInputCell(1);
        window.type(QStringLiteral("петров"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!fm.nxgr()->inputLine()->editor()->isVisible());
        QCOMPARE(window.criterion(1), QString());
        QVERIFY2(fm.controller().running(), "the editor took the Esc");
        QCOMPARE(window.criterion(0), QStringLiteral("12"));

        // Enter during the run starts the new search with the criteria now there.
        window.clickInputCell(0);
        window.type(QStringLiteral("9"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(window.criterion(0), QStringLiteral("129"));
        QVERIFY(fm.controller().running());
        window.key(Qt::Key_Escape);
        QCOMPARE(fm.sb()->panelText(), kStopped);
    }

    void resetDuringARunStopsItAndClears() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        makeEndless(window);
        window.type(QStringLiteral("12"));
        startSearch();
        window.clickCommand(fm.clb());
        QVERIFY(!fm.controller().running());
        QCOMPARE(window.criterion(0), QString());
        QCOMPARE(fm.sb()->panelText(), QString());
        QVERIFY(!busyCursor());
    }

    void aFastSearchShowsNoSignOfBeingBusy() {
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        window.key(Qt::Key_Return);
        QCOMPARE(fm.sb()->panelText(), QStringLiteral("    Найдено 5 записей"));
        QTest::qWait(Tfm::kBusyDelayMs + 100);
        QCOMPARE(fm.sb()->panelText(), QStringLiteral("    Найдено 5 записей"));
        QVERIFY(!fm.showsBusy());
        QVERIFY(!busyCursor());
    }
};

KALIVOR_WINDOW_TEST_MAIN(RunTest)
#include "run_test.moc"
