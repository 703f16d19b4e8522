// Tests of the 80x25 screen model: the text layer (printing, wrap, scroll,
// clamping, colours, the saved text state) and the cell layer (rectangles).
// They read the model directly; no terminal is involved.
#include "tui/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_env.h"
#include "support/screen_text.h"

namespace cdindex {
namespace {

// Each test gets its own fake environment and a freshly reset screen. The free functions all work
// on one shared screen, so resetting in both SetUp and TearDown keeps windows, colours and cells
// from one test out of the next.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetScreen(); }
  void TearDown() override { ResetScreen(); }

  // Fills rows top..bottom of the whole screen with a letter per row
  // ('a' for row 1 ...) in attribute 0x1F, leaving the text state at its start.
  static void FillScreenWithRowLetters() {
    std::vector<uint8_t> image(kScreenBytes);
    for (int r = 0; r < kScreenRows; ++r) {
      for (int c = 0; c < kScreenColumns; ++c) {
        // Cells are stored row by row, two bytes each, character then attribute, so zero-based
        // cell (r, c) starts at byte (r * 80 + c) * 2. Row 2, column 1 is byte 160. Row r gets 'a'
        // + r, so screen row 25 holds 'y', which the scroll tests rely on.
        image[(r * kScreenColumns + c) * 2] = static_cast<uint8_t>('a' + r);
        image[(r * kScreenColumns + c) * 2 + 1] = 0x1F;
      }
    }
    // The whole-screen rectangle writes the image straight into the cells without moving the text
    // position or changing the current colours.
    RestoreRect(1, 1, 80, 25, image.data());
  }

  // Takes a snapshot of the current text state through SaveTextState, so a test can compare every
  // field at once.
  static TextState State() {
    TextState state;
    SaveTextState(&state);
    return state;
  }

  ScopedFakeEnv env_;
};

TEST_F(ScreenTest, StartsBlankWithWholeScreenWindowAndUnderlineCursor) {
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      ASSERT_EQ(CharAt(c, r), ' ') << "(" << c << "," << r << ")";
      ASSERT_EQ(AttributeAt(c, r), 0x07) << "(" << c << "," << r << ")";
    }
  }
  // The fields in order are window left, top, right and bottom, text colour, back colour, cursor
  // shape, then column and row inside the window. Text colour 7 with back colour 0 gives attribute
  // 0x07.
  const TextState start{1, 1, 80, 25, 7, 0, CursorUnderline, 1, 1};
  EXPECT_TRUE(SameTextState(start, State()));
  EXPECT_EQ(CurrentAttribute(), 0x07);
}

// Every part of the text state and of the cells is changed first, so each check below shows that
// ResetScreen put that part back. Cell (10,10) held part of "xyz" before the reset.
TEST_F(ScreenTest, ResetPutsBackTheStartState) {
  SetTextWindow(10, 10, 20, 20);
  SetTextColor(30);
  SetBackColor(3);
  SetCursorShape(CursorHidden);
  WriteText("xyz");
  ResetScreen();
  EXPECT_EQ(CharAt(10, 10), ' ');
  EXPECT_EQ(AttributeAt(10, 10), 0x07);
  EXPECT_EQ(CurrentAttribute(), 0x07);
  EXPECT_EQ(CurrentCursorShape(), CursorUnderline);
  EXPECT_EQ(CursorScreenColumn(), 1);
  EXPECT_EQ(CursorScreenRow(), 1);
  EXPECT_EQ(State().window_right, 80);
  EXPECT_EQ(State().back_color, 0);
}

// Position (3,2) in a window whose corner is (11,4) is screen cell (13,5), and colours 14 on 1
// give attribute 0x1E. Reading five cells from column 12 shows the cells on either side were not
// touched.
TEST_F(ScreenTest, WriteTextPutsBytesInCurrentAttributeAndAdvances) {
  SetTextWindow(11, 4, 40, 9);
  SetTextPosition(3, 2);
  SetTextColor(14);
  SetBackColor(1);
  WriteText("abc");
  EXPECT_EQ(TextAt(12, 5, 5), " abc ");
  EXPECT_EQ(AttributeAt(13, 5), 0x1E);
  EXPECT_EQ(AttributeAt(15, 5), 0x1E);
  EXPECT_EQ(AttributeAt(16, 5), 0x07);
  // Three characters move the column from 3 to 6 and leave the row alone. Window column 6 is
  // screen column 16.
  EXPECT_EQ(GetTextColumn(), 6);
  EXPECT_EQ(GetTextRow(), 2);
  // The cursor stands at the new position, in screen coordinates.
  EXPECT_EQ(CursorScreenColumn(), 16);
  EXPECT_EQ(CursorScreenRow(), 5);
}

