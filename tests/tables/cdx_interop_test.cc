// Index files read by a reader nobody here wrote: Perl's XBase::Index
// (Debian libdbd-xbase-perl) walks the FILENAME tag of an index table built
// here and must give one key per record, in byte order of the keys, for trees
// of one leaf up to several levels. The table file is written by hand beside
// the index so that the reader can resolve the tag's field type.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "tables/cdx.h"

namespace cdindex {
namespace {

// Matches the record strings built by MakeRecords: 1 + 12 + 45 + 8 + 8 = 74 bytes.
const std::vector<FieldLayout> kFields = {{"FILENAME", 'C', 1, 12, 0},
                                          {"PATH", 'C', 13, 45, 0},
                                          {"SIZE", 'N', 58, 8, 0},
                                          {"DATE", 'D', 66, 8, 0}};
constexpr size_t kRecordLength = 74;

// A base of 1-8 characters, plus a dot and 1-3 more when rng() % 4 is not 0. The 37 characters are
// indexed by rng() % 37.
std::string RandomName(std::mt19937& rng) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::string name;
  int base = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < base; ++i) name += kChars[rng() % 37];
  int ext = static_cast<int>(rng() % 4);
  if (ext) {
    name += '.';
    for (int i = 0; i < ext; ++i) name += kChars[rng() % 37];
  }
  return name;
}

std::vector<std::string> MakeRecords(size_t count) {
  // Seeding with the count makes each case's records the same on every run.
  std::mt19937 rng(static_cast<unsigned>(count));
  std::vector<std::string> records;
  for (size_t i = 0; i < count; ++i) {
    // Every tenth record (i = 9, 19, ...) reuses an earlier record's name, so the tag holds
    // duplicate keys. i is at least 9 there, so rng() % i never divides by zero.
    std::string name = (i % 10 == 9) ? records[rng() % i].substr(1, 12) : RandomName(rng);
    std::string r = " " + name;
    // A blank and the 12-character name, then PATH "\" padded to offset 58. SIZE follows,
    // right-aligned in 8 bytes, then the date, for 74 bytes in all.
    r.resize(13, ' ');
    r += "\\";
    r.resize(58, ' ');
    std::string size = std::to_string(rng() % 100000);
    r += std::string(8 - size.size(), ' ') + size;
    r += "19950307";
    records.push_back(r);
  }
  return records;
}

void WriteTable(const std::string& path, const std::vector<std::string>& records) {
  // The 32-byte header holds the record count little-endian at 4-7, the header length at 8 and the
  // record length at 10.
  std::string h(32, '\0');
  h[0] = 0x03;
  h[1] = 126;
  h[2] = 12;
  h[3] = 12;
  uint32_t n = static_cast<uint32_t>(records.size());
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(n >> (8 * i));
  // 161 = 32 header bytes + four 32-byte field descriptors + the 0x0D terminator.
  h[8] = static_cast<char>(161);
  h[10] = static_cast<char>(kRecordLength);
  h[28] = 0x01;
  h[29] = 0x01;
  // Each descriptor has the name from byte 0, the type at 11, the offset at 12 and the width at
  // 16. Offsets and widths each fit in one byte.
  for (const FieldLayout& f : kFields) {
    std::string d(32, '\0');
    std::memcpy(d.data(), f.name.data(), f.name.size());
    d[11] = f.type;
    d[12] = static_cast<char>(f.offset);
    d[16] = static_cast<char>(f.width);
    h += d;
  }
  h += '\x0D';
  std::ofstream out(path, std::ios::binary);
  out << h;
  for (const std::string& r : records) out << r;
  // The records follow the header with no separator, then a 0x1A byte.
  out << '\x1A';
}

// The script passes the index's 1-based record number less one to get_record. For each entry it
// prints the key, the record number and that record's FILENAME.
const char kPerlScript[] = R"(use strict;
use XBase;
use XBase::Index;
my $table = XBase->new($ARGV[0]) or die XBase->errstr;
my $index = XBase::Index->new($ARGV[1], tag => 'FILENAME', dbf => $table)
    or die XBase::Index->errstr;
$index->prepare_select;
while (my ($key, $recno) = $index->fetch) {
  my (undef, $name) = $table->get_record($recno - 1, 'FILENAME');
  print "$key|$recno|$name\n";
}
)";

