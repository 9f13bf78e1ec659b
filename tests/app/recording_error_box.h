#pragma once

#include "app/application.h"
#include "app/error_box.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Records what each error box would show: caption and text, as UTF-8.
class RecordingErrorBox : public kalivor::app::ErrorBox {
public:
    using Shown = std::pair<std::string, std::string>;

    explicit RecordingErrorBox(std::vector<Shown>& shown) : m_shown(shown) {}

    void show(const QString& caption, const QString& text) override {
        m_shown.emplace_back(caption.toStdString(), text.toStdString());
    }

private:
    std::vector<Shown>& m_shown;
};

inline kalivor::app::Application& application() {
    return *static_cast<kalivor::app::Application*>(QCoreApplication::instance());
}

// The test program's application object, its error boxes recorded in m_shown.
class RecordedErrorsTest : public testing::Test {
protected:
    using Shown = RecordingErrorBox::Shown;

    void SetUp() override {
        application().setErrorBox(std::make_unique<RecordingErrorBox>(m_shown));
    }
    void TearDown() override {
        application().setErrorBox(std::make_unique<kalivor::app::MessageErrorBox>());
    }

    std::vector<Shown> m_shown;
};