TEST_F(ScreenTest, WriteTextWrapsAtTheWindowsRightEdge) {
  SetTextWindow(10, 5, 14, 8);  // 5 wide
  // Five characters fill the window row. The sixth and seventh continue at column 1 of the next
  // window row, so the position ends at column 3 of row 2.
  WriteText("abcdefg");
  EXPECT_EQ(TextAt(10, 5, 5), "abcde");
  EXPECT_EQ(TextAt(10, 6, 5), "fg   ");
  EXPECT_EQ(CharAt(15, 5), ' ');  // nothing beyond the window
  EXPECT_EQ(GetTextColumn(), 3);
  EXPECT_EQ(GetTextRow(), 2);
}

// Writing into the last column moves the position to the next line straight away, rather than
// leaving it past the edge.
TEST_F(ScreenTest, FillingTheRightEdgeMovesToTheNextLineAtOnce) {
  SetTextWindow(10, 5, 14, 8);
  WriteText("abcde");
  EXPECT_EQ(GetTextColumn(), 1);
  EXPECT_EQ(GetTextRow(), 2);
}

// Row r holds 'a'+r-1, so the bottom row is 'y'. Writing the last cell of the last row wraps below
// the bottom, which scrolls the whole window up one row. The new bottom row is blanked in the
// current attribute 0x74 (text 4 on back 7). The X keeps 0x74 while its neighbours keep the fill's
// 0x1F, and the position lands on column 1 of the bottom row.
TEST_F(ScreenTest, LastCellOfBottomRowScrollsAtOnce) {
  FillScreenWithRowLetters();
  SetTextPosition(80, 25);
  SetTextColor(4);
  SetBackColor(7);
  WriteText("X");
  // The screen moved up one line: row 24 holds the old row 25 with the X.
  EXPECT_EQ(TextAt(1, 1, 3), "bbb");
  EXPECT_EQ(TextAt(78, 24, 3), "yyX");
  EXPECT_EQ(AttributeAt(80, 24), 0x74);
  EXPECT_EQ(AttributeAt(79, 24), 0x1F);
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  EXPECT_TRUE(RectHasAttribute(1, 25, 80, 25, 0x74));
  EXPECT_EQ(GetTextColumn(), 1);
  EXPECT_EQ(GetTextRow(), 25);
}

TEST_F(ScreenTest, LastCellOfBottomRowScrollsInsideASmallWindow) {
  FillScreenWithRowLetters();
  // The window is columns 10-14 and rows 5-7, so position (5,3) is its last cell, screen (14,7).
  // Each TextAt reads one column either side of the window, showing the scroll moved only the
  // window's columns.
  SetTextWindow(10, 5, 14, 7);
  SetTextPosition(5, 3);
  WriteText("Z");
  EXPECT_EQ(TextAt(9, 5, 7), "efffffe");   // row 6 moved up inside columns 10-14
  EXPECT_EQ(TextAt(9, 6, 7), "fggggZf");   // row 7 with the Z moved up
  EXPECT_EQ(TextAt(9, 7, 7), "g     g");   // new blank bottom line
  EXPECT_EQ(TextAt(9, 8, 7), "hhhhhhh");   // below the window: untouched
  EXPECT_EQ(TextAt(9, 4, 7), "ddddddd");   // above the window: untouched
  EXPECT_EQ(GetTextColumn(), 1);
  EXPECT_EQ(GetTextRow(), 3);
}

