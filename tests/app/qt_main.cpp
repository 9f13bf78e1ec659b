#include "app/application.h"

#include <gtest/gtest.h>

// One application object for the whole test program, as Qt allows no more.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    kalivor::app::Application application(argc, argv);
    return RUN_ALL_TESTS();
}
