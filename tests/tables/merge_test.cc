// Record-level merging: two handles on one table (two open file
// descriptions, locked against each other as two processes are) each read a
// row, change it and write it back. A write-back carries only the bytes its
// writer changed since it read the row, the deletion mark included, onto the
// row as the file holds it then; a row whose file another program replaced
// is found again by its contents, and a change to a row that is gone is
// dropped.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tables/code4.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

// "MARK|NAME|DISK|NDXFILE" of every row, fields as stored.
std::vector<std::string> Rows(CODE4* code) {
  std::vector<std::string> rows;
  DATA4* d = d4open(code, "M.DBF");
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return rows;
  for (int r = d4top(d); r == 0 && !d4eof(d); r = d4skip(d, 1)) {
    std::string row = d4deleted(d) ? "*" : " ";
    for (const char* name : {"NAME", "DISK", "NDXFILE"}) {
      FIELD4* f = d4field(d, name);
      row += "|" + std::string(f4ptr(f), f4len(f));
    }
    rows.push_back(row);
  }
  d4close(d);
  return rows;
}

void Assign(DATA4* d, const char* field, const std::string& text) {
  FIELD4* f = d4field(d, field);
  std::string value = text;
  value.resize(f4len(f), ' ');
  std::copy(value.begin(), value.end(), f4ptr(f));
  f4changed(f);
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    code4init(&code_, TheEnv());
    code_.safety = false;
    Field4info fields[] = {{"NAME", 'C', 4, 0}, {"DISK", 'N', 3, 0}, {"NDXFILE", 'C', 12, 0}};
    Tag4info tag = {"NAME", "NAME", nullptr, 0, 0};
    DATA4* d = d4create(&code_, "M.DBF", fields, 3, &tag, 1);
    ASSERT_NE(d, nullptr);
    for (const char* name : {"E", "F", "G"}) {
      d4append_blank(d);
      Assign(d, "NAME", name);
      Assign(d, "DISK", "  1");
    }
    d4close(d);
  }
  void TearDown() override { code4initUndo(&code_); }

  ScratchDir scratch_;
  ScopedFakeEnv env_;
  CODE4 code_;
};

// Each case: both handles go to row 2; "first" changes and writes back
// (moving away), then "second" changes what it read before and writes back.
TEST_F(MergeTest, EachWriterKeepsTheOthersChanges) {
  struct Case {
    const char* what;
    std::function<void(DATA4*)> first;
    std::function<void(DATA4*)> second;
    const char* row2;
  } cases[] = {
      {"the run's name, then the operator's mark",
       [](DATA4* d) { Assign(d, "NDXFILE", "CD000007.DBF"); }, [](DATA4* d) { d4delete(d); },
       "*|F   |  1|CD000007.DBF"},
      {"the operator's mark, then the run's name", [](DATA4* d) { d4delete(d); },
       [](DATA4* d) { Assign(d, "NDXFILE", "CD000007.DBF"); }, "*|F   |  1|CD000007.DBF"},
      {"the run's name, then an editor that rewrote the same values",
       [](DATA4* d) { Assign(d, "NDXFILE", "CD000007.DBF"); },
       [](DATA4* d) {
         Assign(d, "NAME", "F");
         Assign(d, "DISK", "  1");
       },
       " |F   |  1|CD000007.DBF"},
      {"two fields by two writers", [](DATA4* d) { Assign(d, "DISK", "  9"); },
       [](DATA4* d) { Assign(d, "NAME", "X"); }, " |X   |  9|            "},
      {"a recall by one, a name by the other", [](DATA4* d) { d4recall(d); },
       [](DATA4* d) { Assign(d, "NDXFILE", "CD000001.DBF"); }, " |F   |  1|CD000001.DBF"},
      {"the same field: the later writer's bytes",
       [](DATA4* d) { Assign(d, "NDXFILE", "CD000003.DBF"); },
       [](DATA4* d) { Assign(d, "NDXFILE", "CD000004.DBF"); }, " |F   |  1|CD000004.DBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    code4initUndo(&code_);
    SetUp();
    DATA4* a = d4open(&code_, "M.DBF");
    DATA4* b = d4open(&code_, "M.DBF");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    d4go(a, 2);
    d4go(b, 2);
    c.first(a);
    d4go(a, 1);  // writes back
    c.second(b);
    d4close(b);
    d4close(a);
    std::vector<std::string> rows = Rows(&code_);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], " |E   |  1|            ");
    EXPECT_EQ(rows[1], c.row2);
    EXPECT_EQ(rows[2], " |G   |  1|            ");
  }
}

// Another program packs by writing a new file and renaming it over the
// table (row 1 removed): a change to the row that was 2 lands in its new
// place (row 1), and a change to the removed row is dropped, touching no
// other row.
TEST_F(MergeTest, ReplacedFileIsFollowedByContents) {
  struct Case {
    const char* what;
    int row;  // the row changed, as read before the replacement
    std::vector<std::string> after;
  } cases[] = {
      {"row moved to 1", 2, {" |F   |  1|CD000002.DBF", " |G   |  1|            "}},
      {"row removed", 1, {" |F   |  1|            ", " |G   |  1|            "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    code4initUndo(&code_);
    SetUp();
    DATA4* a = d4open(&code_, "M.DBF");
    ASSERT_NE(a, nullptr);
    d4go(a, c.row);
    // The replacement: rows 2 and 3 only, a new file renamed into place
    // (the index built anew by the engine from a copy).
    {
      std::string bytes = ReadBytes("M.DBF");
      const uint32_t header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
      const uint32_t length = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
      std::string packed = bytes.substr(0, header) + bytes.substr(header + length, 2 * length) + "\x1A";
      PutLe32(&packed, 4, 2);
      packed[28] = 0;  // no index: the other program does not keep one
      WriteBytes("M.NEW", packed);
      ASSERT_EQ(std::rename("M.NEW", "M.DBF"), 0);
    }
    Assign(a, "NDXFILE", "CD000002.DBF");
    d4close(a);
    EXPECT_EQ(Rows(&code_), c.after);
  }
}

// A row past the end of a table that another program cut short in place:
// the change is dropped, the other rows stay as they are.
TEST_F(MergeTest, RowCutAwayInPlaceIsDropped) {
  DATA4* a = d4open(&code_, "M.DBF");
  ASSERT_NE(a, nullptr);
  d4go(a, 3);
  {
    std::string bytes = ReadBytes("M.DBF");
    PutLe32(&bytes, 4, 2);
    WriteBytes("M.DBF", bytes);
  }
  Assign(a, "NDXFILE", "CD000009.DBF");
  EXPECT_EQ(d4go(a, 1), 0);
  d4close(a);
  std::vector<std::string> rows = Rows(&code_);
  EXPECT_EQ(rows, (std::vector<std::string>{" |E   |  1|            ", " |F   |  1|            "}));
}

}  // namespace
}  // namespace cdindex
