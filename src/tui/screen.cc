// The 80x25 screen model: the cell array, the text-output state and the two
// layers over them (see screen.h).
//
// Relies on the Env only in FlushScreen, which hands the cells to the
// terminal back-end. Everything else is plain memory: no terminal calls, no
// buffering, no dirty tracking (the back-end compares what it shows).
// Deliberately does not validate the attribute bytes the cell layer is given,
// and never reports errors: positions and windows are clamped, invalid
// rectangles are ignored.
#include "tui/screen.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/env.h"

namespace cdindex {
namespace {

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kStartAttribute = 0x07;
constexpr int kRowBytes = kScreenColumns * 2;

// The whole screen and its one text-output state. Constant-initialised, so it
// is in its start state before any global object of the program is built.
struct ScreenModel {
  constexpr ScreenModel() { Reset(); }

  constexpr void Reset() {
    for (int i = 0; i < kScreenBytes; i += 2) {
      cells[i] = kBlank;
      cells[i + 1] = kStartAttribute;
    }
    left = 1;
    top = 1;
    right = kScreenColumns;
    bottom = kScreenRows;
    column = 1;
    row = 1;
    attribute = kStartAttribute;
    back_color = 0;
    cursor_shape = CursorUnderline;
  }

  uint8_t cells[kScreenBytes] = {};
  // The text window, absolute and inclusive; always within the screen.
  int left = 1;
  int top = 1;
  int right = kScreenColumns;
  int bottom = kScreenRows;
  // The current position, relative to the window, 1-based.
  int column = 1;
  int row = 1;
  uint8_t attribute = kStartAttribute;
  int32_t back_color = 0;  // remembered as given, only its low 3 bits are used
  uint16_t cursor_shape = CursorUnderline;
};

constinit ScreenModel model;

int WindowWidth() { return model.right - model.left + 1; }
int WindowHeight() { return model.bottom - model.top + 1; }

uint8_t* CellPointer(int column, int row) {
  return model.cells + (row - 1) * kRowBytes + (column - 1) * 2;
}

// Moves the window's rows 2..last up by one, within the window's columns,
// and blanks the last row in the current attribute.
void ScrollWindowUp() {
  const int bytes = WindowWidth() * 2;
  for (int r = model.top; r < model.bottom; ++r) {
    std::memmove(CellPointer(model.left, r), CellPointer(model.left, r + 1), bytes);
  }
  uint8_t* last = CellPointer(model.left, model.bottom);
  for (int i = 0; i < bytes; i += 2) {
    last[i] = kBlank;
    last[i + 1] = model.attribute;
  }
}

// A line feed: column 1 of the next row, scrolling on the window's last row.
void LineFeed() {
  model.column = 1;
  if (model.row >= WindowHeight()) {
    model.row = WindowHeight();
    ScrollWindowUp();
  } else {
    ++model.row;
  }
}

// Puts one glyph at the position and advances, wrapping past the right edge.
void PutGlyph(uint8_t character) {
  uint8_t* cell = CellPointer(model.left + model.column - 1, model.top + model.row - 1);
  cell[0] = character;
  cell[1] = model.attribute;
  ++model.column;
  if (model.column > WindowWidth()) LineFeed();
}

int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

void WriteText(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const uint8_t byte = static_cast<uint8_t>(*p);
    if (byte == '\n') {
      LineFeed();
    } else if (byte == '\r') {
      model.column = 1;
    } else {
      PutGlyph(byte);
    }
  }
}

void WriteChar(uint8_t character) { PutGlyph(character); }

void SetTextPosition(int16_t column, int16_t row) {
  model.column = Clamp(column, 1, WindowWidth());
  model.row = Clamp(row, 1, WindowHeight());
}

int16_t GetTextColumn() { return static_cast<int16_t>(model.column); }
int16_t GetTextRow() { return static_cast<int16_t>(model.row); }

void SetTextColor(uint16_t color) {
  model.attribute = static_cast<uint8_t>((model.attribute & 0x70) | (color & 0x0F) |
                                         ((color & 0x10) != 0 ? 0x80 : 0));
}

void SetBackColor(int32_t color) {
  model.back_color = color;
  model.attribute = static_cast<uint8_t>((model.attribute & 0x8F) | ((color & 0x07) << 4));
}

void SetTextWindow(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  int l = left, t = top, r = right, b = bottom;
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  // Raising a low edge and lowering a high one keeps the window on the screen;
  // the clamps on the other edges only matter for a window wholly off it.
  model.left = Clamp(l, 1, kScreenColumns);
  model.top = Clamp(t, 1, kScreenRows);
  model.right = Clamp(r, model.left, kScreenColumns);
  model.bottom = Clamp(b, model.top, kScreenRows);
  model.column = 1;
  model.row = 1;
}

void ClearTextWindow() {
  for (int r = model.top; r <= model.bottom; ++r) {
    uint8_t* cell = CellPointer(model.left, r);
    for (int c = model.left; c <= model.right; ++c, cell += 2) {
      cell[0] = kBlank;
      cell[1] = model.attribute;
    }
  }
  model.column = 1;
  model.row = 1;
}

void SetCursorShape(uint16_t shape) { model.cursor_shape = shape; }

void SaveTextState(TextState* state) {
  state->window_left = static_cast<int16_t>(model.left);
  state->window_top = static_cast<int16_t>(model.top);
  state->window_right = static_cast<int16_t>(model.right);
  state->window_bottom = static_cast<int16_t>(model.bottom);
  state->text_color =
      static_cast<uint16_t>((model.attribute & 0x0F) + ((model.attribute & 0x80) != 0 ? 16 : 0));
  state->back_color = model.back_color;
  state->cursor_shape = model.cursor_shape;
  state->column = static_cast<uint16_t>(model.column);
  state->row = static_cast<uint16_t>(model.row);
}

void RestoreTextState(const TextState& state) {
  // The window before the position: setting the window homes the position.
  SetTextColor(state.text_color);
  SetBackColor(state.back_color);
  SetCursorShape(state.cursor_shape);
  SetTextWindow(state.window_left, state.window_top, state.window_right, state.window_bottom);
  SetTextPosition(static_cast<int16_t>(state.column), static_cast<int16_t>(state.row));
}

bool IsValidRect(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  return 1 <= left && left <= right && right <= kScreenColumns && 1 <= top && top <= bottom &&
         bottom <= kScreenRows;
}

bool SaveRect(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t* buffer) {
  if (!IsValidRect(left, top, right, bottom)) return false;
  const int bytes = (right - left + 1) * 2;
  for (int r = top; r <= bottom; ++r, buffer += bytes) {
    std::memcpy(buffer, CellPointer(left, r), bytes);
  }
  return true;
}

void RestoreRect(int16_t left, int16_t top, int16_t right, int16_t bottom,
                 const uint8_t* buffer) {
  if (!IsValidRect(left, top, right, bottom)) return;
  const int bytes = (right - left + 1) * 2;
  for (int r = top; r <= bottom; ++r, buffer += bytes) {
    std::memcpy(CellPointer(left, r), buffer, bytes);
  }
}

const uint8_t* ScreenBytes() { return model.cells; }

ScreenCell CellAt(int column, int row) {
  assert(1 <= column && column <= kScreenColumns && 1 <= row && row <= kScreenRows);
  const uint8_t* cell = CellPointer(column, row);
  return ScreenCell{cell[0], cell[1]};
}

uint8_t CurrentAttribute() { return model.attribute; }
int CursorScreenColumn() { return model.left + model.column - 1; }
int CursorScreenRow() { return model.top + model.row - 1; }
uint16_t CurrentCursorShape() { return model.cursor_shape; }

void ResetScreen() { model.Reset(); }

void FlushScreen() {
  TheEnv().ShowScreen(model.cells, CursorScreenColumn(), CursorScreenRow(), model.cursor_shape);
}

}  // namespace cdindex
