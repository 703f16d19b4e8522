// Wildcard patterns of the file search: a table of cases grouped by rule,
// each failure naming its pattern and text, and the literal start and end
// that the search seeks and filters with.
#include <gtest/gtest.h>

#include <string>

#include "indexing/name_pattern.h"

namespace cdindex {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;  // code page 437 bytes
  bool matches;
};

const MatchCase kCases[] = {
    // Literal names match whole names only, in any case.
    {"SETUP.EXE", "SETUP.EXE", true},
    {"setup.exe", "SETUP.EXE", true},
    {"SETUP.EXE", "setup.exe", true},
    {"SETUP", "SETUP.EXE", false},
    {"SETUP.EXE", "SETUP.EX", false},
    {"", "", true},
    {"", "A", false},
    // '*' matches any run, none included.
    {"*", "", true},
    {"*", "ANY.TXT", true},
    {"*.EXE", "SETUP.EXE", true},
    {"*.EXE", ".EXE", true},
    {"*.EXE", "SETUP.EXE1", false},
    {"S*P.EXE", "SETUP.EXE", true},
    {"S*P.EXE", "SP.EXE", true},
    {"S*P.EXE", "S.EXE", false},
    {"*A*B*", "XAYBZ", true},
    {"*A*B*", "XBYAZ", false},
    {"**", "AB", true},
    {"*AB", "AAB", true},  // the matcher backs up to the last '*'
    {"*ABAB", "ABABAB", true},
    {"*ABAC", "ABABAC", true},
    // '?' matches exactly one character.
    {"?", "A", true},
    {"?", "", false},
    {"?", "AB", false},
    {"READ??.TXT", "README.TXT", true},
    {"READ??.TXT", "READ.TXT", false},
    {"?*", "", false},
    {"*?", "X", true},
    // Backslashes are ordinary characters, crossed by '*'.
    {"\\GAMES\\*.EXE", "\\GAMES\\SPACE\\SPACE.EXE", true},
    {"\\GAMES\\*\\*.EXE", "\\GAMES\\CHESS.EXE", false},
    {"\\*\\SETUP.EXE", "\\DOS\\SETUP.EXE", true},
    // Only a-z fold: code page 437 letters above 127 match themselves.
    {"\xC3\xA9*", "\x82T\x82", true},  // U+00E9 is byte 0x82
    {"\xC3\x89*", "\x82T\x82", false}, // U+00C9 is 0x90, not its lower case
    // A character the code page does not have matches nothing.
    {"\xE2\x82\xAC*", "ANY", false},   // the euro sign
    {"*\xE2\x82\xAC", "", false},
};

TEST(NamePatternTest, MatchesAsTheRulesSay) {
  for (const MatchCase& c : kCases) {
    NamePattern pattern(c.pattern);
    EXPECT_EQ(pattern.Matches(std::string(c.text)), c.matches)
        << "pattern \"" << c.pattern << "\" against \"" << c.text << "\"";
  }
}

struct PartsCase {
  const char* pattern;
  const char* prefix;
  const char* suffix;
  bool wildcard;
};

TEST(NamePatternTest, LiteralStartAndEnd) {
  const PartsCase cases[] = {
      {"setup.exe", "SETUP.EXE", "SETUP.EXE", false},
      {"set*", "SET", "", true},
      {"*.exe", "", ".EXE", true},
      {"a?c*d.e", "A", "D.E", true},
      {"?", "", "", true},
  };
  for (const PartsCase& c : cases) {
    NamePattern pattern(c.pattern);
    EXPECT_EQ(pattern.prefix(), c.prefix) << c.pattern;
    EXPECT_EQ(pattern.suffix(), c.suffix) << c.pattern;
    EXPECT_EQ(pattern.has_wildcard(), c.wildcard) << c.pattern;
    EXPECT_TRUE(pattern.possible()) << c.pattern;
  }
  EXPECT_FALSE(NamePattern("A\xE2\x82\xAC").possible());
}

}  // namespace
}  // namespace cdindex
