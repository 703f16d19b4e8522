// Tests of TextWindow on the screen model: derived sizes and shadows, title
// placement, the composed picture, what Draw leaves alone, and a temporary
// window taken away again.
#include "tui/text_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_env.h"
#include "support/screen_text.h"
#include "tui/screen.h"

namespace cdindex {
namespace {

// Each test starts from a reset screen covered with a pattern. Any cell Draw changes, character or
// attribute, then differs from what PatternChar and PatternAttribute predict.
class TextWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreen();
    FillScreenWithPattern();
  }
  void TearDown() override { ResetScreen(); }

  // Every cell a different-looking character ('A'+column%26) with an
  // attribute that depends on the row (0x20 + row), so that moved or
  // recoloured cells show.
  static void FillScreenWithPattern() {
    std::vector<uint8_t> image(kScreenBytes);
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        // Rows and columns count from 1, so cell (c, r) starts at byte ((r - 1) * 80 + (c - 1)) *
        // 2. Column 3 of row 2 is byte 164.
        const int i = ((r - 1) * kScreenColumns + (c - 1)) * 2;
        image[i] = static_cast<uint8_t>('A' + (c - 1) % 26);
        image[i + 1] = static_cast<uint8_t>(0x20 + r);
      }
    }
    RestoreRect(1, 1, 80, 25, image.data());
  }
  // These give the expected untouched values. The character repeats every 26 columns, so column 27
  // gives 'A' again, and row r has attribute 0x20 + r, so row 7 is 0x27.
  static uint8_t PatternChar(int column) { return static_cast<uint8_t>('A' + (column - 1) % 26); }
  static uint8_t PatternAttribute(int row) { return static_cast<uint8_t>(0x20 + row); }

  ScopedFakeEnv env_;
};

// Formats a rectangle for failure messages and lets two rectangles be compared as one string.
std::string Bounds(int l, int t, int r, int b) {
  return "(" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
         std::to_string(b) + ")";
}

// A new window already has bounds (20,8)-(60,13), colours 14 on 1 giving 0x1E, shadow attribute 8
// and no title. A title_offset of -1 marks a title that is not placed. ShadowAttribute is a public
// field, read and set directly.
TEST_F(TextWindowTest, Defaults) {
  TextWindow window;
  EXPECT_EQ(window.left(), 20);
  EXPECT_EQ(window.top(), 8);
  EXPECT_EQ(window.right(), 60);
  EXPECT_EQ(window.bottom(), 13);
  EXPECT_EQ(window.foreground(), 14);
  EXPECT_EQ(window.background(), 1);
  EXPECT_EQ(window.window_attribute(), 0x1E);
  EXPECT_EQ(window.ShadowAttribute, 8);
  EXPECT_EQ(window.title(), "");
  EXPECT_EQ(window.title_offset(), -1);
}

// Expected derived values for one set of bounds. covered is the window plus its shadow.
struct SizeCase {
  int16_t left, top, right, bottom;
  int width, height, shadow_width, shadow_height, image_size;
  ScreenRect covered;
};

