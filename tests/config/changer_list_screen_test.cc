// The changer list screen on the screen model with scripted keys, over a
// register of changer disks made in a scratch directory: the rows it shows,
// Add, Edit and Delete, the in-place editor, and what the file holds after Esc.
#include "config/changer_list_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config_test_support.h"
#include "tables/code4.h"
#include "platform/keys.h"

namespace cdindex {
namespace {

using config_test::ChangerRow;
using config_test::Picture;
using config_test::PictureEnv;

constexpr uint8_t kListAttr = 0x1F;       // white on blue
constexpr uint8_t kHighlightAttr = 0x1E;  // yellow on blue
constexpr uint8_t kFieldAttr = 0x74;      // red on light grey
constexpr uint8_t kDeletedAttr = 0x14;    // red on blue
constexpr char kMarker[] = "\xAF";        // » in code page 437

const std::vector<std::pair<std::string, int>> kThreeRows = {{"E", 2}, {"F", 0}, {"G", 1}};

// A list row's 25 columns (6 to 30) as DrawRow and the marker leave them.
std::string ListRow(const std::string& text) {
  std::string row = text;
  row.resize(25, ' ');
  return row;
}

class ChangerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreen();
    config_test::ResetGlobalEditor();
  }
  void TearDown() override { config_test::ResetGlobalEditor(); }

  // Builds the screen over a table holding `rows`, runs it with `keys` and
  // returns the table's records afterwards.
  std::vector<ChangerRow> RunScreen(const std::vector<std::pair<std::string, int>>& rows,
                                    const std::vector<int>& keys) {
    config_test::MakeChangerTable(rows);
    Database table(config_test::kChangerTable);
    EXPECT_TRUE(table.open());
    {
      ChangerListScreen screen(table);
      env_.QueueKeys(keys);
      screen.Run();
    }
    table.close();
    EXPECT_EQ(env_.KeysLeft(), 0u);
    return config_test::ReadChangerRows();
  }

  ScratchDir dir_;
  PictureEnv env_;
};

const std::vector<ChangerRow> kThreeRowsStored = {
    {"E", "  2", false}, {"F", "  0", false}, {"G", "  1", false}};

TEST_F(ChangerListTest, ThreeRowsAndNineBlankRows) {
  EXPECT_EQ(RunScreen(kThreeRows, {KeyEsc}), kThreeRowsStored);
  const Picture& shown = env_.pictures.at(0);
  // The frame (5, 3)-(31, 18) with its title from border index 1 (column 7).
  EXPECT_EQ(shown.Char(5, 3), 201);
  EXPECT_EQ(shown.Char(31, 18), 188);
  EXPECT_EQ(shown.Char(6, 3), 205);
  EXPECT_EQ(Utf8(shown.Text(7, 3, 23)), "╡ Disk Changer Config ╞");
  EXPECT_EQ(shown.Char(30, 3), 205);
  EXPECT_EQ(shown.Attr(7, 3), kHighlightAttr);
  // The legend on row 4 from column 7, the key letters in yellow.
  EXPECT_EQ(shown.Text(7, 4, 23), "<A>dd, <E>dit, <D>elete");
  for (int c = 7; c <= 29; ++c) {
    const bool key_letter = c == 8 || c == 15 || c == 23;
    EXPECT_EQ(shown.Attr(c, 4), key_letter ? kHighlightAttr : kListAttr) << "column " << c;
  }
  // The separator on row 5.
  EXPECT_EQ(Utf8(shown.Text(5, 5, 3)), "╟──");
  EXPECT_EQ(shown.Char(31, 5), 182);
  // Three rows, the marker on the first, then nine blank rows.
  EXPECT_EQ(shown.Text(6, 6, 25), ListRow(std::string(" ") + kMarker + "E   2"));
  EXPECT_EQ(shown.Text(6, 7, 25), ListRow("  F   0"));
  EXPECT_EQ(shown.Text(6, 8, 25), ListRow("  G   1"));
  for (int r = 9; r <= 17; ++r) EXPECT_EQ(shown.Text(6, r, 25), ListRow("")) << "row " << r;
  EXPECT_TRUE(shown.AllAttr(6, 9, 30, 17, kListAttr));
  EXPECT_EQ(shown.Attr(7, 6), kHighlightAttr);
  EXPECT_EQ(shown.Attr(8, 6), kListAttr);
  EXPECT_EQ(shown.shape, CursorHidden);
}

