// The changer command line: placeholder substitution, the " > NUL" suffix and
// the drive letters that may reach a command.
#include <gtest/gtest.h>

#include "indexing/indexer_job.h"

namespace cdindex {
namespace {

struct CommandCase {
  std::string command_template;
  char drive;
  int32_t disk;
  std::string line;  // as the command interpreter receives it
};

TEST(ChangerCommandTest, FilledTemplates) {
  const CommandCase cases[] = {
      {"CHANGER %DRIVE%: %DISKNUM%", 'E', 3, "CHANGER E: 3 > NUL"},
      {"XCHG /D:%DRIVE% /N:%DISKNUM% >LOG.TXT", 'F', 12, "XCHG /D:F /N:12 >LOG.TXT"},
      // Only the first occurrence of each placeholder is replaced.
      {"X %DRIVE% %DRIVE% %DISKNUM%", 'E', 1, "X E %DRIVE% 1 > NUL"},
      {"X %DISKNUM% %DRIVE% %DISKNUM%", 'G', 7, "X 7 G %DISKNUM% > NUL"},
      // Placeholders are matched case-sensitively.
      {"X %drive% %DiskNum% %DISKNUM%", 'E', 2, "X %drive% %DiskNum% 2 > NUL"},
      // The drive is inserted as stored.
      {"sh changer.sh %DRIVE%: %DISKNUM%", 'e', 4, "sh changer.sh e: 4 > NUL"},
      {"%DISKNUM%%DRIVE%", 'E', 5, "5E > NUL"},
      // A missing placeholder is left out of the substitution.
      {"LOAD %DISKNUM%", 'E', 9, "LOAD 9 > NUL"},
      {"LOAD %DRIVE%", 'E', 9, "LOAD E > NUL"},
      {"", 'E', 3, " > NUL"},
      // Any '>' keeps the line unchanged, also one that is not a redirection.
      {"X %DRIVE% 2>&1", 'E', 1, "X E 2>&1"},
      {"echo '>' %DISKNUM%", 'E', 100, "echo '>' 100"},
      {"X %DISKNUM%", 'E', 2147483647, "X 2147483647 > NUL"},
  };
  for (const CommandCase& c : cases) {
    EXPECT_EQ(WithOutputDiscarded(FillChangerCommand(c.command_template, c.drive, c.disk)), c.line)
        << "template [" << c.command_template << "] drive " << c.drive << " disk " << c.disk;
  }
}

TEST(ChangerCommandTest, DriveLetters) {
  const struct {
    char drive;
    bool letter;
  } cases[] = {
      {'A', true},   {'E', true},   {'Z', true},   {'a', true},  {'z', true},
      {' ', false},  {'0', false},  {'9', false},  {';', false}, {'&', false},
      {'|', false},  {'$', false},  {'`', false},  {'\0', false}, {'@', false},
      {'[', false},  {'{', false},  {static_cast<char>(0x8E), false},  // CP437 A-umlaut
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDriveLetter(c.drive), c.letter) << "character code " << int(c.drive);
  }
}

}  // namespace
}  // namespace cdindex
