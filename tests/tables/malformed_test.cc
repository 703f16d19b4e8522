// Damaged tables and memo files: each case must end the process through the
// engine's severe-error report (the message names the file) with status 1,
// never with a signal, and never read outside the file.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tables/code4.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

// Files of a sound table: T.DBF (NAME C 8, NOTES M) with two records whose
// memos are at blocks 8 and 9 of T.FPT.
struct TableFiles {
  // Bytes written as T.DBF.
  std::string dbf;
  // Bytes written as T.FPT; when left empty, no memo file is written at all.
  std::string fpt;
};

// A 32-byte file header, one 32-byte descriptor for each of the two fields, and the 0x0D byte that
// ends the field list.
constexpr uint32_t kHeader = 32 + 2 * 32 + 1;  // 97
// The deletion flag, NAME's 8 bytes and the 10-byte block number of NOTES: 19 bytes in all.
constexpr uint32_t kRecord = 1 + 8 + 10;

// Builds both files byte by byte. The table holds little-endian header values, the two records
// after the 97-byte header and 0x1A as its last byte. The memo file is 640 bytes with big-endian
// values and a block size of 64 in bytes 6 and 7.
TableFiles SoundTable() {
  TableFiles t;
  // 97 + 2 × 19 + 1 = 136 bytes, the last one for the end marker.
  t.dbf.assign(kHeader + 2 * kRecord + 1, '\0');
  t.dbf[0] = static_cast<char>(0xF5);
  // Record count 2 at offset 4, header length at 8 and record length at 10, the offsets the
  // corruption cases overwrite.
  PutLe32(&t.dbf, 4, 2);
  PutLe16(&t.dbf, 8, kHeader);
  PutLe16(&t.dbf, 10, kRecord);
  t.dbf[29] = 1;
  // First descriptor: the name, the type at +11, the offset within the record at +12 (1, just past
  // the deletion flag) and the width at +16.
  t.dbf.replace(32, 4, "NAME");
  t.dbf[32 + 11] = 'C';
  t.dbf[32 + 12] = 1;
  t.dbf[32 + 16] = 8;
  // NOTES starts at record offset 9, right after the 1 + 8 bytes before it.
  t.dbf.replace(64, 5, "NOTES");
  t.dbf[64 + 11] = 'M';
  t.dbf[64 + 12] = 9;
  t.dbf[64 + 16] = 10;
  t.dbf[96] = 0x0D;
  // Each record is a blank deletion flag, the name padded to 8 and the memo block number
  // right-aligned in 10 characters.
  t.dbf.replace(kHeader, kRecord, " FIRST            8");
  t.dbf.replace(kHeader + kRecord, kRecord, " SECOND           9");
  t.dbf[kHeader + 2 * kRecord] = 0x1A;
  t.fpt.assign(640, '\0');
  PutBe32(&t.fpt, 0, 10);
  t.fpt[7] = 0x40;
  // Block 8 begins at 8 × 64 = 512 and block 9 at 576. The second big-endian word of each block
  // holds the text length, 5 and 6 here.
  PutBe32(&t.fpt, 512, 1);
  PutBe32(&t.fpt, 516, 5);
  t.fpt.replace(520, 5, "first");
  PutBe32(&t.fpt, 576, 1);
  PutBe32(&t.fpt, 580, 6);
  t.fpt.replace(584, 6, "second");
  return t;
}

// Opens T.DBF, walks every record and reads every memo.
void ReadWholeTable() {
  CODE4 code;
  code4init(&code, TheEnv());
  code.errOpen = false;
  DATA4* d = d4open(&code, "T.DBF");
  if (d == nullptr) std::_Exit(3);  // a silent failure is not what the cases expect
  // Each memo is copied out in full, so the engine has to read every byte its length claims.
  for (int r = d4top(d); r == 0 && !d4eof(d); r = d4skip(d, 1)) {
    FIELD4* notes = d4field(d, "NOTES");
    std::string text(f4memo_ptr(notes), f4memo_len(notes));
  }
  d4close(d);
  code4initUndo(&code);
  // _Exit ends the death-test child with status 0 without running destructors, so only a completed
  // read gives 0.
  std::_Exit(0);
}

