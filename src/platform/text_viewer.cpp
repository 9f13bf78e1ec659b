#include "platform/text_viewer.h"

#include "errors/errors.h"

#include <gio/gio.h>

#include <memory>

namespace kalivor::platform {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

} // namespace

void DesktopTextViewer::show(const std::string& path) {
    // The default for the type, not a guess from the file's content: sniffing
    // would read the file and so look like the viewer's read.
    const GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(m_contentType.c_str(), FALSE));
    if (!app) {
        throw Error("Нет программы для просмотра текста: для файлов " + m_contentType +
                    " программа не выбрана");
    }
    const GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GList files{file.get(), nullptr, nullptr};
    GError* rawError = nullptr;
    const bool started = g_app_info_launch(app.get(), &files, nullptr, &rawError);
    const std::unique_ptr<GError, ErrorFree> error(rawError);
    if (!started) {
        const char* name = g_app_info_get_display_name(app.get());
        throw Error("Не удалось запустить программу просмотра текста «" +
                    std::string(name != nullptr ? name : "") +
                    "»: " + (error ? error->message : "причина неизвестна"));
    }
}

} // namespace kalivor::platform