// Position (7,3) is screen (11,7). After "abc", the carriage return goes back to window column 1,
// screen column 5, on the same row. The X overwrites that cell without clearing the abc to its
// right.
TEST_F(ScreenTest, CarriageReturnGoesToColumnOneOfTheSameRow) {
  SetTextWindow(5, 5, 30, 10);
  SetTextPosition(7, 3);
  WriteText("abc\rX");
  EXPECT_EQ(TextAt(5, 7, 10), "X     abc ");
  EXPECT_EQ(GetTextColumn(), 2);
  EXPECT_EQ(GetTextRow(), 3);
}

TEST_F(ScreenTest, LineFeedAboveTheBottomMovesDownWithoutTouchingCells) {
  FillScreenWithRowLetters();
  // Snapshots every cell before the line feed. An empty DiffSnapshot result means no cell differs.
  const std::vector<uint8_t> before = ScreenSnapshot();
  SetTextWindow(5, 5, 30, 10);
  SetTextPosition(7, 3);
  WriteText("\n");
  EXPECT_EQ(DiffSnapshot(before), "");
  EXPECT_EQ(GetTextColumn(), 1);
  EXPECT_EQ(GetTextRow(), 4);
}

// Position (4,3) is on the window's last row, screen row 4, so the line feed scrolls columns 3-8
// of rows 2-4 up by one. Columns 2 and 9 keep their letters and 0x1F. The new bottom line is blank
// in 0x02, from text 2 on back 0, and the position goes to column 1 while staying on row 3.
TEST_F(ScreenTest, LineFeedOnTheBottomRowScrollsAndBlanksInCurrentAttribute) {
  FillScreenWithRowLetters();  // every cell in 0x1F
  SetTextWindow(3, 2, 8, 4);
  SetTextPosition(4, 3);
  SetTextColor(2);
  SetBackColor(0);
  WriteText("\n");
  EXPECT_EQ(TextAt(2, 2, 8), "bccccccb");
  EXPECT_EQ(TextAt(2, 3, 8), "cddddddc");
  EXPECT_EQ(TextAt(2, 4, 8), "d      d");
  // The new line takes the current colours, not those of the line it replaced.
  EXPECT_TRUE(RectHasAttribute(3, 4, 8, 4, 0x02));
  EXPECT_TRUE(RectHasAttribute(3, 2, 8, 3, 0x1F));
  EXPECT_EQ(AttributeAt(2, 4), 0x1F);
  EXPECT_EQ(AttributeAt(9, 4), 0x1F);
  EXPECT_EQ(GetTextColumn(), 1);
  EXPECT_EQ(GetTextRow(), 3);
}

// Unlike WriteText, WriteChar stores every byte as a character, 10 and 13 included, and advances
// one column. The screen is reset for each byte, so every write starts from the same cell.
TEST_F(ScreenTest, WriteCharPrintsLineFeedAndCarriageReturnAsGlyphs) {
  for (uint8_t byte : {uint8_t{10}, uint8_t{13}, uint8_t{0}, uint8_t{7}, uint8_t{255}}) {
    ResetScreen();
    SetTextPosition(5, 7);
    WriteChar(byte);
    EXPECT_EQ(CharAt(5, 7), byte) << "byte " << int{byte};
    EXPECT_EQ(GetTextColumn(), 6) << "byte " << int{byte};
    EXPECT_EQ(GetTextRow(), 7) << "byte " << int{byte};
  }
}

TEST_F(ScreenTest, WriteCharWrapsAndScrollsLikeWriteText) {
  FillScreenWithRowLetters();
  // The window is set to the whole screen, so (80,25) is its last cell. The Q goes there, then the
  // scroll moves it up to row 24 and brings 'b' to row 1.
  SetTextWindow(1, 1, 80, 25);
  SetTextPosition(80, 25);
  WriteChar('Q');
  EXPECT_EQ(CharAt(80, 24), 'Q');
  EXPECT_EQ(CharAt(1, 1), 'b');
  EXPECT_EQ(GetTextColumn(), 1);
  EXPECT_EQ(GetTextRow(), 25);
}

// The inputs are int16_t so the table can hold the extremes -32768 and 32767. The wanted values
// are window coordinates.
struct PositionCase {
  int16_t column, row;
  int want_column, want_row;
};

