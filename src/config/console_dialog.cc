// ConsoleDialog: a temporary framed window with its own status console.
//
// Relies on the text and cell layers of the screen, TextWindow, StatusConsole
// and the global LineEditor for the one-key answers. Keeps no state beyond
// the saved cells and the caller's text-output state during an operation.
#include "config/console_dialog.h"

#include <cstring>

#include "tui/line_editor.h"

namespace cdindex {

ConsoleDialog::ConsoleDialog(uint8_t foreground, uint8_t background, ScreenRect bounds,
                             const std::string& title) {
  window_.SetColors(foreground, background);
  window_.ShadowAttribute = 8;
  window_.SetBounds(bounds.left, bounds.top, bounds.right, bounds.bottom);
  window_.SetTitle(title);
  const ScreenRect interior = window_.Interior();
  console_.SetArea(interior.left, interior.top, interior.right, interior.bottom);
  console_.SetPosition(1, 1);
}

void ConsoleDialog::SaveCovered() {
  const ScreenRect covered = window_.CoveredRect();
  saved_cells_.assign(static_cast<size_t>(window_.image_size()), 0);
  SaveRect(covered.left, covered.top, covered.right, covered.bottom, saved_cells_.data());
}

void ConsoleDialog::RestoreCovered() {
  const ScreenRect covered = window_.CoveredRect();
  RestoreRect(covered.left, covered.top, covered.right, covered.bottom, saved_cells_.data());
}

void ConsoleDialog::Draw() { window_.Draw(); }

void ConsoleDialog::ClearConsole() {
  SaveTextState(&text_state_);
  SetTextColor(window_.foreground());
  SetBackColor(window_.background());
  SetTextWindow(console_.left(), console_.top(), console_.right(), console_.bottom());
  ClearTextWindow();
  console_.SetPosition(1, 1);
  RestoreTextState(text_state_);
}

ConsoleDialog& ConsoleDialog::NewLine() {
  SaveTextState(&text_state_);
  SetTextColor(window_.foreground());
  SetBackColor(window_.background());
  console_.NewLine();
  RestoreTextState(text_state_);
  return *this;
}

ConsoleDialog& ConsoleDialog::Print(const std::string& text) {
  SaveTextState(&text_state_);
  SetTextColor(window_.foreground());
  SetBackColor(window_.background());
  console_.Print(text);
  RestoreTextState(text_state_);
  return *this;
}

int ConsoleDialog::AskKey(const char* allowed) {
  SaveTextState(&text_state_);
  SetTextWindow(console_.left(), console_.top(), console_.right(), console_.bottom());
  SetTextPosition(console_.column(), console_.row());
  SetCursorShape(CursorUnderline);
  int key = GlobalEditor().ReadKey(allowed);
  // The echo of the answer (nothing at end of input, whose Esc answers nothing).
  const int character = key & 0xFF;
  if (character != 0 && (allowed == nullptr || std::strchr(allowed, character) != nullptr)) {
    WriteChar(static_cast<uint8_t>(character));
  }
  SetCursorShape(CursorHidden);
  RestoreTextState(text_state_);
  return key;
}

}  // namespace cdindex
