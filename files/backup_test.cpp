#include "files/backup.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/archive_writer.h"
#include "testsupport/scratch.h"

namespace {

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

struct FileId {
  ino_t inode = 0;
  std::string content;
};

FileId idOf(const std::filesystem::path& path) {
  struct stat info {};
  return {stat(path.c_str(), &info) == 0 ? info.st_ino : 0, contentOf(path)};
}

// keepBackup in a child process refused `refused` system calls: what it
// returned, and errno.
std::pair<Backup, int> backUpIn(const testsupport::ScratchDir& dir,
                                const std::vector<testsupport::RefusedCall>& refused) {
  int report[2];
  if (pipe(report) != 0) return {Backup::failed, -1};
  const pid_t child = fork();
  if (child == 0) {
    if (!refused.empty()) testsupport::refuseSystemCalls(refused);
    struct stat file {};
    stat((dir / "a.spr").c_str(), &file);
    errno = 0;
    struct stat made {};
    const int result[2] = {
        static_cast<int>(keepBackup((dir / "a.spr").string(), file, (dir / "a.spr.bak").string(), made)),
        errno};
    _exit(write(report[1], result, sizeof result) == sizeof result ? 0 : 1);
  }
  close(report[1]);
  int result[2] = {-1, -1};
  const bool got = read(report[0], result, sizeof result) == sizeof result;
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {got ? static_cast<Backup>(result[0]) : Backup::failed, got ? result[1] : -1};
}

// A backup holds the file as it was, whole; one that exists already, made by
// an earlier pack or by another run a moment ago, is never touched, nor is
// anything else that has the name.
TEST(Backup, IsWholeAndNeverReplacesOrRemovesAnother) {
  using testsupport::RefusedCall;
  const std::vector<std::vector<RefusedCall>> systems = {
      {},                                                                 // links
      testsupport::noLinks(),                                             // a copy (vfat, SMB)
      {{SYS_link, EPERM}, {SYS_linkat, EPERM}, {SYS_renameat2, EINVAL}},  // a copy, looked for and renamed
  };
  for (std::size_t k = 0; k < systems.size(); ++k) {
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir / "a.spr", {'o', 'l', 'd'});
    std::filesystem::permissions(dir / "a.spr",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(backUpIn(dir, systems[k]).first, Backup::made) << k;
    EXPECT_EQ(contentOf(dir / "a.spr.bak"), "old") << k;
    EXPECT_EQ(std::filesystem::status(dir / "a.spr.bak").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(idOf(dir / "a.spr.bak").inode == idOf(dir / "a.spr").inode, k == 0)
        << "linked only where links work";
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a.spr", "a.spr.bak"})) << "a temporary left: " << k;

    std::filesystem::remove(dir / "a.spr");  // replaced, as a pack replaces it
    testsupport::writeFile(dir / "a.spr", {'n', 'e', 'w'});
    const FileId before = idOf(dir / "a.spr.bak");
    EXPECT_EQ(backUpIn(dir, systems[k]).first, Backup::existed) << k;
    EXPECT_EQ(idOf(dir / "a.spr.bak").inode, before.inode) << k;
    EXPECT_EQ(contentOf(dir / "a.spr.bak"), "old") << k;
    EXPECT_EQ(dir.names().size(), 2u) << k;
  }

  // A copy that cannot be flushed to the disk is no backup: nothing is left,
  // and errno says why.
  testsupport::ScratchDir dir;
  testsupport::writeFile(dir / "a.spr", {'o', 'l', 'd'});
  std::vector<RefusedCall> failing = testsupport::noLinks();
  failing.push_back({SYS_fsync, EIO});
  EXPECT_EQ(backUpIn(dir, failing), std::make_pair(Backup::failed, EIO));
  EXPECT_EQ(dir.names(), std::set<std::string>{"a.spr"});

  // A name that is taken by what is no backup is left alone, and said so:
  // a folder, or a link to the file itself (it would show the new file).
  std::filesystem::create_directory(dir / "a.spr.bak");
  EXPECT_EQ(backUpIn(dir, {}).first, Backup::unusable);
  EXPECT_EQ(checkBackup((dir / "a.spr.bak").string(), (dir / "a.spr").string()), BackupState::notAFile);
  std::filesystem::remove(dir / "a.spr.bak");
  std::filesystem::create_symlink("a.spr", dir / "a.spr.bak");
  EXPECT_EQ(backUpIn(dir, {}).first, Backup::unusable);
  EXPECT_EQ(checkBackup((dir / "a.spr.bak").string(), (dir / "a.spr").string()), BackupState::theArchive);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "a.spr.bak"));

  // A file that is no longer the one looked at before the work (replaced,
  // or a link put in its place) is not kept: nothing is made.
  std::filesystem::remove(dir / "a.spr.bak");
  struct stat looked {};
  struct stat made {};
  ASSERT_EQ(stat((dir / "a.spr").c_str(), &looked), 0);
  std::filesystem::rename(dir / "a.spr", dir / "b.spr");
  std::filesystem::create_symlink("b.spr", dir / "a.spr");
  EXPECT_EQ(keepBackup((dir / "a.spr").string(), looked, (dir / "a.spr.bak").string(), made),
            Backup::changed);
  std::filesystem::remove(dir / "a.spr");
  testsupport::writeFile(dir / "a.spr", {'n', 'e', 'w'});
  EXPECT_EQ(keepBackup((dir / "a.spr").string(), looked, (dir / "a.spr.bak").string(), made),
            Backup::changed);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.spr.bak"));

  // A name the system cannot give (too long) is no backup taken: a failure.
  const std::string tooLong = (dir / std::string(252, 'x')).string();
  testsupport::writeFile(tooLong, {1});
  struct stat file {};
  ASSERT_EQ(stat(tooLong.c_str(), &file), 0);
  EXPECT_EQ(keepBackup(tooLong, file, tooLong + ".bak", made), Backup::failed);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