// Each coordinate is clamped on its own, the column to 1..21 and the row to 1..6: (200,200)
// becomes (21,6) and (-5,3) becomes (1,3). The cursor then stands at screen column 29 plus the
// column and screen row 9 plus the row, so (21,6) is screen (50,15).
TEST_F(ScreenTest, SetTextPositionClampsToTheWindow) {
  const PositionCase cases[] = {
      {0, 0, 1, 1},     {200, 200, 21, 6}, {-5, 3, 1, 3},  {3, -7, 3, 1},
      {21, 6, 21, 6},   {22, 7, 21, 6},    {1, 1, 1, 1},   {10, 4, 10, 4},
      {-32768, 32767, 1, 6},
  };
  for (const PositionCase& c : cases) {
    SetTextWindow(30, 10, 50, 15);  // 21 x 6
    SetTextPosition(c.column, c.row);
    EXPECT_EQ(GetTextColumn(), c.want_column) << "(" << c.column << "," << c.row << ")";
    EXPECT_EQ(GetTextRow(), c.want_row) << "(" << c.column << "," << c.row << ")";
    EXPECT_EQ(CursorScreenColumn(), 29 + c.want_column) << "(" << c.column << "," << c.row << ")";
    EXPECT_EQ(CursorScreenRow(), 9 + c.want_row) << "(" << c.column << "," << c.row << ")";
  }
}

struct WindowCase {
  int16_t left, top, right, bottom;
  int16_t want_left, want_top, want_right, want_bottom;
};

// A reversed pair is swapped, each edge is clamped to columns 1..80 and rows 1..25, and the
// position goes home to (1,1). The case {85,3,90,4} clamps both columns to 80, leaving a
// one-column window. The position is moved to (7,7) first so the homing shows.
TEST_F(ScreenTest, SetTextWindowSwapsClampsAndHomes) {
  const WindowCase cases[] = {
      {60, 10, 20, 5, 20, 5, 60, 10},   // both pairs swapped
      {20, 5, 60, 10, 20, 5, 60, 10},
      {0, 0, 100, 30, 1, 1, 80, 25},    // clamped to the screen
      {-3, 2, 5, 2, 1, 2, 5, 2},
      {80, 25, 80, 25, 80, 25, 80, 25}, // one cell
      {85, 3, 90, 4, 80, 3, 80, 4},     // wholly right of the screen
  };
  for (const WindowCase& c : cases) {
    SetTextPosition(7, 7);
    SetTextWindow(c.left, c.top, c.right, c.bottom);
    const TextState state = State();
    const std::string input = "(" + std::to_string(c.left) + "," + std::to_string(c.top) + "," +
                              std::to_string(c.right) + "," + std::to_string(c.bottom) + ")";
    EXPECT_EQ(state.window_left, c.want_left) << input;
    EXPECT_EQ(state.window_top, c.want_top) << input;
    EXPECT_EQ(state.window_right, c.want_right) << input;
    EXPECT_EQ(state.window_bottom, c.want_bottom) << input;
    EXPECT_EQ(GetTextColumn(), 1) << input;
    EXPECT_EQ(GetTextRow(), 1) << input;
    EXPECT_EQ(CursorScreenColumn(), c.want_left) << input;
    EXPECT_EQ(CursorScreenRow(), c.want_top) << input;
  }
}

// start_attribute is built before the change, and text_color is the value then passed to
// SetTextColor.
struct ColorCase {
  uint8_t start_attribute;  // built with SetTextColor/SetBackColor first
  uint16_t text_color;
  uint8_t want_attribute;
};

