// Tests of the host name -> DOS 8.3 name mapping and of the disc sort order.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace cdindex {
namespace {

std::string Show(const std::vector<std::string>& names) {
  std::string out = "{";
  for (const std::string& n : names) out += " \"" + n + "\"";
  return out + " }";
}

struct MappingCase {
  std::vector<std::string> host;
  std::vector<std::string> dos;
};

TEST(DosNamesTest, MapsDirectoriesAsVfatDoes) {
  const MappingCase cases[] = {
      // Valid names keep themselves, upper-cased.
      {{"README.TXT"}, {"README.TXT"}},
      {{"readme.txt"}, {"README.TXT"}},
      {{"Makefile"}, {"MAKEFILE"}},
      {{"a"}, {"A"}},
      {{"x.y"}, {"X.Y"}},
      {{"12345678.123"}, {"12345678.123"}},
      {{"!#$%&'()"}, {"!#$%&'()"}},
      {{"-@^_`{}~.a~b"}, {"-@^_`{}~.A~B"}},
      {{"COM10"}, {"COM10"}},
      {{"CONFIG.SYS"}, {"CONFIG.SYS"}},
      // Too long: base cut to 6 plus ~1, extension to 3.
      {{"verylongname.html"}, {"VERYLO~1.HTM"}},
      {{"abcdefghi"}, {"ABCDEF~1"}},
      {{"data.json"}, {"DATA~1.JSO"}},
      // Spaces removed, leading dots removed, all but the last dot removed.
      {{"Long File Name.txt"}, {"LONGFI~1.TXT"}},
      {{"a b.txt"}, {"AB~1.TXT"}},
      {{".bashrc"}, {"BASHRC~1"}},
      {{"..hidden.txt"}, {"HIDDEN~1.TXT"}},
      {{"a.b.c"}, {"AB~1.C"}},
      {{"archive.tar.gz"}, {"ARCHIV~1.GZ"}},
      {{"readme."}, {"README~1"}},
      {{"..."}, {"_~1"}},
      {{" "}, {"_~1"}},
      // Characters not allowed in DOS names become '_'.
      {{"file+name.txt"}, {"FILE_N~1.TXT"}},
      {{"a[1].c"}, {"A_1_~1.C"}},
      {{"x,y;z=w"}, {"X_Y_Z_~1"}},
      {{std::string("t\x01.txt")}, {"T_~1.TXT"}},
      // Device names get an alias, with or without extension.
      {{"con"}, {"CON~1"}},
      {{"CON.TXT"}, {"CON~1.TXT"}},
      {{"nul"}, {"NUL~1"}},
      {{"aux.c"}, {"AUX~1.C"}},
      {{"prn"}, {"PRN~1"}},
      {{"lpt1"}, {"LPT1~1"}},
      {{"COM9.LOG"}, {"COM9~1.LOG"}},
      // UTF-8: characters of code page 437 converted (and upper-cased), others '_'.
      {{"caf\xC3\xA9.txt"}, {"CAF\x90~1.TXT"}},
      {{"\xC3\xBC" "ber"}, {"\x9A" "BER~1"}},
      {{"na\xC3\xAFve.doc"}, {"NA\x8BVE~1.DOC"}},
      {{"\xE6\x97\xA5\xE6\x9C\xAC.txt"}, {"__~1.TXT"}},
      {{"\xE2\x82\xAC" "5"}, {"_5~1"}},
      // Bytes that are not UTF-8 become '_', one each.
      {{"a\xFF.txt"}, {"A_~1.TXT"}},
      {{"b\xC3(.txt"}, {"B_(~1.TXT"}},
      // Equal once upper-cased: the first in byte order keeps the name.
      {{"readme.txt", "README.TXT"}, {"README~1.TXT", "README.TXT"}},
      {{"Readme.txt", "readme.txt", "README.TXT"}, {"README~1.TXT", "README~2.TXT", "README.TXT"}},
      // Valid names claim theirs before any alias is handed out.
      {{"a b.txt", "ab~1.txt"}, {"AB~2.TXT", "AB~1.TXT"}},
      // Aliases in byte order of the host names.
      {{"long name 2.txt", "long name 1.txt"}, {"LONGNA~2.TXT", "LONGNA~1.TXT"}},
      // Same base, different extensions: numbers counted per full name.
      {{"long name.txt", "long name.doc"}, {"LONGNA~1.TXT", "LONGNA~1.DOC"}},
  };
  for (const MappingCase& c : cases) {
    EXPECT_EQ(MapDosNames(c.host), c.dos) << "host names " << Show(c.host);
  }
}

TEST(DosNamesTest, FromTenOnTheBaseIsCutShorter) {
  std::vector<std::string> host;
  for (int i = 1; i <= 12; ++i) host.push_back("longname" + std::string(i < 10 ? "0" : "") +
                                               std::to_string(i) + ".txt");
  const std::vector<std::string> expected = {
      "LONGNA~1.TXT", "LONGNA~2.TXT", "LONGNA~3.TXT", "LONGNA~4.TXT",
      "LONGNA~5.TXT", "LONGNA~6.TXT", "LONGNA~7.TXT", "LONGNA~8.TXT",
      "LONGNA~9.TXT", "LONGN~10.TXT", "LONGN~11.TXT", "LONGN~12.TXT"};
  EXPECT_EQ(MapDosNames(host), expected);
}

TEST(DosNamesTest, ShortBaseIsNotCutAtTen) {
  // "a b", "a  b" ... all have the basis "AB"; more blanks sort first.
  std::vector<std::string> host;
  for (int blanks = 1; blanks <= 10; ++blanks) host.push_back("a" + std::string(blanks, ' ') + "b");
  const std::vector<std::string> names = MapDosNames(host);
  EXPECT_EQ(names[0], "AB~10") << Show(names);
  EXPECT_EQ(names[9], "AB~1") << Show(names);
}

TEST(DosNamesTest, UniqueShortAndIndependentOfOrder) {
  // Many names that collide once shortened, upper-cased or cleaned.
  std::vector<std::string> host;
  for (int i = 0; i < 150; ++i) {
    host.push_back("Collision Name " + std::to_string(i) + ".text");
    host.push_back("collision.name." + std::to_string(i));
    if (i < 12) host.push_back("COLLIS~" + std::to_string(i));
  }
  host.push_back("collis~1");
  host.push_back("Collis~1");
  host.push_back("con.txt");
  host.push_back("CON~1.TXT");
  const std::vector<std::string> names = MapDosNames(host);
  ASSERT_EQ(names.size(), host.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_LE(names[i].size(), 12u) << host[i] << " -> " << names[i];
    EXPECT_TRUE(seen.insert(names[i]).second) << "duplicate " << names[i] << " for " << host[i];
    EXPECT_EQ(names[i], UpperAscii(names[i])) << host[i];
    const size_t dot = names[i].find('.');
    EXPECT_LE(dot == std::string::npos ? names[i].size() : dot, 8u) << names[i];
  }
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    std::vector<size_t> order(host.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<std::string> shuffled;
    for (size_t i : order) shuffled.push_back(host[i]);
    const std::vector<std::string> again = MapDosNames(shuffled);
    for (size_t i = 0; i < order.size(); ++i)
      ASSERT_EQ(again[i], names[order[i]]) << "host name " << shuffled[i];
  }
}

// The mapping written the plain way, one name at a time against a set of
// the names taken, as the rules read: what MapDosNames must give.
std::vector<std::string> PlainMapping(const std::vector<std::string>& host) {
  std::vector<std::string> result(host.size());
  std::set<std::string> taken;
  std::vector<size_t> valid;
  std::vector<size_t> rest;
  for (size_t i = 0; i < host.size(); ++i) (IsPlainDosName(host[i]) ? valid : rest).push_back(i);
  auto by_name = [&](size_t a, size_t b) { return host[a] < host[b]; };
  std::sort(valid.begin(), valid.end(), by_name);
  for (size_t i : valid) {
    if (taken.insert(UpperAscii(host[i])).second)
      result[i] = UpperAscii(host[i]);
    else
      rest.push_back(i);
  }
  std::sort(rest.begin(), rest.end(), by_name);
  for (size_t i : rest) {
    std::string base, ext;
    DosAliasBasis(host[i], &base, &ext);
    for (unsigned n = 1;; ++n) {
      const std::string number = "~" + std::to_string(n);
      std::string candidate = base.substr(0, std::min(base.size(), 8 - number.size())) + number;
      if (!ext.empty()) candidate += "." + ext;
      if (taken.insert(candidate).second) {
        result[i] = candidate;
        break;
      }
    }
  }
  return result;
}

TEST(DosNamesTest, SameAsTheRulesTakenOneNameAtATime) {
  // Names from few parts, so that they collide in every way: case, cut to
  // six, literal "~n" names, devices, dots and spaces.
  const std::vector<std::string> parts = {"a", "A", "readme", "README", "Long Name", "long name",
                                          "x~1", "X~2", "con", ".", " ", "~", "abcdefghij",
                                          "ABCDEFGHIJ", "1", "txt", "Txt", "ä"};
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::set<std::string> names;
    const int count = 1 + static_cast<int>(random() % 60);
    while (static_cast<int>(names.size()) < count) {
      std::string name;
      const int pieces = 1 + static_cast<int>(random() % 4);
      for (int p = 0; p < pieces; ++p) name += parts[random() % parts.size()];
      if (name != "." && name != "..") names.insert(name);
    }
    const std::vector<std::string> host(names.begin(), names.end());
    ASSERT_EQ(MapDosNames(host), PlainMapping(host)) << Show(host);
  }
}

