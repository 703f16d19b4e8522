// Tests of the directory search on a host tree, on scratch trees.
#include "platform/host_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "support/fake_env.h"

namespace cdindex {
namespace {

constexpr time_t kMarch1995 = 794585131;  // 1995-03-07 14:05:31 UTC

void MakeFile(const std::string& path, const std::string& text = "") {
  std::ofstream(path) << text;
  const timespec times[2] = {{kMarch1995, 0}, {kMarch1995, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string Describe(const std::vector<DirEntry>& entries) {
  std::string out;
  for (const DirEntry& e : entries)
    out += e.name + "(" + std::to_string(e.attributes) + "," + std::to_string(e.size) + ") ";
  return out;
}

std::vector<std::string> Names(const std::optional<std::vector<DirEntry>>& entries) {
  std::vector<std::string> names;
  if (entries)
    for (const DirEntry& e : *entries) names.push_back(e.name);
  return names;
}

class HostSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  ScratchDir scratch_;
};

TEST_F(HostSearchTest, ListsWithDosNamesAttributesDatesInDiscOrder) {
  mkdir("tree", 0755);
  MakeFile("tree/README.TXT", "hello");
  MakeFile("tree/Long File Name.txt");
  MakeFile("tree/.hidden", "h");
  MakeFile("tree/ro.txt", "ro");
  chmod("tree/ro.txt", 0444);
  MakeFile("tree/a.b");
  MakeFile("tree/a-b");
  mkdir("tree/sub", 0755);
  MakeFile("tree/sub/inner.txt");
  mkfifo("tree/fifo", 0644);
  symlink("README.TXT", "tree/link");
  symlink("sub", "tree/dirlink");
  symlink("/etc", "tree/escape");

  std::optional<std::vector<DirEntry>> root = SearchHostTree("tree", {});
  ASSERT_TRUE(root);
  struct Expected {
    const char* name;
    uint8_t attributes;
    uint32_t size;
  };
  const Expected expected[] = {
      {"A.B", kAttrArchive, 0},
      {"A-B", kAttrArchive, 0},
      {"FIFO", kAttrSystem, 0},
      {"HIDDEN~1", kAttrArchive | kAttrHidden, 1},
      {"LONGFI~1.TXT", kAttrArchive, 0},
      {"README.TXT", kAttrArchive, 5},
      {"RO.TXT", kAttrArchive | kAttrReadOnly, 2},
      {"SUB", kAttrDirectory, 0},
  };
  ASSERT_EQ(root->size(), std::size(expected)) << Describe(*root);
  for (size_t i = 0; i < root->size(); ++i) {
    EXPECT_EQ((*root)[i].name, expected[i].name) << Describe(*root);
    EXPECT_EQ((*root)[i].attributes, expected[i].attributes) << expected[i].name;
    EXPECT_EQ((*root)[i].size, expected[i].size) << expected[i].name;
  }
  const DirEntry& readme = (*root)[5];
  EXPECT_EQ(readme.date, ((1995 - 1980) << 9) | (3 << 5) | 7);
  EXPECT_EQ(readme.time, (14 << 11) | (5 << 5) | 15);  // 14:05:30

  EXPECT_EQ(Names(SearchHostTree("tree", {"SUB"})), std::vector<std::string>{"INNER.TXT"});
  EXPECT_EQ(Names(SearchHostTree("tree", {"sub"})), std::vector<std::string>{"INNER.TXT"});
  EXPECT_FALSE(SearchHostTree("tree", {"DIRLINK"})) << "a link is never followed";
  EXPECT_FALSE(SearchHostTree("tree", {"ESCAPE"})) << "a link is never followed";
  EXPECT_FALSE(SearchHostTree("tree", {"README.TXT"})) << "a file is no directory";
  EXPECT_FALSE(SearchHostTree("tree", {"MISSING"}));
  EXPECT_FALSE(SearchHostTree("tree", {"SUB", "MISSING"}));
}

TEST_F(HostSearchTest, ResolvesAliasesBackToHostNames) {
  mkdir("tree", 0755);
  mkdir("tree/Long Directory", 0755);
  mkdir("tree/Long Directory/Deeper Still", 0755);
  MakeFile("tree/Long Directory/Deeper Still/deep file.dat");
  mkdir("tree/games", 0755);
  mkdir("tree/games/space", 0755);
  MakeFile("tree/games/space/ship.exe");
  // Two spellings of one name: "SUB" keeps it, "sub" becomes "SUB~1".
  mkdir("tree/SUB", 0755);
  MakeFile("tree/SUB/upper.txt");
  mkdir("tree/sub", 0755);
  MakeFile("tree/sub/lower.txt");

  EXPECT_EQ(Names(SearchHostTree("tree", {})),
            (std::vector<std::string>{"GAMES", "LONGDI~1", "SUB", "SUB~1"}));
  EXPECT_EQ(Names(SearchHostTree("tree", {"LONGDI~1", "DEEPER~1"})),
            std::vector<std::string>{"DEEPFI~1.DAT"});
  EXPECT_EQ(Names(SearchHostTree("tree", {"GAMES", "SPACE"})),
            std::vector<std::string>{"SHIP.EXE"});
  EXPECT_EQ(Names(SearchHostTree("tree", {"SUB"})), std::vector<std::string>{"UPPER.TXT"});
  EXPECT_EQ(Names(SearchHostTree("tree", {"SUB~1"})), std::vector<std::string>{"LOWER.TXT"});
  EXPECT_EQ(ResolveHostDirectory("tree", {"LONGDI~1", "DEEPER~1"}),
            "tree/Long Directory/Deeper Still");
}

TEST_F(HostSearchTest, ALinkNeverTakesTheNameOfARealDirectory) {
  mkdir("tree", 0755);
  mkdir("tree/sub", 0755);
  MakeFile("tree/sub/real.txt");
  mkdir("elsewhere", 0755);
  MakeFile("elsewhere/outside.txt");
  symlink("../elsewhere", "tree/SUB");  // the exact upper-case name is a link
  EXPECT_EQ(Names(SearchHostTree("tree", {})), std::vector<std::string>{"SUB"});
  EXPECT_EQ(Names(SearchHostTree("tree", {"SUB"})), std::vector<std::string>{"REAL.TXT"});
}

TEST_F(HostSearchTest, RootMayBeALink) {
  mkdir("tree", 0755);
  MakeFile("tree/one.txt");
  symlink("tree", "e:");
  EXPECT_EQ(Names(SearchHostTree("e:", {})), std::vector<std::string>{"ONE.TXT"});
}

TEST_F(HostSearchTest, EmptyMissingAndUnreadableDirectories) {
  mkdir("empty", 0755);
  std::optional<std::vector<DirEntry>> empty = SearchHostTree("empty", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(SearchHostTree("missing", {}));
  MakeFile("file.txt");
  EXPECT_FALSE(SearchHostTree("file.txt", {}));
  symlink("nowhere", "dangling");
  EXPECT_FALSE(SearchHostTree("dangling", {}));
}

// Runs check as an unprivileged user (in a child when this process is root,
// whom permissions do not bind); true when check returned true.
bool AsUnprivilegedUser(const std::function<bool()>& check) {
  if (geteuid() != 0) return check();
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(HostSearchTest, UnreadableDirectoriesGiveNoEntries) {
  chmod(scratch_.path().c_str(), 0755);
  mkdir("locked", 0755);
  MakeFile("locked/a.txt");
  mkdir("tree", 0755);
  MakeFile("tree/b.txt");
  mkdir("tree/locked", 0755);
  MakeFile("tree/locked/c.txt");
  chmod("locked", 0);
  chmod("tree/locked", 0);
  EXPECT_TRUE(AsUnprivilegedUser([] {
    return !SearchHostTree("locked", {}) &&
           Names(SearchHostTree("tree", {})) == std::vector<std::string>{"B.TXT", "LOCKED"} &&
           !SearchHostTree("tree", {"LOCKED"});
  }));
  chmod("locked", 0755);
  chmod("tree/locked", 0755);
}

TEST_F(HostSearchTest, SizesAboveFourGigabytesAreCapped) {
  mkdir("tree", 0755);
  const int fd = open("tree/big.img", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const bool sparse = ftruncate(fd, (int64_t{1} << 32) + 10) == 0;
  close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse files here";
  std::optional<std::vector<DirEntry>> root = SearchHostTree("tree", {});
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ((*root)[0].size, 4294967295u);
}

TEST_F(HostSearchTest, CacheUsedOnlyWhileTheDirectoryIsUnchanged) {
  mkdir("tree", 0755);
  mkdir("tree/sub dir", 0755);
  MakeFile("tree/sub dir/real.txt");
  mkdir("tree/other", 0755);
  MakeFile("tree/other/decoy.txt");
  // The directory's times lie in the past, as on a disc written long ago.
  const timespec old_times[2] = {{kMarch1995, 0}, {kMarch1995, 0}};
  utimensat(AT_FDCWD, "tree", old_times, 0);
  struct stat st;
  ASSERT_EQ(stat("tree", &st), 0);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec later{now.tv_sec + 10, 0};

  HostDirectoryCache cache;
  bool known = true;
  EXPECT_EQ(cache.Find("tree", "SUBDIR~1", &known), std::nullopt);
  EXPECT_FALSE(known);

  // Read just after a change: not kept, the change might not show in the times.
  cache.Store("tree", st, now, {{"SUBDIR~1", "other"}});
  EXPECT_EQ(cache.Find("tree", "SUBDIR~1", &known), std::nullopt);
  EXPECT_FALSE(known);

  // Read well after the last change: kept, and used by the search (the entry
  // here points elsewhere on purpose, to show that it is used).
  cache.Store("tree", st, later, {{"SUBDIR~1", "other"}});
  EXPECT_EQ(cache.Find("tree", "SUBDIR~1", &known), "other");
  EXPECT_TRUE(known);
  EXPECT_EQ(cache.Find("tree", "NOSUCH", &known), std::nullopt);
  EXPECT_TRUE(known);
  EXPECT_EQ(Names(SearchHostTree("tree", {"SUBDIR~1"}, &cache)),
            std::vector<std::string>{"DECOY.TXT"});

  // Any change of the directory makes the entry stale: read afresh.
  MakeFile("tree/new.txt");
  EXPECT_EQ(cache.Find("tree", "SUBDIR~1", &known), std::nullopt);
  EXPECT_FALSE(known);
  EXPECT_EQ(Names(SearchHostTree("tree", {"SUBDIR~1"}, &cache)),
            std::vector<std::string>{"REAL.TXT"});
}

}  // namespace
}  // namespace cdindex