TEST_F(ChangerListTest, AddPutsAFourthRowAndOpensTheEditorOnIt) {
  std::vector<ChangerRow> expected = kThreeRowsStored;
  expected.push_back({" ", "  0", false});
  EXPECT_EQ(RunScreen(kThreeRows, {'A', KeyEnter, KeyEnter, KeyEsc}), expected);
  const Picture& editing = env_.pictures.at(1);
  // The editor lies over list row 4 (screen row 9): an empty drive letter in
  // column 8, the disk number 0 in columns 10 to 12.
  EXPECT_EQ(editing.column, 8);
  EXPECT_EQ(editing.row, 9);
  EXPECT_EQ(editing.shape, CursorUnderline);
  EXPECT_EQ(editing.Text(6, 9, 7), "    0  ");
  EXPECT_EQ(editing.Attr(7, 9), kListAttr);  // the label blanks over the marker
  EXPECT_EQ(editing.Attr(8, 9), kFieldAttr);
  EXPECT_EQ(editing.Attr(9, 9), kListAttr);
  EXPECT_TRUE(editing.AllAttr(10, 9, 12, 9, kFieldAttr));
  EXPECT_EQ(editing.Attr(13, 9), kListAttr);
  // Row 1 lost its marker when the selection moved to the new row.
  EXPECT_EQ(editing.Text(6, 6, 7), "  E   2");
  // After the edit the row is written back and redrawn with the marker.
  const Picture& after = env_.pictures.at(3);
  EXPECT_EQ(after.Text(6, 9, 25), ListRow(std::string(" ") + kMarker + "    0"));
  EXPECT_TRUE(after.AllAttr(8, 9, 30, 9, kListAttr));
  EXPECT_EQ(after.shape, CursorHidden);
}

TEST_F(ChangerListTest, AddOnAFullPageScrollsToTheNewRow) {
  std::vector<std::pair<std::string, int>> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({std::string(1, static_cast<char>('C' + i)), i});
  std::vector<ChangerRow> rows = RunScreen(twelve, {'a', 'k', KeyEnter, '9', KeyEnter, KeyEsc});
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[12], (ChangerRow{"K", "  9", false}));
  const Picture& editing = env_.pictures.at(1);
  EXPECT_EQ(editing.row, 17);
  EXPECT_EQ(editing.Text(6, 6, 7), "  D   1");  // the list scrolled by one row
}

TEST_F(ChangerListTest, EditShowsTheRowAndStoresWhatIsTyped) {
  std::vector<ChangerRow> expected = kThreeRowsStored;
  expected[0] = {"F", "  3", false};
  EXPECT_EQ(RunScreen(kThreeRows, {'E', 'f', KeyEnter, '3', KeyEnter, KeyEsc}), expected);
  const Picture& drive = env_.pictures.at(1);
  EXPECT_EQ(drive.Text(6, 6, 7), "  E 2  ");
  EXPECT_EQ(drive.Attr(8, 6), kFieldAttr);
  EXPECT_TRUE(drive.AllAttr(10, 6, 12, 6, kFieldAttr));
  EXPECT_EQ(drive.column, 8);
  EXPECT_EQ(drive.row, 6);
  const Picture& disk = env_.pictures.at(3);
  EXPECT_EQ(disk.column, 10);
  EXPECT_EQ(disk.row, 6);
  EXPECT_EQ(disk.Char(8, 6), 'F');
  const Picture& after = env_.pictures.at(5);
  EXPECT_EQ(after.Text(6, 6, 7), std::string(" ") + kMarker + "F   3");
}

TEST_F(ChangerListTest, EscInTheEditorKeepsTheTypedLetter) {
  std::vector<ChangerRow> expected = kThreeRowsStored;
  expected[0] = {"H", "  2", false};
  EXPECT_EQ(RunScreen(kThreeRows, {'E', 'h', KeyEsc, KeyEsc}), expected);
  EXPECT_EQ(env_.pictures.at(3).Text(6, 6, 7), std::string(" ") + kMarker + "H   2");
}

