#include "platform/text_viewer.h"

#include "diagnostics/log.h"
#include "errors/errors.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace kalivor::platform {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct StringFree {
    void operator()(gchar* text) const noexcept { g_free(text); }
};
using StringPtr = std::unique_ptr<gchar, StringFree>;

struct StringsFree {
    void operator()(gchar** texts) const noexcept { g_strfreev(texts); }
};
using StringsPtr = std::unique_ptr<gchar*, StringsFree>;

// The debian alternative that names the desktop's terminal emulator.
constexpr const char* kTerminalEmulator = "x-terminal-emulator";

bool needsTerminal(GAppInfo* app) {
    return G_IS_DESKTOP_APP_INFO(app) &&
           g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(app), "Terminal");
}

std::string displayName(GAppInfo* app) {
    const char* name = g_app_info_get_display_name(app);
    return name != nullptr ? name : "";
}

// Why the default did not start, in the program's language. GIO's own texts
// are English whatever the user's language, and its applications are checked
// to exist when they are read, so what is left to tell is the terminal that
// GIO could not find, or no detail at all.
std::string reasonInRussian(GAppInfo* app) {
    if (needsTerminal(app)) {
        return "ей нужен терминал, а в системе его нет";
    }
    return "система не смогла её запустить";
}

// One application's start: whether it started and, if not, the error.
struct Start {
    bool started = false;
    ErrorPtr error;
};

Start launchByDesktop(GAppInfo* app, GFile* file) {
    GList files{file, nullptr, nullptr};
    GError* rawError = nullptr;
    const bool started = g_app_info_launch(app, &files, nullptr, &rawError);
    return {started, ErrorPtr(rawError)};
}

// An Exec argument with its field codes filled in for one file; the codes
// that stand for none are dropped. Sets `named` where the file was given.
std::string expandField(const std::string& argument, const std::string& path,
                        const std::string& uri, bool& named) {
    std::string expanded;
    for (size_t at = 0; at < argument.size(); ++at) {
        if (argument[at] != '%' || at + 1 == argument.size()) {
            expanded += argument[at];
            continue;
        }
        const char code = argument[++at];
        if (code == 'f' || code == 'F') {
            expanded += path;
            named = true;
        } else if (code == 'u' || code == 'U') {
            expanded += uri;
            named = true;
        } else if (code == '%') {
            expanded += '%';
        }
    }
    return expanded;
}

// The application's Exec line for one file, as separate arguments; none when
// the line cannot be read.
std::optional<std::vector<std::string>> commandFor(GAppInfo* app, const std::string& path) {
    if (!G_IS_DESKTOP_APP_INFO(app)) {
        return std::nullopt;
    }
    const StringPtr exec(g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(app), "Exec"));
    gchar** rawArguments = nullptr;
    if (!exec || !g_shell_parse_argv(exec.get(), nullptr, &rawArguments, nullptr)) {
        return std::nullopt;
    }
    const StringsPtr arguments(rawArguments);
    const StringPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    std::vector<std::string> command;
    bool named = false;
    for (gchar** argument = arguments.get(); *argument != nullptr; ++argument) {
        const std::string text = *argument;
        const bool wholeCode = text.size() == 2 && text[0] == '%' && text[1] != '%';
        std::string expanded = expandField(text, path, uri ? uri.get() : path, named);
        if (!wholeCode || !expanded.empty()) {
            command.push_back(std::move(expanded));
        }
    }
    if (!named) {
        command.push_back(path); // as GIO does for a line without a field code
    }
    return command;
}

// A terminal application run in the desktop's terminal emulator: its command
// after -e, as the alternative's contract says; no shell.
Start launchInTerminal(GAppInfo* app, const std::string& path, const std::string& terminal) {
    const std::optional<std::vector<std::string>> command = commandFor(app, path);
    if (!command) {
        return {};
    }
    std::vector<std::string> texts{terminal, "-e"};
    texts.insert(texts.end(), command->begin(), command->end());
    std::vector<gchar*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    GError* rawError = nullptr;
    const bool started = g_spawn_async(nullptr, argv.data(), nullptr,
                                       static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL),
                                       nullptr, nullptr, nullptr, &rawError);
    return {started, ErrorPtr(rawError)};
}

// Every other application registered for the type, the recommended ones
// first, each once; none of them the default.
std::vector<GObjectPtr<GAppInfo>> otherApplications(const std::string& contentType,
                                                    GAppInfo* defaultApp) {
    std::vector<GObjectPtr<GAppInfo>> others;
    for (GList* list : {g_app_info_get_recommended_for_type(contentType.c_str()),
                        g_app_info_get_all_for_type(contentType.c_str())}) {
        for (GList* item = list; item != nullptr; item = item->next) {
            GObjectPtr<GAppInfo> app(G_APP_INFO(item->data));
            const bool known = g_app_info_equal(app.get(), defaultApp) ||
                               std::any_of(others.begin(), others.end(), [&](const auto& other) {
                                   return g_app_info_equal(app.get(), other.get());
                               });
            if (!known) {
                others.push_back(std::move(app));
            }
        }
        g_list_free(list); // the applications are owned by `others` or gone
    }
    return others;
}

void logFailure(GAppInfo* app, const GError* error) {
    diagnostics::log(diagnostics::Topic::Export, diagnostics::Level::Debug,
                     "the text viewer " + displayName(app) +
                         " did not start: " + (error ? error->message : "no reason given"));
}

} // namespace

// The default for the type first, as the desktop asks; when it cannot start,
// the other applications for the type that need no terminal, then those that
// need one, in the desktop's terminal emulator where there is one. Not a
// guess from the file's content: sniffing would read the file and so look
// like the viewer's read.
void DesktopTextViewer::show(const std::string& path) {
    const GObjectPtr<GAppInfo> defaultApp(
        g_app_info_get_default_for_type(m_contentType.c_str(), FALSE));
    if (!defaultApp) {
        throw Error("Нет программы для просмотра текста: для файлов " + m_contentType +
                    " программа не выбрана");
    }
    const GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    const Start first = launchByDesktop(defaultApp.get(), file.get());
    if (first.started) {
        return;
    }
    logFailure(defaultApp.get(), first.error.get());

    std::vector<GObjectPtr<GAppInfo>> others = otherApplications(m_contentType, defaultApp.get());
    std::vector<GAppInfo*> inTerminal;
    if (needsTerminal(defaultApp.get())) {
        inTerminal.push_back(defaultApp.get());
    }
    for (const GObjectPtr<GAppInfo>& app : others) {
        if (needsTerminal(app.get())) {
            inTerminal.push_back(app.get());
            continue;
        }
        const Start start = launchByDesktop(app.get(), file.get());
        if (start.started) {
            return;
        }
        logFailure(app.get(), start.error.get());
    }
    // Without the emulator, GIO looks for a terminal itself, as it already
    // did for the default.
    const StringPtr terminal(g_find_program_in_path(kTerminalEmulator));
    for (GAppInfo* app : inTerminal) {
        if (!terminal && app == defaultApp.get()) {
            continue;
        }
        const Start start = terminal ? launchInTerminal(app, path, terminal.get())
                                     : launchByDesktop(app, file.get());
        if (start.started) {
            return;
        }
        logFailure(app, start.error.get());
    }
    throw Error("Не удалось запустить программу просмотра текста «" +
                displayName(defaultApp.get()) + "»: " + reasonInRussian(defaultApp.get()));
}

} // namespace kalivor::platform
