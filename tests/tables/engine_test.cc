// The engine calls on real files in a scratch directory: exact bytes of new
// tables and memo files, moves, write-back, appends, marks, pack, sharing
// between two handles, and files other writers make.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "tables/code4.h"
#include "tables/database.h"
#include "tables/dbf_table.h"
#include "tables/engine_error.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    code4init(&code_, TheEnv());
    code_.errOpen = false;
    code_.safety = false;
    env_->input_closed_when_empty = true;
  }
  void TearDown() override { code4initUndo(&code_); }

  // Each record is 1 + 8 + 5 = 14 bytes, plus 10 for NOTES when with_memo is set; no index tag is
  // made.
  DATA4* CreateNames(const char* name, bool with_memo) {
    std::vector<Field4info> fields = {{"NAME", 'C', 8, 0}, {"NUM", 'N', 5, 0}};
    if (with_memo) fields.push_back({"NOTES", 'M', 10, 0});
    return d4create(&code_, name, fields.data(), static_cast<int>(fields.size()), nullptr, 0);
  }
  void AppendName(DATA4* d, const std::string& name, int num) {
    d4append_start(d, 0);
    FIELD4* f = d4field(d, "NAME");
    // Pads or cuts the name to exactly 8 characters.
    std::string padded = (name + std::string(8, ' ')).substr(0, 8);
    std::copy(padded.begin(), padded.end(), f4ptr(f));
    f4changed(f);
    std::string n = std::to_string(num);
    // Right-aligns the number in 5 characters; 17 becomes "   17".
    n = std::string(5 - n.size(), ' ') + n;
    std::copy(n.begin(), n.end(), f4ptr(d4field(d, "NUM")));
    ASSERT_EQ(d4append(d), 0);
  }
  std::string Name(DATA4* d) { return std::string(f4ptr(d4field(d, "NAME")), 8); }
  std::vector<std::string> AllNames(DATA4* d) {
    std::vector<std::string> names;
    for (int r = d4top(d); r == 0 && !d4eof(d); r = d4skip(d, 1)) {
      // A "*" in front marks a deleted record, so order and deletion marks are compared in one
      // list.
      names.push_back((d4deleted(d) ? "*" : "") + Name(d));
    }
    return names;
  }

  ScratchDir scratch_;
  ScopedFakeEnv env_;
  CODE4 code_;
};

TEST_F(EngineTest, NewMemoFileMatchesTheWorkedExampleByteForByte) {
  std::vector<Field4info> fields = {{"ROOTDIR", 'M', 10, 0}, {"NDXFILE", 'C', 12, 0}};
  DATA4* d = d4create(&code_, "CDNDX.DBF", fields.data(), 2, nullptr, 0);
  ASSERT_NE(d, nullptr);
  const std::string memo1 = "README.TXT123403/07/9514:05:30\r\nDATA12/31/9623:59:58\r\n";
  const std::string memo3(165, 'L');
  const std::string memos[] = {memo1, "", memo3};
  for (const std::string& m : memos) {
    d4append_start(d, 0);
    f4memo_assign(d4field(d, "ROOTDIR"), m.data(), static_cast<uint32_t>(m.size()));
    ASSERT_EQ(d4append(d), 0);
  }
  d4close(d);
  std::string dbf = ReadBytes("CDNDX.DBF");
  // The header is 32 + 2 * 32 + 1 = 97 bytes, each record is 1 + 10 + 12 = 23 bytes, and one end
  // byte follows the three records.
  ASSERT_EQ(dbf.size(), 97u + 3 * 23 + 1);
  EXPECT_EQ(static_cast<unsigned char>(dbf[0]), 0xF5);
  // A memo field holds its block number right-aligned in 10 characters: memo1 is at block 8, the
  // empty memo leaves the field blank, and memo3 is at block 9.
  EXPECT_EQ(dbf.substr(97 + 1, 10), "         8");
  EXPECT_EQ(dbf.substr(97 + 23 + 1, 10), "          ");
  EXPECT_EQ(dbf.substr(97 + 46 + 1, 10), "         9");

  // With 64-byte blocks, blocks 0 to 7 are the 512 header bytes. memo1 is 54 bytes, plus an 8-byte
  // header gives 62, so it fits block 8 at 0x200. memo3 is 165 + 8 = 173 bytes and takes blocks 9
  // to 11 from 0x240, so the next free block written at offset 0 is 12, and 12 * 64 = 768.
  std::string expected(768, '\0');
  PutBe32(&expected, 0, 12);
  expected[7] = 0x40;
  PutBe32(&expected, 0x200, 1);
  PutBe32(&expected, 0x204, static_cast<uint32_t>(memo1.size()));
  expected.replace(0x208, memo1.size(), memo1);
  PutBe32(&expected, 0x240, 1);
  PutBe32(&expected, 0x244, 165);
  expected.replace(0x248, memo3.size(), memo3);
  std::string fpt = ReadBytes("CDNDX.FPT");
  EXPECT_EQ(FirstDifference(expected, fpt), "");
}