// Width and height count both edges: 65 - 15 + 1 = 51. The shadow is 2 columns wide unless the
// right edge is 79 (1) or 80 (0), and 1 row high unless the bottom is 24 or 25 (0). image_size is
// (width + shadow_width) x (height + shadow_height) x 2 bytes, so (51 + 2) x (11 + 1) x 2 = 1272.
// Right edges 78, 79 and 80 all cover up to column 80.
TEST_F(TextWindowTest, SizesShadowsAndCoveredRectangle) {
  const SizeCase cases[] = {
      {15, 6, 65, 16, 51, 11, 2, 1, 1272, {15, 6, 67, 17}},
      {20, 8, 60, 13, 41, 6, 2, 1, 43 * 7 * 2, {20, 8, 62, 14}},
      {10, 3, 78, 10, 69, 8, 2, 1, 71 * 9 * 2, {10, 3, 80, 11}},   // shadow reaches column 80
      {10, 3, 79, 10, 70, 8, 1, 1, 71 * 9 * 2, {10, 3, 80, 11}},   // ends in column 79
      {10, 3, 80, 10, 71, 8, 0, 1, 71 * 9 * 2, {10, 3, 80, 11}},   // ends in column 80
      {10, 3, 30, 23, 21, 21, 2, 1, 23 * 22 * 2, {10, 3, 32, 24}},  // bottom 23: shadow on 24
      {10, 3, 30, 24, 21, 22, 2, 0, 23 * 22 * 2, {10, 3, 32, 24}},  // bottom 24: none below
      {10, 3, 30, 25, 21, 23, 2, 0, 23 * 23 * 2, {10, 3, 32, 25}},  // bottom 25: none below
      {1, 1, 80, 25, 80, 25, 0, 0, 4000, {1, 1, 80, 25}},
  };
  for (const SizeCase& c : cases) {
    TextWindow window;
    window.SetBounds(c.left, c.top, c.right, c.bottom);
    const std::string input = Bounds(c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(window.width(), c.width) << input;
    EXPECT_EQ(window.height(), c.height) << input;
    EXPECT_EQ(window.shadow_width(), c.shadow_width) << input;
    EXPECT_EQ(window.shadow_height(), c.shadow_height) << input;
    EXPECT_EQ(window.image_size(), c.image_size) << input;
    const ScreenRect covered = window.CoveredRect();
    EXPECT_EQ(Bounds(covered.left, covered.top, covered.right, covered.bottom),
              Bounds(c.covered.left, c.covered.top, c.covered.right, c.covered.bottom))
        << input;
    // The covered rectangle's image is exactly the window's image.
    EXPECT_EQ((covered.right - covered.left + 1) * (covered.bottom - covered.top + 1) * 2,
              window.image_size())
        << input;
  }
}

// The interior is the bounds shrunk by one cell on each side, leaving room for the frame:
// (15,6)-(65,16) gives (16,7)-(64,15).
TEST_F(TextWindowTest, InteriorIsInsideTheFrame) {
  TextWindow window;
  window.SetBounds(15, 6, 65, 16);
  const ScreenRect interior = window.Interior();
  EXPECT_EQ(Bounds(interior.left, interior.top, interior.right, interior.bottom),
            Bounds(16, 7, 64, 15));
}

// The attribute is background times 16 plus foreground, with the background not cut to three bits:
// 14 on 9 gives 0x90 + 0x0E = 0x9E.
TEST_F(TextWindowTest, SetColorsBuildsTheWindowAttribute) {
  struct Case {
    uint8_t foreground, background, attribute;
  };
  const Case cases[] = {{14, 1, 0x1E}, {15, 4, 0x4F}, {7, 0, 0x07}, {4, 7, 0x74}, {14, 9, 0x9E}};
  for (const Case& c : cases) {
    TextWindow window;
    window.SetColors(c.foreground, c.background);
    EXPECT_EQ(window.foreground(), c.foreground);
    EXPECT_EQ(window.background(), c.background);
    EXPECT_EQ(window.window_attribute(), c.attribute)
        << int{c.foreground} << " on " << int{c.background};
  }
}

// framed_length is the stored title's length: the text plus two framing bytes and two spaces.
// offset is the index where the framed title begins, counted among the border cells after the
// top-left corner.
struct TitleCase {
  std::string text;
  int16_t left, right;
  int framed_length;
  int offset;
};

// The offset is (width - 2) / 2 minus framed length / 2, both rounded down, or -1 when the framed
// title is longer than width - 2. Width 51 gives 24 - 18 = 6, while width 12 has only 10 border
// cells for 12 characters. Setting the bounds before or after the title gives the same offset, so
// the placement is redone when either changes.
TEST_F(TextWindowTest, TitleIsFramedAndCentredInEitherOrder) {
  const TitleCase cases[] = {
      {"Multi-Disk Changer Configuration", 15, 65, 36, 6},  // width 51: 24 - 18
      {"Disk Changer Config", 15, 65, 23, 13},              // 24 - 11
      {"A", 20, 60, 5, 17},                                 // width 41: 19 - 2
      {"", 20, 60, 4, 17},
      {"12345678", 10, 21, 12, -1},                         // width 12: 5 - 6, too long
  };
  for (const TitleCase& c : cases) {
    TextWindow bounds_first;
    bounds_first.SetBounds(c.left, 5, c.right, 10);
    bounds_first.SetTitle(c.text);
    TextWindow title_first;
    title_first.SetTitle(c.text);
    title_first.SetBounds(c.left, 5, c.right, 10);
    const std::string input = "\"" + c.text + "\" on " + Bounds(c.left, 5, c.right, 10);
    EXPECT_EQ(static_cast<int>(bounds_first.title().size()), c.framed_length) << input;
    EXPECT_EQ(bounds_first.title(), "\xB5 " + c.text + " \xC6") << input;
    EXPECT_EQ(bounds_first.title_offset(), c.offset) << input;
    EXPECT_EQ(title_first.title_offset(), c.offset) << input;
  }
}

// A title never set stays empty with offset -1 even when the bounds change. SetTitle(""), by
// contrast, is framed to four characters at offset 17 in the table above. Drawn with width 29, the
// top row is two corners with 27 horizontal frame cells between them.
TEST_F(TextWindowTest, EmptyTitleStaysUnplacedWhenTheBoundsChange) {
  TextWindow window;
  window.SetBounds(10, 5, 30, 10);
  window.SetBounds(12, 6, 40, 12);
  EXPECT_EQ(window.title(), "");
  EXPECT_EQ(window.title_offset(), -1);
  window.Draw();
  EXPECT_EQ(TextAt(12, 6, 29), "\xC9" + std::string(27, '\xCD') + "\xBB");
}

// Draw writes the frame, title and blank interior in the window attribute but changes only the
// attribute of shadow cells. That is why columns 15-16 and row 7 still show pattern letters in the
// picture below.
TEST_F(TextWindowTest, DrawComposesFrameTitleInteriorAndShadow) {
  TextWindow window;
  window.SetBounds(3, 2, 14, 6);  // width 12, height 5
  window.SetTitle("Hi");          // 6 characters at border index 5 - 3 = 2
  window.Draw();
  // Columns 2..17, rows 1..8: one cell of untouched pattern around it.
  const std::vector<std::string> want = {
      "BCDEFGHIJKLMNOPQ",
      "B\xC9\xCD\xCD\xB5 Hi \xC6\xCD\xCD\xBBOPQ",
      "B\xBA          \xBAOPQ",
      "B\xBA          \xBAOPQ",
      "B\xBA          \xBAOPQ",
      "B\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBCOPQ",
      "BCDEFGHIJKLMNOPQ",
      "BCDEFGHIJKLMNOPQ",
  };
  const std::vector<std::string> have = RectLines(2, 1, 17, 8);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(Utf8(have[i]), Utf8(want[i])) << "row " << i + 1;
  }
  // Frame, title and interior in the window attribute.
  EXPECT_TRUE(RectHasAttribute(3, 2, 14, 6, 0x1E));
  // The right shadow: its first row untouched, then shadowed down to the row
  // below the window; the bottom shadow starts one column in.
  EXPECT_EQ(AttributeAt(15, 2), PatternAttribute(2));
  EXPECT_EQ(AttributeAt(16, 2), PatternAttribute(2));
  EXPECT_TRUE(RectHasAttribute(15, 3, 16, 7, 0x08));
  EXPECT_EQ(AttributeAt(3, 7), PatternAttribute(7));
  EXPECT_TRUE(RectHasAttribute(4, 7, 16, 7, 0x08));
  // Around the covered rectangle nothing changed.
  for (int r = 1; r <= 8; ++r) {
    EXPECT_EQ(AttributeAt(17, r), PatternAttribute(r)) << "row " << r;
    EXPECT_EQ(AttributeAt(2, r), PatternAttribute(r)) << "row " << r;
  }
  EXPECT_TRUE(RectHasAttribute(2, 8, 17, 8, PatternAttribute(8)));
  EXPECT_TRUE(RectHasAttribute(2, 1, 17, 1, PatternAttribute(1)));
}

