// LineEditor: the one key reader and one-line editor of the program.
//
// Relies on the Env for keys (polled every 25 ms, the screen model flushed to
// the terminal before the first wait) and on the text layer of the screen for
// every character it shows. It does not know about fields, labels or colours:
// it edits at the current text position in the colours in force.
#include "tui/line_editor.h"

#include <algorithm>
#include <cstring>

#include "platform/env.h"
#include "tui/screen.h"

namespace cdindex {
namespace {

constexpr int kPollMilliseconds = 25;

bool IsPrintable(int key) { return key >= 32 && key <= 126; }
bool IsDigit(int key) { return key >= '0' && key <= '9'; }

int UpperCase(int key) { return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key; }

// The value of an integer field's text: leading blanks skipped, one optional
// sign, then digits up to the first non-digit; no digits give 0.
int32_t TextToInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && IsDigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{1} << 32) break;  // far past any field width; keeps the sum small
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

int LineEditor::ReadKey(const char* allowed) {
  Env& env = TheEnv();
  KeyWait wait(env);
  bool flushed = false;
  for (;;) {
    // A signal that asked the run to end ends it here, between two keys,
    // where no table is in the middle of a write.
    if (int signal_number = env.EndingSignal()) throw EndedBySignal{signal_number};
    std::optional<int> key = env.PollKey();
    if (!key) {
      // End of input must never hang a key wait: it reads as Esc.
      if (env.InputClosed()) return KeyEsc;
      if (!flushed) {
        FlushScreen();  // the terminal shows the model whenever the program waits
        flushed = true;
      }
      env.Sleep(kPollMilliseconds);
      continue;
    }
    if (allowed == nullptr) return *key;
    int character = *key & 0xFF;
    if (character != 0 && std::strchr(allowed, character) != nullptr) return *key;
  }
}

int LineEditor::EditText(std::string& value, int width) {
  return Edit(value, width, /*integer=*/false);
}

int LineEditor::EditInteger(int32_t& value, int width) {
  std::string text = IntegerToText(value);
  int key = Edit(text, width, /*integer=*/true);
  value = TextToInteger(text);
  return key;
}

int LineEditor::Edit(std::string& value, int width, bool integer) {
  start_column_ = GetTextColumn();
  start_row_ = GetTextRow();
  index_ = 0;

  buffer_ = value;
  WriteText(buffer_.c_str());
  SetTextPosition(start_column_, start_row_);
  SetCursorShape(InsertMode ? CursorBlock : CursorUnderline);

  int key = ReadKey();
  // The first key that types something replaces the old value.
  bool replaces = integer ? (IsDigit(key) || key == '-') : IsPrintable(key);
  if (replaces) {
    WriteText(std::string(buffer_.size(), ' ').c_str());
    buffer_.clear();
    SetTextPosition(start_column_, start_row_);
  }

  while (!IsExitKey(key)) {
    // At end of input the key reader gives Esc for ever: the edit ends there
    // even when Esc is not an exit key, so that no edit spins.
    if (key == KeyEsc && TheEnv().InputClosed()) break;
    bool typed = integer ? (IsDigit(key) || (key == '-' && index_ == 0)) : IsPrintable(key);
    if (typed) {
      Type(key, width);
    } else {
      EditingKey(key, width);
    }
    key = ReadKey();
  }

  value = buffer_;
  SetCursorShape(CursorHidden);
  return key;
}

void LineEditor::AddExitKey(int key) { exit_keys_.push_back(key); }

void LineEditor::RemoveExitKey(int key) {
  auto found = std::find(exit_keys_.rbegin(), exit_keys_.rend(), key);
  if (found != exit_keys_.rend()) exit_keys_.erase(std::next(found).base());
}

bool LineEditor::IsExitKey(int key) const {
  return key == KeyEnter || std::find(exit_keys_.begin(), exit_keys_.end(), key) != exit_keys_.end();
}

void LineEditor::Type(int key, int width) {
  if (index_ >= width) return;
  char ch = static_cast<char>(UpperCaseInput ? UpperCase(key) : key);
  size_t index = static_cast<size_t>(index_);
  if (index == buffer_.size()) {
    buffer_.push_back(ch);
  } else if (InsertMode) {
    // Inserting never makes the text longer than the field.
    if (buffer_.size() >= static_cast<size_t>(width)) buffer_.resize(width - 1);
    buffer_.insert(index, 1, ch);
    WriteText(buffer_.substr(index).c_str());
    PlaceCursor();
  } else {
    buffer_[index] = ch;
  }
  WriteChar(static_cast<uint8_t>(ch));
  if (index_ + 1 >= width) {
    PlaceCursor();  // stays on the last cell of the field
  } else {
    ++index_;
  }
}

void LineEditor::EditingKey(int key, int width) {
  int length = static_cast<int>(buffer_.size());
  switch (key) {
    case KeyBackspace:
      if (index_ > 0) {
        --index_;
        buffer_.erase(index_, 1);
        PlaceCursor();
        WriteText((buffer_.substr(index_) + " ").c_str());
      }
      break;
    case KeyDel:
      if (index_ < length) {
        buffer_.erase(index_, 1);
        PlaceCursor();
        WriteText((buffer_.substr(index_) + " ").c_str());
      }
      break;
    case KeyHome:
      index_ = 0;
      break;
    case KeyLeft:
      if (index_ > 0) --index_;
      break;
    case KeyRight:
      // The cursor never passes the last character nor the last cell.
      if (index_ + 1 < length && index_ + 1 < width) ++index_;
      break;
    case KeyEnd:
      index_ = static_cast<int16_t>(length == width ? width - 1 : length);
      break;
    case KeyIns:
      InsertMode = !InsertMode;
      SetCursorShape(InsertMode ? CursorBlock : CursorUnderline);
      break;
    default:
      return;  // ignored, the cursor stays where it is
  }
  PlaceCursor();
}

void LineEditor::PlaceCursor() {
  SetTextPosition(static_cast<int16_t>(start_column_ + index_), start_row_);
}

LineEditor& GlobalEditor() {
  // Built on first use and never torn down: keys may be read until the very end.
  static LineEditor* editor = new LineEditor;
  return *editor;
}

std::string IntegerToText(int32_t value) { return std::to_string(value); }

}  // namespace cdindex
