// Tests of the title screen on the screen model: the backdrop, the title line
// with its cut and banner, and that windows over it leave row 25 alone.
#include "tui/title_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_env.h"
#include "support/screen_text.h"
#include "tui/screen.h"
#include "tui/text_window.h"

namespace cdindex {
namespace {

class TitleScreenTest : public ::testing::Test {
 protected:
  // Resetting in both SetUp and TearDown makes each test start from the same screen and keeps one
  // test's drawing from reaching the next.
  void SetUp() override { ResetScreen(); }
  void TearDown() override { ResetScreen(); }
  ScopedFakeEnv env_;
};

// A std::string copy of the banner, so the tests can use size(), find() and concatenation.
const std::string kBanner(kTitleBanner);

TEST_F(TitleScreenTest, BannerIs51CharactersStartingWithASpace) {
  EXPECT_EQ(kBanner.size(), 51u);
  EXPECT_EQ(kBanner[0], ' ');
  EXPECT_NE(kBanner.find("Vandor/2"), std::string::npos);
}

struct LineCase {
  std::string title;
  std::string want_start;  // the line before the banner
};

TEST_F(TitleScreenTest, TitleLineIsCutTo28ThenBannerThenBlanks) {
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  ASSERT_EQ(forty.size(), 40u);
  // The leading space plus at most 27 title characters fill columns 1 to 28. The 27- and
  // 28-character titles mark the boundary where cutting begins.
  const LineCase cases[] = {
      {"CDROM Indexer", " CDROM Indexer"},
      {"", " "},
      {forty, " " + forty.substr(0, 27)},
      {forty.substr(0, 27), " " + forty.substr(0, 27)},  // exactly 28: nothing cut
      {forty.substr(0, 28), " " + forty.substr(0, 27)},  // 29: one cut
  };
  for (const LineCase& c : cases) {
    const std::string line = TitleLine(c.title);
    // For "CDROM Indexer" this is 14 + 51 characters, followed by 80 - 14 - 51 = 15 blanks.
    const std::string want =
        c.want_start + kBanner + std::string(80 - c.want_start.size() - kBanner.size(), ' ');
    EXPECT_EQ(line.size(), 80u) << "title \"" << c.title << "\"";
    EXPECT_EQ(line, want) << "title \"" << c.title << "\"";
  }
}

TEST_F(TitleScreenTest, PaintsBackdropAndTitleRow) {
  ShowTitleScreen("CDROM Indexer");
  // Each of rows 1 to 24 must hold 80 backdrop bytes and carry the backdrop attribute across its
  // full width.
  for (int r = 1; r <= 24; ++r) {
    EXPECT_EQ(RowText(r), std::string(80, '\xB0')) << "row " << r;
    EXPECT_TRUE(RectHasAttribute(1, r, 80, r, 0x79)) << "row " << r;
  }
  EXPECT_EQ(RowText(25), " CDROM Indexer" + kBanner + std::string(80 - 14 - 51, ' '));
  EXPECT_TRUE(RectHasAttribute(1, 25, 80, 25, 0x74));
}

TEST_F(TitleScreenTest, GoldenScreenForTheProgramTitle) {
  ShowTitleScreen("CDROM Indexer");
  // Every backdrop row goes through Utf8 before it is compared. The title row is written without
  // its 15 trailing blanks, and DiffScreen returns an empty string on a match.
  std::vector<std::string> golden(24, Utf8(std::string(80, '\xB0')));
  golden.push_back(" CDROM Indexer" + kBanner);
  EXPECT_EQ(DiffScreen(golden), "");
}

TEST_F(TitleScreenTest, FortyCharacterTitleShowsItsFirst27Characters) {
  const std::string title = "0123456789012345678901234567890123456789";
  ShowTitleScreen(title);
  // This traces the column layout: columns 1 to 28 hold the space and the cut title, columns 29 to
  // 79 hold the banner, and column 80 is blank, since 28 + 51 + 1 = 80.
  EXPECT_EQ(TextAt(1, 25, 28), " " + title.substr(0, 27));
  EXPECT_EQ(TextAt(29, 25, 51), kBanner);
  EXPECT_EQ(CharAt(80, 25), ' ');
  EXPECT_TRUE(RectHasAttribute(1, 25, 80, 25, 0x74));
}

TEST_F(TitleScreenTest, LeavesTheTextStateAlone) {
  // Every piece of text state is set to a non-default value, so that a reset by ShowTitleScreen
  // would show up in the comparison.
  SetTextWindow(10, 10, 20, 20);
  SetTextColor(30);
  SetBackColor(2);
  SetCursorShape(CursorHidden);
  SetTextPosition(4, 5);
  TextState before;
  SaveTextState(&before);
  ShowTitleScreen("CDROM Indexer");
  TextState after;
  SaveTextState(&after);
  EXPECT_TRUE(SameTextState(before, after));
}

TEST_F(TitleScreenTest, NoWindowShadowFallsOnTheTitleLine) {
  ShowTitleScreen("CDROM Indexer");
  const std::string title_row = RowText(25);
  TextWindow window;
  // This window ends on row 24, so any shadow below it would land on the title row.
  window.SetBounds(5, 18, 60, 24);
  window.Draw();
  EXPECT_EQ(RowText(25), title_row);
  EXPECT_TRUE(RectHasAttribute(1, 25, 80, 25, 0x74));

  // A frame that itself reaches row 25 changes only its own cells there.
  TextWindow low;
  low.SetBounds(10, 20, 30, 25);
  low.Draw();
  // The frame covers columns 10 to 30 and its shadow covers 31 and 32. The title text must survive
  // in columns 1 to 9 and 33 to 80, which is the 48 characters from index 32.
  EXPECT_EQ(TextAt(1, 25, 9), title_row.substr(0, 9));
  EXPECT_EQ(TextAt(33, 25, 48), title_row.substr(32));
  EXPECT_TRUE(RectHasAttribute(33, 25, 80, 25, 0x74));
  EXPECT_TRUE(RectHasAttribute(31, 25, 32, 25, 0x08));  // right shadow beside the frame
  EXPECT_EQ(CharAt(10, 25), kFrameBottomLeft);
}

}  // namespace
}  // namespace cdindex
