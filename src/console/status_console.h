// StatusConsole: the scrolling message area through which every progress and
// error message is shown.
//
// It owns no colours and keeps no copy of the screen: each operation saves the
// text-output state, writes inside its own area at its own position, notes
// where the output ended and restores the state. Operations return the console
// so that "NewLine().Print(...)" reads as one message.
//
// The global console (GlobalConsole()) also echoes its output as plain text on
// standard output while echo is on (check mode, and interactive mode until the
// terminal is taken over): each Print its text, each NewLine a line end.
#pragma once

#include <cstdint>
#include <string>

#include "tui/screen.h"

namespace cdindex {

class StatusConsole {
 public:
  StatusConsole();

  StatusConsole& NewLine();
  StatusConsole& Print(const std::string& text);
  StatusConsole& PrintChar(char character);
  StatusConsole& PrintInteger(int32_t value);
  // NewLine, "Press any key...", then waits for any key (the key is dropped).
  StatusConsole& Pause();

  // The area and position may be set by the owner at any time.
  void SetArea(int16_t left, int16_t top, int16_t right, int16_t bottom);
  void SetPosition(int16_t column, int16_t row);
  int16_t column() const { return column_; }
  int16_t row() const { return row_; }
  int16_t left() const { return left_; }
  int16_t top() const { return top_; }
  int16_t right() const { return right_; }
  int16_t bottom() const { return bottom_; }

  // Plain-text echo on standard output (see above).
  void SetEcho(bool on) { echo_ = on; }
  bool echo() const { return echo_; }

 private:
  void Write(const std::string& text);

  TextState saved_;
  int16_t column_ = 1;
  int16_t row_ = 1;
  int16_t left_ = 1;
  int16_t top_ = 1;
  int16_t right_ = 80;
  int16_t bottom_ = 25;
  bool echo_ = false;
};

// The one global console of the run; its area is the whole screen.
StatusConsole& GlobalConsole();

}  // namespace cdindex