TEST(DosNamesTest, PlainNamesAndDevices) {
  const std::pair<const char*, bool> plain[] = {
      {"README.TXT", true}, {"readme.txt", true}, {"A", true},          {"ABCDEFGH.IJK", true},
      {"ABCDEFGHI", false}, {"A.BCDE", false},    {"A.", false},        {".A", false},
      {"A.B.C", false},     {"A B", false},       {"", false},          {"A+B", false},
      {"NUL", false},       {"nul.txt", false},   {"COM1", false},      {"COM0", true},
      {"LPT9.X", false},    {"LPT10", true},      {"CONX", true},       {"\x90.TXT", false},
  };
  for (const auto& [name, expected] : plain)
    EXPECT_EQ(IsPlainDosName(name), expected) << "\"" << name << "\"";
  EXPECT_TRUE(IsDosDeviceName("Aux"));
  EXPECT_FALSE(IsDosDeviceName("AUXX"));
}

TEST(DosNamesTest, IsoOrderPadsBaseAndExtensionWithBlanks) {
  // Each pair: the first sorts before the second.
  const std::pair<std::string, std::string> cases[] = {
      {"A", "A.B"},                // no extension pads as blanks
      {"A.B", "AB"},               // base "A" padded beats "AB"
      {"A.B", "A-B"},              // '-' sorts after the blank of the padding
      {"A.TXT", "A!"},             // plain byte order would put "A!" first
      {"FILE.TXT", "FILE_1.TXT"},  //
      {"README.DOC", "README.TXT"},
      {"DATA", "README.TXT"},
      {"Z.TXT", "\x80.TXT"},  // bytes compare unsigned
      {"A.B", "A.B1"},
  };
  for (const auto& [first, second] : cases) {
    EXPECT_TRUE(IsoNameLess(first, second)) << first << " < " << second;
    EXPECT_FALSE(IsoNameLess(second, first)) << second << " !< " << first;
  }
  EXPECT_FALSE(IsoNameLess("SAME.X", "SAME.X"));
}

}  // namespace
}  // namespace cdindex
