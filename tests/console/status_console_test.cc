// Tests of the status console on the screen model: positions, tab stops,
// wrapping and scrolling inside its area, the untouched text-output state,
// the plain-text echo and the key wait of Pause.
#include "console/status_console.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "support/screen_text.h"
#include "tui/screen.h"

namespace cdindex {
namespace {

// Each test starts and ends on a freshly reset screen model; console output and queued keys go
// through env_, which the tests reach with env_->.
class StatusConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetScreen(); }
  void TearDown() override { ResetScreen(); }

  // Fills the whole screen with one letter per row ('a' for row 1 ...) in 0x1F.
  static void FillScreenWithRowLetters() {
    // The cell index divided by the row width picks the letter, so the first cell of row 2 gets
    // 'b' and the last cell of row 25 gets 'y'; every attribute byte is 0x1F, which marks
    // untouched cells apart from the blanks the console writes.
    std::vector<uint8_t> image(kScreenBytes);
    for (int i = 0; i < kScreenBytes / 2; ++i) {
      image[i * 2] = static_cast<uint8_t>('a' + i / kScreenColumns);
      image[i * 2 + 1] = 0x1F;
    }
    RestoreRect(1, 1, 80, 25, image.data());
  }

  ScopedFakeEnv env_;
};

// A new console has its cursor at area position (1, 1), an area covering the whole 80 x 25 screen,
// and echo off.
TEST_F(StatusConsoleTest, StartsAtTopLeftOfTheWholeScreen) {
  StatusConsole console;
  EXPECT_EQ(console.column(), 1);
  EXPECT_EQ(console.row(), 1);
  EXPECT_EQ(console.left(), 1);
  EXPECT_EQ(console.top(), 1);
  EXPECT_EQ(console.right(), 80);
  EXPECT_EQ(console.bottom(), 25);
  EXPECT_FALSE(console.echo());
}

// NewLine and Print both return the console itself, so calls chain; "abc" overwrites only three of
// row 2's 'b' cells, and the cursor stops one column past the text.
TEST_F(StatusConsoleTest, NewLineThenPrintWritesOnTheSecondLine) {
  FillScreenWithRowLetters();
  StatusConsole console;
  StatusConsole& result = console.NewLine().Print("abc");
  EXPECT_EQ(&result, &console);
  EXPECT_EQ(RowText(1), std::string(80, 'a'));
  EXPECT_EQ(TextAt(1, 2, 4), "abcb");
  EXPECT_EQ(console.column(), 4);
  EXPECT_EQ(console.row(), 2);
}

// The area runs over rows 5 to 8, four rows, and positions are relative to it, so row 3 is not the
// last; NewLine only moves the cursor to column 1 of row 4 and draws nothing.
TEST_F(StatusConsoleTest, NewLineAboveTheLastLineWritesNothing) {
  FillScreenWithRowLetters();
  const std::vector<uint8_t> before = ScreenSnapshot();
  StatusConsole console;
  console.SetArea(10, 5, 30, 8);
  console.SetPosition(7, 3);
  console.NewLine();
  EXPECT_EQ(DiffSnapshot(before), "");
  EXPECT_EQ(console.column(), 1);
  EXPECT_EQ(console.row(), 4);
}

// A three-row area (screen rows 5 to 7) at row 3 scrolls up by one line: row 5 takes row 6's 'f',
// row 6 takes 'g', and row 7 is blanked. Columns 9 and 15 and rows 4 and 8 are read too, to show
// nothing outside the area moved.
TEST_F(StatusConsoleTest, NewLineOnTheLastLineScrollsOnlyTheArea) {
  FillScreenWithRowLetters();
  SetTextColor(2);
  SetBackColor(0);
  StatusConsole console;
  console.SetArea(10, 5, 14, 7);
  console.SetPosition(3, 3);
  console.NewLine();
  EXPECT_EQ(TextAt(9, 4, 7), "ddddddd");
  EXPECT_EQ(TextAt(9, 5, 7), "efffffe");
  EXPECT_EQ(TextAt(9, 6, 7), "fgggggf");
  EXPECT_EQ(TextAt(9, 7, 7), "g     g");
  EXPECT_EQ(TextAt(9, 8, 7), "hhhhhhh");
  // Text colour 2 on background 0 gives attribute 0x02.
  EXPECT_TRUE(RectHasAttribute(10, 7, 14, 7, 0x02));  // blank in the colours in force
  EXPECT_EQ(console.column(), 1);
  EXPECT_EQ(console.row(), 3);
}