// For each window, the cell right of the top row and the cell below the left column keep the
// pattern. Every shadow cell keeps its character and takes 0x08. Bounds (40,10,78,23) put the
// right shadow in columns 79-80 and the bottom shadow on row 24.
TEST_F(TextWindowTest, DrawLeavesTheCellsNextToTheShadowUnchanged) {
  const int16_t bounds[][4] = {{15, 6, 65, 16}, {2, 2, 10, 4}, {40, 10, 78, 23}};
  for (const auto& b : bounds) {
    ResetScreen();
    FillScreenWithPattern();
    TextWindow window;
    window.SetBounds(b[0], b[1], b[2], b[3]);
    window.Draw();
    const std::string input = Bounds(b[0], b[1], b[2], b[3]);
    EXPECT_EQ(CharAt(b[2] + 1, b[1]), PatternChar(b[2] + 1)) << input;
    EXPECT_EQ(AttributeAt(b[2] + 1, b[1]), PatternAttribute(b[1])) << input;
    EXPECT_EQ(CharAt(b[0], b[3] + 1), PatternChar(b[0])) << input;
    EXPECT_EQ(AttributeAt(b[0], b[3] + 1), PatternAttribute(b[3] + 1)) << input;
    // The shadow keeps the characters beneath it.
    for (int r = b[1] + 1; r <= b[3] + 1; ++r) {
      for (int c = b[2] + 1; c <= b[2] + 2; ++c) {
        EXPECT_EQ(CharAt(c, r), PatternChar(c)) << input << " at " << c << "," << r;
        EXPECT_EQ(AttributeAt(c, r), 0x08) << input << " at " << c << "," << r;
      }
    }
    // The bottom shadow runs from one column right of the left edge to the last right-shadow
    // column.
    for (int c = b[0] + 1; c <= b[2] + 2; ++c) {
      EXPECT_EQ(CharAt(c, b[3] + 1), PatternChar(c)) << input << " column " << c;
      EXPECT_EQ(AttributeAt(c, b[3] + 1), 0x08) << input << " column " << c;
    }
  }
}

