// Tests of the changer command runner: the NUL rewrite and /bin/sh runs.
#include "platform/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/fake_env.h"

namespace cdindex {
namespace {

// NUL in any case, with an optional trailing colon, becomes /dev/null only when it is the whole
// word after <, >, >>, >| or n>. It is left alone when it is part of a longer word or path, when
// it sits inside quotes, after an escaped '>' or in a comment, or when it is a here-document
// delimiter.
TEST(CommandRunnerTest, RewritesNulRedirectionTargetsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"cmd > NUL", "cmd > /dev/null"},
      {"cmd >NUL", "cmd >/dev/null"},
      {"cmd > nul", "cmd > /dev/null"},
      {"cmd 2>nul", "cmd 2>/dev/null"},
      {"cmd >> Nul", "cmd >> /dev/null"},
      {"cmd < NUL", "cmd < /dev/null"},
      {"cmd > NUL:", "cmd > /dev/null"},
      {"cmd >|NUL", "cmd >|/dev/null"},
      {"cmd\t>\tNUL", "cmd\t>\t/dev/null"},
      {"cmd >NUL 2>&1", "cmd >/dev/null 2>&1"},
      {"cmd 2>NUL >NUL", "cmd 2>/dev/null >/dev/null"},
      {"cmd > NUL;echo x", "cmd > /dev/null;echo x"},
      {"cmd >NUL|more", "cmd >/dev/null|more"},
      {"cmd >NUL&& next", "cmd >/dev/null&& next"},
      {"(cmd >NUL)", "(cmd >/dev/null)"},
      {"sh changer.sh E: 3 > NUL", "sh changer.sh E: 3 > /dev/null"},
      // Not a redirection target: unchanged.
      {"echo NUL", "echo NUL"},
      {"echo NUL > out.txt", "echo NUL > out.txt"},
      {"cmd > NUL.TXT", "cmd > NUL.TXT"},
      {"cmd > NULL", "cmd > NULL"},
      {"cmd > ANUL", "cmd > ANUL"},
      {"cmd > /tmp/NUL", "cmd > /tmp/NUL"},
      {"echo '> NUL'", "echo '> NUL'"},
      {"echo \"a > NUL\"", "echo \"a > NUL\""},
      {"echo \"a \\\" > NUL\"", "echo \"a \\\" > NUL\""},
      {"echo \\> NUL", "echo \\> NUL"},
      {"cat <<NUL", "cat <<NUL"},
      {"cmd # > NUL", "cmd # > NUL"},
      {"cmd >", "cmd >"},
      {"", ""},
      {"a#b > NUL", "a#b > /dev/null"},  // '#' inside a word starts no comment
  };
  for (const auto& [line, expected] : cases)
    EXPECT_EQ(RewriteNulRedirections(line), expected) << "line: " << line;
}

// This reads the whole file into one string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The cases expect the shell's status: 128 plus the signal number for a killed shell (TERM is 15),
// and 127 for a command that is not found.
TEST(CommandRunnerTest, ReturnsExitStatus) {
  const std::pair<const char*, int> cases[] = {
      {"true", 0}, {"exit 3", 3}, {"false", 1}, {"kill -TERM $$", 128 + 15},
      {"no-such-command-here 2>/dev/null", 127},
  };
  for (const auto& [line, status] : cases) EXPECT_EQ(RunShellCommand(line, false), status) << line;
}

// The pwd output is compared with the scratch path after realpath resolves any links in it. The
// expected result is that the command runs in the scratch directory and that no file named NUL or
// Nul is left there.
TEST(CommandRunnerTest, RunsInWorkingDirectoryAndNulIsTheNullDevice) {
  ScratchDir scratch;
  EXPECT_EQ(RunShellCommand("pwd > where.txt; echo hidden > NUL; echo x 2>nul >>Nul", false), 0);
  char* real = realpath(scratch.path().c_str(), nullptr);
  EXPECT_EQ(ReadFile("where.txt"), std::string(real) + "\n");
  free(real);
  struct stat st;
  EXPECT_NE(stat("NUL", &st), 0) << "a file named NUL was created";
  EXPECT_NE(stat("Nul", &st), 0) << "a file named Nul was created";
}

// Runs a command with this process's standard error sent to a file and
// returns what reached the file.
std::string ErrorOutputOf(const std::string& line, bool discard) {
  // mkstemp replaces the X's and creates the file, so the descriptor refers to a new, uniquely
  // named file.
  char path[] = "/tmp/cdindex-stderr-XXXXXX";
  const int fd = mkstemp(path);
  // Standard error is saved first and restored before the file is read. The child shell inherits
  // descriptor 2, so its error output lands in the file, and later test output goes back to the
  // real stderr.
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  RunShellCommand(line, discard);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  std::string text = ReadFile(path);
  unlink(path);
  return text;
}

// Passing true for the second argument to RunShellCommand throws away the command's error output;
// passing false lets it through.
TEST(CommandRunnerTest, ErrorOutputDiscardedOnlyWhenAsked) {
  EXPECT_EQ(ErrorOutputOf("echo oops >&2", false), "oops\n");
  EXPECT_EQ(ErrorOutputOf("echo oops >&2", true), "");
}

}  // namespace
}  // namespace cdindex
