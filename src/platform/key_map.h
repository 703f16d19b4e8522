// Terminal input -> the system's key codes.
//
// Pure functions: what the terminal library reports (a function-key code or a
// character) becomes the code the key reader returns: a character 1-255 in
// code page 437, or a scan code x 256 for an extended key (KeyUp 0x4800 ...).
// They read nothing and know nothing of the terminal's state.
#pragma once

#include <cstdint>
#include <optional>

namespace cdindex {

// A function key as ncurses reports it (KEY_UP, KEY_DC, KEY_F(1) ...).
// Returns nothing for a key the system has no code for (KEY_RESIZE, mouse).
std::optional<int> KeyFromFunctionKey(int curses_key);

// A character the terminal delivered (a Unicode character from a UTF-8
// terminal). Enter arrives as 13 whether the terminal sends CR or LF;
// DEL (127) is Backspace (8); a character outside code page 437 and NUL give
// nothing.
std::optional<int> KeyFromCharacter(char32_t c);

// One raw byte of standard input when no terminal is taken over: the byte
// itself, except that a line end (LF or CR) is Enter (13) and DEL (127) is
// Backspace (8), so that typed or piped lines answer prompts. NUL gives
// nothing.
std::optional<int> KeyFromInputByte(uint8_t b);

}  // namespace cdindex
