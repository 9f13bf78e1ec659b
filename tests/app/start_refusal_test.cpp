// A FILE refused at start-up is said in the program's error box, with the
// same words as on standard error and the full stop that every box gets.
#include "app/program.h"
#include "recording_error_box.h"

#include <gtest/gtest.h>

namespace {

class StartRefusalTest : public RecordedErrorsTest {};

TEST_F(StartRefusalTest, TheRefusalIsShownInTheErrorBoxAndEndsWithTheUsageCode) {
    const std::string title = application().title().toStdString();
    EXPECT_EQ(kalivor::app::showStartRefusal(application(), "файл «/missing/fone.db3» не найден"),
              2);
    EXPECT_EQ(kalivor::app::showStartRefusal(application(), "«/tmp» — не обычный файл"), 2);
    EXPECT_EQ(m_shown, (std::vector<Shown>{{title, "файл «/missing/fone.db3» не найден."},
                                           {title, "«/tmp» — не обычный файл."}}));
}

} // namespace