TEST_F(ChangerListTest, FormWrapsBetweenTheTwoFields) {
  std::vector<ChangerRow> expected = kThreeRowsStored;
  expected[1] = {"K", " -7", false};
  EXPECT_EQ(RunScreen(kThreeRows, {KeyDown, KeyEnter, KeyDown, KeyUp, 'k', KeyPgDn, '-', '7',
                                   KeyDown, KeyPgUp, KeyEnter, KeyEsc}),
            expected);
}

TEST_F(ChangerListTest, EnterAndBothCasesOfEEdit) {
  for (int key : {KeyEnter, static_cast<int>('E'), static_cast<int>('e')}) {
    SCOPED_TRACE(key);
    ScratchDir dir;
    config_test::ResetGlobalEditor();
    std::vector<ChangerRow> expected = kThreeRowsStored;
    expected[2] = {"Z", "  1", false};
    EXPECT_EQ(RunScreen(kThreeRows, {KeyEnd, key, 'z', KeyEnter, KeyEnter, KeyEsc}), expected);
  }
}

TEST_F(ChangerListTest, DeleteTwiceTakesTheMarkBack) {
  EXPECT_EQ(RunScreen(kThreeRows, {'D', 'D', KeyEsc}), kThreeRowsStored);
  const Picture& marked = env_.pictures.at(1);
  EXPECT_EQ(marked.Text(6, 6, 7), std::string("D") + kMarker + "E   2");
  EXPECT_EQ(marked.Attr(6, 6), kDeletedAttr);
  EXPECT_EQ(marked.Attr(7, 6), kHighlightAttr);
  EXPECT_EQ(marked.Attr(8, 6), kListAttr);
  const Picture& unmarked = env_.pictures.at(2);
  EXPECT_EQ(unmarked.Text(6, 6, 7), std::string(" ") + kMarker + "E   2");
  EXPECT_EQ(unmarked.Attr(6, 6), kListAttr);
}

TEST_F(ChangerListTest, DeleteThenEscRemovesTheRowKeepingTheOrder) {
  const struct {
    const char* name;
    std::vector<int> keys;
    std::vector<ChangerRow> rows;
  } cases[] = {
      {"first", {'D', KeyEsc}, {kThreeRowsStored[1], kThreeRowsStored[2]}},
      {"middle", {KeyDown, 'd', KeyEsc}, {kThreeRowsStored[0], kThreeRowsStored[2]}},
      {"last, marked twice, first", {KeyEnd, 'D', KeyHome, 'D', 'D', 'D', KeyEsc},
       {kThreeRowsStored[1]}},
      {"all", {'D', KeyDown, 'D', KeyDown, 'D', KeyEsc}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    EXPECT_EQ(RunScreen(kThreeRows, c.keys), c.rows);
  }
}

TEST_F(ChangerListTest, LowerCaseAAndDActLikeUpperCase) {
  EXPECT_EQ(RunScreen(kThreeRows, {'a', 'q', KeyEnter, KeyEnter, 'd', KeyEsc}), kThreeRowsStored);
}

TEST_F(ChangerListTest, OtherKeysDoNothing) {
  EXPECT_EQ(RunScreen(kThreeRows, {'x', 'Q', '1', ' ', 'B', 0x3B00, KeyLeft, KeyRight, KeyIns,
                                   KeyDel, KeyBackspace, 0xE0, KeyEsc}),
            kThreeRowsStored);
  const Picture& first = env_.pictures.at(0);
  for (size_t i = 1; i < env_.pictures.size(); ++i) {
    EXPECT_EQ(env_.pictures[i].cells, first.cells) << "before key " << i;
  }
}

TEST_F(ChangerListTest, EscStaysAnExitKeyAfterTheScreen) {
  RunScreen(kThreeRows, {'E', KeyEsc, KeyEsc});
  EXPECT_EQ(GlobalEditor().exit_keys(), std::vector<int>{KeyEsc});
}

}  // namespace
}  // namespace cdindex
