// kalivor-demo-db PATH [--entries N] [--force]: writes a demo telephone
// directory, a fone.db3 with N generated entries (20000 unless told).

#include "tools/demo_directory.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Goes to standard output for --help and to standard error when the arguments do not parse. The
// 20000 is plain text here, so it has to change together with kDefaultDemoEntries.
constexpr const char* kUsage = "usage: kalivor-demo-db PATH [--entries N] [--force]\n"
                               "  writes a demo telephone directory (table fone) to PATH\n"
                               "  --entries N  the number of entries (default 20000)\n"
                               "  --force      replace PATH when it exists\n";

struct Options {
    std::string path;
    std::size_t entries = kalivor::tools::kDefaultDemoEntries;
    bool force = false;
};

// Takes unsigned decimal digits only: "500" gives 500 and "0" gives 0, while "", "-5", "+5" and a
// number too large for size_t give nullopt.
std::optional<std::size_t> count(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so for "12x" only the comparison
    // of `end` rejects the text.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Empty when the arguments do not read as the usage says.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    // Kept apart from options.path because an empty argument also counts as the path.
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::optional<std::string_view> entries;
        if (argument == "--force") {
            options.force = true;
        } else if (argument == "--entries" && i + 1 < argc) {
            // Stepping `i` keeps the value from being read again as the path. A trailing --entries
            // has no value, fails the bound check and ends in the nullopt branch.
            entries = argv[++i];
        } else if (argument.starts_with("--entries=")) {
            entries = argument.substr(std::string_view("--entries=").size());
        } else if (!argument.starts_with("-") && !havePath) {
            options.path = argument;
            havePath = true;
        } else {
            return std::nullopt;
        }
        if (entries) {
            const auto value = count(*entries);
            if (!value) {
                return std::nullopt;
            }
            // When --entries is repeated, the last value wins, but each one must be valid.
            options.entries = *value;
        }
    }
    if (!havePath) {
        return std::nullopt;
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    // Help is looked for before parsing, so it wins even beside invalid arguments.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        // Status 2 marks bad usage; a failed write returns 1.
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        kalivor::tools::writeDemoDirectory(options->path, options->entries, options->force);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("kalivor-demo-db: wrote %zu entries to %s in %.2f s\n", options->entries,
                    options->path.c_str(), took.count());
        return 0;
    } catch (const kalivor::tools::DemoFileExists& error) {
        std::cerr << "kalivor-demo-db: " << error.what() << " (use --force to replace it)\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "kalivor-demo-db: " << error.what() << '\n';
        return 1;
    }
}
