// StatusConsole: the scrolling message area (see status_console.h).
//
// Relies on the text layer of the screen model for every cell it writes (the
// layer does the wrapping at the area's right edge and the scrolling below
// its last line) and on the line editor for the key of Pause. It keeps no
// copy of the screen and owns no colours: text takes the colours in force at
// the call. It never clears its area; the program does that once at start-up.
#include "console/status_console.h"

#include "platform/env.h"
#include "tui/line_editor.h"

namespace cdindex {
namespace {

constexpr int kTabWidth = 8;

// Blanks from a 1-based column to the next column that is a multiple of the
// tab width, at least one.
std::string TabBlanks(int column) {
  return std::string(static_cast<size_t>(kTabWidth - column % kTabWidth), ' ');
}

}  // namespace

StatusConsole::StatusConsole() = default;

void StatusConsole::SetArea(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
}

void StatusConsole::SetPosition(int16_t column, int16_t row) {
  column_ = column;
  row_ = row;
}

StatusConsole& StatusConsole::NewLine() {
  if (row_ + top_ > bottom_) {
    // On the area's last line: the area scrolls up and the row stays. The
    // new last line is blank in the attribute in force.
    SaveTextState(&saved_);
    SetTextWindow(left_, top_, right_, bottom_);
    SetTextPosition(column_, row_);
    WriteText("\n");
    RestoreTextState(saved_);
  } else {
    ++row_;  // a line below exists: nothing is written
  }
  column_ = 1;
  if (echo_) TheEnv().WriteOutput("\n");
  return *this;
}

StatusConsole& StatusConsole::Print(const std::string& text) {
  // Tab stops are reckoned from the column where this text starts; wraps and
  // line feeds inside the same text do not reset them.
  std::string expanded;
  expanded.reserve(text.size());
  for (char character : text) {
    if (character == '\t') {
      expanded += TabBlanks(column_ + static_cast<int>(expanded.size()));
    } else {
      expanded += character;
    }
  }
  Write(expanded);
  return *this;
}

StatusConsole& StatusConsole::PrintChar(char character) {
  Write(character == '\t' ? TabBlanks(column_) : std::string(1, character));
  return *this;
}

StatusConsole& StatusConsole::PrintInteger(int32_t value) {
  Write(IntegerToText(value));
  return *this;
}

StatusConsole& StatusConsole::Pause() {
  NewLine();
  Print("Press any key...");
  GlobalEditor().ReadKey();  // any key; it is dropped
  return *this;
}

void StatusConsole::Write(const std::string& text) {
  SaveTextState(&saved_);
  SetTextWindow(left_, top_, right_, bottom_);
  SetTextPosition(column_, row_);
  WriteText(text.c_str());
  column_ = GetTextColumn();
  row_ = GetTextRow();
  RestoreTextState(saved_);
  // The echo carries what reached the screen: the text up to a NUL byte.
  // Its bytes are glyphs only: a line feed in a text (from a disc name, say)
  // is no line end of the report.
  if (echo_) TheEnv().WriteOutputText(text.substr(0, text.find('\0')));
}

StatusConsole& GlobalConsole() {
  // Built on first use (the program touches it before anything else) and
  // kept to the end of the run.
  static StatusConsole console;
  return console;
}

}  // namespace cdindex
