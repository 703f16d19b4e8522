// The 80x25 text screen: one array of cells in memory and the two layers over it.
//
// The text layer prints through a text window at a current position in a
// current attribute, with wrap and scroll; the cell layer copies rectangles of
// cells at absolute screen coordinates. Both work on the same cells. Nothing
// here touches a terminal: FlushScreen() hands the cells to the Env, which
// shows them when a terminal is taken over.
//
// Coordinates are 1-based, column first. A cell is two bytes: the code page
// 437 character, then the attribute (bits 0-3 foreground, 4-6 background,
// 7 blink).
#pragma once

#include <cstdint>

namespace cdindex {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenBytes = kScreenColumns * kScreenRows * 2;  // 4000

inline constexpr uint16_t CursorHidden = 0x2000;
inline constexpr uint16_t CursorUnderline = 0x0607;
inline constexpr uint16_t CursorBlock = 0x0007;

struct ScreenCell {
  uint8_t character;
  uint8_t attribute;
};

// A snapshot of the text-output state.
struct TextState {
  int16_t window_left = 1;     // the text window, absolute screen coordinates
  int16_t window_top = 1;
  int16_t window_right = 80;
  int16_t window_bottom = 25;
  uint16_t text_color = 7;     // 0-31; 16-31 means blinking
  int32_t back_color = 0;      // the value last given to SetBackColor
  uint16_t cursor_shape = CursorUnderline;
  uint16_t column = 1;         // relative to the window, 1-based
  uint16_t row = 1;
};

// --- Text layer (positions relative to the text window).
void WriteText(const char* text);
void WriteChar(uint8_t character);
void SetTextPosition(int16_t column, int16_t row);
int16_t GetTextColumn();
int16_t GetTextRow();
void SetTextColor(uint16_t color);
void SetBackColor(int32_t color);
void SetTextWindow(int16_t left, int16_t top, int16_t right, int16_t bottom);
void ClearTextWindow();
void SetCursorShape(uint16_t shape);
void SaveTextState(TextState* state);
void RestoreTextState(const TextState& state);

// --- Cell layer (absolute coordinates; ignores the text window).
bool IsValidRect(int16_t left, int16_t top, int16_t right, int16_t bottom);
// REQUIRES: buffer holds (right-left+1)*(bottom-top+1)*2 bytes.
bool SaveRect(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t* buffer);
void RestoreRect(int16_t left, int16_t top, int16_t right, int16_t bottom, const uint8_t* buffer);

// --- Access to the model for the back-end and for tests.
// The 4000 bytes of the screen, row by row.
const uint8_t* ScreenBytes();
ScreenCell CellAt(int column, int row);
// The current attribute byte and the cursor's absolute screen position.
uint8_t CurrentAttribute();
int CursorScreenColumn();
int CursorScreenRow();
uint16_t CurrentCursorShape();
// Puts the model back to its start state: cells blank (space, 0x07), whole
// screen as window, position (1,1), attribute 0x07, CursorUnderline.
void ResetScreen();
// Hands the cells and cursor to TheEnv().ShowScreen().
void FlushScreen();

}  // namespace cdindex