// The row is set past the three-row area, so NewLine still scrolls, but the row stays 9; it is not
// pulled back to the area's last line.
TEST_F(StatusConsoleTest, NewLineBelowTheLastLineScrollsAndKeepsTheRow) {
  FillScreenWithRowLetters();
  StatusConsole console;
  console.SetArea(1, 1, 80, 3);
  console.SetPosition(5, 9);
  console.NewLine();
  EXPECT_EQ(TextAt(1, 1, 1), "b");
  EXPECT_EQ(TextAt(1, 3, 3), "   ");
  EXPECT_EQ(TextAt(1, 4, 1), "d");
  EXPECT_EQ(console.row(), 9);
  EXPECT_EQ(console.column(), 1);
}

// Each NewLine only moves the cursor, and Print then overwrites just as many cells as it has
// characters, so the rest of row 3 keeps its 'c'.
TEST_F(StatusConsoleTest, NewLineNeverClearsTheLineItMovesTo) {
  FillScreenWithRowLetters();
  StatusConsole console;
  console.NewLine().NewLine();
  EXPECT_EQ(RowText(3), std::string(80, 'c'));
  console.Print("X");
  EXPECT_EQ(TextAt(1, 3, 3), "Xcc");
}

struct TabCase {
  int start_column;
  std::string text;
  std::string want;  // what lands on the screen from the start column
  int want_column;
};

// A tab moves the output to the next column that is a multiple of 8, strictly after the current
// one. For example, a tab in column 2 fills columns 2 to 7 and the following character lands in 8.
// The check reads one cell past the expected text and wants a blank, so nothing extra was written.
// Empty text leaves the column at its start.
TEST_F(StatusConsoleTest, PrintExpandsTabsToColumnsThatAreMultiplesOfEight) {
  const TabCase cases[] = {
      {1, "a\tb", "a      b", 9},               // b in column 8
      {1, "\tx", "       x", 9},                // tab at column 1 fills to 7
      {7, "\tx", " x", 9},                      // one blank at column 7
      {8, "\tx", "        x", 17},              // column 8 is a stop: eight blanks
      {1, "a\t\tb", "a" + std::string(14, ' ') + "b", 17},  // two stops: 8 and 16
      {3, "ab\tc", "ab   c", 9},                // c in column 8
      {1, "1234567\t8", "1234567" + std::string(8, ' ') + "8", 17},  // tab in column 8
      {1, "", "", 1},
  };
  for (const TabCase& c : cases) {
    ResetScreen();
    StatusConsole console;
    console.SetPosition(static_cast<int16_t>(c.start_column), 2);
    console.Print(c.text);
    const std::string input = "text \"" + c.text + "\" from column " + std::to_string(c.start_column);
    EXPECT_EQ(TextAt(c.start_column, 2, static_cast<int>(c.want.size()) + 1), c.want + " ") << input;
    EXPECT_EQ(console.column(), c.want_column) << input;
    EXPECT_EQ(console.row(), 2) << input;
  }
}

TEST_F(StatusConsoleTest, PrintTabsIgnoreLineFeedsInTheSameText) {
  // The stop is reckoned from the start column and the expanded length, as if
  // the text had no line feed: "ab\n" is three characters, so the tab at index
  // 3 from column 1 gives 8 - 4 = 4 blanks.
  StatusConsole console;
  console.Print("ab\n\tc");
  EXPECT_EQ(TextAt(1, 1, 3), "ab ");
  EXPECT_EQ(TextAt(1, 2, 6), "    c ");
  // The 'c' lands in screen column 5, so the cursor ends at 6.
  EXPECT_EQ(console.column(), 6);
  EXPECT_EQ(console.row(), 2);
}

