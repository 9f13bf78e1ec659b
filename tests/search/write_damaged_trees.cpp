// Writes damaged copies of a database image, for the split's fuzz seeds:
//     write_damaged_trees IMAGE DIRECTORY COUNT
// writes COUNT files of each kind of damage to DIRECTORY, the same files
// for the same image.
#include "damaged_trees.h"

#include <cstdio>
#include <exception>
#include <string>

using namespace kalivor::search::hostile;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE DIRECTORY COUNT\n", argv[0]);
        return 2;
    }
    try {
        const std::string image = readBytes(argv[1]);
        const fs::path directory = argv[2];
        const int count = std::stoi(argv[3]);
        const char* names[] = {"swapped_leaves", "child_pointer", "interior_key", "leaf_rowid",
                               "page_copied"};
        for (const Damage damage : {Damage::SwappedLeaves, Damage::ChildPointer,
                                    Damage::InteriorKey, Damage::LeafRowid, Damage::PageCopied}) {
            std::mt19937 random(static_cast<unsigned>(damage) + 1);
            for (int n = 0; n < count; ++n) {
                writeBytes(directory / (std::string(names[static_cast<int>(damage)]) + "_" +
                                        std::to_string(n)),
                           damaged(image, damage, random));
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
}
