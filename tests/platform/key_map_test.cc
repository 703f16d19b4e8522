// Tests of the terminal input -> key code decoder: tables of byte sequences
// against the keys they must give, grouped by rule; each failure prints the
// bytes.
#include "platform/key_map.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "platform/keys.h"

namespace cdindex {
namespace {

std::string Shown(std::string_view bytes) {
  std::ostringstream out;
  for (unsigned char b : bytes) {
    if (b == 0x1B) out << "<Esc>";
    else if (b >= 0x20 && b < 0x7F) out << b;
    else out << "<" << std::hex << std::setw(2) << std::setfill('0') << int(b) << ">";
  }
  return out.str();
}

struct BurstCase {
  std::string bytes;
  std::vector<int> keys;
};

void ExpectBursts(const KeyDecoder& decoder, const std::vector<BurstCase>& cases) {
  for (const BurstCase& c : cases)
    EXPECT_EQ(DecodeBurst(decoder, c.bytes), c.keys) << Shown(c.bytes);
}

TEST(KeyDecoderTest, CharactersAndControlKeys) {
  ExpectBursts(KeyDecoder(), {
      // Printable characters are themselves; a burst of them is each in turn.
      {"a", {'a'}}, {"Z", {'Z'}}, {" ", {' '}}, {"~", {'~'}}, {"ab1", {'a', 'b', '1'}},
      // Enter as CR or LF, Backspace as BS or DEL; Tab and Ctrl keys their code.
      {"\r", {KeyEnter}}, {"\n", {KeyEnter}}, {"\x7f", {KeyBackspace}}, {"\b", {KeyBackspace}},
      {"\t", {KeyTab}}, {"\x01", {1}}, {"\x03", {3}}, {std::string("\0", 1), {}},
      // UTF-8 characters of code page 437 are its codes; others give nothing.
      {"\xC3\xA9", {0x82}}, {"\xC3\x87", {0x80}}, {"\xC2\xA3", {0x9C}}, {"\xC3\x9F", {0xE1}},
      {"\xE2\x82\xAC", {}}, {"\xF0\x9F\x98\x80x", {'x'}},
      // Broken UTF-8: a stray continuation byte, a lead cut short by a letter.
      {"\x80y", {'y'}}, {"\xC3y", {'y'}}, {"\xFF", {}},
  });
}

TEST(KeyDecoderTest, CursorAndEditingKeysInEveryForm) {
  ExpectBursts(KeyDecoder(), {
      // Normal cursor mode (CSI) and application cursor mode (SS3).
      {"\x1b[A", {KeyUp}}, {"\x1b[B", {KeyDown}}, {"\x1b[C", {KeyRight}}, {"\x1b[D", {KeyLeft}},
      {"\x1bOA", {KeyUp}}, {"\x1bOB", {KeyDown}}, {"\x1bOC", {KeyRight}}, {"\x1bOD", {KeyLeft}},
      {"\x1b[H", {KeyHome}}, {"\x1b[F", {KeyEnd}}, {"\x1bOH", {KeyHome}}, {"\x1bOF", {KeyEnd}},
      // The VT220 numbering: Find/Home, Insert, Remove, Select/End, Prev, Next; rxvt's 7 and 8.
      {"\x1b[1~", {KeyHome}}, {"\x1b[2~", {KeyIns}}, {"\x1b[3~", {KeyDel}},
      {"\x1b[4~", {KeyEnd}}, {"\x1b[5~", {KeyPgUp}}, {"\x1b[6~", {KeyPgDn}},
      {"\x1b[7~", {KeyHome}}, {"\x1b[8~", {KeyEnd}},
      // A parameter of 1 without a modifier is the plain key.
      {"\x1b[1;1A", {KeyUp}}, {"\x1b[3;1~", {KeyDel}},
      // Function keys: SS3 F1-F4, the VT220 numbers, the Linux console's F1-F5; Shift+Tab.
      {"\x1bOP", {KeyF1}}, {"\x1bOS", {KeyF1 + 0x300}}, {"\x1b[11~", {KeyF1}},
      {"\x1b[15~", {KeyF1 + 0x400}}, {"\x1b[17~", {KeyF1 + 0x500}}, {"\x1b[21~", {0x4400}},
      {"\x1b[23~", {KeyF11}}, {"\x1b[24~", {KeyF12}}, {"\x1b[[A", {KeyF1}}, {"\x1b[[E", {0x3F00}},
      {"\x1b[Z", {KeyShiftTab}},
      // Several keys in one burst.
      {"\x1b[A\x1bOB\x1b[3~x", {KeyUp, KeyDown, KeyDel, 'x'}},
  });
}

TEST(KeyDecoderTest, KeypadKeysAreTheMainKeyboardsKeys) {
  ExpectBursts(KeyDecoder(), {
      // Application keypad mode: Enter, digits, operators, "=", Tab, space.
      {"\x1bOM", {KeyEnter}}, {"\x1bOp", {'0'}}, {"\x1bOq", {'1'}}, {"\x1bOs", {'3'}},
      {"\x1bOy", {'9'}}, {"\x1bOj", {'*'}}, {"\x1bOk", {'+'}}, {"\x1bOl", {','}},
      {"\x1bOm", {'-'}}, {"\x1bOn", {'.'}}, {"\x1bOo", {'/'}}, {"\x1bOX", {'='}},
      {"\x1bOI", {KeyTab}}, {"\x1bO ", {' '}},
      // Keypad 5 without Num Lock (Begin) has no code.
      {"\x1bOE", {}}, {"\x1b[E", {}}, {"\x1b[G", {}},
      // A disk number typed on the keypad, then keypad Enter.
      {"\x1bOq\x1bOr\x1bOM", {'1', '2', KeyEnter}},
  });
}

TEST(KeyDecoderTest, AltKeysAreNeverEsc) {
  ExpectBursts(KeyDecoder(), {
      // Esc alone at the end of a burst is Esc; Esc Esc is two.
      {"\x1b", {KeyEsc}}, {"\x1b\x1b", {KeyEsc, KeyEsc}}, {"x\x1b", {'x', KeyEsc}},
      // Esc with a printable character in the same burst is Alt+key: 0 + scan code.
      {"\x1b" "a", {0x1E00}}, {"\x1b" "A", {0x1E00}}, {"\x1bq", {0x1000}}, {"\x1bz", {0x2C00}},
      {"\x1bm", {0x3200}}, {"\x1b" "1", {0x7800}}, {"\x1b" "0", {0x8100}}, {"\x1b!", {0x7800}},
      {"\x1b-", {0x8200}}, {"\x1b=", {0x8300}}, {"\x1b ", {0x3900}}, {"\x1b/", {0x3500}},
      // Esc [ and Esc O cut off at the end of the burst are Alt+[ and Alt+O.
      {"\x1b[", {0x1A00}}, {"\x1bO", {0x1800}}, {"\x1bO\r", {0x1800, KeyEnter}},
      // Alt with Backspace, Enter, Tab; with a character outside ASCII: nothing.
      {"\x1b\x7f", {0x0E00}}, {"\x1b\r", {0x1C00}}, {"\x1b\t", {0xA500}}, {"\x1b\x01", {}},
      {"\x1b\xC3\xA9", {}},
      // Alt with a cursor key as rxvt sends it.
      {"\x1b\x1b[A", {}}, {"\x1b\x1bOB", {}},
  });
  // No Alt code is one the system's key tables use.
  for (int c = 32; c <= 126; ++c) {
    const int key = AltKey(static_cast<char>(c));
    EXPECT_EQ(key & 0xFF, 0) << char(c);
    EXPECT_TRUE(key < KeyHome || key > KeyDel) << char(c);
  }
}

TEST(KeyDecoderTest, ModifiedAndUnknownSequencesGiveNothing) {
  ExpectBursts(KeyDecoder(), {
      // Shift, Alt, Ctrl on cursor, editing and function keys, old and new forms.
      {"\x1b[1;5A", {}}, {"\x1b[1;2D", {}}, {"\x1b[1;3H", {}}, {"\x1b[3;5~", {}},
      {"\x1b[15;2~", {}}, {"\x1b[1;2P", {}}, {"\x1bO5A", {}}, {"\x1bO2P", {}}, {"\x1b[5A", {}},
      {"\x1b[2$", {}}, {"\x1b[2^", {}}, {"\x1b[a", {}}, {"\x1bOa", {}},
      // Mouse reports, bracketed paste marks, focus, unknown numbers, huge numbers.
      {"\x1b[<0;10;5M", {}}, {"\x1b[200~", {}}, {"\x1b[I", {}}, {"\x1b[99~", {}},
      {"\x1b[9999999999A", {}}, {"\x1b[?1049h", {}}, {"\x1b[2 q", {}},
      // A sequence broken off by another key: the key after it still counts.
      {"\x1b[1;x", {}}, {"\x1b[1\x1b[A", {KeyUp}}, {"\x1b[\r", {0x1A00, KeyEnter}},
      {"\x1b[[", {}}, {"\x1b[[Z", {'Z'}},
      // Unknown Linux console and SS3 finals.
      {"\x1bOz", {}},
  });
  // A sequence without end is read whole and never waits for ever.
  const std::string endless = "\x1b[" + std::string(100, '1');
  EXPECT_EQ(DecodeBurst(KeyDecoder(), endless), std::vector<int>{});
  EXPECT_NE(KeyDecoder().Decode(endless, /*burst_ended=*/false).length, 0u);
}

TEST(KeyDecoderTest, WaitsForTheRestOfASequenceOnlyWhileTheBurstLasts) {
  const KeyDecoder decoder;
  const std::pair<std::string, DecodedKey> cases[] = {
      {"\x1b", {0, std::nullopt}},       {"\x1b[", {0, std::nullopt}},
      {"\x1b[1;", {0, std::nullopt}},    {"\x1bO", {0, std::nullopt}},
      {"\x1b[[", {0, std::nullopt}},     {"\xC3", {0, std::nullopt}},
      {"\xE2\x95", {0, std::nullopt}},   {"\x1b\x1b", {0, std::nullopt}},
      {"\x1b\x1b[", {0, std::nullopt}},  {"\x1b\xC3", {0, std::nullopt}},
      {"\x1b[A", {3, KeyUp}},            {"a\x1b", {1, 'a'}},
      {"\x1b" "a", {2, 0x1E00}},
  };
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(decoder.Decode(bytes, /*burst_ended=*/false), expected) << Shown(bytes);
}

TEST(KeyDecoderTest, TheTerminalsOwnSequencesComeFirst) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.AddSequence("\x1b" "A", KeyUp));  // a VT52-style up key
  EXPECT_TRUE(decoder.AddSequence("\x1b[5;9~", KeyPgUp));
  EXPECT_FALSE(decoder.AddSequence("a", KeyUp)) << "a printable key is never redefined";
  EXPECT_FALSE(decoder.AddSequence("\x1b", KeyUp));
  ExpectBursts(decoder, {
      {"\x1b" "A", {KeyUp}}, {"\x1b" "B", {0x3000}}, {"\x1b[5;9~", {KeyPgUp}},
      {"\x1b[5;5~", {}}, {"a", {'a'}},
  });
  EXPECT_EQ(decoder.Decode("\x1b[5;", false), (DecodedKey{0, std::nullopt}));
}

