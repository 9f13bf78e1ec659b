// The window while a page is being fetched: it keeps answering, shows that it
// is busy only after a while, Esc stops the run, and a fast search looks as
// it always did.
#include "window_fixture.h"
#include "window_test_main.h"

#include "search/directory/parallel_page_query.h"
#include "search/page/page_fetch.h"
#include "support/directory_database.h"
#include "tools/demo_directory.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/status_bar.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QProgressBar>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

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

// What the status bar's progress bar showed: when it appeared, how often,
// and the values it showed while visible.
class ProgressWatch : public QObject {
public:
    explicit ProgressWatch(QProgressBar* bar) : m_bar(bar) {
        m_clock.start();
        bar->installEventFilter(this);
        connect(bar, &QProgressBar::valueChanged, this, [this](int value) {
            if (!m_bar->isVisible()) {
                return;
            }
            if (m_bar->maximum() > 0) {
                values.push_back(value);
            } else if (!values.empty()) {
                busyAfterValue = true;
            }
        });
    }

    int shows = 0;
    qint64 firstShownMs = -1; // since the watch began
    std::vector<int> values;
    bool busyAfterValue = false; // a value shown, then the busy indicator again

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_bar && event->type() == QEvent::Show) {
            if (shows++ == 0) {
                firstShownMs = m_clock.elapsed();
            }
            // The value it shows on appearing counts as seen too.
            if (m_bar->maximum() > 0) {
                values.push_back(m_bar->value());
            }
        }
        return false;
    }

private:
    QProgressBar* m_bar;
    QElapsedTimer m_clock;
};

// The directory's own search with each report of its progress held back for
// `pause` (less once it is stopped): a few hundred thousand entries, counted
// in milliseconds on many cores, then take long enough to watch.
class HeldBackProgress final : public kalivor::search::RunProgress {
public:
    HeldBackProgress(RunProgress& reported, std::stop_token stop, std::chrono::milliseconds pause)
        : m_reported(reported), m_stop(std::move(stop)), m_pause(pause) {}

    void counted(double share) noexcept override {
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        stopped.wait_for(lock, m_stop, m_pause, [] { return false; });
        m_reported.counted(share);
    }

private:
    RunProgress& m_reported;
    std::stop_token m_stop;
    std::chrono::milliseconds m_pause;
};

kalivor::search::SearchController::PageSource heldBackSearch(std::chrono::milliseconds pause) {
    return [pause](const std::string& name, const kalivor::search::PageParameters& parameters,
                   std::stop_token stop, kalivor::search::RunProgress& progress) {
        HeldBackProgress held(progress, stop, pause);
        return kalivor::search::fetchPage(name, parameters, stop, held);
    };
}

// Enough pages for the split (512 at least), and no WAL.
constexpr std::size_t kLargeDirectoryEntries = 300000;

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
        QProgressBar* bar = fm.sb()->progressBar();
        QVERIFY(!bar->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(fm.sb()->panelText(), kBusy, 2000);
        QVERIFY(busyCursor());
        QVERIFY(!fm.bs1()->isEnabled());
        QVERIFY(!fm.bs2()->isEnabled());
        // A view is read by the single statement, which cannot tell how far it is.
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 0);

        QElapsedTimer stopping;
        stopping.start();
        window.key(Qt::Key_Escape);
        QVERIFY(stopping.elapsed() < 2000);
        QVERIFY(!fm.controller().running());
        QCOMPARE(fm.sb()->panelText(), kStopped);
        QVERIFY(!bar->isVisible());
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
        QCOMPARE(fm.controller().pageNumber(), 0);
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
        const ProgressWatch watch(fm.sb()->progressBar());
        window.key(Qt::Key_Return);
        QCOMPARE(fm.sb()->panelText(), QStringLiteral("    Найдено 5 записей"));
        QTest::qWait(Tfm::kBusyDelayMs + 100);
        QCOMPARE(fm.sb()->panelText(), QStringLiteral("    Найдено 5 записей"));
        QVERIFY(!fm.showsBusy());
        QVERIFY(!busyCursor());
        QCOMPARE(watch.shows, 0);
    }

    // A search split over a large directory: the bar comes with the busy
    // text, shows the share counted, rising, to a screen reader too, and goes
    // with the result or with Esc.
    void aLongSplitSearchShowsHowFarItHasGot_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("the run ends with its result") << false;
        QTest::newRow("Esc stops the run") << true;
    }

    void aLongSplitSearchShowsHowFarItHasGot() {
        QFETCH(bool, escape);
        const unsigned parts = kalivor::search::countingThreadCount();
        if (parts < 2) {
            QSKIP("one core: the search is never split and cannot tell how far it is");
        }
        ShownWindow window(smallDirectory());
        Tfm& fm = window.fm();
        kalivor::tools::writeDemoDirectory(window.databasePath(), kLargeDirectoryEntries, true);
        // Each part's report held back so that the whole run lasts about 0.6 s.
        fm.setPageSource(heldBackSearch(
            std::max(std::chrono::milliseconds(600) / parts, std::chrono::milliseconds(40))));
        QProgressBar* bar = fm.sb()->progressBar();
        window.clickInputCell(1);
        window.type(QStringLiteral("ЪЪЪЪЪ"));
        const ProgressWatch watch(bar);
        startSearch();
        QVERIFY(fm.controller().running());
        QVERIFY(!bar->isVisible());

        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), 5000);
        QVERIFY2(watch.firstShownMs >= Tfm::kBusyDelayMs,
                 qPrintable(QString::number(watch.firstShownMs)));
        QCOMPARE(fm.sb()->panelText(), kBusy);
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() > 0, 5000);
        QVERIFY(fm.controller().running());

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->role(), QAccessible::ProgressBar);
        QCOMPARE(accessible->text(QAccessible::Name), StatusBar::kProgressName);
        QVERIFY(accessible->valueInterface() != nullptr);
        QCOMPARE(accessible->valueInterface()->currentValue().toInt(), bar->value());
        QCOMPARE(accessible->valueInterface()->maximumValue().toInt(), 100);
        QVERIFY(!accessible->state().focusable);
        QCOMPARE(bar->focusPolicy(), Qt::NoFocus);

        if (escape) {
            window.key(Qt::Key_Escape);
            QVERIFY(!fm.controller().running());
            QCOMPARE(fm.sb()->panelText(), kStopped);
        } else {
            QVERIFY(window.waitForRun());
            QCOMPARE(fm.sb()->panelText(), QStringLiteral("    Найдено 0 записей"));
        }
        QVERIFY(!bar->isVisible());
        QCOMPARE(watch.shows, 1);
        QVERIFY2(std::is_sorted(watch.values.begin(), watch.values.end()), "it never falls");
        QVERIFY2(!watch.busyAfterValue, "not even back to the busy indicator as the run ends");
        if (!escape) {
            QVERIFY2(watch.values.front() < watch.values.back(), "it rises while shown");
        }
        qInfo() << "values shown:" << watch.values;
        QTest::qWait(50); // nothing of the run arrives later
        QVERIFY(!bar->isVisible());
    }
};

KALIVOR_WINDOW_TEST_MAIN(RunTest)
#include "run_test.moc"
