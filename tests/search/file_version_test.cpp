#include "search/table/directory_snapshot.h"
#include "search/version/file_version.h"
#include "support/directory_database.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

// The one version of the file that the snapshot proves and its parts and
// the side index take from it.
namespace kalivor::search {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDirectory;

void writeEntries(const fs::path& file, const std::string& word) {
    fixtures::DirectoryDatabase(file).exec(
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 100)"
        " insert into fone select x, '" +
        word + " ' || x, 'STREET' from c");
}

void turn(const fs::path& name, const fs::path& target) {
    const fs::path link = name.string() + ".new";
    fs::create_symlink(target, link);
    fs::rename(link, name);
}

class FileVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeEntries(m_a, "A");
        writeEntries(m_b, "B");
        turn(m_name, m_a);
    }

    TempDirectory m_dir;
    const fs::path m_a = m_dir.file("a.db3");
    const fs::path m_b = m_dir.file("b.db3");
    const fs::path m_name = m_dir.file("fone.db3");
    const std::atomic<bool> m_notCancelled{false};
};

} // namespace

TEST_F(FileVersionTest, TheSnapshotsVersionIsTheFileItReadsAndItsPartsProveTheSame) {
    DirectorySnapshot snapshot(m_name.string(), {});
    const std::optional<FileVersion> version = snapshot.version();
    ASSERT_TRUE(version);
    struct stat status {};
    ASSERT_EQ(::stat(m_a.c_str(), &status), 0);
    EXPECT_EQ(version->identity(), (FileIdentity{status.st_dev, status.st_ino}));
    EXPECT_EQ(version->stamp().size, status.st_size);
    std::optional<PartConnection> part = snapshot.openPart(&m_notCancelled);
    ASSERT_TRUE(part);
    EXPECT_EQ(FileVersion::proveUnderLock(m_name.string(), part->db(), version->identity()),
              version);
    turn(m_name, m_b);
    EXPECT_FALSE(snapshot.version()) << "the name no longer names the file read";
}

// The link names b at the open and a at the stat before it and the proof
// after it: the engine reads b, which only its own path tells.
TEST_F(FileVersionTest, ALinkTurnedToAnotherFileForTheOpenAloneIsNotProven) {
    DirectorySnapshot snapshot(m_name.string(), {},
                               {[this] { turn(m_name, m_b); }, [this] { turn(m_name, m_a); }});
    EXPECT_FALSE(snapshot.identified());
    EXPECT_FALSE(snapshot.openPart(&m_notCancelled));
}

// A write that bypassed the engine after the snapshot's proof, seen only in
// the file's times: the part's version is not the snapshot's.
TEST_F(FileVersionTest, APartOfAFileWhoseStampChangedSinceTheSnapshotIsRefused) {
    DirectorySnapshot snapshot(m_name.string(), {});
    ASSERT_TRUE(snapshot.identified());
    struct stat status {};
    ASSERT_EQ(::stat(m_a.c_str(), &status), 0);
    timespec times[2] = {status.st_atim, status.st_mtim};
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, m_a.c_str(), times, 0), 0);
    EXPECT_FALSE(snapshot.openPart(&m_notCancelled));
}

TEST_F(FileVersionTest, NoVersionWithoutAReadTransaction) {
    const sqlite::Database unlocked(m_name.string(), SQLITE_OPEN_READONLY);
    const std::optional<FileStamp> named = stampOfName(m_name.string());
    ASSERT_TRUE(named);
    EXPECT_FALSE(FileVersion::proveUnderLock(m_name.string(), unlocked, named->identity()));
}

} // namespace kalivor::search
