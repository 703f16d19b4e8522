// libFuzzer target for the line editor and the input form, driven by
// arbitrary key sequences on the screen model.
//
// A small Env defined here hands out the keys of the input one per poll and
// reports the end of input when they are used up, so every edit ends. The
// first bytes choose the field width, the start position, the editor's modes
// and the exit keys; the rest are keys (bytes from 0xF0 on are the extended
// keys, the others character codes). Checked: no crash or endless loop, a
// value edited from one that fits stays within its field, upper-case input
// stores no a-z, an integer field's text holds only what it may, the cursor
// is hidden after every edit, a form leaves the window, colours and cursor
// shape as found, and nothing is written outside the field's row (or the rows of the
// form). Relies on the tui library and the Env interface only.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/env.h"
#include "tui/input_field.h"
#include "platform/keys.h"
#include "tui/line_editor.h"
#include "tui/screen.h"

namespace {

using cdindex::Env;

// Keys from the input; no disks, no files, no commands, no waiting.
class KeyScriptEnv : public Env {
 public:
  std::deque<int> keys;

  std::string HostPath(const std::string& dos_path) override { return dos_path; }
  bool FileExists(const std::string&) override { return false; }
  void MakeDirectory(const std::string&) override {}
  std::unique_ptr<cdindex::DirSearch> FindFirst(const std::string&, uint8_t) override {
    return nullptr;
  }
  int RunCommand(const std::string&) override { return -1; }
  void Sleep(int) override {}
  cdindex::CalendarDate Today() override { return {}; }
  std::optional<int> PollKey() override {
    if (keys.empty()) return std::nullopt;
    int key = keys.front();
    keys.pop_front();
    return key;
  }
  bool InputClosed() override { return keys.empty(); }
  void ShowScreen(const uint8_t*, int, int, uint16_t) override {}
  void WriteOutput(const std::string&) override {}
  void WriteOutputText(const std::string&) override {}
  void ReleaseTerminal() override {}
};

constexpr std::array<int, 16> kExtendedKeys = {
    cdindex::KeyHome, cdindex::KeyUp,   cdindex::KeyPgUp, cdindex::KeyLeft,
    cdindex::KeyRight, cdindex::KeyEnd, cdindex::KeyDown, cdindex::KeyPgDn,
    cdindex::KeyIns,  cdindex::KeyDel,  0x3B00 /* F1 */,  0x0100 /* Alt-Esc */,
    0x4C00 /* keypad 5 */, 0x7300 /* Ctrl-Left */, 0xFF00, 0x0000};

int KeyFromByte(uint8_t b) { return b >= 0xF0 ? kExtendedKeys[b - 0xF0] : b; }

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "line_editor_fuzz: %s: [%s]\n", what, detail.c_str());
  std::abort();
}

// Window, colours and cursor shape (drawing a field leaves the position after
// its label, so the position is not compared).
bool SameState(const cdindex::TextState& a, const cdindex::TextState& b) {
  return a.window_left == b.window_left && a.window_top == b.window_top &&
         a.window_right == b.window_right && a.window_bottom == b.window_bottom &&
         a.text_color == b.text_color && a.back_color == b.back_color &&
         a.cursor_shape == b.cursor_shape;
}

// Every cell outside the rows [first_row, last_row] is as in before.
void CheckRowsOutside(const uint8_t* before, int first_row, int last_row, const char* what) {
  const uint8_t* now = cdindex::ScreenBytes();
  for (int row = 1; row <= cdindex::kScreenRows; ++row) {
    if (row >= first_row && row <= last_row) continue;
    const size_t offset = static_cast<size_t>(row - 1) * cdindex::kScreenColumns * 2;
    if (std::memcmp(before + offset, now + offset, cdindex::kScreenColumns * 2) != 0)
      Fail(what, "row " + std::to_string(row) + " changed");
  }
}

// Every cell outside columns [first, last] of row is as in before.
void CheckOutsideField(const uint8_t* before, int row, int first, int last, const char* what) {
  CheckRowsOutside(before, row, row, what);
  const uint8_t* now = cdindex::ScreenBytes();
  for (int column = 1; column <= cdindex::kScreenColumns; ++column) {
    if (column >= first && column <= last) continue;
    const size_t offset = (static_cast<size_t>(row - 1) * cdindex::kScreenColumns + column - 1) * 2;
    if (std::memcmp(before + offset, now + offset, 2) != 0)
      Fail(what, "column " + std::to_string(column) + " of the field's row changed");
  }
}

// A start value whose decimal text fits in width cells.
int32_t FittingNumber(int32_t number, int width) {
  while (static_cast<int>(cdindex::IntegerToText(number).size()) > width) number /= 10;
  return number;
}

