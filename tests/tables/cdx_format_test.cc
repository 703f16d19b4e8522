// Exact bytes of a compound index: the index of a three-record index table
// (tag FILENAME) compared byte for byte with a known-good file, and the leaf
// after a fourth record whose key shares a prefix with another.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "tables/cdx.h"

namespace cdindex {
namespace {

// The offsets leave byte 0 for the blank that Record puts first; each record is 1 + 12 + 45 + 8 +
// 8 = 74 bytes.
std::vector<FieldLayout> IndexTableFields() {
  return {{"FILENAME", 'C', 1, 12, 0},
          {"PATH", 'C', 13, 45, 0},
          {"SIZE", 'N', 58, 8, 0},
          {"DATE", 'D', 66, 8, 0}};
}

// Builds one fixed-width record: a blank, then each field padded with blanks to its width.
std::vector<uint8_t> Record(const std::string& name, const std::string& path,
                            const std::string& size, const std::string& date) {
  std::string r = " ";
  auto field = [&](std::string text, size_t width, bool right) {
    // Right-aligned fields are padded on the left first, so "5" in width 8 becomes seven blanks
    // and 5. Left-aligned text longer than its width is cut.
    if (right) text.insert(0, width - text.size(), ' ');
    text.resize(width, ' ');
    r += text;
  };
  field(name, 12, false);
  field(path, 45, false);
  field(size, 8, true);
  field(date, 8, false);
  return std::vector<uint8_t>(r.begin(), r.end());
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes bytes given as hex pairs (blanks ignored) at offset.
void Hex(std::vector<uint8_t>& file, size_t offset, const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  // Each pair of digits becomes one byte, so "0A 00" writes 0x0A, 0x00. A lone last digit is
  // ignored, and offsets are not checked against the file size.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    file[offset + i / 2] = static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
}

// Copies the characters only, with no terminator.
void Text(std::vector<uint8_t>& file, size_t offset, const std::string& text) {
  std::memcpy(file.data() + offset, text.data(), text.size());
}

// The listed bytes of the three-record example; every other byte is zero.
std::vector<uint8_t> ExpectedThreeRecordIndex() {
  // 0xC00 bytes in all: the compound header at 0x000-0x3FF, its leaf at 0x400, the FILENAME header
  // at 0x600-0x9FF and its leaf at 0xA00-0xBFF.
  std::vector<uint8_t> f(3072, 0);
  // Compound header.
  Hex(f, 0x000, "00 04 00 00  00 00 00 00  00 00 00 00  0A 00 E0 01");
  Hex(f, 0x1F6, "00 00 01 00 01 00 00 00 01 00");
  // Root leaf of the tag of tags.
  Hex(f, 0x400, "03 00 01 00 FF FF FF FF FF FF FF FF DD 01 FF FF 00 00 0F 0F 10 04 04 03");
  Hex(f, 0x418, "00 06 20");
  Text(f, 0x5F8, "FILENAME");
  // Header of tag FILENAME.
  Hex(f, 0x600, "00 0A 00 00  00 00 00 00  00 00 00 00  0C 00 60 01");
  Hex(f, 0x7F6, "00 00 09 00 01 00 00 00 09 00");
  Text(f, 0x800, "FILENAME");
  // Root leaf of tag FILENAME.
  Hex(f, 0xA00, "03 00 03 00 FF FF FF FF FF FF FF FF C7 01 FF FF 00 00 0F 0F 10 04 04 03");
  Hex(f, 0xA18, "02 00 70 01 00 20 03 00 30");
  // Keys are packed toward the end of the leaf in reverse key order, so A.TXT, the lowest, ends
  // exactly at 0xC00.
  Text(f, 0xBE8, "SETUP.EXE");
  Text(f, 0xBF1, "README.TXT");
  Text(f, 0xBFB, "A.TXT");
  return f;
}

// Reports a size mismatch before any byte, otherwise the first differing offset in hex; returns ""
// when equal.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + " instead of " + std::to_string(want.size());
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      char buffer[80];
      std::snprintf(buffer, sizeof buffer, "byte 0x%zX is %02X instead of %02X", i, got[i], want[i]);
      return buffer;
    }
  }
  return "";
}

class CdxFormatTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  // Listed unsorted so the index must order them; README.TXT is record 1.
  std::vector<std::vector<uint8_t>> records_{
      Record("README.TXT", "\\", "1234", "19950307"),
      Record("A.TXT", "\\", "5", "19961231"),
      Record("SETUP.EXE", "\\DOS\\", "********", "20010102"),
  };
};

TEST_F(CdxFormatTest, ThreeRecordsByAppendGiveTheKnownFile) {
  std::string error;
  auto index = CdxIndex::Create("CD000000.CDX", IndexTableFields(),
                                {{"FILENAME", "FILENAME", "", false, false}}, &error);
  ASSERT_TRUE(index) << error;
  for (uint32_t r = 1; r <= 3; ++r) ASSERT_TRUE(index->Append(r, records_[r - 1].data()));
  ASSERT_TRUE(index->Flush()) << index->LastError();
  index.reset();
  EXPECT_EQ(FirstDifference(ReadFile("CD000000.CDX"), ExpectedThreeRecordIndex()), "");
}

TEST_F(CdxFormatTest, ThreeRecordsByRebuildGiveTheKnownFile) {
  std::string error;
  // Tag and expression are given in lower case.
  auto index = CdxIndex::Create("CD000000.CDX", IndexTableFields(),
                                {{"filename", "filename", "", false, false}}, &error);
  ASSERT_TRUE(index) << error;
  ASSERT_TRUE(index->Rebuild(3, [&](uint32_t r) { return records_[r - 1].data(); }));
  index.reset();
  std::vector<uint8_t> want = ExpectedThreeRecordIndex();
  // Only the expression at 0x800 changes; the tag name at 0x5F8 is still expected as FILENAME.
  Text(want, 0x800, "filename");  // the expression is kept as given
  EXPECT_EQ(FirstDifference(ReadFile("CD000000.CDX"), want), "");
}

TEST_F(CdxFormatTest, FourthRecordIsStoredWithDuplicateCompression) {
  std::string error;
  auto index = CdxIndex::Create("CD000000.CDX", IndexTableFields(),
                                {{"FILENAME", "FILENAME", "", false, false}}, &error);
  ASSERT_TRUE(index) << error;
  // Its first seven bytes, "README.", match README.TXT, which sorts right after it.
  records_.push_back(Record("README.DOC", "\\", "10", "19950307"));
  for (uint32_t r = 1; r <= 4; ++r) ASSERT_TRUE(index->Append(r, records_[r - 1].data()));
  ASSERT_TRUE(index->Flush());
  std::vector<uint8_t> file = ReadFile("CD000000.CDX");
  ASSERT_EQ(file.size(), 3072u);
  std::vector<uint8_t> want(file.begin(), file.begin() + 0xA00);
  want.resize(3072, 0);
  Hex(want, 0xA00, "03 00 04 00 FF FF FF FF FF FF FF FF C1 01 FF FF 00 00 0F 0F 10 04 04 03");
  Hex(want, 0xA18, "02 00 70 04 00 20 01 00 27 03 00 30");
  // The keys start at 0xC00 - 27 = 0xBE5. README.TXT follows README.DOC, so it keeps only its last
  // three bytes, "TXT"; the other keys appear whole.
  Text(want, 0xC00 - 5 - 10 - 3 - 9, "SETUP.EXETXTREADME.DOCA.TXT");
  EXPECT_EQ(FirstDifference(file, want), "");
  std::vector<uint8_t> three = ExpectedThreeRecordIndex();
  three.resize(0xA00);
  // Everything before the FILENAME leaf must match the three-record file.
  want.resize(0xA00);
  EXPECT_EQ(FirstDifference(want, three), "");  // headers and the tag of tags unchanged
}

}  // namespace
}  // namespace cdindex
