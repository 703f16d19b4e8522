// Tests of the terminal input -> key code mapping.
#include "platform/key_map.h"

#include <curses.h>
#include <gtest/gtest.h>

#include "tui/keys.h"

namespace cdindex {
namespace {

TEST(KeyMapTest, FunctionKeys) {
  const std::pair<int, std::optional<int>> cases[] = {
      {KEY_UP, KeyUp},         {KEY_DOWN, KeyDown},   {KEY_LEFT, KeyLeft},
      {KEY_RIGHT, KeyRight},   {KEY_HOME, KeyHome},   {KEY_END, KeyEnd},
      {KEY_PPAGE, KeyPgUp},    {KEY_NPAGE, KeyPgDn},  {KEY_IC, KeyIns},
      {KEY_DC, KeyDel},        {KEY_ENTER, KeyEnter}, {KEY_BACKSPACE, KeyBackspace},
      {KEY_A1, KeyHome},       {KEY_C1, KeyEnd},      {KEY_A3, KeyPgUp},
      {KEY_C3, KeyPgDn},       {KEY_F(1), 0x3B00},    {KEY_F(10), 0x4400},
      {KEY_F(11), 0x8500},     {KEY_F(12), 0x8600},   {KEY_BTAB, 0x0F00},
      {KEY_RESIZE, std::nullopt}, {KEY_MOUSE, std::nullopt}, {KEY_F(13), std::nullopt},
  };
  for (const auto& [curses_key, expected] : cases)
    EXPECT_EQ(KeyFromFunctionKey(curses_key), expected) << keyname(curses_key);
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
