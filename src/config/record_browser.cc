// RecordBrowser: the scrolling list over a table, its movement keys and marker.
//
// Relies on the engine calls for moving through the table by record number
// (d4go, d4skip, d4eof, d4reccount), on the text and cell layers of the screen
// (the text window is the whole screen while it runs, so positions are screen
// positions), on TextWindow and KeyLegend for the frame and header, and on the
// global LineEditor for keys. A move within the visible page rewrites only the
// two marker cells; the list is redrawn only when the page moves.
#include "config/record_browser.h"

#include <vector>

#include "console/status_console.h"
#include "tables/code4.h"
#include "platform/keys.h"
#include "tui/line_editor.h"

namespace cdindex {
namespace {

// Closes a table that the browser opened itself, on every way out of Run.
class CloseIfOpenedHere {
 public:
  CloseIfOpenedHere(Database& table, bool was_open) : table_(table), was_open_(was_open) {}
  ~CloseIfOpenedHere() {
    if (!was_open_) table_.close();
  }
  CloseIfOpenedHere(const CloseIfOpenedHere&) = delete;
  CloseIfOpenedHere& operator=(const CloseIfOpenedHere&) = delete;

 private:
  Database& table_;
  bool was_open_;
};

}  // namespace

RecordBrowser::RecordBrowser(Database& table, int16_t left, int16_t top, int16_t width,
                             int16_t rows, uint8_t text_color, uint8_t back_color,
                             uint8_t highlight_color)
    : table_(table),
      left_(left),
      top_(top),
      width_(width),
      rows_(rows),
      text_color_(text_color),
      back_color_(back_color),
      highlight_color_(highlight_color),
      blank_row_(static_cast<size_t>(width), ' ') {
  window_.SetBounds(left, top, static_cast<int16_t>(left + width + 1),
                    static_cast<int16_t>(top + rows + 3));
}

int32_t RecordBrowser::RecordCount() { return d4reccount(table_.handle()); }

void RecordBrowser::Run() {
  table_was_open_ = table_.handle() != nullptr;
  if (!table_was_open_) table_.open();
  CloseIfOpenedHere closer(table_, table_was_open_);

  if (RecordCount() == 0) {
    GlobalConsole().NewLine().Print("No records in database.").Pause();
    return;
  }

  SaveTextState(&saved_state_);
  SetCursorShape(CursorHidden);
  current_record_ = 1;
  cursor_row_ = 0;
  SetTextColor(text_color_);
  SetBackColor(back_color_);
  window_.Draw();
  SetTextPosition(static_cast<int16_t>(left_ + 2), static_cast<int16_t>(top_ + 1));
  legend_.Draw();
  DrawSeparator();
  RedrawRows();

  LineEditor& editor = GlobalEditor();
  for (;;) {
    int key = editor.ReadKey();
    if (Move(key)) continue;
    if (HandleKey(key)) break;
  }

  RestoreTextState(saved_state_);
}

void RecordBrowser::DrawSeparator() {
  const uint8_t attribute = static_cast<uint8_t>(back_color_ * 16 + highlight_color_);
  std::vector<uint8_t> cells;
  cells.reserve(static_cast<size_t>(width_ + 2) * 2);
  auto put = [&cells, attribute](uint8_t character) {
    cells.push_back(character);
    cells.push_back(attribute);
  };
  put(kSeparatorLeft);
  for (int i = 0; i < width_; ++i) put(kSeparatorHorizontal);
  put(kSeparatorRight);
  const int16_t row = static_cast<int16_t>(top_ + 2);
  RestoreRect(left_, row, static_cast<int16_t>(left_ + width_ + 1), row, cells.data());
}

void RecordBrowser::RedrawRows() {
  DATA4* data = table_.handle();
  d4go(data, current_record_ - cursor_row_);
  for (int16_t i = 0; i < rows_; ++i) {
    SetTextPosition(static_cast<int16_t>(left_ + 1), static_cast<int16_t>(top_ + 3 + i));
    if (d4eof(data)) {
      WriteText(blank_row_.c_str());
    } else {
      DrawRow();
      d4skip(data, 1);
    }
  }
  DrawMarker();
}

void RecordBrowser::DrawMarker() {
  SetTextColor(highlight_color_);
  SetTextPosition(static_cast<int16_t>(left_ + 2), static_cast<int16_t>(top_ + 3 + cursor_row_));
  WriteChar(kMarkerChar);
  SetTextColor(text_color_);
}

void RecordBrowser::EraseMarker() {
  SetTextPosition(static_cast<int16_t>(left_ + 2), static_cast<int16_t>(top_ + 3 + cursor_row_));
  WriteChar(' ');
}

bool RecordBrowser::Move(int key) {
  switch (key) {
    case KeyUp:
      LineUp();
      return true;
    case KeyDown:
      LineDown();
      return true;
    case KeyHome:
      GoFirst();
      return true;
    case KeyEnd:
      GoLast();
      return true;
    case KeyPgUp:
      PageUp();
      return true;
    case KeyPgDn:
      PageDown();
      return true;
    default:
      return false;
  }
}

void RecordBrowser::LineUp() {
  if (current_record_ <= 1) return;
  --current_record_;
  if (cursor_row_ > 0) {
    EraseMarker();
    --cursor_row_;
    DrawMarker();
  } else {
    RedrawRows();  // the list scrolls down by one line
  }
}

void RecordBrowser::LineDown() {
  if (current_record_ >= RecordCount()) return;
  ++current_record_;
  if (cursor_row_ + 1 < rows_) {
    EraseMarker();
    ++cursor_row_;
    DrawMarker();
  } else {
    RedrawRows();  // the list scrolls up by one line
  }
}

void RecordBrowser::GoFirst() {
  if (current_record_ <= 1) return;
  EraseMarker();
  const bool first_on_top = cursor_row_ + 1 == current_record_;
  current_record_ = 1;
  cursor_row_ = 0;
  if (!first_on_top) RedrawRows();
  DrawMarker();
}

void RecordBrowser::GoLast() {
  const int32_t count = RecordCount();
  if (current_record_ >= count) return;
  EraseMarker();
  if (BottomRecord() < count) {
    cursor_row_ = static_cast<int16_t>(rows_ - 1);
    current_record_ = count;
    RedrawRows();
  } else {
    // The last record is on the page: only the marker moves.
    cursor_row_ = static_cast<int16_t>(cursor_row_ + (count - current_record_));
    current_record_ = count;
  }
  DrawMarker();
}

void RecordBrowser::PageUp() {
  if (current_record_ <= 1) return;
  if (cursor_row_ + 1 == current_record_) {
    // Record 1 is on the top row: only the marker moves.
    EraseMarker();
    current_record_ = 1;
    cursor_row_ = 0;
    DrawMarker();
    return;
  }
  current_record_ = rows_ < current_record_ ? current_record_ - rows_ : 1;
  if (cursor_row_ + 1 > current_record_) {
    // A page that would start before record 1 starts at record 1.
    EraseMarker();
    cursor_row_ = static_cast<int16_t>(current_record_ - 1);
    DrawMarker();
  }
  RedrawRows();
}

void RecordBrowser::PageDown() {
  const int32_t count = RecordCount();
  if (current_record_ >= count) return;
  if (BottomRecord() < count) {
    current_record_ = current_record_ + rows_ > count ? count : current_record_ + rows_;
    if (current_record_ - cursor_row_ + rows_ - 1 > count) {
      // A page that would run past the last record ends with it.
      EraseMarker();
      cursor_row_ = static_cast<int16_t>(rows_ - 1 - (count - current_record_));
      DrawMarker();
    }
    RedrawRows();
  } else {
    // The last record is on the page: only the marker moves.
    EraseMarker();
    cursor_row_ = static_cast<int16_t>(cursor_row_ + (count - current_record_));
    current_record_ = count;
    DrawMarker();
  }
}

}  // namespace cdindex