// The same tab rule holds for a single character, and the cursor stops on the stop column, for
// example 16 from column 8 or 15. The screen is prefilled with 'z' so the cell after the expected
// text shows where writing ended. Byte 0xB0 is written unchanged.
TEST_F(StatusConsoleTest, PrintCharWritesOneCharacterOrATab) {
  struct Case {
    int start_column;
    char character;
    std::string want;
    int want_column;
  };
  const Case cases[] = {
      {8, '\t', std::string(8, ' '), 16},
      {1, '\t', std::string(7, ' '), 8},
      {15, '\t', " ", 16},
      {16, '\t', std::string(8, ' '), 24},
      {5, 'Q', "Q", 6},
      {5, '\xB0', "\xB0", 6},
  };
  for (const Case& c : cases) {
    ResetScreen();
    std::vector<uint8_t> image(kScreenBytes, 'z');
    RestoreRect(1, 1, 80, 25, image.data());
    StatusConsole console;
    console.SetPosition(static_cast<int16_t>(c.start_column), 4);
    console.PrintChar(c.character);
    const std::string input = "char " + std::to_string(int{c.character}) + " at column " +
                              std::to_string(c.start_column);
    const int length = static_cast<int>(c.want.size());
    EXPECT_EQ(TextAt(c.start_column, 4, length + 1), c.want + "z") << input;
    EXPECT_EQ(console.column(), c.want_column) << input;
    EXPECT_EQ(console.row(), 4) << input;
  }
}

// Area position (6, 2) is screen column 26 of row 12, so "01234" fills columns 26 to 30. The text
// wraps to column 21 of row 13 for "56789ABCDE", and "FG" goes on row 14, leaving the cursor at
// area column 3, row 4. Columns 20 and 31 keep their row letters.
TEST_F(StatusConsoleTest, TextLongerThanTheAreaWrapsInsideIt) {
  FillScreenWithRowLetters();
  StatusConsole console;
  console.SetArea(21, 11, 30, 14);  // 10 wide
  console.SetPosition(6, 2);
  console.Print("0123456789ABCDEFG");
  EXPECT_EQ(TextAt(20, 12, 12), "llllll01234l");
  EXPECT_EQ(TextAt(20, 13, 12), "m56789ABCDEm");
  EXPECT_EQ(TextAt(20, 14, 12), "nFGnnnnnnnnn");
  EXPECT_EQ(console.column(), 3);
  EXPECT_EQ(console.row(), 4);
}

// In a two-row area the third line scrolls "line1" out, and the remainder of each ten-column line
// reads as blanks.
TEST_F(StatusConsoleTest, OutputPastTheLastLineScrollsTheArea) {
  StatusConsole console;
  console.SetArea(1, 1, 10, 2);
  console.Print("line1").NewLine().Print("line2").NewLine().Print("line3");
  EXPECT_EQ(TextAt(1, 1, 10), "line2     ");
  EXPECT_EQ(TextAt(1, 2, 10), "line3     ");
  EXPECT_EQ(console.row(), 2);
  EXPECT_EQ(console.column(), 6);
}

TEST_F(StatusConsoleTest, PrintIntegerWritesDecimalText) {
  struct Case {
    int32_t value;
    std::string want;
  };
  // INT32_MIN has no positive counterpart, so this case checks the whole range is printed without
  // overflow.
  const Case cases[] = {{-42, "-42"}, {0, "0"}, {7, "7"}, {INT32_MAX, "2147483647"},
                        {INT32_MIN, "-2147483648"}};
  for (const Case& c : cases) {
    ResetScreen();
    StatusConsole console;
    console.SetPosition(3, 1);
    console.PrintInteger(c.value);
    EXPECT_EQ(TextAt(3, 1, static_cast<int>(c.want.size()) + 1), c.want + " ") << c.value;
    EXPECT_EQ(console.column(), 3 + static_cast<int>(c.want.size())) << c.value;
  }
}

