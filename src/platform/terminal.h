// The terminal back-end: shows the 80x25 screen of cells full-screen through
// ncursesw and reads keys from it.
//
// Relies on ncursesw for output, on the terminal's description (terminfo) for
// what it can do, on the code page 437 table (cp437.h) and on the key decoder
// (key_map.h), which gets the raw bytes of standard input: keys never go
// through the terminal library's own key reading. Draws only the cells that
// changed since the last show. Does not keep the screen model itself and
// never decides what is shown: it gets whole screens of cells and draws them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/key_map.h"

namespace cdindex {

// Keys from a file descriptor that is a terminal in a mode that hands over
// every byte at once: bursts of bytes decoded by a KeyDecoder.
class TerminalInput {
 public:
  explicit TerminalInput(int fd = 0) : fd_(fd) {}
  void set_decoder(KeyDecoder decoder) { decoder_ = std::move(decoder); }
  // The next key, without waiting for one; when the bytes waiting end in the
  // start of a longer sequence, waits a few milliseconds for the rest of its
  // burst. Nothing when no key is waiting.
  std::optional<int> Poll();
  // True once the terminal has reported the end of its input (hung up).
  bool ended() const { return ended_; }
  // Drops the bytes read but not yet decoded.
  void Clear() { pending_.clear(); }

 private:
  // Reads what the terminal holds, waiting up to wait_ms for the first byte.
  // True when bytes arrived.
  bool Read(int wait_ms);

  int fd_;
  KeyDecoder decoder_;
  std::string pending_;
  bool ended_ = false;
};

class Terminal {
 public:
  Terminal() = default;
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes over the terminal: standard input and output must be a terminal of
  // at least 80x25 whose type is known and can place the cursor and clear
  // the screen. On failure returns false with the reason in *reason and
  // leaves the terminal as it was. True at once when already taken. While
  // taken, SIGHUP, SIGTERM and SIGINT are only recorded (EndingSignal).
  bool Take(std::string* reason);
  bool taken() const { return taken_; }

  // Draws the cells (4000 bytes: character, attribute, row by row) that
  // differ from the last show, then puts the cursor at (column, row),
  // 1-based, in the given shape: the 0x2000 bit hides it; a cursor of a few
  // scan lines is an underline, a taller one a block. The cursor is shown
  // whenever it is not hidden; its shape is set where the terminal can set
  // one. REQUIRES: taken().
  void Show(const uint8_t* cells, int column, int row, uint16_t cursor_shape);

  // Makes the next Show redraw every cell (after something else wrote to the
  // terminal, such as a command run meanwhile).
  void Invalidate();

  // The next key as the system's key code, without waiting; nothing when no
  // key is waiting. Keys the system has no code for are dropped. A change of
  // the terminal's size redraws the last screen. REQUIRES: taken().
  std::optional<int> PollKey();
  // True when the terminal has hung up: no key will come.
  bool InputEnded() const { return taken_ && input_.ended(); }

  // Gives the terminal back: the cursor shown in the terminal's own shape,
  // the keypad and the alternate screen left, the modes of before. On a
  // terminal without an alternate screen the screen is cleared, so that
  // nothing of the program's screens remains. The signals get their former
  // handling back. Idempotent.
  void Release();

  // The SIGHUP, SIGTERM or SIGINT received while the terminal was taken; 0
  // when none came.
  static int EndingSignal();

 private:
  void ReadCapabilities();
  void SetUpColours();
  void DrawCell(int column, int row, uint8_t character, uint8_t attribute);
  void SetCursor(bool hidden, bool block);
  void FollowSize();
  void Redraw();

  bool taken_ = false;
  bool colour_ = false;
  bool sixteen_colours_ = false;  // bright foregrounds as colours 8-15, not bold
  bool have_last_ = false;        // last_ holds what the terminal shows
  std::array<uint8_t, 4000> last_{};
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  uint16_t cursor_shape_ = 0x0607;
  int cursor_state_ = -1;  // -1 unknown, 0 hidden, 1 underline, 2 block
  // What the terminal can do, from its description and its type.
  bool alternate_screen_ = false;  // it keeps its own screen while we draw
  bool shape_by_decscusr_ = false;  // CSI n SP q sets the cursor's shape
  bool block_by_very_visible_ = false;  // its "very visible" cursor is a block
  bool shape_set_ = false;  // a shape was set and must be given back
  int rows_ = 0;
  int columns_ = 0;
  TerminalInput input_;
  void* screen_ = nullptr;  // the ncurses SCREEN
};

}  // namespace cdindex