// Right edge 79 leaves one column for the shadow. Column 80 is shadowed from row 6 to row 11 with
// its row-5 cell untouched, and row 11 is shadowed from column 61 to 80.
TEST_F(TextWindowTest, WindowEndingInColumn79HasAOneColumnShadow) {
  TextWindow window;
  window.SetBounds(60, 5, 79, 10);
  window.Draw();
  EXPECT_EQ(AttributeAt(80, 5), PatternAttribute(5));
  EXPECT_TRUE(RectHasAttribute(80, 6, 80, 11, 0x08));
  EXPECT_TRUE(RectHasAttribute(61, 11, 80, 11, 0x08));
  EXPECT_EQ(AttributeAt(60, 11), PatternAttribute(11));
}

// With right edge 80, the frame itself takes column 80, all in the window attribute 0x1E, and
// there is no right shadow. The bottom shadow on row 11 runs from column 61 to 80 and keeps the
// pattern letters.
TEST_F(TextWindowTest, WindowEndingInColumn80HasOnlyABottomShadow) {
  TextWindow window;
  window.SetBounds(60, 5, 80, 10);
  window.Draw();
  EXPECT_EQ(CharAt(80, 5), kFrameTopRight);
  EXPECT_EQ(CharAt(80, 7), kFrameVertical);
  EXPECT_TRUE(RectHasAttribute(80, 5, 80, 10, 0x1E));
  EXPECT_TRUE(RectHasAttribute(61, 11, 80, 11, 0x08));
  EXPECT_EQ(AttributeAt(60, 11), PatternAttribute(11));
  std::string pattern;
  for (int c = 60; c <= 80; ++c) pattern.push_back(static_cast<char>(PatternChar(c)));
  EXPECT_EQ(TextAt(60, 11, 21), pattern);  // the shadow keeps the characters
}