// Trims trailing blanks and line ends, so padded 12-byte keys and fgets lines compare in the same
// form.
std::string RightTrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// What Perl reads: key, record number and the record's name, per line.
std::vector<std::string> ReadWithPerl() {
  {
    std::ofstream script("walk.pl");
    script << kPerlScript;
  }
  std::vector<std::string> lines;
  // stderr is merged in, so a Perl error arrives as the first line, which the size check below
  // shows.
  FILE* pipe = popen("/usr/bin/perl walk.pl CD000001.DBF CD000001.CDX 2>&1", "r");
  if (!pipe) return lines;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) lines.push_back(RightTrim(buffer));
  pclose(pipe);
  return lines;
}

// Pairs sort by key bytes, then by record number, so duplicate names are expected in record order.
// The name read back from each record equals its key.
std::vector<std::string> ExpectedLines(const std::vector<std::string>& records) {
  std::vector<std::pair<std::string, uint32_t>> keys;
  for (size_t i = 0; i < records.size(); ++i) {
    keys.emplace_back(records[i].substr(1, 12), static_cast<uint32_t>(i + 1));
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> lines;
  for (const auto& [key, recno] : keys) {
    lines.push_back(RightTrim(key) + "|" + std::to_string(recno) + "|" + RightTrim(key));
  }
  return lines;
}

// Levels of the FILENAME tag, read from the file's own bytes: the tag header
// follows the tag of tags' leaf, and each level's first node leads down.
int Levels(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
  auto le32 = [&](size_t at) { return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | f[at + 3] << 24; };
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
  };
  // The first 4 bytes of the tag header, read little-endian, give the root node's offset.
  size_t node = static_cast<size_t>(le32(0x600));
  int levels = 1;
  // Bit 1 of a node's first byte marks a leaf. The cap of 20 levels ends the loop on a corrupt
  // file.
  while ((f[node] & 2) == 0 && levels < 20) {
    node = be32(node + 12 + 12 + 4);  // first entry: key (12), recno (4), child
    ++levels;
  }
  return levels;
}

// min_levels is a lower bound on the FILENAME tree depth, so each case shows that it reached that
// many levels.
struct InteropCase {
  size_t records;
  bool bulk;  // built by Rebuild rather than by appends
  int min_levels;
};

class CdxInteropTest : public ::testing::TestWithParam<InteropCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(CdxInteropTest, PerlReadsOneKeyPerRecordInKeyOrder) {
  const InteropCase& c = GetParam();
  SCOPED_TRACE(std::to_string(c.records) + (c.bulk ? " records, bulk" : " records, appended"));
  std::vector<std::string> records = MakeRecords(c.records);
  std::string error;
  auto index = CdxIndex::Create("CD000001.CDX", kFields,
                                {{"FILENAME", "FILENAME", "", false, false}}, &error);
  ASSERT_TRUE(index) << error;
  if (c.bulk) {
    // Rebuild gets the record count and a callback from record number (counted from 1) to record
    // bytes.
    ASSERT_TRUE(index->Rebuild(static_cast<uint32_t>(records.size()), [&](uint32_t r) {
      return reinterpret_cast<const uint8_t*>(records[r - 1].data());
    }));
  } else {
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_TRUE(index->Append(static_cast<uint32_t>(i + 1),
                                reinterpret_cast<const uint8_t*>(records[i].data())))
          << index->LastError();
    }
  }
  ASSERT_TRUE(index->Flush());
  ASSERT_EQ(index->Check(), "");
  // The index is closed before the table file is written beside it; Perl then reads both.
  index.reset();
  WriteTable("CD000001.DBF", records);
  EXPECT_GE(Levels("CD000001.CDX"), c.min_levels);

  std::vector<std::string> got = ReadWithPerl();
  std::vector<std::string> want = ExpectedLines(records);
  // On a count mismatch, the first line Perl printed is shown in the message.
  ASSERT_EQ(got.size(), want.size()) << (got.empty() ? "" : got.front());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i], want[i]) << "entry " << i;
  }
}

// One record fits in one leaf. 100 records need at least two levels, and 100000 at least three,
// both appended and rebuilt.
INSTANTIATE_TEST_SUITE_P(Sizes, CdxInteropTest,
                         ::testing::Values(InteropCase{1, false, 1}, InteropCase{100, false, 2},
                                           InteropCase{100000, false, 3},
                                           InteropCase{100000, true, 3}),
                         [](const ::testing::TestParamInfo<InteropCase>& info) {
                           // Case names such as "100000_bulk".
                           return std::to_string(info.param.records) +
                                  (info.param.bulk ? "_bulk" : "_appended");
                         });

