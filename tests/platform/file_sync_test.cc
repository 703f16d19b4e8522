// Syncing several files at once: the host's threads report every failure
// with the system's error, and files of different file systems are synced
// through each.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/faulty_fs.h"
#include "support/fake_env.h"

namespace cdindex {
namespace {

class FileSyncTest : public ::testing::Test {
 protected:
  // A host file in the scratch folder holding a few bytes not yet synced.
  int Written(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "data", 4), 4);
    fds_.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

  ScratchDir dir_;
  std::vector<int> fds_;
};

TEST_F(FileSyncTest, HostSyncsEveryFileAndReportsTheFirstFailure) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  fds_.push_back(pipe_ends[0]);
  fds_.push_back(pipe_ends[1]);
  const int closed = 1 << 20;  // beyond any descriptor this process holds

  struct Case {
    const char* what;
    std::vector<int> fds;
    bool ok;
    int error;
  } cases[] = {
      {"none", {}, true, 0},
      {"one file", {Written("A")}, true, 0},
      {"three files", {Written("B"), Written("C"), Written("D")}, true, 0},
      {"a closed descriptor among files (synced on a thread)", {Written("E"), closed, Written("F")}, false, EBADF},
      {"a closed descriptor first (synced by the caller)", {closed, Written("G")}, false, EBADF},
      {"a pipe, which cannot be synced", {Written("H"), pipe_ends[1]}, false, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(HostFileSystem().SyncAll(c.fds), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(errno, c.error) << c.what;
    }
  }
}

TEST_F(FileSyncTest, SyncFilesPassesOverClosedFilesAndSyncsThroughEachFileSystem) {
  FaultyFileSystem faulty;
  File host_a(HostFileSystem()), host_b(HostFileSystem()), through_faulty(faulty), never_opened;
  ASSERT_TRUE(host_a.Create("A.DAT"));
  ASSERT_TRUE(host_b.Create("B.DAT"));
  ASSERT_TRUE(through_faulty.Create("C.DAT"));
  EXPECT_TRUE(SyncFiles({}));
  EXPECT_TRUE(SyncFiles({&never_opened, nullptr}));
  EXPECT_TRUE(SyncFiles({&host_a, nullptr, &never_opened, &host_b, &through_faulty}));

  // The sync through the faulty layer is one of its operations, and fails.
  faulty.FailAt(faulty.operations() + 1, EIO);
  errno = 0;
  EXPECT_FALSE(SyncFiles({&host_a, &through_faulty, &host_b}));
  EXPECT_EQ(errno, EIO);
}

}  // namespace
}  // namespace cdindex