TEST_F(EngineTest, NewTableHeaderBytes) {
  // A fixed date makes bytes 1 to 3 predictable; the year 2026 is stored as 26.
  env_->today = {2026, 12, 12};
  DATA4* d = CreateNames("T.DBF", false);
  ASSERT_NE(d, nullptr);
  AppendName(d, "A", 1);
  d4close(d);
  std::string b = ReadBytes("T.DBF");
  // 32 + 2 * 32 + 1 = 97 header bytes, records of 1 + 8 + 5.
  std::string expected(97 + 14 + 1, '\0');
  expected[0] = 0x03;
  expected[1] = 26;
  expected[2] = 12;
  expected[3] = 12;
  PutLe32(&expected, 4, 1);
  PutLe16(&expected, 8, 97);
  PutLe16(&expected, 10, 14);
  expected[29] = 0x01;
  expected.replace(32, 4, "NAME");
  expected[32 + 11] = 'C';
  PutLe32(&expected, 32 + 12, 1);
  expected[32 + 16] = 8;
  expected.replace(64, 3, "NUM");
  expected[64 + 11] = 'N';
  // A descriptor's displacement is at +12 and its width at +16; NUM starts at 9, that is 1 for the
  // deletion flag plus 8 for NAME.
  PutLe32(&expected, 64 + 12, 9);
  expected[64 + 16] = 5;
  expected[96] = 0x0D;
  // The record is a blank deletion flag, "A" padded to 8 and 1 right-aligned in 5; the end byte
  // 0x1A follows at 97 + 14 = 111.
  expected.replace(97, 14, " A           1");
  expected[111] = 0x1A;
  EXPECT_EQ(FirstDifference(expected, b), "");
}

TEST_F(EngineTest, MovesSkipPastEndAndGo) {
  DATA4* d = CreateNames("T.DBF", false);
  EXPECT_EQ(d4reccount(d), 0);
  // On an empty table, d4top returns kAtEndOfFile and eof is set.
  EXPECT_EQ(d4top(d), kAtEndOfFile);
  EXPECT_TRUE(d4eof(d));
  for (int i = 1; i <= 3; ++i) AppendName(d, "N" + std::to_string(i), i);
  // After three appends the last one, record 3, is current.
  EXPECT_EQ(d4recno(d), 3);
  EXPECT_EQ(AllNames(d), (std::vector<std::string>{"N1      ", "N2      ", "N3      "}));
  EXPECT_TRUE(d4eof(d));
  EXPECT_EQ(Name(d), "        ");  // blank buffer past the last record
  EXPECT_EQ(d4go(d, 2), 0);
  EXPECT_EQ(Name(d), "N2      ");
  // Record 4 is past the count of 3: d4go returns -1 and prints Error 130, and the test goes on.
  EXPECT_EQ(d4go(d, 4), -1);  // reported, not severe
  EXPECT_NE(env_->output.find("Error 130"), std::string::npos) << env_->output;
  d4close(d);
}

