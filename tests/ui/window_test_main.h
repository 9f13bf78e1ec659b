#pragma once

#include <QApplication>
#include <QTest>

namespace kalivor::ui::testing {

// Runs a window test's slots as QTEST_MAIN does, in an application drawn in
// the program's style.
template <typename TestObject> int runWindowTest(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace kalivor::ui::testing

// The main function of a window test.
#define KALIVOR_WINDOW_TEST_MAIN(TestObject)                                                       \
    int main(int argc, char** argv) {                                                              \
        return kalivor::ui::testing::runWindowTest<TestObject>(argc, argv);                        \
    }
