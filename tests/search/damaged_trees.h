#pragma once

// Damaged table b-trees that a plain select does not notice: raw surgery on
// a database image (swapped leaves, a changed child pointer, interior key or
// cell rowid, a leaf copied over another), for the tests and the fuzz seeds.
#include "hostile_databases.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kalivor::search::hostile {

// Raw surgery on table b-tree pages.
class TreeImage {
public:
    explicit TreeImage(std::string bytes)
        : m_bytes(std::move(bytes)), m_pageSize(pageSizeOf(m_bytes)) {}

    const std::string& bytes() const { return m_bytes; }

    std::vector<int> pagesOfType(unsigned char type) const {
        std::vector<int> pages;
        for (std::size_t page = 2; page * m_pageSize <= m_bytes.size(); ++page) {
            if (static_cast<unsigned char>(m_bytes[start(static_cast<int>(page))]) == type &&
                cellCount(static_cast<int>(page)) > 0) {
                pages.push_back(static_cast<int>(page));
            }
        }
        return pages;
    }

    int cellCount(int page) const {
        return static_cast<int>(bigEndian(m_bytes, start(page) + 3, 2));
    }
    // Where cell `cell` of `page` begins.
    std::size_t cellAt(int page, int cell) const {
        const std::size_t header = start(page);
        const bool interior = static_cast<unsigned char>(m_bytes[header]) == 0x05;
        const std::size_t pointers = header + (interior ? 12 : 8);
        return header + bigEndian(m_bytes, pointers + 2 * cell, 2);
    }

    void swapPages(int a, int b) {
        for (std::size_t i = 0; i < m_pageSize; ++i) {
            std::swap(m_bytes[start(a) + i], m_bytes[start(b) + i]);
        }
    }
    void copyPage(int from, int to) {
        m_bytes.replace(start(to), m_pageSize, m_bytes, start(from), m_pageSize);
    }
    // The child page of interior cell `cell`.
    void setChild(int page, int cell, std::uint32_t child) {
        const std::size_t at = cellAt(page, cell);
        for (int i = 0; i < 4; ++i) {
            m_bytes[at + i] = static_cast<char>(child >> (24 - 8 * i));
        }
    }
    // Changes the last byte of a varint in place: its length stays.
    void nudgeVarint(std::size_t at, unsigned char delta) {
        while (static_cast<unsigned char>(m_bytes[at]) & 0x80) {
            ++at;
        }
        const auto last = static_cast<unsigned char>(m_bytes[at]);
        m_bytes[at] = static_cast<char>((last ^ delta) & 0x7F);
    }
    // The key of interior cell `cell`, after its child pointer.
    std::size_t interiorKeyAt(int page, int cell) const { return cellAt(page, cell) + 4; }
    // The rowid of leaf cell `cell`, after its payload size.
    std::size_t leafRowidAt(int page, int cell) const {
        std::size_t at = cellAt(page, cell);
        readVarint(m_bytes, at);
        return at;
    }

private:
    std::size_t start(int page) const { return static_cast<std::size_t>(page - 1) * m_pageSize; }

    std::string m_bytes;
    std::size_t m_pageSize;
};

enum class Damage { SwappedLeaves, ChildPointer, InteriorKey, LeafRowid, PageCopied };

inline const char* nameOf(Damage damage) {
    switch (damage) {
    case Damage::SwappedLeaves:
        return "two leaves swapped";
    case Damage::ChildPointer:
        return "an interior cell's child pointer";
    case Damage::InteriorKey:
        return "an interior cell's key";
    case Damage::LeafRowid:
        return "a leaf cell's rowid";
    case Damage::PageCopied:
        return "a leaf copied over another";
    }
    return "";
}

inline std::string damaged(const std::string& image, Damage damage, std::mt19937& random) {
    TreeImage tree(image);
    const std::vector<int> leaves = tree.pagesOfType(kTableLeaf);
    const std::vector<int> interiors = tree.pagesOfType(0x05);
    auto pick = [&](const std::vector<int>& pages) {
        return pages[std::uniform_int_distribution<std::size_t>(0, pages.size() - 1)(random)];
    };
    auto cellOf = [&](int page) {
        return std::uniform_int_distribution<int>(0, tree.cellCount(page) - 1)(random);
    };
    switch (damage) {
    case Damage::SwappedLeaves:
        tree.swapPages(pick(leaves), pick(leaves));
        break;
    case Damage::ChildPointer: {
        const int page = pick(interiors);
        tree.setChild(page, cellOf(page), static_cast<std::uint32_t>(pick(leaves)));
        break;
    }
    case Damage::InteriorKey: {
        const int page = pick(interiors);
        tree.nudgeVarint(tree.interiorKeyAt(page, cellOf(page)),
                         static_cast<unsigned char>(1 + random() % 100));
        break;
    }
    case Damage::LeafRowid: {
        const int page = pick(leaves);
        tree.nudgeVarint(tree.leafRowidAt(page, cellOf(page)),
                         static_cast<unsigned char>(1 + random() % 100));
        break;
    }
    case Damage::PageCopied:
        tree.copyPage(pick(leaves), pick(leaves));
        break;
    }
    return tree.bytes();
}

} // namespace kalivor::search::hostile