// Every operation runs under a text window, colours, hidden cursor and text position that differ
// from the console's own. The state read back must match what was set, so the console restores
// everything it changes.
TEST_F(StatusConsoleTest, EveryOperationLeavesTheTextStateAsItFoundIt) {
  const std::vector<std::pair<std::string, std::function<void(StatusConsole&)>>> operations = {
      {"NewLine", [](StatusConsole& c) { c.NewLine(); }},
      {"NewLine scrolling", [](StatusConsole& c) { c.SetPosition(4, 5); c.NewLine(); }},
      {"Print", [](StatusConsole& c) { c.Print("hello\tworld, a long line that wraps around"); }},
      {"PrintChar", [](StatusConsole& c) { c.PrintChar('\t'); }},
      {"PrintInteger", [](StatusConsole& c) { c.PrintInteger(-123); }},
  };
  for (const auto& [name, operation] : operations) {
    ResetScreen();
    SetTextWindow(40, 2, 70, 20);
    SetTextColor(30);
    SetBackColor(9);
    SetCursorShape(CursorHidden);
    SetTextPosition(11, 7);
    TextState before;
    SaveTextState(&before);

    StatusConsole console;
    console.SetArea(2, 15, 20, 19);  // not the current text window
    console.SetPosition(3, 2);
    operation(console);

    TextState after;
    SaveTextState(&after);
    EXPECT_EQ(after.window_left, before.window_left) << name;
    EXPECT_EQ(after.window_top, before.window_top) << name;
    EXPECT_EQ(after.window_right, before.window_right) << name;
    EXPECT_EQ(after.window_bottom, before.window_bottom) << name;
    EXPECT_EQ(after.text_color, before.text_color) << name;
    EXPECT_EQ(after.back_color, 9) << name;
    EXPECT_EQ(after.cursor_shape, CursorHidden) << name;
    EXPECT_EQ(after.column, 11) << name;
    EXPECT_EQ(after.row, 7) << name;
    // Window (40, 2) with text position (11, 7) puts the hardware cursor at screen column 40 + 11
    // - 1 = 50, row 2 + 7 - 1 = 8.
    EXPECT_EQ(CursorScreenColumn(), 50) << name;
    EXPECT_EQ(CursorScreenRow(), 8) << name;
    // Nothing was written outside the console's area.
    EXPECT_TRUE(RectHasAttribute(21, 1, 80, 25, 0x07)) << name;
    EXPECT_TRUE(RectHasAttribute(1, 1, 80, 14, 0x07)) << name;
  }
}

// The attribute is the background in the high nibble and the text colour in the low one (14 on 1
// gives 0x1E, 4 on 7 gives 0x74), and it is read at each call rather than when the console was
// made.
TEST_F(StatusConsoleTest, TextTakesTheColoursInForceAtTheCall) {
  StatusConsole console;
  SetTextColor(14);
  SetBackColor(1);
  console.Print("ab");
  SetTextColor(4);
  SetBackColor(7);
  console.Print("cd");
  EXPECT_EQ(TextAt(1, 1, 4), "abcd");
  EXPECT_EQ(AttributeAt(1, 1), 0x1E);
  EXPECT_EQ(AttributeAt(2, 1), 0x1E);
  EXPECT_EQ(AttributeAt(3, 1), 0x74);
  EXPECT_EQ(AttributeAt(4, 1), 0x74);
}