// The colour's low four bits become the foreground. Its bit 4, value 16, becomes the blink bit
// 0x80, while background bits 4-6 are kept. For 30 = 16 + 14 on 0x07 the result is 0x80 | 0x0E =
// 0x8E, and 7 on 0x9E clears blink to give 0x17.
TEST_F(ScreenTest, SetTextColorSetsForegroundAndBlinkKeepingBackground) {
  const ColorCase cases[] = {
      {0x07, 30, 0x8E},  // yellow blinking
      {0x17, 30, 0x9E},  // background blue kept
      {0x9E, 7, 0x17},   // blink cleared
      {0x40, 15, 0x4F},
      {0x00, 16, 0x80},  // black blinking
      {0x70, 31, 0xFF},
      {0x27, 0, 0x20},
  };
  for (const ColorCase& c : cases) {
    // Turns the start attribute back into calls: the foreground nibble, plus 16 when the blink bit
    // is set, then the background from bits 4-6. The ASSERT makes sure the setup produced that
    // attribute before the change is checked.
    SetTextColor(static_cast<uint16_t>((c.start_attribute & 0x0F) |
                                       ((c.start_attribute & 0x80) ? 0x10 : 0)));
    SetBackColor((c.start_attribute >> 4) & 0x07);
    ASSERT_EQ(CurrentAttribute(), c.start_attribute);
    SetTextColor(c.text_color);
    EXPECT_EQ(CurrentAttribute(), c.want_attribute)
        << "attribute " << int{c.start_attribute} << " colour " << c.text_color;
    // The saved text colour is read back from the attribute.
    EXPECT_EQ(State().text_color, c.text_color) << "colour " << c.text_color;
  }
}

// want_attribute is the result of SetTextColor(30), which gives 0x8E, followed by
// SetBackColor(color).
struct BackCase {
  int32_t color;
  uint8_t want_attribute;  // starting from 0x8E
};

// Only the low three bits reach the attribute, in bits 4-6, while the saved state keeps the value
// exactly as given. 0x123 & 7 = 3 gives 0x8E | 0x30 = 0xBE, 9 gives the same 0x9E as 1, and -1 has
// all low bits set and gives 0xFE.
TEST_F(ScreenTest, SetBackColorUsesTheLowThreeBitsAndRemembersTheValue) {
  const BackCase cases[] = {
      {0, 0x8E}, {1, 0x9E}, {7, 0xFE}, {9, 0x9E}, {8, 0x8E}, {15, 0xFE}, {0x123, 0xBE}, {-1, 0xFE},
  };
  for (const BackCase& c : cases) {
    SetTextColor(30);
    SetBackColor(c.color);
    EXPECT_EQ(CurrentAttribute(), c.want_attribute) << "colour " << c.color;
    EXPECT_EQ(State().back_color, c.color) << "colour " << c.color;
  }
}

// The window is columns 5-9 and rows 3-4. ClearTextWindow blanks just those cells in the current
// attribute 0x4F (15 on 4) and homes the position. The reads one cell outside each side show the
// fill left alone.
TEST_F(ScreenTest, ClearTextWindowBlanksOnlyTheWindowAndHomes) {
  FillScreenWithRowLetters();
  SetTextWindow(5, 3, 9, 4);
  SetTextPosition(3, 2);
  SetTextColor(15);
  SetBackColor(4);
  ClearTextWindow();
  EXPECT_EQ(TextAt(4, 3, 7), "c     c");
  EXPECT_EQ(TextAt(4, 4, 7), "d     d");
  EXPECT_EQ(TextAt(4, 2, 7), "bbbbbbb");
  EXPECT_EQ(TextAt(4, 5, 7), "eeeeeee");
  EXPECT_TRUE(RectHasAttribute(5, 3, 9, 4, 0x4F));
  EXPECT_EQ(AttributeAt(4, 3), 0x1F);
  EXPECT_EQ(AttributeAt(10, 4), 0x1F);
  EXPECT_EQ(GetTextColumn(), 1);
  EXPECT_EQ(GetTextRow(), 1);
}

// The shape is stored and reported unchanged, including 0x0103, which is none of the named shapes.
TEST_F(ScreenTest, CursorShapeIsKeptAndReported) {
  for (uint16_t shape : {CursorHidden, CursorBlock, CursorUnderline, uint16_t{0x0103}}) {
    SetCursorShape(shape);
    EXPECT_EQ(CurrentCursorShape(), shape);
    EXPECT_EQ(State().cursor_shape, shape);
  }
}

