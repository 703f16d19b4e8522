// Tests of KeyLegend on the screen model: the printed characters and their
// colours, the separators, the empty legend and the untouched text state.
#include "tui/key_legend.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_env.h"
#include "support/screen_text.h"
#include "tui/screen.h"

namespace cdindex {
namespace {

// The screen is reset on both sides, so each test starts at position (1, 1) in the default
// colours.
class KeyLegendTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetScreen(); }
  void TearDown() override { ResetScreen(); }
  ScopedFakeEnv env_;
};

struct LegendCase {
  std::vector<std::pair<std::string, std::string>> items;
  std::string want_text;
  // 'H' where the highlight colour is expected, 'T' for the text colour.
  std::string want_colours;
};

// Each item prints as "<key>label", with ", " between items; only the key's own characters take
// the highlight, 0x1E (yellow on blue), while the brackets, labels and separators take 0x1F. An
// empty label leaves just "<F1>". The cell after the text stays blank in 0x07.
TEST_F(KeyLegendTest, PrintsKeysInHighlightAndTheRestInTextColour) {
  const LegendCase cases[] = {
      {{{"A", "dd"}, {"E", "dit"}, {"D", "elete"}},
       "<A>dd, <E>dit, <D>elete",
       "THTTTTTTHTTTTTTTHTTTTTT"},
      {{{"K", "ey"}}, "<K>ey", "THTTT"},
      {{{"Esc", " Exit"}, {"F1", ""}}, "<Esc> Exit, <F1>", "THHHTTTTTTTTTHHT"},
  };
  for (const LegendCase& c : cases) {
    ResetScreen();
    KeyLegend legend;
    for (const auto& [key, label] : c.items) legend.AddItem(key, label);
    EXPECT_EQ(legend.item_count(), c.items.size());
    SetTextPosition(3, 1);
    legend.Draw();
    const int length = static_cast<int>(c.want_text.size());
    EXPECT_EQ(TextAt(3, 1, length + 1), c.want_text + " ") << c.want_text;
    for (int i = 0; i < length; ++i) {
      const uint8_t want = c.want_colours[i] == 'H' ? 0x1E : 0x1F;
      EXPECT_EQ(AttributeAt(3 + i, 1), want) << c.want_text << " at index " << i;
    }
    EXPECT_EQ(AttributeAt(3 + length, 1), 0x07) << c.want_text;
  }
}

TEST_F(KeyLegendTest, RecordBrowserLegendIs23Characters) {
  KeyLegend legend;
  legend.AddItem("A", "dd");
  legend.AddItem("E", "dit");
  legend.AddItem("D", "elete");
  legend.Draw();
  EXPECT_EQ(TextAt(1, 1, 24), "<A>dd, <E>dit, <D>elete ");
}

// Text 7 on back 4 gives 0x47; highlight 30 is 14 + 16, and the 16 becomes the attribute's top
// bit: 0x80 | 0x40 | 0x0E = 0xCE.
TEST_F(KeyLegendTest, OtherColours) {
  KeyLegend legend;
  legend.SetColors(7, 4, 30);
  legend.AddItem("X", "y");
  legend.Draw();
  EXPECT_EQ(AttributeAt(1, 1), 0x47);
  EXPECT_EQ(AttributeAt(2, 1), 0xCE);  // yellow blinking on red
  EXPECT_EQ(AttributeAt(3, 1), 0x47);
  EXPECT_EQ(AttributeAt(4, 1), 0x47);
}

// Drawing an empty legend changes no cell and leaves the column where it was.
TEST_F(KeyLegendTest, EmptyLegendPrintsNothing) {
  const std::vector<uint8_t> before = ScreenSnapshot();
  KeyLegend legend;
  SetTextPosition(10, 10);
  legend.Draw();
  EXPECT_EQ(DiffSnapshot(before), "");
  EXPECT_EQ(GetTextColumn(), 10);
}

// The position is relative to the text window, so (5, 2) in a window whose corner is at (10, 3)
// prints at screen (14, 4); afterwards the position and the colours in force (attribute 0x02) are
// restored.
TEST_F(KeyLegendTest, PrintsAtTheCurrentPositionAndRestoresTheTextState) {
  SetTextWindow(10, 3, 70, 8);
  SetTextColor(2);
  SetBackColor(0);
  SetCursorShape(CursorHidden);
  SetTextPosition(5, 2);
  TextState before;
  SaveTextState(&before);
  KeyLegend legend;
  legend.AddItem("A", "dd");
  legend.Draw();
  EXPECT_EQ(TextAt(14, 4, 5), "<A>dd");
  TextState after;
  SaveTextState(&after);
  EXPECT_EQ(after.window_left, 10);
  EXPECT_EQ(after.window_bottom, 8);
  EXPECT_EQ(after.text_color, 2);
  EXPECT_EQ(after.back_color, 0);
  EXPECT_EQ(after.cursor_shape, CursorHidden);
  EXPECT_EQ(after.column, 5);
  EXPECT_EQ(after.row, 2);
  EXPECT_EQ(CurrentAttribute(), 0x02);
}

// The texts are changed after AddItem, yet the draw still shows the old ones.
TEST_F(KeyLegendTest, KeepsCopiesOfItsTexts) {
  std::string key = "A";
  std::string label = "dd";
  KeyLegend legend;
  legend.AddItem(key, label);
  key = "Z";
  label = "zz";
  legend.Draw();
  EXPECT_EQ(TextAt(1, 1, 5), "<A>dd");
}

// Draw leaves the items in place, so a second draw at a new position prints the same text.
TEST_F(KeyLegendTest, CanBeDrawnAgain) {
  KeyLegend legend;
  legend.AddItem("A", "dd");
  legend.AddItem("E", "dit");
  legend.Draw();
  SetTextPosition(1, 2);
  legend.Draw();
  EXPECT_EQ(TextAt(1, 2, 13), "<A>dd, <E>dit");
}

}  // namespace
}  // namespace cdindex