TEST_F(StatusConsoleTest, EchoSendsTheExpandedTextAndLineEndsToStandardOutput) {
  StatusConsole console;
  console.Print("quiet").NewLine();
  EXPECT_EQ(env_->output, "");
  // Echo covers only output made while it is on, so the earlier "quiet" and its line end never
  // reach the output.
  console.SetEcho(true);
  console.NewLine().Print("Checking drive ").PrintChar('E').Print(":\tx").PrintChar('\t');
  console.PrintChar('\0');  // a NUL byte shows nothing and echoes nothing
  console.PrintInteger(-5).NewLine();
  // ":" lands in column 17, so the tab after it (column 18) is 6 blanks; the
  // tab of PrintChar in column 25 is 7.
  EXPECT_EQ(env_->output, "\nChecking drive E:" + std::string(6, ' ') + "x" +
                              std::string(7, ' ') + "-5\n");
  console.SetEcho(false);
  console.Print("not echoed");
  EXPECT_EQ(env_->output.find("not echoed"), std::string::npos);
}

// What reaches the plain output, by kind: line ends only from NewLine; the
// printed text, bytes from a disc name included, as text with no line ends.
TEST(StatusConsoleEchoTest, OnlyNewLineMakesLineEnds) {
  // The two overrides record which output path each echoed piece took, so the test can tell line
  // ends from text.
  class KindsEnv : public FakeEnv {
   public:
    void WriteOutput(const std::string& text) override { writes.push_back("lines:" + text); }
    void WriteOutputText(const std::string& text) override { writes.push_back("text:" + text); }
    std::vector<std::string> writes;
  } env;
  // SetEnv returns the environment it replaces; env is a local object, so the old one is put back
  // before the test ends.
  Env* previous = SetEnv(&env);
  ResetScreen();
  StatusConsole console;
  console.SetEcho(true);
  // The escape sequence, bell and line feed inside the printed text pass through unchanged as one
  // text write, and PrintChar('\r') is a text write too; only NewLine uses the line path.
  console.NewLine().Print("Indexing E:\\D\x1b[2J\x07\nX\\").PrintChar('\r');
  SetEnv(previous);
  EXPECT_EQ(env.writes, (std::vector<std::string>{"lines:\n", "text:Indexing E:\\D\x1b[2J\x07\nX\\",
                                                  "text:\r"}));
}

// The prompt goes on the line after "done", from column 1, and the cursor ends one past its 16
// characters. Of the two queued keys, only one is taken.
TEST_F(StatusConsoleTest, PauseShowsThePromptAndTakesOneKey) {
  env_->QueueKeys({'x', 'y'});
  StatusConsole console;
  console.Print("done");
  StatusConsole& result = console.Pause();
  EXPECT_EQ(&result, &console);
  EXPECT_EQ(TextAt(1, 2, 17), "Press any key... ");
  EXPECT_EQ(console.column(), 17);
  EXPECT_EQ(console.row(), 2);
  EXPECT_EQ(env_->KeysLeft(), 1u);
}

// A key value with only its high byte set still counts as one key, so the queue ends up empty.
TEST_F(StatusConsoleTest, PauseTakesExtendedKeysToo) {
  env_->QueueKeys({0x4800});
  StatusConsole console;
  console.Pause();
  EXPECT_EQ(env_->KeysLeft(), 0u);
}

// With no keys queued and input closed, Pause returns instead of waiting, after it has drawn the
// prompt.
TEST_F(StatusConsoleTest, PauseEndsAtEndOfInput) {
  env_->input_closed_when_empty = true;
  StatusConsole console;
  console.Pause();
  EXPECT_EQ(TextAt(1, 2, 16), "Press any key...");
}

// Every call returns the same object, and its area covers the whole 80 x 25 screen.
TEST_F(StatusConsoleTest, GlobalConsoleIsOneObjectOverTheWholeScreen) {
  StatusConsole& global = GlobalConsole();
  EXPECT_EQ(&global, &GlobalConsole());
  EXPECT_EQ(global.left(), 1);
  EXPECT_EQ(global.top(), 1);
  EXPECT_EQ(global.right(), 80);
  EXPECT_EQ(global.bottom(), 25);
}

}  // namespace
}  // namespace cdindex
