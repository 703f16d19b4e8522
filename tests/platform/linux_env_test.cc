// Tests of the LinuxEnv on scratch directories: DOS paths, drives through
// dosdevices/, the changer command, plain output and input.
#include "platform/linux_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "support/fake_env.h"
#include "platform/keys.h"

namespace cdindex {
namespace {

// Reads the whole file by copying its stream buffer into a string stream; the tests use it for the
// command's output file and for captured standard output.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts entries whose names do not start with a dot, which leaves out "." and "..". Comparing the
// count before and after MakeDirectory shows whether a directory was added.
int CountEntries(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Collects each name that Next yields, in the order given. A null search returns an empty list,
// and the tests compare that list with the expected names.
std::vector<std::string> Search(Env& env, const std::string& pattern, uint8_t mask) {
  std::vector<std::string> names;
  std::unique_ptr<DirSearch> search = env.FindFirst(pattern, mask);
  if (!search) return names;
  DirEntry e;
  while (search->Next(&e)) names.push_back(e.name);
  // FindFirst is expected to return null, not an empty search, when nothing matches (see the empty
  // directory below). So a non-null search must yield at least one name.
  EXPECT_FALSE(names.empty()) << pattern << ": a search that exists finds something";
  return names;
}

// Each backslash-separated part is matched against existing host names without regard to case.
// Parts with no match, such as NEW\SUB\X.DBF, keep the spelling given.
TEST(LinuxEnvTest, DosPathsMatchExistingNamesWithoutRegardToCase) {
  ScratchDir scratch;
  Env& env = DefaultLinuxEnv();
  mkdir("ctl", 0755);
  std::ofstream("ctl/_gset.dbf") << "x";
  mkdir("diskinfo", 0755);
  mkdir("Data", 0755);
  mkdir("DATA", 0755);
  mkdir("data2", 0755);
  mkdir("DATA2", 0755);
  // Worked case: "data" has no exact match among Data and DATA, so the first match in byte order
  // is taken. That is "DATA", because upper-case letters have lower codes. In the same way "Data2"
  // picks DATA2 over data2.
  const std::pair<const char*, const char*> cases[] = {
      {"CTL\\_GSET.DBF", "ctl/_gset.dbf"},
      {"ctl\\_Gset.Dbf", "ctl/_gset.dbf"},
      {"CTL\\_MDC.DBF", "ctl/_MDC.DBF"},
      {"DISKINFO\\CD000017.DBF", "diskinfo/CD000017.DBF"},
      {"NEW\\SUB\\X.DBF", "NEW/SUB/X.DBF"},
      {"DATA", "DATA"},    // the exact name first
      {"data", "DATA"},    // else the first match in byte order
      {"Data2", "DATA2"},
      {"DISKINFO", "diskinfo"},
  };
  for (const auto& [dos, host] : cases) EXPECT_EQ(env.HostPath(dos), host) << dos;

  // FileExists uses the same case-blind lookup, so it answers true for the directory DISKINFO and
  // false for a path that maps to nothing on disk.
  EXPECT_TRUE(env.FileExists("CTL\\_GSET.DBF"));
  EXPECT_TRUE(env.FileExists("DISKINFO"));
  EXPECT_FALSE(env.FileExists("CTL\\_MDC.DBF"));
  const int before = CountEntries(".");
  env.MakeDirectory("DISKINFO");  // uses diskinfo/, never makes a second one
  EXPECT_EQ(CountEntries("."), before);
  // NEWDIR matches nothing, so it is created with exactly the spelling given.
  env.MakeDirectory("NEWDIR");
  struct stat st;
  EXPECT_EQ(stat("NEWDIR", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Each test gets an empty dosdevices/ and a folder holding a file, a dot file, a named pipe, a
// subdirectory whose name has a space, and an empty subdirectory. Tests bind drive letters with
// symlinks in dosdevices/.
class LinuxEnvDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir("dosdevices", 0755);
    mkdir("folder", 0755);
    std::ofstream("folder/readme.txt") << "hello";
    std::ofstream("folder/.hidden") << "h";
    mkfifo("folder/pipe", 0644);
    mkdir("folder/Sub Dir", 0755);
    std::ofstream("folder/Sub Dir/inner.txt") << "i";
    mkdir("folder/empty", 0755);
  }
  ScratchDir scratch_;
  Env& env_ = DefaultLinuxEnv();
};

// The link target is relative to dosdevices/. Names come back upper-cased, and "Sub Dir" comes
// back as SUBDIR~1.
TEST_F(LinuxEnvDriveTest, FolderDrive) {
  symlink("../folder", "dosdevices/e:");
  EXPECT_EQ(Search(env_, "E:\\*.*", 0x31),
            (std::vector<std::string>{"EMPTY", "README.TXT", "SUBDIR~1"}));
  EXPECT_EQ(Search(env_, "e:\\*.*", 0x31),
            (std::vector<std::string>{"EMPTY", "README.TXT", "SUBDIR~1"}));
  // Mask 0x33 adds bit 0x02 to 0x31, and only then does the dot file appear, as HIDDEN~1. Mask
  // 0x37 adds bit 0x04, which lets the named pipe through as PIPE.
  EXPECT_EQ(Search(env_, "E:\\*.*", 0x33),
            (std::vector<std::string>{"EMPTY", "HIDDEN~1", "README.TXT", "SUBDIR~1"}));
  EXPECT_EQ(Search(env_, "E:\\*.*", 0x37),
            (std::vector<std::string>{"EMPTY", "HIDDEN~1", "PIPE", "README.TXT", "SUBDIR~1"}));
  EXPECT_EQ(Search(env_, "E:\\SUBDIR~1\\*.*", 0x31), std::vector<std::string>{"INNER.TXT"});
  EXPECT_EQ(Search(env_, "E:\\*.TXT", 0x31), std::vector<std::string>{"README.TXT"});
  // A null result is expected for an empty directory, a missing one, a pattern with no backslash
  // after the colon, and a doubled backslash.
  EXPECT_EQ(env_.FindFirst("E:\\EMPTY\\*.*", 0x31), nullptr) << "an empty directory";
  EXPECT_EQ(env_.FindFirst("E:\\MISSING\\*.*", 0x31), nullptr);
  EXPECT_EQ(env_.FindFirst("E:*.*", 0x31), nullptr);
  EXPECT_EQ(env_.FindFirst("E:\\\\*.*", 0x31), nullptr);
}

// A dangling link (F) or no link (G) means no disk. A non-letter drive name (1, space, semicolon)
// is refused even when, like 1:, it has a link to a real folder.
TEST_F(LinuxEnvDriveTest, DrivesWithoutADisk) {
  symlink("../folder", "dosdevices/1:");
  symlink("../nowhere", "dosdevices/f:");
  const char* patterns[] = {"F:\\*.*", "G:\\*.*", "1:\\*.*", " :\\*.*", ";:\\*.*", ""};
  for (const char* pattern : patterns)
    EXPECT_EQ(env_.FindFirst(pattern, 0x31), nullptr) << "\"" << pattern << "\"";
}

TEST_F(LinuxEnvDriveTest, DiscImageDriveTakesPriority) {
  mkdir("disctree", 0755);
  mkdir("disctree/data", 0755);
  std::ofstream("disctree/disc.txt") << "on the disc";
  std::ofstream("disctree/data/deep.txt") << "deep";
  std::ofstream("disctree/secret.txt") << "s";
  // The image marks secret.txt hidden. The test needs genisoimage and stops if the command fails.
  ASSERT_EQ(system("genisoimage -quiet -hidden secret.txt -o image.iso disctree"), 0);
  // With both d:: and d: present, the image behind d:: is searched rather than the folder.
  symlink("../image.iso", "dosdevices/d::");
  symlink("../folder", "dosdevices/d:");
  EXPECT_EQ(Search(env_, "D:\\*.*", 0x31), (std::vector<std::string>{"DATA", "DISC.TXT"}));
  EXPECT_EQ(Search(env_, "D:\\*.*", 0x33),
            (std::vector<std::string>{"DATA", "DISC.TXT", "SECRET.TXT"}));
  EXPECT_EQ(Search(env_, "D:\\DATA\\*.*", 0x31), std::vector<std::string>{"DEEP.TXT"});

  // An image behind "x:" is read as a disc too.
  symlink("../image.iso", "dosdevices/c:");
  EXPECT_EQ(Search(env_, "C:\\*.*", 0x31), (std::vector<std::string>{"DATA", "DISC.TXT"}));

  // A dangling "x::" leaves the folder.
  unlink("dosdevices/d::");
  // When d:: points to a missing image, drive D falls back to the folder behind d:.
  symlink("../gone.iso", "dosdevices/d::");
  EXPECT_EQ(Search(env_, "D:\\*.*", 0x31),
            (std::vector<std::string>{"EMPTY", "README.TXT", "SUBDIR~1"}));
}

TEST_F(LinuxEnvDriveTest, UpperCaseDosdevicesFolderAndEntries) {
  rmdir("dosdevices");
  mkdir("DOSDEVICES", 0755);
  // Both the dosdevices folder and its entries are found regardless of case.
  symlink("../folder", "DOSDEVICES/E:");
  EXPECT_EQ(Search(env_, "E:\\*.*", 0x31),
            (std::vector<std::string>{"EMPTY", "README.TXT", "SUBDIR~1"}));
}

TEST(LinuxEnvTest, RunsCommandsInTheWorkingDirectory) {
  ScratchDir scratch;
  Env& env = DefaultLinuxEnv();
  // Shell syntax works in the working directory. Output sent to NUL is discarded rather than
  // written to a file named NUL, as the stat check below confirms.
  EXPECT_EQ(env.RunCommand("echo changed > out.txt; echo quiet > NUL"), 0);
  EXPECT_EQ(ReadFile("out.txt"), "changed\n");
  struct stat st;
  EXPECT_NE(stat("NUL", &st), 0);
  // The exit status comes back unchanged.
  EXPECT_EQ(env.RunCommand("exit 4"), 4);
}

// Runs body with standard output going to a file; returns what it wrote.
std::string CaptureOutput(const std::function<void()>& body) {
  char path[] = "/tmp/cdindex-stdout-XXXXXX";
  const int fd = mkstemp(path);
  // Flushing before the swap keeps earlier buffered output out of the capture. Flushing afterwards
  // keeps the body's output from reaching the restored descriptor.
  fflush(stdout);
  // The duplicate keeps the original standard output so it can be put back after body runs.
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  body();
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  std::string text = ReadFile(path);
  unlink(path);
  return text;
}

TEST(LinuxEnvTest, WriteOutputIsUtf8AndShowScreenWithoutTerminalWritesNothing) {
  Env& env = DefaultLinuxEnv();
  // Line ends stay; every other byte is its glyph (CR the note, ESC the arrow).
  EXPECT_EQ(CaptureOutput([&] { env.WriteOutput("Indexing E:\\\n\xC9\xCD\xBB \xB0\r\n"); }),
            "Indexing E:\\\n\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x96\x91\u266A\n");
  // Unlike WriteOutput, WriteOutputText turns even the newline into a glyph, so no line end
  // appears in the result.
  EXPECT_EQ(CaptureOutput([&] { env.WriteOutputText("D\x1b]0;x\x07\n"); }),
            "D\u2190]0;x\u2022\u25D9");
  // 4000 bytes is 80 by 25 cells at two bytes a cell. With standard output not a terminal, nothing
  // at all is written.
  std::vector<uint8_t> cells(4000, 0x41);
  EXPECT_EQ(CaptureOutput([&] { env.ShowScreen(cells.data(), 1, 1, 0x0607); }), "");
}

TEST(LinuxEnvTest, TodayIsTheLocalDate) {
  const time_t now = time(nullptr);
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets added below.
  localtime_r(&now, &tm);
  const CalendarDate today = DefaultLinuxEnv().Today();
  EXPECT_EQ(today.year, tm.tm_year + 1900);
  EXPECT_EQ(today.month, tm.tm_mon + 1);
  EXPECT_EQ(today.day, tm.tm_mday);
}

TEST(LinuxEnvTest, KeysFromPipedInputThenEndOfInput) {
  // Standard input becomes a pipe holding a few keys, then end of file.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Standard input is saved to be restored at the end. The pipe's read end is closed once dup2 has
  // copied it to descriptor 0.
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  // The newline must come back as KeyEnter and byte 0x7f as KeyBackspace.
  const std::string typed = "y\nE\x7f";
  ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  Env& env = DefaultLinuxEnv();

  std::string reason;
  EXPECT_FALSE(env.TakeTerminal(&reason)) << "a pipe is no terminal";
  EXPECT_FALSE(reason.empty());

  EXPECT_EQ(env.PollKey(), 'y');
  EXPECT_FALSE(env.InputClosed());
  EXPECT_EQ(env.PollKey(), KeyEnter);
  EXPECT_EQ(env.PollKey(), 'E');
  EXPECT_EQ(env.PollKey(), KeyBackspace);
  // PollKey does not block. With the pipe empty but its writer open, there is no key, and the
  // input does not count as closed.
  EXPECT_EQ(env.PollKey(), std::nullopt) << "nothing waiting, and no wait";
  EXPECT_FALSE(env.InputClosed()) << "the writer is still open";
  // Closing the write end makes the next read hit end of file, and only then does InputClosed turn
  // true.
  close(fds[1]);
  EXPECT_EQ(env.PollKey(), std::nullopt);
  EXPECT_TRUE(env.InputClosed());
  dup2(saved, STDIN_FILENO);
  close(saved);
}

}  // namespace
}  // namespace cdindex