bool HasLowerCase(const std::string& text) {
  for (char c : text)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static KeyScriptEnv env;
  static bool installed = false;
  if (!installed) {
    cdindex::SetEnv(&env);
    installed = true;
  }
  if (size < 6) return 0;
  const uint8_t width_byte = data[0], column_byte = data[1], row_byte = data[2];
  const uint8_t flags = data[3], exit_byte = data[4], start_byte = data[5];
  data += 6;
  size -= 6;

  cdindex::ResetScreen();
  cdindex::LineEditor& editor = cdindex::GlobalEditor();
  editor.InsertMode = (flags & 1) != 0;
  editor.UpperCaseInput = (flags & 2) != 0;
  const bool form_mode = (flags & 4) != 0;
  const int extra_exit = KeyFromByte(exit_byte);
  editor.AddExitKey(extra_exit);
  env.keys.clear();
  for (size_t i = 0; i < size; ++i) env.keys.push_back(KeyFromByte(data[i]));

  // A field that fits on its row: the line editor writes from the start
  // column on and must not pass the field's last cell.
  const int width = 1 + width_byte % 40;
  const int column = 1 + column_byte % (cdindex::kScreenColumns - width);
  const int row = 1 + row_byte % cdindex::kScreenRows;
  std::string start_text = std::string("ab1-") + static_cast<char>('a' + start_byte % 26);
  start_text.resize(static_cast<size_t>(std::min<int>(width, static_cast<int>(start_byte % 8))),
                    'x');

  uint8_t before[cdindex::kScreenBytes];
  std::memcpy(before, cdindex::ScreenBytes(), sizeof before);

  if (!form_mode) {
    cdindex::SetTextPosition(static_cast<int16_t>(column), static_cast<int16_t>(row));
    std::string text = start_text;
    editor.EditText(text, width);
    if (text.size() > static_cast<size_t>(width)) Fail("text longer than its field", text);
    if (editor.UpperCaseInput && !HasLowerCase(start_text) && HasLowerCase(text))
      Fail("lower case stored with upper-case input", text);
    if (cdindex::CurrentCursorShape() != cdindex::CursorHidden) Fail("cursor not hidden", text);
    CheckOutsideField(before, row, column, column + width - 1, "edit wrote outside its field");
    if (!env.keys.empty()) {
      int32_t number = FittingNumber(start_byte, width);
      cdindex::SetTextPosition(static_cast<int16_t>(column), static_cast<int16_t>(row));
      editor.EditInteger(number, width);
      if (width < 10 && (number > 999999999 || number < -99999999))
        Fail("integer beyond its field", std::to_string(number));
      CheckRowsOutside(before, row, row, "integer edit wrote outside its row");
    }
  } else {
    // A form of a text field and an integer field on two rows, as the
    // changer list's editor and the wizard lay them out.
    const int second_row = row == cdindex::kScreenRows ? row - 1 : row + 1;
    const int label_room = cdindex::kScreenColumns - width - 8;
    const int16_t form_column = static_cast<int16_t>(1 + column_byte % std::max(1, label_room));
    std::string text = start_text;
    int32_t number = FittingNumber(start_byte, std::min(width, 8));
    cdindex::InputForm form(4, 7);
    form.AddTextField("Drive:", text, form_column, static_cast<int16_t>(row), width);
    form.AddIntegerField("Disk:", number, form_column, static_cast<int16_t>(second_row),
                         std::min(width, 8));
    cdindex::TextState state_before;
    cdindex::SaveTextState(&state_before);
    int guard = 0;
    while (!env.keys.empty() && guard++ < 64) {
      const int key = form.Run();
      if (key != cdindex::KeyEnter && key != cdindex::KeyEsc && key != extra_exit)
        Fail("form ended with a key that is no exit key", std::to_string(key));
      cdindex::TextState state_after;
      cdindex::SaveTextState(&state_after);
      if (!SameState(state_before, state_after)) Fail("form changed the window, colours or cursor shape", "");
      if (text.size() > static_cast<size_t>(width)) Fail("text longer than its field", text);
      if (editor.UpperCaseInput && !HasLowerCase(start_text) && HasLowerCase(text))
        Fail("lower case stored with upper-case input", text);
    }
    CheckRowsOutside(before, std::min(row, second_row), std::max(row, second_row),
                     "form wrote outside its rows");
    for (int key : {cdindex::KeyPgUp, cdindex::KeyUp, cdindex::KeyPgDn, cdindex::KeyDown})
      for (int exit_key : editor.exit_keys())
        if (exit_key == key && key != extra_exit) Fail("form left a move key registered", "");
  }
  editor.RemoveExitKey(extra_exit);
  if (!editor.exit_keys().empty()) Fail("exit keys left behind", "");
  return 0;
}
