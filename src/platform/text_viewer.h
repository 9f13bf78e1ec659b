#pragma once

#include <string>

namespace kalivor::platform {

// Shows a text file to the user in a program of their own. Tests put a
// recording viewer in its place.
class TextViewer {
public:
    virtual ~TextViewer() = default;
    // Starts the viewer on the file at `path`. Throws kalivor::Error, its
    // message for the user, when no viewer could be started. Nothing is read
    // from the file here.
    virtual void show(const std::string& path) = 0;
};

// The desktop's default application for a content type (plain text unless a
// test asks for another), started directly: no shell, no command line.
class DesktopTextViewer : public TextViewer {
public:
    explicit DesktopTextViewer(std::string contentType = "text/plain")
        : m_contentType(std::move(contentType)) {}
    void show(const std::string& path) override;

private:
    std::string m_contentType;
};

} // namespace kalivor::platform
