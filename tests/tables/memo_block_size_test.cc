// Memo files laid out with any block size other writers use (1 to 65,535
// bytes, 512 the common default): the block size comes from the file's
// header; memos are read where the header's size puts them, and a memo
// written by the engine lands on a block boundary of that size after every
// existing memo, readable again. Python3-dbf's own files are covered in
// interop_test.cc.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/code4.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

constexpr uint32_t kHeaderLength = 32 + 2 * 32 + 1;
constexpr uint32_t kRecordLength = 1 + 8 + 10;

uint32_t GetBe32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// T.DBF (NAME C 8, NOTES M 10) and T.FPT with the given block size: each memo
// at the first free block after the 512-byte header and the memo before it,
// as other writers lay them out.
void WriteTable(uint32_t block_size, const std::vector<std::string>& memos) {
  std::string fpt(512, '\0');
  fpt[6] = static_cast<char>(block_size >> 8);
  fpt[7] = static_cast<char>(block_size & 0xFF);
  uint64_t next = (512 + block_size - 1) / block_size;
  std::vector<uint64_t> blocks;
  for (const std::string& memo : memos) {
    blocks.push_back(next);
    fpt.resize(next * block_size, '\0');
    std::string head(8, '\0');
    PutBe32(&head, 0, 1);
    PutBe32(&head, 4, static_cast<uint32_t>(memo.size()));
    fpt += head + memo;
    next = (fpt.size() + block_size - 1) / block_size;
  }
  fpt.resize(next * block_size, '\0');
  PutBe32(&fpt, 0, static_cast<uint32_t>(next));

  std::string dbf(kHeaderLength + memos.size() * kRecordLength + 1, '\0');
  dbf[0] = static_cast<char>(0xF5);
  PutLe32(&dbf, 4, static_cast<uint32_t>(memos.size()));
  PutLe16(&dbf, 8, kHeaderLength);
  PutLe16(&dbf, 10, kRecordLength);
  dbf[29] = 1;
  dbf.replace(32, 4, "NAME");
  dbf[32 + 11] = 'C';
  dbf[32 + 16] = 8;
  dbf.replace(64, 5, "NOTES");
  dbf[64 + 11] = 'M';
  dbf[64 + 16] = 10;
  dbf[96] = 0x0D;
  for (size_t i = 0; i < memos.size(); ++i) {
    std::string number = std::to_string(blocks[i]);
    std::string record = " R" + std::to_string(i + 1);
    record.resize(9, ' ');
    record += std::string(10 - number.size(), ' ') + number;
    dbf.replace(kHeaderLength + i * kRecordLength, kRecordLength, record);
  }
  dbf.back() = 0x1A;
  WriteBytes("T.DBF", dbf);
  WriteBytes("T.FPT", fpt);
}

std::vector<std::string> ReadMemos(CODE4* code) {
  std::vector<std::string> memos;
  DATA4* d = d4open(code, "T.DBF");
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return memos;
  for (int r = d4top(d); r == 0 && !d4eof(d); r = d4skip(d, 1)) {
    FIELD4* notes = d4field(d, "NOTES");
    memos.emplace_back(f4memo_ptr(notes), f4memo_len(notes));
  }
  d4close(d);
  return memos;
}

class MemoBlockSizeTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  ScratchDir scratch_;
  ScopedFakeEnv env_;
};

TEST_P(MemoBlockSizeTest, ReadsWritesAndReadsBack) {
  const uint32_t block_size = GetParam();
  std::vector<std::string> memos = {"first", "", std::string(700, 'x') + "\r\nend", "7"};
  WriteTable(block_size, memos);
  const uint32_t next_before = GetBe32(ReadBytes("T.FPT"), 0);

  CODE4 code;
  code4init(&code, TheEnv());
  code.errOpen = false;
  EXPECT_EQ(ReadMemos(&code), memos) << "block size " << block_size;

  // A longer memo for record 1 and a new record with a memo.
  DATA4* d = d4open(&code, "T.DBF");
  ASSERT_NE(d, nullptr);
  d4go(d, 1);
  memos[0] = "rewritten, longer than before";
  f4memo_assign(d4field(d, "NOTES"), memos[0].data(), static_cast<uint32_t>(memos[0].size()));
  d4append_start(d, 0);
  memos.push_back(std::string(3 * block_size + 1, 'n'));
  f4memo_assign(d4field(d, "NOTES"), memos.back().data(), static_cast<uint32_t>(memos.back().size()));
  ASSERT_EQ(d4append(d), 0);
  d4close(d);
  EXPECT_EQ(ReadMemos(&code), memos) << "block size " << block_size;
  code4initUndo(&code);

  // The header keeps its block size; the new memos start at or after the
  // old next free block, on block boundaries, and the counter covers them.
  std::string fpt = ReadBytes("T.FPT");
  EXPECT_EQ((static_cast<uint32_t>(static_cast<unsigned char>(fpt[6])) << 8) |
                static_cast<unsigned char>(fpt[7]),
            block_size);
  std::string dbf = ReadBytes("T.DBF");
  for (uint32_t recno : {1u, 5u}) {
    uint32_t block = std::stoul(dbf.substr(kHeaderLength + (recno - 1) * kRecordLength + 9, 10));
    EXPECT_GE(block, next_before) << "record " << recno;
    EXPECT_GE(uint64_t{block} * block_size, 512u) << "record " << recno;
  }
  uint64_t next_after = GetBe32(fpt, 0);
  EXPECT_GE(next_after * block_size, fpt.size() - block_size + 1);
  EXPECT_LE(fpt.size(), next_after * block_size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemoBlockSizeTest,
                         ::testing::Values(1u, 2u, 7u, 8u, 9u, 31u, 32u, 33u, 64u, 100u, 511u,
                                           512u, 513u, 1024u, 4096u, 32768u, 65535u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "block" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace cdindex
