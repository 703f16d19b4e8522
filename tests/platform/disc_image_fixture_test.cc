// The fixture converter itself: the raw sectors it writes carry correct EDC
// and P/Q parity (checked here against the code's check equations, written
// independently of the encoder), correct addresses, and convert back to the
// plain image with Debian's bchunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/fake_env.h"
#include "support/raw_image_writer.h"

namespace cdindex {
namespace {

using testing::PlainToRaw;
using testing::RawMode;

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, by shift and add.
uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & 1) product ^= a;
    bool carry = a & 0x80;
    a = static_cast<uint8_t>(a << 1);
    if (carry) a ^= 0x1D;
    b >>= 1;
  }
  return product;
}

uint8_t AlphaPower(int n) {
  uint8_t value = 1;
  for (int i = 0; i < n; ++i) value = Multiply(value, 2);
  return value;
}

// Both syndromes of a codeword: the plain sum and the sum weighted by
// alpha^(length-1-i); both are zero for a correct codeword.
bool CodewordHolds(const std::vector<uint8_t>& symbols) {
  uint8_t plain = 0;
  uint8_t weighted = 0;
  int length = static_cast<int>(symbols.size());
  for (int i = 0; i < length; ++i) {
    plain ^= symbols[i];
    weighted ^= Multiply(AlphaPower(length - 1 - i), symbols[i]);
  }
  return plain == 0 && weighted == 0;
}

// The 2340 bytes from the header on are 1170 words, each of a most and a
// least significant byte. P codewords are the 43 columns of 26 words (rows
// 24 and 25 hold P); Q codewords the 26 diagonals of 43 words 44 apart
// (modulo 1118) followed by the two Q words 1118+d and 1144+d.
bool ParityHolds(const uint8_t* raw, bool zero_header) {
  uint8_t area[2340];
  std::memcpy(area, raw + 12, sizeof area);
  if (zero_header) std::memset(area, 0, 4);
  for (int plane = 0; plane < 2; ++plane) {
    for (int column = 0; column < 43; ++column) {
      std::vector<uint8_t> word;
      for (int row = 0; row < 26; ++row) word.push_back(area[2 * (43 * row + column) + plane]);
      if (!CodewordHolds(word)) return false;
    }
    for (int diagonal = 0; diagonal < 26; ++diagonal) {
      std::vector<uint8_t> word;
      for (int m = 0; m < 43; ++m) word.push_back(area[2 * ((44 * m + 43 * diagonal) % 1118) + plane]);
      word.push_back(area[2 * (1118 + diagonal) + plane]);
      word.push_back(area[2 * (1144 + diagonal) + plane]);
      if (!CodewordHolds(word)) return false;
    }
  }
  return true;
}

// The EDC by long division: the generator is the product of its two factors,
// bits taken least significant first.
uint32_t EdcByDivision(const uint8_t* bytes, size_t length) {
  auto poly_multiply = [](uint64_t a, uint64_t b) {
    uint64_t product = 0;
    for (int bit = 0; bit < 32; ++bit) {
      if (b >> bit & 1) product ^= a << bit;
    }
    return product;
  };
  uint64_t generator = poly_multiply((1u << 16) | (1u << 15) | (1u << 2) | 1u,
                                     (1u << 16) | (1u << 2) | (1u << 1) | 1u);
  // The message as a polynomial: the first bit read is the highest power.
  uint64_t remainder = 0;
  for (size_t i = 0; i < length + 4; ++i) {
    uint8_t byte = i < length ? bytes[i] : 0;
    for (int bit = 0; bit < 8; ++bit) {
      remainder = (remainder << 1) | (byte >> bit & 1);
      if (remainder >> 32 & 1) remainder ^= generator;
    }
  }
  // Parity bits are stored in the same bit order: reverse the 32-bit remainder.
  uint32_t reflected = 0;
  for (int bit = 0; bit < 32; ++bit) reflected |= static_cast<uint32_t>(remainder >> bit & 1) << (31 - bit);
  return reflected;
}

uint32_t LittleEndian(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::vector<uint8_t> SampleUserData(size_t sectors) {
  std::vector<uint8_t> plain(sectors * 2048);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + i / 2048);
  return plain;
}