TEST(KeyMapTest, Characters) {
  const std::pair<char32_t, std::optional<int>> cases[] = {
      {U'a', 'a'},          {U'Z', 'Z'},         {U' ', ' '},         {U'~', '~'},
      {U'\r', KeyEnter},    {U'\n', KeyEnter},   {U'\x1b', KeyEsc},   {U'\b', KeyBackspace},
      {0x7F, KeyBackspace}, {U'\t', 9},          {U'\x01', 1},        {0, std::nullopt},
      {U'\u00E9', 0x82},    {U'\u00C7', 0x80},   {U'\u00A3', 0x9C},   {U'\u00DF', 0xE1},
      {U'\u20AC', std::nullopt}, {U'\U0001F600', std::nullopt},
  };
  for (const auto& [c, expected] : cases)
    EXPECT_EQ(KeyFromCharacter(c), expected) << "U+" << std::hex << static_cast<uint32_t>(c);
}

TEST(KeyMapTest, RawInputBytes) {
  const std::pair<uint8_t, std::optional<int>> cases[] = {
      {'y', 'y'},  {'\n', KeyEnter}, {'\r', KeyEnter}, {0x7F, KeyBackspace}, {0x1B, KeyEsc},
      {0, std::nullopt}, {0xC3, 0xC3}, {'\t', '\t'},
  };
  for (const auto& [b, expected] : cases) EXPECT_EQ(KeyFromInputByte(b), expected) << int(b);
}

}  // namespace
}  // namespace cdindex