// Every field is changed and text is printed after the save, so the restore has to bring back each
// one. Back colour 9 is kept as 9, though the attribute uses only its low bits: 30 then 9 gives
// 0x9E. Position (4,6) in a window at (10,5) is screen (13,10).
TEST_F(ScreenTest, SaveAndRestoreTextStateGiveBackWindowColoursCursorAndPosition) {
  SetTextWindow(10, 5, 40, 12);
  SetTextColor(30);
  SetBackColor(9);
  SetCursorShape(CursorHidden);
  SetTextPosition(4, 6);
  TextState saved;
  SaveTextState(&saved);

  SetTextWindow(50, 15, 70, 20);
  SetTextColor(2);
  SetBackColor(4);
  SetCursorShape(CursorBlock);
  WriteText("elsewhere\nand more");

  RestoreTextState(saved);
  // The position comes back although setting the window homes it.
  const TextState expected{10, 5, 40, 12, 30, 9, CursorHidden, 4, 6};
  EXPECT_TRUE(SameTextState(expected, State()));
  EXPECT_EQ(CurrentAttribute(), 0x9E);
  EXPECT_EQ(CursorScreenColumn(), 13);
  EXPECT_EQ(CursorScreenRow(), 10);
}

// valid is the result IsValidRect should give.
struct RectCase {
  int16_t left, top, right, bottom;
  bool valid;
};

// As the cases show, a rectangle is valid when 1 <= left <= right <= 80 and 1 <= top <= bottom <=
// 25. A single cell at either corner passes, while any edge off the screen or any reversed pair
// fails.
TEST_F(ScreenTest, IsValidRectTable) {
  const RectCase cases[] = {
      {80, 25, 80, 25, true}, {1, 1, 80, 25, true},  {1, 1, 1, 1, true},
      {0, 1, 10, 1, false},   {10, 5, 9, 5, false},  {1, 1, 81, 25, false},
      {1, 0, 10, 5, false},   {1, 6, 10, 5, false},  {1, 1, 80, 26, false},
      {-1, -1, 5, 5, false},  {5, 5, 5, 5, true},
  };
  for (const RectCase& c : cases) {
    EXPECT_EQ(IsValidRect(c.left, c.top, c.right, c.bottom), c.valid)
        << "(" << c.left << "," << c.top << "," << c.right << "," << c.bottom << ")";
  }
}

// The window is the whole screen, so "XY" lands on (3,2) and (4,2) in 0x0E, text 14 on the reset
// back colour 0. SaveRect writes the 3 x 2 cells row by row, character then attribute, giving 12
// bytes with no gap between rows. The 0xEE fill would show any byte left unwritten.
TEST_F(ScreenTest, SaveRectCopiesRowsOneAfterAnother) {
  FillScreenWithRowLetters();
  SetTextPosition(3, 2);
  SetTextColor(14);
  WriteText("XY");  // cells (3,2) and (4,2)
  std::vector<uint8_t> buffer(3 * 2 * 2, 0xEE);
  ASSERT_TRUE(SaveRect(2, 2, 4, 3, buffer.data()));
  const std::vector<uint8_t> want = {'b', 0x1F, 'X', 0x0E, 'Y', 0x0E,
                                     'c', 0x1F, 'c', 0x1F, 'c', 0x1F};
  EXPECT_EQ(buffer, want);
}

// Cells (40,20)-(41,21) lie outside the 5 x 5 text window, yet RestoreRect writes them, each with
// its own attribute from the image. The text position, the cursor and the current attribute 0x02
// stay as they were.
TEST_F(ScreenTest, RestoreRectWritesTheGivenAttributesIgnoringTheTextState) {
  SetTextWindow(1, 1, 5, 5);
  SetTextColor(2);
  SetTextPosition(2, 2);
  const std::vector<uint8_t> image = {'p', 0x71, 'q', 0x72, 'r', 0x73, 's', 0x74};
  RestoreRect(40, 20, 41, 21, image.data());
  EXPECT_EQ(TextAt(40, 20, 2), "pq");
  EXPECT_EQ(TextAt(40, 21, 2), "rs");
  EXPECT_EQ(AttributeAt(40, 20), 0x71);
  EXPECT_EQ(AttributeAt(41, 21), 0x74);
  EXPECT_EQ(GetTextColumn(), 2);
  EXPECT_EQ(GetTextRow(), 2);
  EXPECT_EQ(CursorScreenColumn(), 2);
  EXPECT_EQ(CurrentAttribute(), 0x02);
}

