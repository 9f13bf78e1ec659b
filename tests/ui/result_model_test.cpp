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

class ResultModelTest : public QObject {
    Q_OBJECT

private slots:
    void passesTheModelTesterThroughEveryCommand() {
        ShownWindow window(numberedDirectory(1200));
        ResultModel* model = window.fm().nxgr()->resultModel();
        QAbstractItemModelTester tester(model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);

        window.key(Qt::Key_Return);
        QCOMPARE(model->rowCount(), 1000);
        window.clickRow(3);
        window.clickHeading(1);
        window.clickHeading(1);
        window.clickCommand(window.fm().bs2());
        QCOMPARE(model->rowCount(), 200);
        window.clickHeading(0);
        window.clickCommand(window.fm().bs1());
        window.clickInputCell(1);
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

    void criteriaAreHeaderDataOfTheirColumn() {
        ShownWindow window(smallDirectory());
        ResultModel* model = window.fm().nxgr()->resultModel();
        QSignalSpy changed(model, &QAbstractItemModel::headerDataChanged);
        QVERIFY(model->setHeaderData(2, Qt::Horizontal, QStringLiteral("мира"),
                                     ResultModel::CriterionRole));
        QCOMPARE(window.criterion(2), QStringLiteral("мира"));
        QCOMPARE(model->headerData(2, Qt::Horizontal, ResultModel::CriterionRole).toString(),
                 QStringLiteral("мира"));
        QCOMPARE(changed.size(), 1);
        // Only criteria can be written, and only for the three columns.
        QVERIFY(!model->setHeaderData(2, Qt::Horizontal, QStringLiteral("x"), Qt::DisplayRole));
        QVERIFY(!model->setHeaderData(3, Qt::Horizontal, QStringLiteral("x"),
                                      ResultModel::CriterionRole));
        QVERIFY(!model->setHeaderData(0, Qt::Vertical, QStringLiteral("x"),
                                      ResultModel::CriterionRole));
        QCOMPARE(window.criterion(2), QStringLiteral("мира"));
    }
};

KALIVOR_WINDOW_TEST_MAIN(ResultModelTest)
#include "result_model_test.moc"
