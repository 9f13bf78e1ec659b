#pragma once

#include "errors/errors.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// A generated telephone directory for demonstrations and benchmarks: upper-case
// Cyrillic names and addresses as the search finds them, and a few fixed
// entries that show the search rules.
namespace kalivor::tools {

inline constexpr std::size_t kDefaultDemoEntries = 20000;

// One row of the table fone(numb, nam, adr), as UTF-8; an empty optional is NULL.
struct DemoEntry {
    std::optional<std::string> numb;
    std::optional<std::string> nam;
    std::optional<std::string> adr;
    bool operator==(const DemoEntry&) const = default;
};

// The entries of the demo directory, in table order. Entry i is the same in
// every run and for every directory size, so a smaller directory is the
// beginning of a larger one.
class DemoEntries {
public:
    // The places (0-based) of the fixed entries that show the rules; a
    // directory shorter than a place lacks that entry.
    static constexpr std::size_t kRulePlaces[] = {4, 14, 24, 34, 44, 54, 64, 74};

    DemoEntry next();
    std::size_t index() const noexcept { return m_index; }

private:
    std::uint64_t random();
    std::uint64_t below(std::uint64_t bound) { return random() % bound; }
    template <typename List> const char* pick(const List& list) {
        return list[below(std::size(list))];
    }

    DemoEntry person();
    DemoEntry organisation();
    std::string personName();
    std::string phoneNumber();
    std::string street();
    std::string homeAddress();
    std::string officeAddress();

    std::uint64_t m_state = 0x4B414C49564F52ull; // any fixed seed
    std::size_t m_index = 0;
};

// The target of writeDemoDirectory exists and may not be replaced.
class DemoFileExists : public Error {
public:
    using Error::Error;
};

// The fixed entry at kRulePlaces[rule].
DemoEntry ruleEntry(std::size_t rule);

// Writes a new directory file at `path` with the first `entries` entries, in
// one transaction. An existing file is replaced only when `overwrite` is set;
// otherwise DemoFileExists. The file appears complete or not at all: it is
// written beside `path` and renamed into place. Throws kalivor::Error.
void writeDemoDirectory(const std::filesystem::path& path, std::size_t entries, bool overwrite);

} // namespace kalivor::tools
