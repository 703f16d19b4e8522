// Tests of the directory search on a host tree, on scratch trees.
#include "platform/host_search.h"
#include "platform/dos_names.h"
#include "platform/host_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>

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

// The listing's order is IsoNameLess whatever the names: valid 8.3 names of
// every length, aliases, names that differ only past the dot.
TEST_F(HostSearchTest, ListingOfManyNamesIsInDiscOrder) {
  mkdir("many", 0755);
  std::minstd_rand random(7);
  const std::string letters = "AB-_0~.";
  std::set<std::string> made;
  for (int i = 0; i < 400; ++i) {
    std::string name;
    const int length = 1 + static_cast<int>(random() % 14);
    for (int c = 0; c < length; ++c) name += letters[random() % letters.size()];
    if (name == "." || name == ".." || !made.insert(name).second) continue;
    MakeFile("many/" + name);
  }
  std::optional<std::vector<DirEntry>> listed = SearchHostTree("many", {});
  ASSERT_TRUE(listed);
  std::vector<std::string> names = Names(listed);
  EXPECT_EQ(names.size(), made.size());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), IsoNameLess)) << Describe(*listed);
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "names are unique";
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

// ---------------------------------------------------------------------------
// The walk by directory handles.

// A walk written out one step a line: "[NAME" begins a directory ("[" the
// start), "NAME size" a file, "]" leaves a directory.
std::vector<std::string> Steps(TreeWalk& walk) {
  std::vector<std::string> steps;
  WalkStep step;
  while (walk.Next(&step)) {
    switch (step.kind) {
      case WalkStep::kEnter: steps.push_back("[" + step.entry.name); break;
      case WalkStep::kLeave: steps.push_back("]"); break;
      case WalkStep::kFile:
        steps.push_back(step.entry.name + " " + std::to_string(step.entry.size));
        break;
    }
  }
  return steps;
}

// The same walk made of the path-based searches, as the directory search of
// each DOS path gives it.
void SearchSteps(const std::string& root, std::vector<std::string>* path, uint8_t mask,
                 std::vector<std::string>* steps) {
  steps->push_back("[" + (path->empty() ? std::string() : path->back()));
  if (std::optional<std::vector<DirEntry>> entries = SearchHostTree(root, *path)) {
    for (const DirEntry& e : *entries) {
      if (e.attributes & (kAttrHidden | kAttrSystem | kAttrVolume) & ~mask) continue;
      if ((e.attributes & kAttrDirectory) == 0) {
        steps->push_back(e.name + " " + std::to_string(e.size));
      } else if (e.name[0] != '.') {
        path->push_back(e.name);
        SearchSteps(root, path, mask, steps);
        path->pop_back();
      }
    }
  }
  steps->push_back("]");
}

std::vector<std::string> SearchSteps(const std::string& root, uint8_t mask) {
  std::vector<std::string> path;
  std::vector<std::string> steps;
  SearchSteps(root, &path, mask, &steps);
  return steps;
}

std::string Join(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& s : steps) out += s + "\n";
  return out;
}

int OpenHandles() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

constexpr uint8_t kMask = kAttrReadOnly | kAttrDirectory | kAttrArchive;

