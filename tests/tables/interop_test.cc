// Tables written by the engine, read by readers nobody here wrote: Debian's
// python3-dbf, python3-dbfread and Perl XBase / XBase::Index, run as child
// processes through the scripts in interop/. And the other way round: a
// FoxPro table made by python3-dbf, opened, read, appended to and written by
// the engine, then read again by python3-dbf.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tables/code4.h"
#include "tables/database.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

// Uses CDINDEX_SOURCE when it is set; otherwise it uses the directory of __FILE__ as the compiler
// recorded it, found by the last '/'.
std::string ScriptDir() {
  const char* source = std::getenv("CDINDEX_SOURCE");
  if (source != nullptr) return std::string(source) + "/tests/tables/interop/";
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of('/')) + "/interop/";
}

// Runs a command, returns its standard output; *status gets the exit status.
std::string RunChild(const std::string& command, int* status) {
  std::string out;
  // Standard error is merged into the captured text, so script errors appear in assertion messages
  // and are part of the compared output.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// Two lower-case digits per byte, high half first: "\x81" becomes "81"; memos are compared as hex
// so CR/LF and non-ASCII bytes stay on one line.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string RStrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    code4init(&code_, TheEnv());
    code_.errOpen = false;
    code_.safety = false;
  }
  void TearDown() override { code4initUndo(&code_); }

  // Dumps with each reader and expects each to equal expected.
  void ExpectReadersSee(const std::string& table, const std::string& expected) {
    const std::string dir = ScriptDir();
    const std::pair<const char*, std::string> readers[] = {
        {"python3-dbfread", "/usr/bin/python3 " + dir + "dump_dbfread.py " + table},
        {"python3-dbf", "/usr/bin/python3 " + dir + "dump_python_dbf.py " + table},
        {"Perl XBase", "perl " + dir + "dump_perl_xbase.pl " + table},
    };
    for (const auto& [reader, command] : readers) {
      int status = 0;
      std::string got = RunChild(command, &status);
      EXPECT_EQ(status, 0) << reader << ": " << got;
      EXPECT_EQ(got, expected) << reader << " reading " << table;
    }
  }

  ScratchDir scratch_;
  ScopedFakeEnv env_;
  CODE4 code_;
};

// num set to INT32_MIN means NUM is left blank, an empty day means a blank date, and ok is the
// single character written to the logical field.
struct Row {
  std::string name;
  int32_t num;  // INT32_MIN: left blank
  std::string day;
  char ok;
  std::string notes;
};

// Canonical text of rows of the NAME C 10 / NOTES M / NUM N 5 / DAY D / OK L layout.
std::string Canonical(const std::vector<Row>& rows) {
  std::string out = std::to_string(rows.size()) + "\n";
  for (const Row& r : rows) {
    std::string num = r.num == INT32_MIN ? "-" : std::to_string(r.num);
    if (num.size() > 5) num = "-";  // stored as "*****": no number
    std::string ok = r.ok == 'Y' || r.ok == 'T' ? "T" : r.ok == 'N' || r.ok == 'F' ? "F" : "-";
    out += RStrip(r.name) + "|" + Hex(r.notes) + "|" + num + "|" + (r.day.empty() ? "-" : r.day) + "|" + ok +
           "\n";
  }
  return out;
}

// Writes into the current buffer, so the caller must start an append or move to a record first; a
// blank NUM is written as an empty string.
void WriteRow(Database& db, const Row& r) {
  db.field("NAME").assign(r.name);
  db.memo("NOTES").assign(r.notes);
  if (r.num == INT32_MIN) {
    db.field("NUM").assign("");
  } else {
    db.field("NUM").assignInteger(r.num);
  }
  db.field("DAY").assign(r.day);
  db.field("OK").assign(std::string(1, r.ok));
}

TEST_F(InteropTest, ControlTableWithMemosReadsTheSameEverywhere) {
  const std::vector<Row> rows = {
      {"ALPHA", 17, "19950307", 'Y', "E:\\README.TXT 1234 03/07/95 14:05:30\r\nDATA <DIR>\r\n"},
      {"BETA", -5, "", 'N', ""},
      {"GAMMA", 123456, "20261212", ' ', std::string(1000, 'm') + "\x81\x9a\xe1"},  // cp437 bytes
      {"", INT32_MIN, "20000229", 'T', "x"},
  };
  Database db("C.DBF");
  db.addField("NAME", 'C', 10, 0);
  db.addField("NOTES", 'M', 10, 0);
  db.addField("NUM", 'N', 5, 0);
  // The width 1 given for DAY is stored as 8.
  db.addField("DAY", 'D', 1, 0);
  db.addField("OK", 'L', 1, 0);
  ASSERT_TRUE(db.create());
  for (const Row& r : rows) {
    d4append_start(db.handle(), 0);
    WriteRow(db, r);
    ASSERT_EQ(d4append(db.handle()), 0);
  }
  db.close();
  ExpectReadersSee("C.DBF", Canonical(rows));
}