struct Corruption {
  const char* what;
  // Changes the sound files in place before they are written.
  std::function<void(TableFiles*)> apply;
  const char* message;  // regular expression for the report
};

void PrintTo(const Corruption& c, std::ostream* os) { *os << c.what; }

class MalformedTest : public ::testing::TestWithParam<Corruption> {
 protected:
  ScratchDir scratch_;
};

// Runs the same read on the unchanged files and expects status 0, so a failure in the cases below
// comes from their corruption alone.
TEST(MalformedBaseline, SoundTableReadsCompletely) {
  ScratchDir scratch;
  TableFiles t = SoundTable();
  WriteBytes("T.DBF", t.dbf);
  WriteBytes("T.FPT", t.fpt);
  // The environment is set up inside the death-test child, which is the process whose exit status
  // and output EXPECT_EXIT checks.
  EXPECT_EXIT(
      {
        ScopedStderrEnv env;
        ReadWholeTable();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_P(MalformedTest, EndsWithEngineReportAndStatusOne) {
  const Corruption& c = GetParam();
  TableFiles t = SoundTable();
  c.apply(&t);
  WriteBytes("T.DBF", t.dbf);
  // Skipping an emptied memo file is how the missing-memo-file case is produced.
  if (!t.fpt.empty()) WriteBytes("T.FPT", t.fpt);
  EXPECT_EXIT(
      {
        ScopedStderrEnv env;
        ReadWholeTable();
      },
      ::testing::ExitedWithCode(1), c.message)
      << c.what;
}

// Worked numbers: a count of 3 needs 97 + 3 × 19 bytes before the end byte, more than the 136
// written. Block 999 starts at 999 × 64, far past 640 bytes. "9999999999" does not fit in 32 bits
// and is reported against the table's field. A length of 0xFFFFFFF8 at block 8 pushes 512 + 8 +
// length past 2^32. Header length 70 falls inside the second descriptor.
const Corruption kCases[] = {
    {"truncated header", [](TableFiles* t) { t->dbf.resize(20); },
     "Error 220: damaged table file T.DBF: truncated header"},
    {"empty file", [](TableFiles* t) { t->dbf.clear(); }, "Error 220: damaged table file T.DBF"},
    {"header length beyond the file", [](TableFiles* t) { PutLe16(&t->dbf, 8, 60000); },
     "Error 220: .*T.DBF: header length 60000 beyond"},
    {"header length too small", [](TableFiles* t) { PutLe16(&t->dbf, 8, 40); },
     "Error 220: .*T.DBF: header length 40"},
    {"header length cuts the field list", [](TableFiles* t) { PutLe16(&t->dbf, 8, 70); },
     "Error 220: .*T.DBF: record length"},
    {"record length larger than the fields", [](TableFiles* t) { PutLe16(&t->dbf, 10, kRecord + 1); },
     "Error 220: .*T.DBF: record length 20 does not fit"},
    {"record length smaller than the fields", [](TableFiles* t) { PutLe16(&t->dbf, 10, 5); },
     "Error 220: .*T.DBF: record length 5 does not fit"},
    {"record length 0", [](TableFiles* t) { PutLe16(&t->dbf, 10, 0); },
     "Error 220: .*T.DBF: record length 0"},
    {"record count beyond the file", [](TableFiles* t) { PutLe32(&t->dbf, 4, 3); },
     "Error 220: .*T.DBF: record count 3 runs past"},
    {"huge record count", [](TableFiles* t) { PutLe32(&t->dbf, 4, 0xFFFFFFFF); },
     "Error 220: .*T.DBF: record count 4294967295"},
    {"no field", [](TableFiles* t) { t->dbf[32] = 0x0D; }, "Error 220: .*T.DBF: no field"},
    {"field of width 0", [](TableFiles* t) { t->dbf[32 + 16] = 0; },
     "Error 220: .*T.DBF: field NAME has no width"},
    {"memo field of odd width", [](TableFiles* t) { t->dbf[64 + 16] = 7; },
     "Error 220: .*T.DBF: memo field NOTES"},
    {"memo block past the end of the memo file", [](TableFiles* t) { t->dbf.replace(kHeader + 9, 10, "       999"); },
     "Error 230: damaged memo file T.FPT: memo block 999 lies past"},
    {"memo block number overflowing", [](TableFiles* t) { t->dbf.replace(kHeader + 9, 10, "9999999999"); },
     "Error 220: .*T.DBF: memo field NOTES"},
    {"memo length running past the end", [](TableFiles* t) { PutBe32(&t->fpt, 580, 1000000); },
     "Error 230: damaged memo file T.FPT: memo at block 9 runs past"},
    {"memo length near 4 GB", [](TableFiles* t) { PutBe32(&t->fpt, 516, 0xFFFFFFF8); },
     "Error 230: damaged memo file T.FPT: memo at block 8"},
    {"memo field holding text", [](TableFiles* t) { t->dbf.replace(kHeader + 9, 10, "   12AB   "); },
     "Error 220: .*T.DBF: memo field NOTES holds no block number"},
    {"memo file missing", [](TableFiles* t) { t->fpt.clear(); },
     "Error 240: memo file T.FPT of T.DBF is missing"},
    {"memo file header truncated", [](TableFiles* t) { t->fpt.resize(5); },
     "Error 230: damaged memo file T.FPT: truncated header"},
    {"memo block size 0", [](TableFiles* t) { t->fpt[6] = 0; t->fpt[7] = 0; },
     "Error 230: damaged memo file T.FPT: block size 0"},
    {"production index flagged but missing", [](TableFiles* t) { t->dbf[28] = 1; },
     "Error 250: production index T.CDX of T.DBF is missing"},
};

// Test names keep the letters and digits of the description and turn every other character into an
// underscore.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Corruption>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// A damaged index file: the message names the index file.
TEST(MalformedIndex, GarbageIndexFileIsReportedByName) {
  ScratchDir scratch;
  TableFiles t = SoundTable();
  // Sets the byte that flags a production index, so the open looks for T.CDX and finds 700 bytes
  // of one repeated value.
  t.dbf[28] = 1;
  WriteBytes("T.DBF", t.dbf);
  WriteBytes("T.FPT", t.fpt);
  WriteBytes("T.CDX", std::string(700, '\x5A'));
  EXPECT_EXIT(
      {
        ScopedStderrEnv env;
        ReadWholeTable();
      },
      ::testing::ExitedWithCode(1), "Error 250: production index T.CDX");
}

// A tag whose key expression the table cannot evaluate (its field was
// renamed): the table is not opened, and the message names the expression.
TEST(MalformedIndex, TagExpressionThatCannotBeEvaluatedIsNamed) {
  ScratchDir scratch;
  {
    // The table is created by the engine itself in a fake environment, with a tag on FILENAME.
    ScopedFakeEnv env;
    CODE4 code;
    code4init(&code, TheEnv());
    Field4info fields[] = {{"FILENAME", 'C', 12, 0}};
    Tag4info tag = {"FILENAME", "FILENAME", nullptr, 0, 0};
    DATA4* d = d4create(&code, "X.DBF", fields, 1, &tag, 1);
    ASSERT_NE(d, nullptr);
    d4close(d);
    code4initUndo(&code);
  }
  std::string dbf = ReadBytes("X.DBF");
  // Overwrites the first descriptor's 8-byte name at offset 32, so the tag's expression FILENAME
  // no longer names a field.
  dbf.replace(32, 8, "FILEMANE");
  WriteBytes("X.DBF", dbf);
  // d4open must end the process itself; reaching _Exit(0) gives status 0 and fails the expectation
  // of 1.
  EXPECT_EXIT(
      {
        ScopedStderrEnv env;
        CODE4 code;
        code4init(&code, TheEnv());
        code.errOpen = false;
        d4open(&code, "X.DBF");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "Error 250: production index X.CDX: .*FILENAME");
}

// The report itself: number, text, "Press a key ..." on the plain output
// after the terminal was given back.
TEST(EngineReport, SevereReportWaitsThenExits) {
  ScratchDir scratch;
  // Five bytes are fewer than the 32-byte header. The expected output is the report text, a
  // newline and the prompt, with its dots escaped for the regular expression.
  WriteBytes("T.DBF", "short");
  EXPECT_EXIT(
      {
        ScopedStderrEnv env;
        ReadWholeTable();
      },
      ::testing::ExitedWithCode(1), "Error 220: damaged table file T.DBF: truncated header\nPress a key \\.\\.\\.");
}

}  // namespace
}  // namespace cdindex
