#pragma once

#include "errors/errors.h"
#include "platform/text_viewer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kalivor::fixtures {

// A viewer that starts slowly: its own process reads the file after a pause,
// as a script "sleep 1; cp \"$1\" copy" set as the default viewer would.
class SlowViewer : public platform::TextViewer {
public:
    explicit SlowViewer(std::filesystem::path copy) : m_copy(std::move(copy)) {}
    SlowViewer(const SlowViewer&) = delete;
    SlowViewer& operator=(const SlowViewer&) = delete;
    ~SlowViewer() override {
        for (const pid_t pid : m_pids) {
            ::waitpid(pid, nullptr, 0);
        }
    }

    void show(const std::string& path) override {
        const std::string copy = m_copy.string();
        const char* argv[] = {"sh",         "-c",   "sleep 1; cp \"$1\" \"$2\"", "sh", path.c_str(),
                              copy.c_str(), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            throw Error("the slow viewer cannot start");
        }
        m_pids.push_back(pid);
    }

    // The exit status of the last viewer started, once it has ended.
    int waitForTheLast() {
        int status = -1;
        ::waitpid(m_pids.back(), &status, 0);
        m_pids.pop_back();
        return status;
    }

private:
    std::filesystem::path m_copy;
    std::vector<pid_t> m_pids;
};

} // namespace kalivor::fixtures