TEST(RawImageWriterTest, SectorsCarryAddressEdcAndParity) {
  struct Row {
    RawMode mode;
    uint32_t first_address;
  };
  const Row rows[] = {{RawMode::kMode1, 150}, {RawMode::kMode2Form1, 150},
                      {RawMode::kMode1, 74 * 60 * 75 - 3}, {RawMode::kMode2Form1, 0}};
  std::vector<uint8_t> plain = SampleUserData(5);
  for (const Row& row : rows) {
    bool mode1 = row.mode == RawMode::kMode1;
    std::vector<uint8_t> raw = PlainToRaw(plain, row.mode, row.first_address);
    ASSERT_EQ(raw.size(), 5u * 2352);
    for (int s = 0; s < 5; ++s) {
      SCOPED_TRACE(::testing::Message() << (mode1 ? "Mode 1" : "Mode 2") << " address "
                                        << row.first_address + s);
      const uint8_t* sector = raw.data() + s * 2352;
      const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
      EXPECT_EQ(0, std::memcmp(sector, sync, 12));
      uint32_t address = row.first_address + s;
      auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); };
      EXPECT_EQ(sector[12], bcd(address / 4500));
      EXPECT_EQ(sector[13], bcd(address / 75 % 60));
      EXPECT_EQ(sector[14], bcd(address % 75));
      EXPECT_EQ(sector[15], mode1 ? 1 : 2);
      int data = mode1 ? 16 : 24;
      EXPECT_EQ(0, std::memcmp(sector + data, plain.data() + s * 2048, 2048));
      if (mode1) {
        EXPECT_EQ(LittleEndian(sector + 2064), EdcByDivision(sector, 2064));
        for (int i = 2068; i < 2076; ++i) EXPECT_EQ(sector[i], 0) << i;
      } else {
        EXPECT_EQ(0, std::memcmp(sector + 16, sector + 20, 4));  // subheader twice
        EXPECT_EQ(sector[18] & 0x20, 0);                          // Form 1
        EXPECT_EQ(LittleEndian(sector + 2072), EdcByDivision(sector + 16, 2056));
      }
      EXPECT_TRUE(ParityHolds(sector, !mode1));
      // The checker does catch a wrong byte.
      std::vector<uint8_t> damaged(sector, sector + 2352);
      damaged[100 + s] ^= 0x10;
      EXPECT_FALSE(ParityHolds(damaged.data(), !mode1));
    }
  }
}

TEST(RawImageWriterTest, EdcOfKnownInput) {
  // The EDC is a CRC without inversion: zeros give zero, and appending the
  // EDC (least significant byte first) leaves a remainder of zero.
  uint8_t zeros[64] = {};
  EXPECT_EQ(testing::Edc(zeros, sizeof zeros), 0u);
  const char* text = "123456789";
  uint32_t edc = testing::Edc(reinterpret_cast<const uint8_t*>(text), 9);
  EXPECT_EQ(edc, EdcByDivision(reinterpret_cast<const uint8_t*>(text), 9));
  uint8_t with_edc[13];
  std::memcpy(with_edc, text, 9);
  for (int i = 0; i < 4; ++i) with_edc[9 + i] = static_cast<uint8_t>(edc >> (8 * i));
  EXPECT_EQ(testing::Edc(with_edc, 13), 0u);
}

TEST(RawImageWriterTest, BchunkConvertsTheBinBackToThePlainImage) {
  ScratchDir scratch;
  ASSERT_TRUE(testing::MakeSampleIso("tree", "disc.iso"));
  std::vector<uint8_t> iso = testing::ReadFileBytes("disc.iso");
  for (RawMode mode : {RawMode::kMode1, RawMode::kMode2Form1}) {
    std::string mode_word = testing::CueMode(mode);
    SCOPED_TRACE(mode_word);
    testing::WriteFileBytes("disc.bin", PlainToRaw(iso, mode));
    testing::WriteFileText("disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 " + mode_word +
                                           "\n    INDEX 01 00:00:00\n");
    std::remove("back01.iso");
    ASSERT_EQ(0, std::system("bchunk disc.bin disc.cue back > bchunk.log 2>&1"));
    EXPECT_EQ(testing::ReadFileBytes("back01.iso"), iso);
  }
}

}  // namespace
}  // namespace cdindex