TEST_F(HostSearchTest, WalkGivesWhatTheSearchesGive) {
  mkdir("tree", 0755);
  MakeFile("tree/README.TXT", "hello");
  MakeFile("tree/Long File Name.txt", "12");
  MakeFile("tree/.hidden", "h");
  mkdir("tree/.hdir", 0755);
  MakeFile("tree/.hdir/secret.txt", "s");
  mkdir("tree/Long Directory", 0755);
  mkdir("tree/Long Directory/Deeper Still", 0755);
  MakeFile("tree/Long Directory/Deeper Still/deep file.dat", "deep");
  mkdir("tree/empty", 0755);
  mkdir("tree/a", 0755);
  MakeFile("tree/a/z.txt", "z");
  mkfifo("tree/fifo", 0644);
  symlink("a", "tree/dirlink");
  symlink("/etc", "tree/escape");
  symlink("README.TXT", "tree/link");

  for (const uint8_t mask : {kMask, static_cast<uint8_t>(kMask | kAttrHidden),
                             static_cast<uint8_t>(kMask | kAttrHidden | kAttrSystem)}) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    const std::vector<std::string> expected = SearchSteps("tree", mask);
    EXPECT_EQ(Join(Steps(*HostTreeWalk("tree", {}, mask))), Join(expected));
    EXPECT_EQ(Join(Steps(*RunAhead(HostTreeWalk("tree", {}, mask)))), Join(expected));
    EXPECT_EQ(Join(Steps(*SharedHostTreeWalk("tree", {}, mask))), Join(expected));
  }
  // The mask decides: without the hidden bit neither .hidden nor .hdir.
  const std::string plain = Join(Steps(*HostTreeWalk("tree", {}, kMask)));
  EXPECT_EQ(plain.find("HIDDEN"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("SECRET"), std::string::npos) << plain;
  EXPECT_NE(plain.find("[DEEPER~1\nDEEPFI~1.DAT 4\n]"), std::string::npos) << plain;
  // A start below the root, named by DOS names.
  EXPECT_EQ(Join(Steps(*HostTreeWalk("tree", {"LONGDI~1"}, kMask))),
            "[\n[DEEPER~1\nDEEPFI~1.DAT 4\n]\n]\n");
  // A start that is missing or not a directory: begun and left.
  EXPECT_EQ(Join(Steps(*HostTreeWalk("tree", {"MISSING"}, kMask))), "[\n]\n");
  EXPECT_EQ(Join(Steps(*HostTreeWalk("missing", {}, kMask))), "[\n]\n");
  EXPECT_EQ(Join(Steps(*SharedHostTreeWalk("tree", {"LONGDI~1"}, kMask))),
            "[\n[DEEPER~1\nDEEPFI~1.DAT 4\n]\n]\n");
  EXPECT_EQ(Join(Steps(*SharedHostTreeWalk("tree", {"MISSING"}, kMask))), "[\n]\n");
  EXPECT_EQ(Join(Steps(*SharedHostTreeWalk("missing", {}, kMask))), "[\n]\n");
}

// Deeper than a host path can name: every level is walked, in time linear in
// the levels, holding a fixed number of handles. Made in a memory file system
// when there is one (removing thousands of levels from a disk can take many
// seconds); elsewhere fewer levels with longer names, still past PATH_MAX.
TEST_F(HostSearchTest, WalkGoesDeeperThanAnyHostPath) {
  char memory_folder[] = "/dev/shm/cdindex-deep-XXXXXX";
  const bool in_memory = mkdtemp(memory_folder) != nullptr;
  const std::string base = in_memory ? memory_folder : scratch_.path();
  const int levels = in_memory ? 5000 : 600;
  const std::string name = in_memory ? "D" : "LONGNAME";
  ASSERT_GT(levels * (name.size() + 1), size_t{PATH_MAX});
  const std::string root = base + "/deep";
  mkdir(root.c_str(), 0755);
  {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= levels; ++level) {
      if (level == levels / 2 || level == levels) {
        const int file = openat(fd, "middle.txt", O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(file, 0);
        const int size = level == levels ? 5 : 3;
        ASSERT_EQ(write(file, "12345", size), size);
        close(file);
      }
      if (level == levels) break;
      ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << level;
      const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      ASSERT_GE(child, 0) << level;
      fd = child;
    }
    close(fd);
  }
  const int handles_before = OpenHandles();
  for (const int way : {0, 1, 2}) {
    SCOPED_TRACE(way == 0 ? "in step" : way == 1 ? "run ahead" : "shared");
    std::unique_ptr<TreeWalk> walk =
        way == 2 ? SharedHostTreeWalk(root, {}, kMask) : HostTreeWalk(root, {}, kMask);
    if (way == 1) walk = RunAhead(std::move(walk));
    int depth = 0;
    int deepest = 0;
    int most_handles = 0;
    std::vector<std::pair<int, uint32_t>> files;  // depth, size
    WalkStep step;
    while (walk->Next(&step)) {
      if (step.kind == WalkStep::kEnter) {
        ++depth;
        if (depth > 1) {
          EXPECT_EQ(step.entry.name, name);
        }
        deepest = std::max(deepest, depth);
        if (depth % 100 == 0) most_handles = std::max(most_handles, OpenHandles());
      } else if (step.kind == WalkStep::kLeave) {
        --depth;
      } else {
        EXPECT_EQ(step.entry.name, "MIDDLE.TXT");
        files.emplace_back(depth, step.entry.size);
      }
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(deepest, levels);
    // The subdirectory sorts before MIDDLE.TXT: the deepest file comes first.
    EXPECT_EQ(files, (std::vector<std::pair<int, uint32_t>>{{levels, 5}, {levels / 2, 3}}));
    EXPECT_LE(most_handles, handles_before + static_cast<int>(kMaxHeldDirectories) + 4);
  }
  // rm goes by handles too; the scratch folder's own removal goes by paths.
  EXPECT_EQ(std::system(("rm -rf '" + (in_memory ? base : root) + "'").c_str()), 0);
}

// A level whose handle was given up is opened again from below when the walk
// comes back to it: its later subdirectories are all walked.
TEST_F(HostSearchTest, WalkComesBackUpThroughLevelsWhoseHandlesWereClosed) {
  const int levels = static_cast<int>(kMaxHeldDirectories) * 3;
  std::string path = "tree";
  mkdir(path.c_str(), 0755);
  for (int level = 0; level < levels; ++level) {
    mkdir((path + "/b").c_str(), 0755);  // after "a" in the parent's order
    MakeFile(path + "/b/f" + std::to_string(level) + ".txt", std::string(level % 7, 'x'));
    path += "/a";
    mkdir(path.c_str(), 0755);
  }
  const std::vector<std::string> expected = SearchSteps("tree", kMask);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), "[B"), levels);
  EXPECT_EQ(Join(Steps(*HostTreeWalk("tree", {}, kMask))), Join(expected));
  EXPECT_EQ(Join(Steps(*RunAhead(HostTreeWalk("tree", {}, kMask)))), Join(expected));
  EXPECT_EQ(Join(Steps(*SharedHostTreeWalk("tree", {}, kMask))), Join(expected));
}

