// ncurses key codes and characters -> the system's key codes. Extended keys
// carry the scan code the PC keyboard gives them, shifted into the high byte.
#include "platform/key_map.h"

#include <curses.h>

#include "platform/cp437.h"

namespace cdindex {
namespace {

constexpr int Scan(int scan_code) { return scan_code << 8; }

}  // namespace

std::optional<int> KeyFromFunctionKey(int curses_key) {
  switch (curses_key) {
    case KEY_UP: return Scan(0x48);
    case KEY_DOWN: return Scan(0x50);
    case KEY_LEFT: return Scan(0x4B);
    case KEY_RIGHT: return Scan(0x4D);
    case KEY_HOME:
    case KEY_A1: return Scan(0x47);
    case KEY_END:
    case KEY_C1: return Scan(0x4F);
    case KEY_PPAGE:
    case KEY_A3: return Scan(0x49);
    case KEY_NPAGE:
    case KEY_C3: return Scan(0x51);
    case KEY_IC: return Scan(0x52);
    case KEY_DC: return Scan(0x53);
    case KEY_ENTER: return 13;
    case KEY_BACKSPACE: return 8;
    case KEY_BTAB: return Scan(0x0F);
    case KEY_F(11): return Scan(0x85);
    case KEY_F(12): return Scan(0x86);
    default: break;
  }
  if (curses_key >= KEY_F(1) && curses_key <= KEY_F(10))
    return Scan(0x3B + (curses_key - KEY_F(1)));  // F1 0x3B00 ... F10 0x4400
  return std::nullopt;
}

std::optional<int> KeyFromCharacter(char32_t c) {
  if (c == '\n' || c == '\r') return 13;
  if (c == 127) return 8;
  if (c == 0) return std::nullopt;
  if (c < 0x80) return static_cast<int>(c);
  if (std::optional<uint8_t> b = Cp437FromUnicode(c)) return *b;
  return std::nullopt;
}

std::optional<int> KeyFromInputByte(uint8_t b) {
  if (b == '\n' || b == '\r') return 13;
  if (b == 127) return 8;
  if (b == 0) return std::nullopt;
  return b;
}

}  // namespace cdindex