// For each invalid rectangle, SaveRect returns false without writing the buffer, and RestoreRect
// with the same bounds changes no cell.
TEST_F(ScreenTest, InvalidRectanglesCopyNothing) {
  FillScreenWithRowLetters();
  const std::vector<uint8_t> before = ScreenSnapshot();
  const RectCase invalid[] = {
      {0, 1, 10, 1, false}, {10, 5, 9, 5, false}, {1, 1, 81, 25, false}, {1, 25, 1, 26, false}};
  for (const RectCase& c : invalid) {
    const std::string input = "(" + std::to_string(c.left) + "," + std::to_string(c.top) + "," +
                              std::to_string(c.right) + "," + std::to_string(c.bottom) + ")";
    // The buffer is twice a full-screen image and filled with 0xEE, so any byte SaveRect wrote
    // would show.
    std::vector<uint8_t> buffer(kScreenBytes * 2, 0xEE);
    EXPECT_FALSE(SaveRect(c.left, c.top, c.right, c.bottom, buffer.data())) << input;
    EXPECT_EQ(buffer, std::vector<uint8_t>(kScreenBytes * 2, 0xEE)) << input;
    RestoreRect(c.left, c.top, c.right, c.bottom, buffer.data());
    EXPECT_EQ(DiffSnapshot(before), "") << input;
  }
}

// SaveRect leaves the text position alone. Restoring the whole screen brings back every cell but
// not the text state: after the clear, print and scroll, the column, row and back colour 3 stay as
// they were before the restore.
TEST_F(ScreenTest, WholeScreenSavedAndRestoredComesBackExactly) {
  FillScreenWithRowLetters();
  SetTextWindow(3, 3, 30, 8);
  SetTextColor(12);
  SetTextPosition(5, 2);
  const std::vector<uint8_t> before = ScreenSnapshot();
  std::vector<uint8_t> buffer(kScreenBytes);
  ASSERT_TRUE(SaveRect(1, 1, 80, 25, buffer.data()));
  EXPECT_EQ(GetTextColumn(), 5);

  SetBackColor(3);
  ClearTextWindow();
  WriteText("some text\n\n\n\n\n\n\nscrolled");
  ASSERT_NE(DiffSnapshot(before), "");
  TextState state_before;
  SaveTextState(&state_before);

  RestoreRect(1, 1, 80, 25, buffer.data());
  EXPECT_EQ(DiffSnapshot(before), "");
  const TextState state_after = State();
  EXPECT_EQ(state_after.column, state_before.column);
  EXPECT_EQ(state_after.row, state_before.row);
  EXPECT_EQ(state_after.back_color, 3);
}

// Printed text and rectangles use the same cells. "hello" comes back from SaveRect in the default
// attribute 0x07, and the 'z' printed at (11,11) replaces one cell of a row written with
// RestoreRect.
TEST_F(ScreenTest, TextOutputAndCellLayerShareTheCells) {
  SetTextPosition(10, 10);
  WriteText("hello");
  std::vector<uint8_t> buffer(5 * 2);
  ASSERT_TRUE(SaveRect(10, 10, 14, 10, buffer.data()));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()),
            std::string("h\x07" "e\x07" "l\x07" "l\x07" "o\x07", 10));
  // Text printed after a rectangle was written overwrites those cells.
  const std::vector<uint8_t> image(10, 0x41);
  // Ten bytes of 0x41 make five cells whose character is 'A' and whose attribute is also 0x41.
  RestoreRect(10, 11, 14, 11, image.data());
  SetTextPosition(11, 11);
  WriteText("z");
  EXPECT_EQ(TextAt(10, 11, 5), "AzAAA");
}

// Each FlushScreen call adds one to the fake environment's screens_shown. Counting from the value
// read first keeps any earlier flushes out of the check.
TEST_F(ScreenTest, FlushScreenHandsTheCellsToTheEnv) {
  const int before = env_->screens_shown;
  FlushScreen();
  FlushScreen();
  EXPECT_EQ(env_->screens_shown, before + 2);
}

}  // namespace
}  // namespace cdindex
