// ConsoleDialog: a temporary framed window with a status console of its own
// in its interior, for a conversation of messages and one-key answers.
//
// It relies on TextWindow for the frame and on StatusConsole for the writing;
// every console operation is done in the window's colours and leaves the
// caller's text-output state as it found it. It does not put the covered
// cells back by itself: the owner calls RestoreCovered when it is done, so a
// run that ends on the way out leaves the window for the end screen to clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/status_console.h"
#include "tui/screen.h"
#include "tui/text_window.h"

namespace cdindex {

class ConsoleDialog {
 public:
  // A window in foreground on background (shadow attribute 8) with the given
  // frame corners and title; the console's area is the window's interior and
  // its position column 1, row 1.
  ConsoleDialog(uint8_t foreground, uint8_t background, ScreenRect bounds,
                const std::string& title);
  ConsoleDialog(const ConsoleDialog&) = delete;
  ConsoleDialog& operator=(const ConsoleDialog&) = delete;

  // Copies the cells of the window's CoveredRect into the saved cells.
  void SaveCovered();
  // Writes the saved cells back over the CoveredRect.
  // REQUIRES: SaveCovered was called.
  void RestoreCovered();
  // Draws the window (frame, blank interior, shadow).
  void Draw();
  // Blanks the console's area in the window's colours; position (1, 1).
  void ClearConsole();
  // The console's NewLine and Print, in the window's colours.
  ConsoleDialog& NewLine();
  ConsoleDialog& Print(const std::string& text);
  // Waits for a key whose character is in allowed (others are dropped), with
  // an underline cursor at the console's position, and echoes its character
  // there in the colours in force without moving the console's position.
  // Returns the key code (KeyEsc at end of input).
  int AskKey(const char* allowed);

  TextWindow& window() { return window_; }
  StatusConsole& console() { return console_; }

 private:
  TextWindow window_;
  std::vector<uint8_t> saved_cells_;
  TextState text_state_;
  StatusConsole console_;
};

}  // namespace cdindex