// For each way of leaving a changed record 2, the change must reach the file; the table is
// recreated on each pass so the passes do not affect each other.
TEST_F(EngineTest, ChangedRecordIsWrittenBackOnEveryMove) {
  struct Move {
    const char* name;
    void (*move)(DATA4*);
  } moves[] = {
      {"d4top", [](DATA4* d) { d4top(d); }},
      {"d4skip", [](DATA4* d) { d4skip(d, 1); }},
      {"d4go", [](DATA4* d) { d4go(d, 1); }},
      {"d4append_start", [](DATA4* d) { d4append_start(d, 0); }},
      {"d4close", [](DATA4* d) { d4close(d); }},
  };
  for (const Move& m : moves) {
    DATA4* d = CreateNames("T.DBF", false);
    AppendName(d, "OLD", 1);
    AppendName(d, "OTHER", 2);
    d4go(d, 2);
    FIELD4* f = d4field(d, "NAME");
    std::copy_n("NEW     ", 8, f4ptr(f));
    f4changed(f);
    m.move(d);
    // The d4close move has already closed the table.
    if (std::string(m.name) != "d4close") d4close(d);
    d = d4open(&code_, "T.DBF");
    ASSERT_NE(d, nullptr);
    d4go(d, 2);
    EXPECT_EQ(Name(d), "NEW     ") << m.name;
    d4close(d);
  }
}

// d4append_start(d, 0) first writes record 1 back with its memo and deletion mark. It then starts
// the new record from the current buffer, but with the memo empty and the record not deleted.
TEST_F(EngineTest, AppendStartCopiesBufferWithEmptyMemos) {
  DATA4* d = CreateNames("T.DBF", true);
  AppendName(d, "FIRST", 1);
  f4memo_assign(d4field(d, "NOTES"), "memo", 4);
  d4delete(d);
  d4append_start(d, 0);  // writes record 1 back, then copies it
  EXPECT_EQ(Name(d), "FIRST   ");
  EXPECT_FALSE(d4deleted(d));  // the copy starts live
  EXPECT_EQ(f4memo_len(d4field(d, "NOTES")), 0u);
  d4append(d);
  d4go(d, 1);
  EXPECT_EQ(std::string(f4memo_ptr(d4field(d, "NOTES"))), "memo");
  d4go(d, 2);
  EXPECT_EQ(Name(d), "FIRST   ");
  EXPECT_EQ(f4memo_len(d4field(d, "NOTES")), 0u);
  // d4append_blank adds an all-blank record 3 instead of copying the current one.
  EXPECT_EQ(d4append_blank(d), 0);
  EXPECT_EQ(d4recno(d), 3);
  EXPECT_EQ(Name(d), "        ");
  d4close(d);
}

// Each d4top writes the record back and rereads it. Assigning "two" puts it in a different block,
// so the stored block number changes; an empty memo blanks the 10-character field.
TEST_F(EngineTest, RewrittenMemoGoesToANewBlock) {
  DATA4* d = CreateNames("T.DBF", true);
  AppendName(d, "A", 1);
  FIELD4* notes = d4field(d, "NOTES");
  f4memo_assign(notes, "one", 3);
  d4top(d);
  std::string first(f4ptr(notes), 10);
  f4memo_assign(notes, "two", 3);
  d4top(d);
  EXPECT_NE(std::string(f4ptr(notes), 10), first);
  EXPECT_EQ(std::string(f4memo_ptr(notes), f4memo_len(notes)), "two");
  f4memo_assign(notes, "", 0);
  d4top(d);
  EXPECT_EQ(std::string(f4ptr(notes), 10), "          ");
  d4close(d);
}

// Records 1, 3, 4 and 6 are deleted and 4 is recalled, so pack keeps 2, 4 and 5 in order. The file
// shrinks to 97 + 3 * 14 + 1 = 140 bytes, with 0x1A still last.
TEST_F(EngineTest, DeleteRecallAndPackKeepOrderAndCutTheFile) {
  DATA4* d = CreateNames("T.DBF", false);
  for (int i = 1; i <= 6; ++i) AppendName(d, "R" + std::to_string(i), i);
  for (int r : {1, 3, 4, 6}) {
    d4go(d, r);
    d4delete(d);
  }
  d4go(d, 4);
  d4recall(d);
  EXPECT_EQ(AllNames(d),
            (std::vector<std::string>{"*R1      ", "R2      ", "*R3      ", "R4      ", "R5      ", "*R6      "}));
  ASSERT_EQ(d4pack(d), 0);
  EXPECT_EQ(d4reccount(d), 3);
  EXPECT_EQ(AllNames(d), (std::vector<std::string>{"R2      ", "R4      ", "R5      "}));
  d4close(d);
  EXPECT_EQ(ReadBytes("T.DBF").size(), 97u + 3 * 14 + 1);
  EXPECT_EQ(ReadBytes("T.DBF").back(), '\x1A');
}

