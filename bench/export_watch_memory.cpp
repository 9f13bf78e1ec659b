// kalivor-export-watch-memory: what the exports waiting for their viewers
// cost once Save has handed them to the watch helper. For one and for five
// exports, each way the helper could be run: one helper per Save (the way
// the window runs it) and one helper holding them all. Prints the helper
// processes and their resident memory (VmRSS, and RssAnon, the part of its
// own, and Pss, with the shared pages split among their users), then ends
// them; their files go with them. Printed figures only.
#include "platform/detached_watch.h"
#include "platform/viewer_handoff.h"
#include "platform/watch_helper.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kalivor::platform;

// A viewer that never opens the file: the exports wait at the bound.
class AbsentViewer : public TextViewer {
public:
    void show(const std::string&) override {}
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The helpers whose command line names a directory under `tmpdir`.
std::vector<pid_t> helpersUnder(const fs::path& tmpdir, const fs::path& helper) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        std::error_code error;
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            fs::read_symlink(entry.path() / "exe", error) != helper) {
            continue;
        }
        if (readAll(entry.path() / "cmdline").find(tmpdir.string() + "/") != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// A line of /proc/PID/`file` in kB, 0 when missing.
long kilobytes(pid_t pid, const char* file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

void measure(const char* way, int exports, bool helperPerSave, const std::string& helper,
             const fs::path& tmpdir) {
    const RemovalTimes times{std::chrono::seconds(10), std::chrono::seconds(600)};
    AbsentViewer viewer;
    std::vector<ViewerHandoff> handoffs;
    for (int i = 0; i < exports; ++i) {
        handoffs.push_back(handOffToViewer(std::string(2000, 'x'), viewer, times));
    }
    std::vector<const ViewerHandoff*> all;
    for (const ViewerHandoff& handoff : handoffs) {
        all.push_back(&handoff);
    }
    bool taken = true;
    if (helperPerSave) {
        for (const ViewerHandoff* handoff : all) {
            taken = startWatchHelper({&handoff, 1}, helper, times) && taken;
        }
    } else {
        taken = startWatchHelper(all, helper, times);
    }
    if (!taken) {
        std::cerr << "the helper did not take the exports\n";
        std::exit(1);
    }
    for (ViewerHandoff& handoff : handoffs) {
        handoff.abandon();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // settled
    const std::vector<pid_t> helpers = helpersUnder(tmpdir, fs::canonical(helper));
    long rss = 0;
    long anon = 0;
    long pss = 0;
    for (const pid_t pid : helpers) {
        rss += kilobytes(pid, "status", "VmRSS");
        anon += kilobytes(pid, "status", "RssAnon");
        pss += kilobytes(pid, "smaps_rollup", "Pss");
    }
    std::printf("%-20s %d export(s): %zu helper process(es); in all VmRSS %ld kB, RssAnon %ld kB, "
                "Pss %ld kB\n",
                way, exports, helpers.size(), rss, anon, pss);
    for (const pid_t pid : helpers) {
        ::kill(pid, SIGTERM); // removes its files at once
    }
    while (!helpersUnder(tmpdir, fs::canonical(helper)).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

int main(int argc, char** argv) {
    // Absolute: the helper starts in /.
    const std::string helper = argc > 1 ? fs::absolute(argv[1]).string() : watchHelper();
    if (helper.empty()) {
        std::cerr << "usage: kalivor-export-watch-memory [HELPER]: no helper found\n";
        return 2;
    }
    char pattern[] = "/tmp/kalivor-watch-memory-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path tmpdir = fs::canonical(pattern);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    for (const int exports : {1, 5}) {
        measure("one helper per Save", exports, true, helper, tmpdir);
        measure("one helper for all", exports, false, helper, tmpdir);
    }
    fs::remove(tmpdir);
    return 0;
}
