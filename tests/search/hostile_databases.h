#pragma once

#include "support/temp_directory.h"
// Builders for broken and hostile directory files: scratch directories,
// databases written through the engine, raw page surgery and child processes
// that hold locks or die in the middle of a write.

#include "results/result_rows.h"
#include "sqlite/database.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kalivor::results {

// Rows in failure messages as their texts, not their bytes.
inline void PrintTo(const ResultRow& row, std::ostream* out) {
    *out << "{";
    for (const auto& cell : row.cells) {
        *out << (&cell == row.cells.data() ? "\"" : ", \"") << text::toUtf8(cell) << "\"";
    }
    *out << "}";
}

} // namespace kalivor::results

namespace kalivor::search::hostile {

namespace fs = std::filesystem;

using ScratchDirectory = kalivor::fixtures::TempDirectory;

inline void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

inline std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Blob {
    std::string bytes;
};
// A value as the engine stores it; text is bound byte for byte, valid UTF-8
// or not.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// A writing connection of the test's own, apart from the program's.
class Database {
public:
    explicit Database(const fs::path& file)
        : m_db(file.string(), sqlite::Database::kReadWriteCreate) {}

    void execute(const std::string& sql) { m_db.exec(sql); }

    // Runs one statement with its parameters bound in order.
    void run(const std::string& sql, const std::vector<Value>& values) {
        sqlite::Statement statement = m_db.prepare(sql);
        for (std::size_t i = 0; i < values.size(); ++i) {
            bind(statement, static_cast<int>(i) + 1, values[i]);
        }
        statement.step();
    }

    void insertRows(const std::vector<std::vector<Value>>& rows) {
        for (const auto& row : rows) {
            std::string marks;
            for (std::size_t i = 0; i < row.size(); ++i) {
                marks += i ? ",?" : "?";
            }
            run("INSERT INTO fone VALUES(" + marks + ")", row);
        }
    }

    sqlite3* handle() const { return m_db.handle(); }

private:
    static void bind(sqlite::Statement& statement, int index, const Value& value) {
        if (std::holds_alternative<std::nullptr_t>(value)) {
            statement.bindNull(index);
        } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            statement.bindInt64(index, *integer);
        } else if (const auto* real = std::get_if<double>(&value)) {
            statement.bindDouble(index, *real);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            statement.bindText(index, *text);
        } else {
            statement.bindBlob(index, std::get<Blob>(value).bytes);
        }
    }

    sqlite::Database m_db;
};

// Raw reading of the file format: which pages are table leaves and the first
// rowid each holds.
struct LeafPage {
    int number = 0;
    std::int64_t firstRowid = 0;
};

inline std::uint32_t bigEndian(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    }
    return value;
}

inline std::int64_t readVarint(const std::string& bytes, std::size_t& at) {
    std::int64_t value = 0;
    for (int i = 0; i < 9; ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(at++));
        if (i == 8) {
            return (value << 8) | byte;
        }
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    return value;
}

inline std::size_t pageSizeOf(const std::string& image) {
    const std::uint32_t size = bigEndian(image, 16, 2);
    return size == 1 ? 65536 : size;
}

inline constexpr unsigned char kTableLeaf = 0x0D;

inline std::vector<LeafPage> tableLeafPages(const std::string& image) {
    const std::size_t pageSize = pageSizeOf(image);
    std::vector<LeafPage> leaves;
    for (std::size_t page = 2; page * pageSize <= image.size(); ++page) {
        const std::size_t start = (page - 1) * pageSize;
        if (static_cast<unsigned char>(image[start]) != kTableLeaf ||
            bigEndian(image, start + 3, 2) == 0) {
            continue;
        }
        std::size_t cell = start + bigEndian(image, start + 8, 2);
        readVarint(image, cell); // payload size
        leaves.push_back({static_cast<int>(page), readVarint(image, cell)});
    }
    return leaves;
}

// Overwrites the page's type byte: the engine finds the damage only when a
// cursor steps onto that page.
inline void damagePageType(const fs::path& file, int page) {
    std::string image = readBytes(file);
    image.at((page - 1) * pageSizeOf(image)) = '\xFF';
    writeBytes(file, image);
}

// A child process running `body` and then waiting: it signals when `body` is
// done and stays until released; or it is told to die at once with _exit.
class ChildProcess {
public:
    enum class After { WaitForRelease, ExitAtOnce };

    ChildProcess(const std::function<void()>& body, After after) {
        if (pipe(m_ready) != 0 || pipe(m_release) != 0) {
            throw std::runtime_error("pipe failed");
        }
        m_pid = fork();
        if (m_pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (m_pid == 0) {
            close(m_ready[0]);
            close(m_release[1]);
            int status = 0;
            try {
                body();
            } catch (...) {
                status = 2;
            }
            const char done = status == 0 ? '+' : '-';
            (void)!write(m_ready[1], &done, 1);
            if (after == After::WaitForRelease) {
                char ignored = 0;
                (void)!read(m_release[0], &ignored, 1);
            }
            _exit(status); // no destructors, no atexit: as if killed
        }
        close(m_ready[1]);
        close(m_release[0]);
        char done = 0;
        m_bodyDone = read(m_ready[0], &done, 1) == 1 && done == '+';
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { finish(); }

    bool bodyDone() const { return m_bodyDone; }

    // Lets the child go on to its end and waits for it.
    int finish() {
        if (m_pid > 0) {
            close(m_release[1]);
            close(m_ready[0]);
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
        return m_status;
    }

private:
    int m_ready[2] = {-1, -1};
    int m_release[2] = {-1, -1};
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_bodyDone = false;
};

} // namespace kalivor::search::hostile