// A directory moved away while the walk is below it: the walk never follows
// it to its new place; the subdirectories it could no longer reach are begun
// and left empty, the start's later ones are walked.
TEST_F(HostSearchTest, WalkDoesNotFollowADirectoryMovedAway) {
  const int levels = static_cast<int>(kMaxHeldDirectories) + 8;
  std::string path = "tree";
  mkdir(path.c_str(), 0755);
  mkdir("tree/z", 0755);
  MakeFile("tree/z/last.txt");
  for (int level = 0; level < levels; ++level) {
    path += "/a";
    mkdir(path.c_str(), 0755);
  }
  mkdir("tree/a/y", 0755);
  MakeFile("tree/a/y/lost.txt");
  std::unique_ptr<TreeWalk> walk = HostTreeWalk("tree", {}, kMask);
  std::vector<std::string> steps;
  WalkStep step;
  int depth = 0;
  while (walk->Next(&step)) {
    if (step.kind == WalkStep::kEnter) {
      steps.push_back("[" + step.entry.name);
      if (++depth == levels + 1) {
        ASSERT_EQ(rename("tree/a/a", "moved"), 0);
      }
    } else if (step.kind == WalkStep::kLeave) {
      steps.push_back("]");
      --depth;
    } else {
      steps.push_back(step.entry.name);
    }
  }
  const std::string walked = Join(steps);
  EXPECT_NE(walked.find("[Y\n]\n]\n[Z\nLAST.TXT\n]\n]\n"), std::string::npos) << walked;
  EXPECT_EQ(walked.find("LOST.TXT"), std::string::npos) << walked;
}

TEST_F(HostSearchTest, WalkBeginsAndLeavesUnreadableDirectories) {
  chmod(scratch_.path().c_str(), 0755);
  mkdir("tree", 0755);
  MakeFile("tree/b.txt");
  mkdir("tree/locked", 0755);
  MakeFile("tree/locked/c.txt");
  mkdir("tree/open", 0755);
  MakeFile("tree/open/d.txt");
  chmod("tree/locked", 0);
  EXPECT_TRUE(AsUnprivilegedUser([] {
    return Join(Steps(*HostTreeWalk("tree", {}, kMask))) ==
               "[\nB.TXT 0\n[LOCKED\n]\n[OPEN\nD.TXT 0\n]\n]\n" &&
           Join(Steps(*HostTreeWalk("tree/locked", {}, kMask))) == "[\n]\n" &&
           Join(Steps(*SharedHostTreeWalk("tree", {}, kMask))) ==
               "[\nB.TXT 0\n[LOCKED\n]\n[OPEN\nD.TXT 0\n]\n]\n" &&
           Join(Steps(*SharedHostTreeWalk("tree/locked", {}, kMask))) == "[\n]\n";
  }));
  chmod("tree/locked", 0755);
}