// A bottom of 24 or 25 gives no bottom shadow, so the right shadow stops on the window's bottom
// row. For bottom 24, row 25 keeps the pattern throughout. Column 33 lies beyond the two shadow
// columns.
TEST_F(TextWindowTest, WindowsEndingOnRows24And25HaveNoBottomShadow) {
  for (int16_t bottom : {int16_t{24}, int16_t{25}}) {
    ResetScreen();
    FillScreenWithPattern();
    TextWindow window;
    window.SetBounds(10, 20, 30, bottom);
    window.Draw();
    // The right shadow ends on the window's bottom row.
    EXPECT_TRUE(RectHasAttribute(31, 21, 32, bottom, 0x08)) << "bottom " << bottom;
    if (bottom == 24) {
      EXPECT_TRUE(RectHasAttribute(1, 25, 80, 25, PatternAttribute(25))) << "bottom 24";
    }
    EXPECT_EQ(AttributeAt(33, bottom), PatternAttribute(bottom)) << "bottom " << bottom;
  }
}

// Bottom 23 still gets a bottom shadow, on row 24 from column 11 to 32, and row 25 is left
// untouched.
TEST_F(TextWindowTest, WindowEndingOnRow23ShadowsRow24) {
  TextWindow window;
  window.SetBounds(10, 20, 30, 23);
  window.Draw();
  EXPECT_TRUE(RectHasAttribute(11, 24, 32, 24, 0x08));
  EXPECT_TRUE(RectHasAttribute(1, 25, 80, 25, PatternAttribute(25)));
}

// Eight characters framed make 12, filling the border exactly at offset 6 - 6 = 0. Nine make 13,
// so the title is left off and the border is all horizontal frame cells.
TEST_F(TextWindowTest, TitleLongerThanTheBorderIsNotDrawn) {
  struct Case {
    std::string text;
    bool drawn;
  };
  // Width 14: 12 border cells; the framed title is the text plus 4.
  const Case cases[] = {{"12345678", true}, {"123456789", false}, {"1234567", true}};
  for (const Case& c : cases) {
    ResetScreen();
    TextWindow window;
    window.SetBounds(10, 5, 23, 9);
    window.SetTitle(c.text);
    window.Draw();
    // Reads the 12 border cells between the top corners, columns 11-22 of row 5.
    const std::string border = TextAt(11, 5, 12);
    if (c.drawn) {
      const std::string framed = "\xB5 " + c.text + " \xC6";
      EXPECT_EQ(border.substr(window.title_offset(), framed.size()), framed) << c.text;
    } else {
      EXPECT_EQ(border, std::string(12, '\xCD')) << c.text;
    }
  }
}

// Bounds (15,6)-(65,16) give offset 6. The framed title's first byte is at 15 + 1 + 6 = 22 and its
// last at 22 + 36 - 1 = 57, with frame cells on both sides.
TEST_F(TextWindowTest, TitleOfTheConfigurationDialogStartsInColumnLeftPlus7) {
  TextWindow window;
  window.SetBounds(15, 6, 65, 16);
  window.SetTitle("Multi-Disk Changer Configuration");
  window.Draw();
  EXPECT_EQ(CharAt(21, 6), kFrameHorizontal);
  EXPECT_EQ(CharAt(22, 6), kTitleOpen);
  EXPECT_EQ(TextAt(23, 6, 34), " Multi-Disk Changer Configuration ");
  EXPECT_EQ(CharAt(57, 6), kTitleClose);
  EXPECT_EQ(CharAt(58, 6), kFrameHorizontal);
}

// Draw works through cells only: the text window, colours, cursor shape and position saved before
// it all compare equal afterwards.
TEST_F(TextWindowTest, DrawDoesNotTouchTheTextState) {
  SetTextWindow(5, 5, 50, 20);
  SetTextColor(30);
  SetBackColor(2);
  SetCursorShape(CursorBlock);
  SetTextPosition(7, 9);
  TextState before;
  SaveTextState(&before);
  TextWindow window;
  window.SetBounds(15, 6, 65, 16);
  window.Draw();
  TextState after;
  SaveTextState(&after);
  EXPECT_TRUE(SameTextState(before, after));
}

