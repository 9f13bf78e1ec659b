#pragma once

#include "app/error_box.h"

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
