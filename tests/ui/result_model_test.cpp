// The grid's model over the controller: checked by Qt's model tester through
// searches, sorting, paging and Reset, and the criteria as header data.
#include "window_fixture.h"
#include "window_test_main.h"

#include "ui/result_grid.h"
#include "ui/result_model.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace kalivor::ui;
using namespace kalivor::ui::testing;

// Each slot builds a ShownWindow of its own, so no search, sort order or criterion carries over
// from one slot to the next.
class ResultModelTest : public QObject {
    Q_OBJECT

private slots:
    // With 1200 entries the first page is full at 1000 rows and the second holds 200, so the row
    // count both falls and rises under the tester. The tester is attached before the first search
    // so that the first fill is checked too, and in QtTest mode a broken model rule fails this
    // slot.
    void passesTheModelTesterThroughEveryCommand() {
        ShownWindow window(numberedDirectory(1200));
        ResultModel* model = window.fm().nxgr()->resultModel();
        QAbstractItemModelTester tester(model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);

        window.key(Qt::Key_Return);
        QCOMPARE(model->rowCount(), 1000);
        window.clickRow(3);
        window.clickHeading(1);
        // A second click on the same heading reverses the order, so both directions are checked.
        window.clickHeading(1);
        window.clickCommand(window.fm().bs2());
        QCOMPARE(model->rowCount(), 200);
        window.clickHeading(0);
        window.clickCommand(window.fm().bs1());
        window.clickInputCell(1);
        // Lower-case text finds the upper-case names. The matches add up to 1 + 10 + 100 = 111, as
        // 1200 entries are too few for a 7000.
        window.type(QStringLiteral("абонент 7"));
        window.key(Qt::Key_Return);
        QCOMPARE(model->rowCount(), 111); // 7, 70-79, 700-799
        window.clickCommand(window.fm().clb());
        QCOMPARE(model->rowCount(), 0);
    }

    void cellsCarryTheColumnLook() {
        ShownWindow window(smallDirectory());
        window.key(Qt::Key_Return);
        const QAbstractItemModel* model = window.fm().nxgr()->model();
        // The indexes are taken after the search because a model reset invalidates older ones. Row
        // 0 is the first entry of smallDirectory(), since no heading was clicked.
        const QModelIndex phone = model->index(0, 0);
        const QModelIndex name = model->index(0, 1);
        QCOMPARE(phone.data().toString(), QStringLiteral("2345671"));
        QCOMPARE(name.data().toString(), QStringLiteral("ИВАНОВ ИВАН"));
        QVERIFY(phone.data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(!name.data(Qt::FontRole).value<QFont>().bold());
        QCOMPARE(phone.data(Qt::FontRole).value<QFont>().pixelSize(), 11);
        QCOMPARE(phone.data(Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 128));
        QCOMPARE(name.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
        QVERIFY(!(model->flags(phone) & Qt::ItemIsEditable));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral("Фамилия или название организации"));
    }

    void criteriaAreTheControllersStatePassedOnByTheModel() {
        ShownWindow window(smallDirectory());
        ResultModel* model = window.fm().nxgr()->resultModel();
        QSignalSpy changed(model, &ResultModel::criteriaUpdated);
        QSignalSpy headers(model, &QAbstractItemModel::headerDataChanged);
        QVERIFY(model->setCriterion(2, QStringLiteral("мира")));
        // Read from the controller here and from the model on the next line, so a value kept in
        // only one of them fails.
        QCOMPARE(window.criterion(2), QStringLiteral("мира"));
        QCOMPARE(model->criterion(2), QStringLiteral("мира"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(headers.size(), 0); // not header data
        QVERIFY(!model->headerData(2, Qt::Horizontal, Qt::UserRole + 1).isValid());
        // Only the three columns have criteria.
        QVERIFY(!model->setCriterion(3, QStringLiteral("x")));
        QVERIFY(!model->setCriterion(-1, QStringLiteral("x")));
        QCOMPARE(model->criterion(3), QString());
        // Still the single signal of the accepted call: the refused columns 3 and -1 emit nothing.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(window.criterion(2), QStringLiteral("мира"));
    }
};

KALIVOR_WINDOW_TEST_MAIN(ResultModelTest)
#include "result_model_test.moc"
