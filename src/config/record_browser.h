// RecordBrowser: an open table shown as a scrolling list of one text line per
// record inside a framed window, with a hot-key legend, a separator line and
// a selection marker.
//
// The browser owns the cursor-key movement (Up, Down, Page Up, Page Down,
// Home, End) and the marker; a using screen derives from it, supplies the row
// text (DrawRow) and the meaning of every other key (HandleKey), and calls
// Run. Rows are records in record-number order, deleted ones included; the
// record count is asked of the engine on every key, so records appended by
// HandleKey are reachable at once. The browser never edits the table itself,
// and the window stays on the screen after Run for the caller to clear.
//
// Screen layout (screen coordinates): window (left, top) to
// (left + width + 1, top + rows + 3); legend on row top + 1 from column
// left + 2; separator on row top + 2; list row i on row top + 3 + i from
// column left + 1; the marker in column left + 2 of the cursor row.
#pragma once

#include <cstdint>
#include <string>

#include "tables/database.h"
#include "tui/key_legend.h"
#include "tui/screen.h"
#include "tui/text_window.h"

namespace cdindex {

// The selection marker and the separator line (code page 437).
inline constexpr uint8_t kMarkerChar = 175;          // »
inline constexpr uint8_t kSeparatorLeft = 199;       // ╟
inline constexpr uint8_t kSeparatorHorizontal = 196; // ─
inline constexpr uint8_t kSeparatorRight = 182;      // ╢

class RecordBrowser {
 public:
  // The window starts with the TextWindow defaults and gets the rectangle of
  // the layout above; the blank row is width spaces. The table is not owned.
  // REQUIRES: width >= 1, rows >= 1, the window lies within the screen.
  RecordBrowser(Database& table, int16_t left, int16_t top, int16_t width, int16_t rows,
                uint8_t text_color, uint8_t back_color, uint8_t highlight_color);
  virtual ~RecordBrowser() = default;
  RecordBrowser(const RecordBrowser&) = delete;
  RecordBrowser& operator=(const RecordBrowser&) = delete;

  // The whole browsing: opens the table if it is not open, shows "No records
  // in database." and waits for a key when it has no records (nothing drawn);
  // otherwise draws window, legend, separator and rows with record 1 selected,
  // handles keys until HandleKey returns true, and restores the text-output
  // state found at the start. A table this call opened is closed again.
  void Run();
  // Redraws every list row from the top record (current record - cursor row),
  // blank rows past the last record, then the marker. Leaves the table past
  // the last row shown.
  void RedrawRows();
  // Selects the last record (the End key): the list scrolls when the last
  // record lies below the page, else only the marker moves.
  void GoLast();
  void DrawMarker();
  void EraseMarker();

  Database& table() { return table_; }
  int16_t left() const { return left_; }
  int16_t top() const { return top_; }
  int16_t width() const { return width_; }
  int16_t rows() const { return rows_; }
  uint8_t text_color() const { return text_color_; }
  uint8_t back_color() const { return back_color_; }
  uint8_t highlight_color() const { return highlight_color_; }
  int16_t cursor_row() const { return cursor_row_; }
  int32_t current_record() const { return current_record_; }
  TextWindow& window() { return window_; }
  KeyLegend& legend() { return legend_; }

 protected:
  // A key that is not a movement key; true ends the browser. The table's
  // position is not the selected record when this is called: an action on the
  // selected record first goes to current_record() (d4go).
  virtual bool HandleKey(int key) = 0;
  // Prints the row text of the table's current record at the current text
  // position in the browser's colours; any colour changed for part of the row
  // is set back to the text colour before returning.
  virtual void DrawRow() = 0;

 private:
  int32_t RecordCount();
  // The record the bottom list row would show.
  int32_t BottomRecord() const { return current_record_ - cursor_row_ + rows_ - 1; }
  // Applies a movement key; false when key is not one.
  bool Move(int key);
  void LineUp();
  void LineDown();
  void GoFirst();
  void PageUp();
  void PageDown();
  void DrawSeparator();

  TextState saved_state_;
  Database& table_;
  TextWindow window_;
  int16_t left_;
  int16_t top_;
  int16_t width_;
  int16_t rows_;
  uint8_t text_color_;
  uint8_t back_color_;
  uint8_t highlight_color_;
  std::string blank_row_;
  int16_t cursor_row_ = 0;
  int32_t current_record_ = 1;
  bool table_was_open_ = false;
  KeyLegend legend_;
};

}  // namespace cdindex
