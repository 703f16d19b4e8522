// Byte-order loads and stores, and upper-casing: the shared helpers every
// file format and name comparison uses.
#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/upper_case.h"

namespace cdindex {
namespace {

// Every byte differs, so a wrong order shows in the result. The last byte, 0x88, has its top bit
// set, which catches sign extension in the 16- and 32-bit loads.
TEST(ByteOrderTest, LoadsReadTheBytesInTheirOrder) {
  const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(LoadLe16(bytes), 0x0201u);
  EXPECT_EQ(LoadLe32(bytes), 0x04030201u);
  EXPECT_EQ(LoadBe32(bytes), 0x01020304u);
  EXPECT_EQ(LoadLe16(bytes + 6), 0x8807u);               // top bit set: no sign
  EXPECT_EQ(LoadLe32(bytes + 4), 0x88070605u);
  EXPECT_EQ(LoadBe32(bytes + 4), 0x05060788u);
  // LoadBe reads the first count bytes most significant first; count 2, for example, gives 0x0102.
  struct Case {
    int count;
    uint64_t want;
  } cases[] = {{1, 0x01}, {2, 0x0102}, {4, 0x01020304}, {8, 0x0102030405060788ull}};
  for (const Case& c : cases) EXPECT_EQ(LoadBe(bytes, c.count), c.want) << c.count;
}

// Each store writes at offset 1 between 0xAA guard bytes. A four-byte store covers indexes 1 to 4,
// so indexes 0 and 5 must keep 0xAA.
TEST(ByteOrderTest, StoresRoundTripAndTouchOnlyTheirBytes) {
  // The values sit at byte and sign edges, where a truncation or sign mistake would show.
  const uint32_t values[] = {0, 1, 0x7F, 0x80, 0xFFFF, 0x12345678, 0x80000000u, 0xFFFFFFFFu};
  for (uint32_t v : values) {
    std::array<uint8_t, 6> buffer;
    buffer.fill(0xAA);
    StoreLe32(buffer.data() + 1, v);
    EXPECT_EQ(LoadLe32(buffer.data() + 1), v);
    EXPECT_EQ(buffer[1], static_cast<uint8_t>(v)) << v;  // least significant first
    StoreBe32(buffer.data() + 1, v);
    EXPECT_EQ(LoadBe32(buffer.data() + 1), v);
    EXPECT_EQ(buffer[1], static_cast<uint8_t>(v >> 24)) << v;  // most significant first
    StoreLe16(buffer.data() + 1, static_cast<uint16_t>(v));
    EXPECT_EQ(LoadLe16(buffer.data() + 1), static_cast<uint16_t>(v));
    // The guards are checked only after all three stores, so any one of them writing too far fails
    // here.
    EXPECT_EQ(buffer[0], 0xAA) << v;
    EXPECT_EQ(buffer[5], 0xAA) << v;
  }
}

TEST(UpperCaseTest, OnlyAToZChange) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"abcxyz", "ABCXYZ"},
      {"Name_1.dbf", "NAME_1.DBF"},
      {"`{@[", "`{@["},                       // the neighbours of a-z and A-Z stay
      {"\x81\x82\xE9", "\x81\x82\xE9"},      // code page 437 and Latin-1 letters stay
  };
  for (const Case& c : cases) EXPECT_EQ(UpperAscii(c.in), c.want) << c.in;
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    // Only 'a' to 'z' move, by 32; for example, 'a' (97) becomes 'A' (65). Every other byte value
    // comes back unchanged.
    char want = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : ch;
    EXPECT_EQ(UpperAscii(ch), want) << c;
  }
}

// Strings of different length never match, and '`' and '@' differ by 32 but are not letters, so
// they do not fold.
TEST(UpperCaseTest, EqualIgnoringCase) {
  EXPECT_TRUE(EqualIgnoringCase("nul", "NUL"));
  EXPECT_TRUE(EqualIgnoringCase("/c", "/C"));
  EXPECT_TRUE(EqualIgnoringCase("", ""));
  EXPECT_FALSE(EqualIgnoringCase("/C ", "/C"));
  EXPECT_FALSE(EqualIgnoringCase("\xE9", "\xC9"));  // only a-z fold
  EXPECT_FALSE(EqualIgnoringCase("`", "@"));
}

}  // namespace
}  // namespace cdindex
