// Tests of the code page 437 table and the UTF-8 helpers.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace cdindex {
namespace {

TEST(Cp437Test, GlyphsTheScreenUses) {
  const std::pair<uint8_t, char32_t> cases[] = {
      {0, U' '},       {' ', U' '},      {'A', U'A'},      {'~', U'~'},      {1, U'\u263A'},
      {127, U'\u2302'}, {128, U'\u00C7'}, {130, U'\u00E9'}, {175, U'\u00BB'}, {176, U'\u2591'},
      {177, U'\u2592'}, {179, U'\u2502'}, {181, U'\u2561'}, {186, U'\u2551'}, {187, U'\u2557'},
      {188, U'\u255D'}, {196, U'\u2500'}, {198, U'\u255E'}, {199, U'\u255F'}, {182, U'\u2562'},
      {200, U'\u255A'}, {201, U'\u2554'}, {205, U'\u2550'}, {218, U'\u250C'}, {219, U'\u2588'},
      {225, U'\u00DF'}, {227, U'\u03C0'}, {254, U'\u25A0'}, {255, U'\u00A0'},
  };
  for (const auto& [byte, glyph] : cases)
    EXPECT_EQ(Cp437Glyph(byte), glyph) << "byte " << int(byte);
}

TEST(Cp437Test, TableRoundTrips) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    const char32_t glyph = Cp437Glyph(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(glyph).second) << "glyph of byte " << b << " appears twice";
    std::string utf8;
    AppendUtf8(glyph, &utf8);
    size_t pos = 0;
    EXPECT_EQ(DecodeUtf8(utf8, &pos), glyph) << "byte " << b;
    EXPECT_EQ(pos, utf8.size()) << "byte " << b;
    if (b >= 0x20 && b != 0x7F) {
      EXPECT_EQ(Cp437FromUnicode(glyph), b) << "byte " << b;
    }
  }
  EXPECT_EQ(Cp437FromUnicode(U'\u263A'), std::nullopt);  // only the glyph of a control byte
  EXPECT_EQ(Cp437FromUnicode(U'\u20AC'), std::nullopt);  // the euro sign is not in the page
  EXPECT_EQ(Cp437FromUnicode(U'\n'), std::nullopt);
}

TEST(Cp437Test, TextToUtf8ShowsEveryByteAsItsGlyph) {
  // Only "\n" stays a line end; every other control byte is its glyph: CR the
  // note, Tab the ring, ESC the left arrow, BEL the bullet, NUL a blank.
  EXPECT_EQ(Cp437TextToUtf8("Checking drive E:\r\n\t"), "Checking drive E:\u266A\n\u25CB");
  EXPECT_EQ(Cp437TextToUtf8("D\x1b[2J\x07"), "D\u2190[2J\u2022");
  EXPECT_EQ(Cp437TextToUtf8("\xC9\xCD\xBB \xB0\xAF"),
            "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x96\x91\xC2\xBB");
  EXPECT_EQ(Cp437TextToUtf8(std::string("a\0b", 3)), "a b");
  // Text without line ends: "\n" is its glyph too.
  EXPECT_EQ(Cp437TextToUtf8("A\nB", /*line_ends=*/false), "A\u25D9B");
  // No byte of any text gives a control character other than the line end.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (bool line_ends : {true, false}) {
    const std::string text = Cp437TextToUtf8(all, line_ends);
    for (unsigned char c : text) {
      const bool control = c < 0x20 || c == 0x7F;
      EXPECT_TRUE(!control || (line_ends && c == '\n')) << int(c) << " line_ends " << line_ends;
    }
    // And nothing of the C1 range (U+0080-U+009F) either.
    EXPECT_EQ(text.find("\xC2\x80"), std::string::npos);
    for (int c1 = 0x80; c1 <= 0x9F; ++c1)
      EXPECT_EQ(text.find(std::string("\xC2") + static_cast<char>(c1)), std::string::npos) << c1;
  }
}

TEST(Cp437Test, DecodeUtf8RejectsMalformedInput) {
  struct Case {
    std::string text;
    std::optional<char32_t> value;
    size_t next;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x95\x90", U'\u2550', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\x80", std::nullopt, 1},              // lone continuation byte
      {"\xC0\xAF", std::nullopt, 1},          // overlong '/'
      {"\xE0\x80\xAF", std::nullopt, 1},      // overlong '/'
      {"\xED\xA0\x80", std::nullopt, 1},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 1},  // above U+10FFFF
      {"\xE2\x95", std::nullopt, 1},          // cut short
      {"\xC3(", std::nullopt, 1},             // continuation missing
      {"\xFF", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(DecodeUtf8(c.text, &pos), c.value) << testing::PrintToString(c.text);
    EXPECT_EQ(pos, c.next) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace cdindex