// The shared walk gives every step of the walk in step, with the same
// entries (names, attributes, dates, sizes), whatever the number of helpers:
// directories of every size around its batches and the files the reader
// takes at once, hidden entries, special files and links among them.
TEST_F(HostSearchTest, SharedWalkGivesTheStepsOfTheWalkInStep) {
  auto full_steps = [](TreeWalk& walk) {
    std::string out;
    WalkStep step;
    while (walk.Next(&step)) {
      const DirEntry& e = step.entry;
      out += (step.kind == WalkStep::kEnter ? "[" : step.kind == WalkStep::kLeave ? "]" : " ") +
             e.name + " " + std::to_string(e.attributes) + " " + std::to_string(e.date) + " " +
             std::to_string(e.time) + " " + std::to_string(e.size) + "\n";
    }
    return out;
  };
  mkdir("tree", 0755);
  std::mt19937 random(7);
  int made = 0;
  for (const int files : {0, 1, 8, 9, 63, 64, 65, 129, 700, 2000}) {
    std::string dir = "tree/dir " + std::to_string(files);
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < files; ++i) {
      const std::string name = dir + (i % 5 == 0 ? "/a long name " : "/F") + std::to_string(i) +
                               (i % 3 == 0 ? ".text" : ".TXT");
      MakeFile(name, std::string(random() % 50, 'x'));
      const timespec times[2] = {{kMarch1995 + made * 7919, 0}, {kMarch1995 + made * 7919, 0}};
      utimensat(AT_FDCWD, name.c_str(), times, 0);
      if (i % 11 == 0) chmod(name.c_str(), 0444);
      ++made;
    }
    if (files % 2 == 1) {
      mkdir((dir + "/sub").c_str(), 0755);
      MakeFile(dir + "/sub/inner.txt", "in");
      MakeFile(dir + "/.hidden", "h");
      mkfifo((dir + "/fifo").c_str(), 0644);
      symlink("sub", (dir + "/link").c_str());
    }
  }
  const int handles_before = OpenHandles();
  for (const uint8_t mask : {kMask, static_cast<uint8_t>(kMask | kAttrHidden | kAttrSystem)}) {
    const std::string expected = full_steps(*HostTreeWalk("tree", {}, mask));
    ASSERT_NE(expected.find("F1999.TXT"), std::string::npos);
    for (const int helpers : {0, 1, 3}) {
      SCOPED_TRACE("mask " + std::to_string(mask) + ", helpers " + std::to_string(helpers));
      EXPECT_EQ(full_steps(*SharedHostTreeWalk("tree", {}, mask, helpers)), expected);
    }
  }
  EXPECT_EQ(OpenHandles(), handles_before);
}

// A tree changed while a shared walk goes through it: files removed, files
// made links or directories, directories removed. The walk ends, begins and
// leaves directories in pairs, gives only names that were there, each at
// most once per directory, and leaves no handle open.
TEST_F(HostSearchTest, SharedWalkOfATreeChangingMeanwhile) {
  mkdir("tree", 0755);
  std::set<std::string> made;
  for (int d = 0; d < 30; ++d) {
    const std::string dir = "tree/D" + std::to_string(d);
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < 100; ++f) {
      MakeFile(dir + "/F" + std::to_string(f) + ".TXT");
      made.insert("F" + std::to_string(f) + ".TXT");
    }
  }
  const int handles_before = OpenHandles();
  std::unique_ptr<TreeWalk> walk = SharedHostTreeWalk("tree", {}, kMask, 1);
  WalkStep step;
  ASSERT_TRUE(walk->Next(&step));
  ASSERT_EQ(step.kind, WalkStep::kEnter);
  for (int d = 0; d < 30; ++d) {
    const std::string dir = "tree/D" + std::to_string(d);
    if (d % 7 == 3) {
      ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
      continue;
    }
    for (int f = d % 2; f < 100; f += 2) {
      const std::string file = dir + "/F" + std::to_string(f) + ".TXT";
      unlink(file.c_str());
      if (f % 10 == 1) symlink("F0.TXT", file.c_str());
      if (f % 10 == 3) mkdir(file.c_str(), 0755);
    }
  }
  int depth = 1;
  std::vector<std::set<std::string>> seen(1);
  while (walk->Next(&step)) {
    if (step.kind == WalkStep::kEnter) {
      ++depth;
      seen.emplace_back();
    } else if (step.kind == WalkStep::kLeave) {
      --depth;
      seen.pop_back();
      ASSERT_GE(depth, 0);
    } else {
      EXPECT_EQ(made.count(step.entry.name), 1u) << step.entry.name;
      EXPECT_TRUE(seen.back().insert(step.entry.name).second) << step.entry.name;
    }
  }
  EXPECT_EQ(depth, 0);
  walk.reset();
  EXPECT_EQ(OpenHandles(), handles_before);
}