// Numeric and date tags: Perl decodes the 8-byte keys back to the sizes and
// to the dates' Julian day numbers (an empty date is day 0), in value order.
// (The date tag is read as numeric: Perl's own date decoding needs a module
// that is not installed.)
TEST(CdxInteropNumbersTest, PerlDecodesNumberAndDateKeysInOrder) {
  ScratchDir dir;
  // A second generator, seeded apart from MakeRecords, picks the sizes and dates.
  std::mt19937 rng(99);
  std::vector<std::string> records = MakeRecords(300);
  std::vector<std::pair<double, uint32_t>> sizes;
  std::vector<std::pair<long, uint32_t>> dates;
  for (size_t i = 0; i < records.size(); ++i) {
    // Sizes run from -1000 to 999, and every seventh is 0. "-1000" still fits the 8-byte field
    // right-aligned.
    int size = static_cast<int>(rng() % 2000) - 1000;
    if (i % 7 == 0) size = 0;
    std::string text = std::to_string(size);
    records[i].replace(58, 8, std::string(8 - text.size(), ' ') + text);
    char date[9];
    // Days stop at 28 so every year and month gives a valid date; years run 1900-2099.
    std::snprintf(date, sizeof date, "%04d%02d%02d", 1900 + static_cast<int>(rng() % 200),
                  1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    // Every eleventh date is blank and expected as day 0. Record 1 has both size 0 and a blank
    // date.
    std::string day = i % 11 == 0 ? "        " : date;
    records[i].replace(66, 8, day);
    uint32_t recno = static_cast<uint32_t>(i + 1);
    sizes.emplace_back(size, recno);
    long julian = 0;
    if (day != "        ") {
      std::chrono::year_month_day ymd{std::chrono::year(std::stoi(day.substr(0, 4))),
                                      std::chrono::month(std::stoi(day.substr(4, 2))),
                                      std::chrono::day(std::stoi(day.substr(6, 2)))};
      // For 2000-01-01 the day count is 10957, giving Julian day 2451545.
      julian = std::chrono::sys_days(ymd).time_since_epoch().count() + 2440588;  // 1970-01-01
    }
    dates.emplace_back(julian, recno);
  }
  // Sorting by value, then record number, gives the expected order, with ties in record order.
  std::sort(sizes.begin(), sizes.end());
  std::sort(dates.begin(), dates.end());
  std::string error;
  auto index = CdxIndex::Create("CD000001.CDX", kFields,
                                {{"FILENAME", "FILENAME", "", false, false},
                                 {"SIZE", "SIZE", "", false, false},
                                 {"DATE", "DATE", "", false, false}},
                                &error);
  ASSERT_TRUE(index) << error;
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_TRUE(index->Append(static_cast<uint32_t>(i + 1),
                              reinterpret_cast<const uint8_t*>(records[i].data())));
  }
  ASSERT_TRUE(index->Flush());
  index.reset();
  WriteTable("CD000001.DBF", records);
  {
    std::ofstream script("tag.pl");
    // With a fourth argument, the table is not passed and the index is read with that key type;
    // "DATE N" reads the date tag as numeric.
    script << R"(use strict; use XBase; use XBase::Index;
my $table = XBase->new($ARGV[0]) or die XBase->errstr;
my $index = XBase::Index->new($ARGV[1], tag => $ARGV[2], ($ARGV[3] ? (type => $ARGV[3]) : (dbf => $table)))
    or die XBase::Index->errstr;
$index->prepare_select;
while (my ($key, $recno) = $index->fetch) { print "$key|$recno
"; }
)";
  }
  auto run = [](const std::string& arguments) {
    std::vector<std::string> lines;
    // As in ReadWithPerl, stderr is merged, so errors show up in the compared lines.
    FILE* pipe = popen(("/usr/bin/perl tag.pl CD000001.DBF CD000001.CDX " + arguments + " 2>&1").c_str(), "r");
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) lines.push_back(RightTrim(buffer));
    if (pipe) pclose(pipe);
    return lines;
  };
  std::vector<std::string> want_sizes;
  for (const auto& [size, recno] : sizes) {
    // Sizes are whole numbers, so the int cast prints them without a fraction.
    want_sizes.push_back(std::to_string(static_cast<int>(size)) + "|" + std::to_string(recno));
  }
  std::vector<std::string> want_dates;
  for (const auto& [day, recno] : dates) {
    want_dates.push_back(std::to_string(day) + "|" + std::to_string(recno));
  }
  EXPECT_EQ(run("SIZE"), want_sizes);
  EXPECT_EQ(run("DATE N"), want_dates);
}

}  // namespace
}  // namespace cdindex