// A temporary window follows this order: save the covered rectangle into an image_size buffer
// before Draw, draw, print into the interior under a saved and restored text state, then restore
// the rectangle. Scrolled text stays inside the interior, which lies within the covered rectangle,
// so restoring that rectangle gives back every cell. Saving after Draw would capture the window
// instead.
TEST_F(TextWindowTest, TemporaryWindowTakenAwayLeavesTheScreenAsBefore) {
  const std::vector<uint8_t> before = ScreenSnapshot();
  TextWindow window;
  window.SetBounds(15, 6, 65, 16);
  window.SetColors(14, 1);
  window.SetTitle("Multi-Disk Changer Configuration");
  const ScreenRect covered = window.CoveredRect();
  std::vector<uint8_t> saved(static_cast<size_t>(window.image_size()));
  ASSERT_TRUE(SaveRect(covered.left, covered.top, covered.right, covered.bottom, saved.data()));
  window.Draw();

  // Print into the interior, as the wizard does.
  TextState state;
  SaveTextState(&state);
  const ScreenRect interior = window.Interior();
  SetTextWindow(interior.left, interior.top, interior.right, interior.bottom);
  SetTextColor(window.foreground());
  SetBackColor(window.background());
  WriteText("Enter the drive letter of the first disk\n\n\n\n\n\n\n\n\n\nscrolled");
  RestoreTextState(state);
  ASSERT_NE(DiffSnapshot(before), "");

  RestoreRect(covered.left, covered.top, covered.right, covered.bottom, saved.data());
  EXPECT_EQ(DiffSnapshot(before), "");
}

// The shadow only changes attributes, so a second Draw over the same cells produces exactly the
// same screen.
TEST_F(TextWindowTest, DrawnTwiceTheShadowKeepsItsCharacters) {
  TextWindow window;
  window.SetBounds(10, 5, 30, 10);
  window.Draw();
  const std::vector<uint8_t> once = ScreenSnapshot();
  window.Draw();
  EXPECT_EQ(DiffSnapshot(once), "");
}

// Bounds with an edge off the screen, right 81, bottom 26 or left 0, make Draw change no cell at
// all.
TEST_F(TextWindowTest, WindowPastTheScreenEdgeIsNotShown) {
  const int16_t bounds[][4] = {{70, 5, 81, 10}, {10, 20, 20, 26}, {0, 5, 10, 10}};
  for (const auto& b : bounds) {
    ResetScreen();
    FillScreenWithPattern();
    const std::vector<uint8_t> before = ScreenSnapshot();
    TextWindow window;
    window.SetBounds(b[0], b[1], b[2], b[3]);
    window.Draw();
    EXPECT_EQ(DiffSnapshot(before), "") << Bounds(b[0], b[1], b[2], b[3]);
  }
}

// The default bounds can be drawn as they stand: corners at (20,8) and (60,13), and the shadow's
// far corner at (62,14) in 0x08.
TEST_F(TextWindowTest, DefaultBoundsCanBeDrawnWithoutSettingThem) {
  TextWindow window;
  window.Draw();
  EXPECT_EQ(CharAt(20, 8), kFrameTopLeft);
  EXPECT_EQ(CharAt(60, 13), kFrameBottomRight);
  EXPECT_EQ(AttributeAt(62, 14), 0x08);
}

// ShadowAttribute belongs to each window and is used for its shadow. Here the right shadow,
// columns 31-32 from row 6 to row 11, takes 0x70.
TEST_F(TextWindowTest, ShadowAttributeCanBeChanged) {
  TextWindow window;
  window.ShadowAttribute = 0x70;
  window.SetBounds(10, 5, 30, 10);
  window.Draw();
  EXPECT_TRUE(RectHasAttribute(31, 6, 32, 11, 0x70));
}

}  // namespace
}  // namespace cdindex