// After the unlock, each handle's d4reccount and walk show the records the other handle appended.
TEST_F(EngineTest, SecondHandleSeesAppendsAndWrites) {
  DATA4* a = CreateNames("T.DBF", false);
  d4unlock(a);  // the creator's lock would keep the other handle waiting
  DATA4* b = d4open(&code_, "T.DBF");
  ASSERT_NE(b, nullptr);
  AppendName(a, "FROM_A", 1);
  EXPECT_EQ(d4reccount(b), 1);
  AppendName(b, "FROM_B", 2);
  EXPECT_EQ(d4reccount(a), 2);
  EXPECT_EQ(AllNames(a), (std::vector<std::string>{"FROM_A  ", "FROM_B  "}));
  d4close(a);
  d4close(b);
}

// The file must be exactly 97 + 20000 * 14 + 1 bytes, so no growth space is left behind; i %
// 100000 keeps NUM within its 5 digits.
TEST_F(EngineTest, BulkAppendsUnderLockLeaveAnExactFile) {
  DATA4* d = CreateNames("T.DBF", false);
  const int n = 20000;  // beyond the first growth step of the mapping
  for (int i = 1; i <= n; ++i) AppendName(d, "R" + std::to_string(i), i % 100000);
  EXPECT_EQ(d4reccount(d), n);
  d4go(d, 12345);
  EXPECT_EQ(Name(d), "R12345  ");
  d4close(d);
  EXPECT_EQ(ReadBytes("T.DBF").size(), 97u + n * 14 + 1);
  DATA4* again = d4open(&code_, "T.DBF");
  EXPECT_EQ(d4reccount(again), n);
  d4go(again, n);
  EXPECT_EQ(Name(again), "R20000  ");
  d4close(again);
}

// d4field ignores case and returns the same handle for any spelling; an unknown name returns null
// and prints Error 120 with the field and table names.
TEST_F(EngineTest, FieldNamesInAnyCaseAndUnknownNameReported) {
  DATA4* d = CreateNames("T.DBF", false);
  EXPECT_NE(d4field(d, "name"), nullptr);
  EXPECT_EQ(d4field(d, "Name"), d4field(d, "NAME"));
  EXPECT_EQ(d4field(d, "NOPE"), nullptr);
  EXPECT_NE(env_->output.find("Error 120: no field NOPE in T.DBF"), std::string::npos) << env_->output;
  d4close(d);
}

// With safety on, creating over an existing table returns null and sets errorCode; with safety
// off, the create succeeds and errorCode is 0 again.
TEST_F(EngineTest, SafetyOnRefusesToReplace) {
  d4close(CreateNames("T.DBF", false));
  code_.safety = true;
  EXPECT_EQ(CreateNames("T.DBF", false), nullptr);
  EXPECT_NE(code_.errorCode, 0);
  code_.safety = false;
  DATA4* d = CreateNames("T.DBF", false);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(code_.errorCode, 0);
  d4close(d);
}

