#pragma once

#include "support/scoped_environment.h"
#include "support/temp_directory.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kalivor::platform::testing {

namespace fs = std::filesystem;

using TemporaryDirectory = kalivor::fixtures::TempDirectory;

using kalivor::fixtures::ScopedEnvironment;

// Each test gets its own user temporary directory, so that what a Save
// leaves behind is seen.
class OwnTmpdirTest : public ::testing::Test {
protected:
    OwnTmpdirTest() : m_tmpdir("TMPDIR", m_base.path().string()) {}
    const fs::path& tmpdir() const { return m_base.path(); }
    bool tmpdirEmpty() const;

private:
    TemporaryDirectory m_base;
    ScopedEnvironment m_tmpdir;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<fs::path> entriesOf(const fs::path& directory) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(directory)) {
        entries.push_back(entry.path());
    }
    return entries;
}

inline bool OwnTmpdirTest::tmpdirEmpty() const {
    return entriesOf(tmpdir()).empty();
}

// One spelling of a temporary directory, and what it is called.
struct Spelling {
    const char* story;
    std::string path;
};

// Makes `base`/real (with real/sub) and the link `base`/link to it; the ways
// to spell real that are not its real path. `base` must be a real path.
inline std::vector<Spelling> nonCanonicalSpellings(const fs::path& base) {
    fs::create_directories(base / "real/sub");
    fs::create_directory_symlink(base / "real", base / "link");
    return {
        {"a trailing slash", (base / "real").string() + "/"},
        {"doubled slashes", base.string() + "//real//"},
        {"a dot", (base / "real/.").string()},
        {"a dot-dot", (base / "real/sub/..").string()},
        {"a symbolic link", (base / "link").string()},
        {"a link and a slash", (base / "link").string() + "/"},
    };
}

// Polls `condition` until it holds or `timeout` has passed.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kalivor::platform::testing
