// The terminal back-end: shows the 80x25 screen of cells full-screen through
// ncursesw and reads keys from it.
//
// Relies on ncursesw, a UTF-8 capable terminal, and the code page 437 and key
// tables (cp437.h, key_map.h). Draws only the cells that changed since the
// last show. Does not keep the screen model itself and never decides what is
// shown: it gets whole screens of cells and draws them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace cdindex {

class Terminal {
 public:
  Terminal() = default;
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes over the terminal: standard input and output must be a terminal of
  // at least 80x25. On failure returns false with the reason in *reason and
  // leaves the terminal as it was. True at once when already taken.
  bool Take(std::string* reason);
  bool taken() const { return taken_; }

  // Draws the cells (4000 bytes: character, attribute, row by row) that
  // differ from the last show, then puts the cursor at (column, row),
  // 1-based, in the given shape (0x2000 bit: hidden; a cursor of a few scan
  // lines: underline; a taller one: block). REQUIRES: taken().
  void Show(const uint8_t* cells, int column, int row, uint16_t cursor_shape);

  // Makes the next Show redraw every cell (after something else wrote to the
  // terminal, such as a command run meanwhile).
  void Invalidate();

  // The next key as the system's key code, without waiting; nothing when no
  // key is waiting. Keys the system has no code for are dropped. A change of
  // the terminal's size redraws the last screen. REQUIRES: taken().
  std::optional<int> PollKey();

  // Gives the terminal back (normal mode, cursor visible). Idempotent.
  void Release();

 private:
  void DefineKeySequences();
  void SetUpColours();
  void DrawCell(int column, int row, uint8_t character, uint8_t attribute);
  void Redraw();

  bool taken_ = false;
  bool colour_ = false;
  bool sixteen_colours_ = false;  // bright foregrounds as colours 8-15, not bold
  bool have_last_ = false;        // last_ holds what the terminal shows
  std::array<uint8_t, 4000> last_{};
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  uint16_t cursor_shape_ = 0x0607;
  void* screen_ = nullptr;  // the ncurses SCREEN
};

}  // namespace cdindex