// A table as python3-dbf writes a FoxPro table: version byte 0, a 263-byte
// block after the field list counted in the header length, 128-byte memo
// blocks and a zero-length memo for an empty one.
TEST_F(EngineTest, ReadsForeignQuirks) {
  const int fields = 2;
  // The header is 32 + 2 * 32 + 1 + 263 = 360 bytes; records must be found at this length, not
  // right after the 0x0D at 96.
  const uint32_t header = 32 + 32 * fields + 1 + 263;
  const uint32_t reclen = 1 + 6 + 10;
  std::string dbf(header + 2 * reclen + 1, '\0');
  PutLe32(&dbf, 4, 2);
  PutLe16(&dbf, 8, header);
  PutLe16(&dbf, 10, reclen);
  dbf.replace(32, 4, "NAME");
  dbf[32 + 11] = 'C';
  dbf[32 + 16] = 6;
  dbf.replace(64, 4, "MEMO");
  dbf[64 + 11] = 'M';
  dbf[64 + 16] = 10;
  dbf[96] = 0x0D;
  // Each record is 1 + 6 + 10 = 17 bytes; the memo field holds block 4 here and block 5 in the
  // deleted second record.
  dbf.replace(header, reclen, " ALPHA          4");
  dbf.replace(header + reclen, reclen, "*BETA           5");
  dbf[header + 2 * reclen] = 0x1A;
  WriteBytes("Q.DBF", dbf);
  // Six 128-byte blocks: offset 0 holds the next free block, 6, and byte 7 the block size. Block
  // 4, at 512, holds "hello" and block 5, at 640, has length 0.
  std::string fpt(128 * 6, '\0');
  PutBe32(&fpt, 0, 6);
  fpt[7] = static_cast<char>(128);
  PutBe32(&fpt, 4 * 128, 1);
  PutBe32(&fpt, 4 * 128 + 4, 5);
  fpt.replace(4 * 128 + 8, 5, "hello");
  PutBe32(&fpt, 5 * 128, 1);  // zero-length memo
  WriteBytes("Q.FPT", fpt);

  DATA4* d = d4open(&code_, "Q.DBF");
  ASSERT_NE(d, nullptr) << env_->output;
  EXPECT_EQ(d4reccount(d), 2);
  d4top(d);
  EXPECT_EQ(std::string(f4ptr(d4field(d, "NAME")), 6), "ALPHA ");
  EXPECT_EQ(std::string(f4memo_ptr(d4field(d, "MEMO"))), "hello");
  d4skip(d, 1);
  EXPECT_TRUE(d4deleted(d));
  EXPECT_EQ(f4memo_len(d4field(d, "MEMO")), 0u);
  // Appending keeps the foreign layout: record start from the header length.
  d4append_start(d, 0);
  std::copy_n("GAMMA ", 6, f4ptr(d4field(d, "NAME")));
  f4memo_assign(d4field(d, "MEMO"), "new memo", 8);
  ASSERT_EQ(d4append(d), 0);
  d4close(d);
  d = d4open(&code_, "Q.DBF");
  d4go(d, 3);
  EXPECT_EQ(std::string(f4ptr(d4field(d, "NAME")), 6), "GAMMA ");
  EXPECT_EQ(std::string(f4memo_ptr(d4field(d, "MEMO"))), "new memo");
  d4close(d);
}

// The check run locks a new index table's file before the engine creates the
// table in it: the create must keep that file (and so that lock), not put a
// new file in its place.
TEST_F(EngineTest, CreateReplacesInPlaceKeepingLocksOnTheFile) {
  const uint64_t kForeignLockByte = 0x7FFFFFFF5000ULL;
  // holder creates L.DBF and holds a shared lock on one byte before the engine creates the table
  // at that path.
  File holder;
  ASSERT_TRUE(holder.Create("L.DBF"));
  ASSERT_TRUE(holder.LockShared(kForeignLockByte, 1));
  DATA4* d = CreateNames("L.DBF", true);
  ASSERT_NE(d, nullptr);
  AppendName(d, "X", 1);
  d4close(d);
  File other;
  ASSERT_TRUE(other.Open("L.DBF"));
  // The exclusive try fails while holder's lock stands and succeeds once holder closes, which
  // shows that the engine wrote into the file holder locked.
  EXPECT_FALSE(other.TryLockExclusive(kForeignLockByte, 1)) << "the lock was left on a removed file";
  holder.Close();
  EXPECT_TRUE(other.TryLockExclusive(kForeignLockByte, 1));
  // A replaced table without memo or index loses the old companions.
  std::vector<Field4info> plain = {{"A", 'C', 1, 0}};
  d4close(d4create(&code_, "L.DBF", plain.data(), 1, nullptr, 0));
  EXPECT_FALSE(env_->FileExists("L.FPT"));
}

TEST_F(EngineTest, CompanionNames) {
  struct Case {
    const char* table;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"CTL\\_CDNDX.DBF", "FPT", "CTL\\_CDNDX.FPT"},
      {"DISKINFO\\CD000017.DBF", "CDX", "DISKINFO\\CD000017.CDX"},
      {"A.B\\T", "CDX", "A.B\\T.CDX"},
      {"t.dbf", "FPT", "t.FPT"},
  };
  // The extension after the last dot of the final path part is replaced, or one is added when
  // there is none: "A.B\\T" gets ".CDX" added, and "t.dbf" becomes "t.FPT", with the extension as
  // given.
  for (const Case& c : cases) EXPECT_EQ(CompanionName(c.table, c.ext), c.expected) << c.table;
}

}  // namespace
}  // namespace cdindex