// The rows must equal what make_python_fp.py wrote to P.DBF; each one is compared as the loop
// skips through the table.
TEST_F(InteropTest, PythonDbfFoxProTableOpenedAppendedAndWrittenByTheEngine) {
  int status = 0;
  std::string out = RunChild("/usr/bin/python3 " + ScriptDir() + "make_python_fp.py P.DBF", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<Row> rows = {
      {"ALPHA", 12, "19950307", 'T', "memo one\r\nline two"},
      {"BETA", -3, "", 'F', ""},
      {"GAMMA", 99999, "20010102", ' ', std::string(300, 'x')},
  };
  Database db("P.DBF");
  ASSERT_TRUE(db.open()) << env_->output;
  for (size_t i = 0; i < rows.size(); ++i, d4skip(db.handle(), 1)) {
    ASSERT_FALSE(d4eof(db.handle()));
    EXPECT_EQ(RStrip(db.field("NAME").str()), rows[i].name) << "record " << i + 1;
    EXPECT_EQ(db.memo("NOTES").str(), rows[i].notes) << "record " << i + 1;
    EXPECT_EQ(db.field("NUM").integer(), rows[i].num) << "record " << i + 1;
    EXPECT_EQ(RStrip(db.field("DAY").str()), rows[i].day) << "record " << i + 1;
  }
  // Change record 2 (a longer memo than it had), append two records.
  d4go(db.handle(), 2);
  rows[1] = {"BETA2", 4, "19991231", 'Y', "now a memo\r\nwith two lines"};
  WriteRow(db, rows[1]);
  for (const Row& r : {Row{"DELTA", 0, "20261212", 'N', std::string(129, 'd')}, Row{"EPSILON", -99, "", 'Y', ""}}) {
    d4append_start(db.handle(), 0);
    WriteRow(db, r);
    ASSERT_EQ(d4append(db.handle()), 0);
    rows.push_back(r);
  }
  db.close();
  out = RunChild("/usr/bin/python3 " + ScriptDir() + "dump_python_dbf.py P.DBF", &status);
  EXPECT_EQ(status, 0) << out;
  // python3-dbf is checked directly first, then again with the other readers.
  EXPECT_EQ(out, Canonical(rows));
  ExpectReadersSee("P.DBF", Canonical(rows));
}

// The index table of the worked example: exact bytes of the table, and the
// FILENAME tag as Perl reads it.
TEST_F(InteropTest, IndexTableOfTheWorkedExample) {
  // The fixed date gives bytes 1 to 3 as 26, 12, 12. The header is 0xA1 = 161 = 32 + 4 * 32 + 1,
  // and the record is 0x4A = 74 = 1 + 12 + 45 + 8 + 8.
  env_->today = {2026, 12, 12};
  Database db("CD000000.DBF");
  db.addField("FILENAME", 'C', 12, 0);
  db.addField("PATH", 'C', 45, 0);
  db.addField("SIZE", 'N', 8, 0);
  db.addField("DATE", 'D', 1, 0);
  db.addTag("FILENAME", "FILENAME", nullptr, false, false);
  ASSERT_TRUE(db.create()) << env_->output;
  struct File {
    const char* name;
    const char* path;
    int32_t size;
    const char* date;
  } files[] = {{"README.TXT", "\\", 1234, "19950307"},
               {"A.TXT", "\\", 5, "19961231"},
               {"SETUP.EXE", "\\DOS\\", 100000000, "20010102"}};
  for (const File& f : files) {
    d4append_start(db.handle(), 0);
    db.field("FILENAME").assign(f.name);
    db.field("PATH").assign(f.path);
    db.field("SIZE").assignInteger(f.size);
    db.field("DATE").assign(f.date);
    ASSERT_EQ(d4append(db.handle()), 0);
  }
  db.close();

  std::string expected(384, '\0');
  const unsigned char head[] = {0x03, 0x1A, 0x0C, 0x0C, 0x03, 0, 0, 0, 0xA1, 0, 0x4A, 0};
  std::copy(std::begin(head), std::end(head), expected.begin());
  expected[28] = 0x01;
  expected[29] = 0x01;
  struct Desc {
    const char* name;
    char type;
    int displacement;
    int width;
  } descs[] = {{"FILENAME", 'C', 1, 12}, {"PATH", 'C', 13, 45}, {"SIZE", 'N', 58, 8}, {"DATE", 'D', 66, 8}};
  // Each displacement is the previous one plus its width: 1, then 13, 58 and 66.
  for (int i = 0; i < 4; ++i) {
    size_t at = 32 + 32 * i;
    expected.replace(at, std::string(descs[i].name).size(), descs[i].name);
    expected[at + 11] = descs[i].type;
    expected[at + 12] = static_cast<char>(descs[i].displacement);
    expected[at + 16] = static_cast<char>(descs[i].width);
  }
  expected[0xA0] = 0x0D;
  auto record = [](const char* name, const char* path, const char* size, const char* date) {
    std::string r = " ";
    r += (std::string(name) + std::string(12, ' ')).substr(0, 12);
    r += (std::string(path) + std::string(45, ' ')).substr(0, 45);
    r += size;
    r += date;
    return r;
  };
  // Records start at 0xA1, 0xEB = 161 + 74 and 0x135 = 235 + 74, and the end byte is at 0x17F =
  // 309 + 74, so the file is 384 bytes. SETUP.EXE's 100000000 has 9 digits, so it is stored as
  // stars and readers print "-".
  expected.replace(0xA1, 74, record("README.TXT", "\\", "    1234", "19950307"));
  expected.replace(0xEB, 74, record("A.TXT", "\\", "       5", "19961231"));
  expected.replace(0x135, 74, record("SETUP.EXE", "\\DOS\\", "********", "20010102"));
  expected[0x17F] = 0x1A;
  EXPECT_EQ(FirstDifference(expected, ReadBytes("CD000000.DBF")), "");
  EXPECT_EQ(ReadBytes("CD000000.CDX").size(), 3072u);
  ExpectReadersSee("CD000000.DBF",
                   "3\nREADME.TXT|\\|1234|19950307\nA.TXT|\\|5|19961231\nSETUP.EXE|\\DOS\\|-|20010102\n");

  int status = 0;
  std::string walk = RunChild("perl " + ScriptDir() + "walk_cdx_tag.pl CD000000.CDX FILENAME", &status);
  EXPECT_EQ(status, 0) << walk;
  // The Perl walk lists keys in byte order with their record numbers, so A.TXT (record 2) comes
  // before README.TXT (record 1).
  EXPECT_EQ(walk, "A.TXT|2\nREADME.TXT|1\nSETUP.EXE|3\n");
}

// Perl XBase::Index walks the FILENAME tag of index tables of 1, 100 and
// 100,000 records: exactly one key per record, in byte order of the keys
// (record number on equal keys).
TEST_F(InteropTest, PerlWalksFilenameTagInByteOrder) {
  std::mt19937 random(12345);
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_~-";
  for (int count : {1, 100, 100000}) {
    SCOPED_TRACE("records: " + std::to_string(count));
    Database db("DISKINFO\\CD000001.DBF");
    // The same path is reused for each count; with safety off, create replaces the table from the
    // previous pass.
    env_->MakeDirectory("DISKINFO");
    db.addField("FILENAME", 'C', 12, 0);
    db.addField("PATH", 'C', 45, 0);
    db.addField("SIZE", 'N', 8, 0);
    db.addField("DATE", 'D', 1, 0);
    db.addTag("FILENAME", "FILENAME", nullptr, false, false);
    ASSERT_TRUE(db.create());
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (int i = 1; i <= count; ++i) {
      std::string name;
      int base = 1 + static_cast<int>(random() % 8);
      // sizeof letters - 1 leaves out the terminator, giving 39 characters; the extension uses
      // only the first 26, which are the letters.
      for (int k = 0; k < base; ++k) name += letters[random() % (sizeof letters - 1)];
      if (random() % 4 != 0) {
        name += '.';
        for (int k = 0; k < 3; ++k) name += letters[random() % 26];
      }
      // Every 50th record is named DUP.TXT, so the 100-record table has two and the 100,000-record
      // table has 2000 equal keys.
      if (i % 50 == 0) name = "DUP.TXT";  // equal keys: record number decides
      d4append_start(db.handle(), 0);
      db.field("FILENAME").assign(name);
      db.field("PATH").assign("\\");
      db.field("SIZE").assignInteger(i);
      db.field("DATE").assign("19950307");
      ASSERT_EQ(d4append(db.handle()), 0);
      // Names are at most 8 + 1 + 3 = 12 characters, so padding to 12 never cuts one. std::sort on
      // the padded key then the record number gives byte order, with record number deciding
      // between equal keys.
      keys.emplace_back((name + std::string(12, ' ')).substr(0, 12), i);
    }
    db.close();
    std::sort(keys.begin(), keys.end());
    std::string expected;
    for (const auto& [key, recno] : keys) expected += RStrip(key) + "|" + std::to_string(recno) + "\n";
    int status = 0;
    std::string walk = RunChild("perl " + ScriptDir() + "walk_cdx_tag.pl DISKINFO/CD000001.CDX FILENAME", &status);
    EXPECT_EQ(status, 0);
    // The sizes are compared first; the full comparison prints only FirstDifference, not the whole
    // walk.
    EXPECT_EQ(walk.size(), expected.size());
    EXPECT_TRUE(walk == expected) << "first difference: " << FirstDifference(expected, walk);
  }
}

}  // namespace
}  // namespace cdindex