// A shared walk given up at any point stops its threads and closes every
// handle it opened.
TEST_F(HostSearchTest, SharedWalkGivenUpEarlyLeavesNothingOpen) {
  mkdir("tree", 0755);
  for (int d = 0; d < 40; ++d) {
    const std::string dir = "tree/D" + std::to_string(d);
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < 30; ++f) MakeFile(dir + "/F" + std::to_string(f));
  }
  const int handles_before = OpenHandles();
  for (const int steps : {0, 1, 2, 40, 500}) {
    SCOPED_TRACE(steps);
    std::unique_ptr<TreeWalk> walk = SharedHostTreeWalk("tree", {}, kMask);
    WalkStep step;
    for (int i = 0; i < steps; ++i) ASSERT_TRUE(walk->Next(&step));
    walk.reset();
    EXPECT_EQ(OpenHandles(), handles_before);
  }
}

// ---------------------------------------------------------------------------
// Running a walk ahead on a thread of its own.

// Steps numbered from 0: every tenth begins a directory, the one after it
// leaves it. Throws after `fail_after` steps when that is not negative.
class CountingWalk : public TreeWalk {
 public:
  CountingWalk(long steps, long fail_after, std::atomic<long>* made, std::atomic<bool>* gone)
      : steps_(steps), fail_after_(fail_after), made_(made), gone_(gone) {}
  ~CountingWalk() override { *gone_ = true; }
  bool Next(WalkStep* step) override {
    const long n = (*made_)++;
    if (n == fail_after_) throw std::runtime_error("source failed");
    if (steps_ >= 0 && n >= steps_) return false;
    step->kind = n % 10 == 0 ? WalkStep::kEnter : n % 10 == 1 ? WalkStep::kLeave : WalkStep::kFile;
    step->entry = DirEntry();
    step->entry.size = static_cast<uint32_t>(n);
    return true;
  }

 private:
  long steps_;
  long fail_after_;
  std::atomic<long>* made_;
  std::atomic<bool>* gone_;
};

TEST(RunAheadTest, GivesEveryStepInOrder) {
  for (const long count : {0L, 1L, 511L, 512L, 513L, 20000L}) {
    std::atomic<long> made{0};
    std::atomic<bool> gone{false};
    std::unique_ptr<TreeWalk> walk =
        RunAhead(std::make_unique<CountingWalk>(count, -1, &made, &gone));
    WalkStep step;
    long taken = 0;
    bool in_order = true;
    while (walk->Next(&step)) {
      const WalkStep::Kind kind =
          taken % 10 == 0 ? WalkStep::kEnter : taken % 10 == 1 ? WalkStep::kLeave : WalkStep::kFile;
      in_order = in_order && step.entry.size == static_cast<uint32_t>(taken) && step.kind == kind;
      ++taken;
    }
    EXPECT_EQ(taken, count);
    EXPECT_TRUE(in_order) << count;
    EXPECT_FALSE(walk->Next(&step)) << "the end stays the end";
  }
}

TEST(RunAheadTest, ASourceThatThrowsEndsTheWalkWithItsException) {
  std::atomic<long> made{0};
  std::atomic<bool> gone{false};
  std::unique_ptr<TreeWalk> walk = RunAhead(std::make_unique<CountingWalk>(-1, 1500, &made, &gone));
  WalkStep step;
  long taken = 0;
  try {
    while (walk->Next(&step)) ++taken;
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "source failed");
  }
  EXPECT_EQ(taken, 1500) << "every step before the failure";
}

TEST(RunAheadTest, ReadsAheadOnlyItsBudgetAndStopsWhenDestroyed) {
  std::atomic<long> made{0};
  std::atomic<bool> gone{false};
  {
    // An endless source: only the budget bounds it, only destruction ends it.
    std::unique_ptr<TreeWalk> walk = RunAhead(std::make_unique<CountingWalk>(-1, -1, &made, &gone));
    WalkStep step;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(walk->Next(&step));
    // Wait until the walker is blocked on the full queue (or give up after
    // a while: the bound is checked either way).
    for (int i = 0; i < 200; ++i) {
      const long before = made;
      usleep(5000);
      if (made == before && made > 1000) break;
    }
    const long budget = static_cast<long>((kRunAheadChunks + 2) * kRunAheadChunkSteps);
    EXPECT_LE(made.load(), 1000 + budget);
  }
  EXPECT_TRUE(gone) << "the source is destroyed with the walk";
}

}  // namespace
}  // namespace cdindex
