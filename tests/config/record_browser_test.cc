// The record browser on the screen model with scripted keys: the layout it
// draws, the six movement rules on tables of 1, 5, 30 and 31 records (each
// step checked for the selected record, the marker's row, the rows shown and
// whether the list was redrawn), records appended or removed while it runs,
// the empty table, and the text-output state handed back.
#include "config/record_browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_support.h"
#include "console/status_console.h"
#include "tables/code4.h"
#include "platform/keys.h"

namespace cdindex {
namespace {

using config_test::PictureEnv;

constexpr char kTable[] = "ROWS.DBF";
constexpr int kProbe = 0x3B00;  // a key the browser passes on: the test looks then
constexpr int kLeft = 5;
constexpr int kTop = 3;
constexpr int kWidth = 25;
constexpr int kRows = 12;

// ROWS.DBF with records R1 ... Rn in its NAME field, left closed.
void MakeRowsTable(int records) {
  Database table(kTable);
  table.addField("NAME", 'C', 8, 0);
  ASSERT_TRUE(table.create());
  for (int i = 1; i <= records; ++i) {
    d4append_start(table.handle(), 0);
    table.field("NAME").assign("R" + std::to_string(i));
    d4append(table.handle());
  }
  table.close();
}

// What the test sees at a probe key.
struct Probe {
  int32_t current;
  int16_t cursor;
  int draws;                       // DrawRow calls so far
  std::vector<std::string> shown;  // the 12 list rows, columns 6 to 30
  std::vector<int> marker_rows;    // list rows with the marker in column 7
};

// A browser over ROWS.DBF: the row text is two blanks and NAME. Keys: the
// probe notes the state; 'a' appends a record; 'p' removes the last one;
// Esc ends.
class TestBrowser : public RecordBrowser {
 public:
  explicit TestBrowser(Database& table)
      : RecordBrowser(table, kLeft, kTop, kWidth, kRows, 15, 1, 14) {}

  std::vector<Probe> probes;
  std::vector<int> handled;
  int draws = 0;

 protected:
  bool HandleKey(int key) override {
    handled.push_back(key);
    DATA4* data = table().handle();
    if (key == kProbe) {
      Probe probe{current_record(), cursor_row(), draws, {}, {}};
      for (int i = 0; i < kRows; ++i) {
        probe.shown.push_back(TextAt(kLeft + 1, kTop + 3 + i, kWidth));
        if (CharAt(kLeft + 2, kTop + 3 + i) == kMarkerChar) probe.marker_rows.push_back(i);
      }
      probes.push_back(probe);
    } else if (key == 'a') {
      int32_t count = d4reccount(data);
      d4append_blank(data);
      table().field("NAME").assign("R" + std::to_string(count + 1));
    } else if (key == 'p') {
      d4go(data, d4reccount(data));
      d4delete(data);
      d4pack(data);
    }
    return key == KeyEsc;
  }
  void DrawRow() override {
    ++draws;
    WriteText("  ");
    WriteText(table().field("NAME").str());
  }
};

// The text of a list row that shows record n (or is past the last record).
std::string RowShowing(int32_t record, int32_t count) {
  if (record > count) return std::string(kWidth, ' ');
  std::string name = "R" + std::to_string(record);
  name.resize(8, ' ');
  std::string text = "  " + name;
  text.resize(kWidth, ' ');
  return text;
}

std::string KeyName(int key) {
  switch (key) {
    case KeyUp: return "Up";
    case KeyDown: return "Down";
    case KeyHome: return "Home";
    case KeyEnd: return "End";
    case KeyPgUp: return "PgUp";
    case KeyPgDn: return "PgDn";
    default: return std::string(1, static_cast<char>(key));
  }
}

struct Step {
  int key;
  int32_t current;
  int16_t cursor;
  bool redraw;       // the list was redrawn by this key
  bool rows = true;  // check the rows shown (false after the table changed unseen)
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreen();
    config_test::ResetGlobalEditor();
  }
  void TearDown() override { config_test::ResetGlobalEditor(); }

  // Runs a browser on a table of `records` records with each step's key
  // followed by a probe, and checks every step.
  void Walk(const char* name, int records, const std::vector<Step>& steps) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    PictureEnv env;
    MakeRowsTable(records);
    Database table(kTable);
    ASSERT_TRUE(table.open());
    TestBrowser browser(table);
    env.QueueKeys({kProbe});
    for (const Step& step : steps) env.QueueKeys({step.key, kProbe});
    env.QueueKeys({KeyEsc});
    browser.Run();
    table.close();

    ASSERT_EQ(browser.probes.size(), steps.size() + 1);
    int32_t count = records;
    for (size_t i = 0; i <= steps.size(); ++i) {
      const Probe& probe = browser.probes[i];
      const Step step = i == 0 ? Step{0, 1, 0, true} : steps[i - 1];
      if (step.key == 'a') ++count;
      if (step.key == 'p') --count;
      std::string where = "step " + std::to_string(i) + (i ? " " + KeyName(step.key) : "");
      EXPECT_EQ(probe.current, step.current) << where;
      EXPECT_EQ(probe.cursor, step.cursor) << where;
      EXPECT_EQ(probe.marker_rows, std::vector<int>{step.cursor}) << where;
      if (i > 0) {
        EXPECT_EQ(probe.draws != browser.probes[i - 1].draws, step.redraw) << where;
      }
      if (step.rows) {
        const int32_t top_record = probe.current - probe.cursor;
        for (int r = 0; r < kRows; ++r) {
          std::string expected = RowShowing(top_record + r, count);
          if (r == probe.cursor) expected[1] = static_cast<char>(kMarkerChar);
          EXPECT_EQ(probe.shown[r], expected) << where << ", list row " << r;
        }
      }
    }
  }
};

TEST_F(BrowserTest, OneRecordNoMovementKeyChangesAnything) {
  Walk("one record", 1,
       {{KeyUp, 1, 0, false}, {KeyDown, 1, 0, false}, {KeyHome, 1, 0, false},
        {KeyEnd, 1, 0, false}, {KeyPgUp, 1, 0, false}, {KeyPgDn, 1, 0, false}});
}

TEST_F(BrowserTest, FewerRecordsThanRowsMoveOnlyTheMarker) {
  Walk("five records", 5,
       {{KeyDown, 2, 1, false}, {KeyDown, 3, 2, false}, {KeyDown, 4, 3, false},
        {KeyDown, 5, 4, false}, {KeyDown, 5, 4, false},  // stops on the last record
        {KeyHome, 1, 0, false}, {KeyEnd, 5, 4, false},   {KeyPgUp, 1, 0, false},
        {KeyPgDn, 5, 4, false}, {KeyUp, 4, 3, false},    {KeyPgDn, 5, 4, false},
        {KeyUp, 4, 3, false},   {KeyHome, 1, 0, false},  {KeyUp, 1, 0, false}});
}

TEST_F(BrowserTest, ThirtyRecordsPageUpKeepsTheMarkerRow) {
  Walk("30 records, page up from 20 on row 5", 30,
       {{KeyDown, 2, 1, false}, {KeyDown, 3, 2, false}, {KeyDown, 4, 3, false},
        {KeyDown, 5, 4, false}, {KeyDown, 6, 5, false},
        {KeyPgDn, 18, 5, true},  // top 13
        {KeyDown, 19, 6, false}, {KeyDown, 20, 7, false}, {KeyDown, 21, 8, false},
        {KeyDown, 22, 9, false}, {KeyDown, 23, 10, false}, {KeyDown, 24, 11, false},
        {KeyDown, 25, 11, true},  // scrolls up one line: top 14
        {KeyDown, 26, 11, true},  // top 15
        {KeyUp, 25, 10, false}, {KeyUp, 24, 9, false}, {KeyUp, 23, 8, false},
        {KeyUp, 22, 7, false}, {KeyUp, 21, 6, false}, {KeyUp, 20, 5, false},
        {KeyPgUp, 8, 5, true},  // top 3
        {KeyPgUp, 1, 0, true},  // a page before record 1 starts at record 1
        {KeyPgUp, 1, 0, false}});
}

TEST_F(BrowserTest, ThirtyRecordsPageDownAlignsTheLastRecordWithTheBottomRow) {
  std::vector<Step> steps;
  for (int16_t i = 1; i <= 11; ++i) steps.push_back({KeyDown, i + 1, i, false});
  for (int32_t r = 13; r <= 21; ++r) steps.push_back({KeyDown, r, 11, true});  // top 10
  for (int16_t c = 10; c >= 5; --c) steps.push_back({KeyUp, 10 + c, c, false});
  steps.push_back({KeyPgDn, 27, 8, true});    // top 19: 30 on the bottom row
  steps.push_back({KeyPgDn, 30, 11, false});  // the last record is on the page
  steps.push_back({KeyPgDn, 30, 11, false});
  steps.push_back({KeyDown, 30, 11, false});
  Walk("30 records, page down from 15 on row 5", 30, steps);
}

TEST_F(BrowserTest, UpOnTheTopRowScrollsDownAndHomeEndJump) {
  std::vector<Step> steps;
  for (int16_t i = 1; i <= 11; ++i) steps.push_back({KeyDown, i + 1, i, false});
  steps.push_back({KeyDown, 13, 11, true});
  steps.push_back({KeyDown, 14, 11, true});  // top 3
  for (int16_t c = 10; c >= 0; --c) steps.push_back({KeyUp, 3 + c, c, false});
  steps.push_back({KeyUp, 2, 0, true});   // scrolls down one line
  steps.push_back({KeyUp, 1, 0, true});
  steps.push_back({KeyUp, 1, 0, false});
  steps.push_back({KeyEnd, 30, 11, true});  // top 19
  steps.push_back({KeyEnd, 30, 11, false});
  steps.push_back({KeyUp, 29, 10, false});
  steps.push_back({KeyHome, 1, 0, true});
  steps.push_back({KeyDown, 2, 1, false});
  steps.push_back({KeyHome, 1, 0, false});  // record 1 already on the top row
  Walk("30 records, line scrolling, Home and End", 30, steps);
}

TEST_F(BrowserTest, LastRecordOnThePagePageDownAndEndOnlyMoveTheMarker) {
  // 31 records give the page that starts at record 20; removing the last
  // record leaves 30 with record 25 on row 5 and the page running past the end.
  for (int end_key : {KeyPgDn, KeyEnd}) {
    std::vector<Step> steps;
    for (int16_t i = 1; i <= 5; ++i) steps.push_back({KeyDown, i + 1, i, false});
    steps.push_back({KeyPgDn, 18, 5, true});   // top 13
    steps.push_back({KeyPgDn, 30, 10, true});  // top 20: 31 on the bottom row
    for (int16_t c = 9; c >= 5; --c) steps.push_back({KeyUp, 20 + c, c, false});
    steps.push_back({'p', 25, 5, false, false});  // now 30 records
    steps.push_back({end_key, 30, 10, false, false});
    Walk(end_key == KeyEnd ? "25 on row 5, End" : "25 on row 5, PgDn", 31, steps);
  }
}

TEST_F(BrowserTest, RecordAppendedWhileRunningIsReachableAtOnce) {
  Walk("appended to 5", 5,
       {{KeyEnd, 5, 4, false},
        {'a', 5, 4, false, false},
        {KeyDown, 6, 5, false, false},  // the new record, not yet drawn
        {'a', 6, 5, false, false},
        {'a', 6, 5, false, false},
        {KeyEnd, 8, 7, false, false},
        {KeyHome, 1, 0, false, false}});
  std::vector<Step> steps;
  steps.push_back({KeyEnd, 12, 11, false});
  steps.push_back({'a', 12, 11, false, false});
  steps.push_back({KeyDown, 13, 11, true});  // scrolls: now drawn
  steps.push_back({'a', 13, 11, false, false});
  steps.push_back({'a', 13, 11, false, false});
  steps.push_back({KeyEnd, 15, 11, true});
  steps.push_back({KeyPgUp, 3, 2, true});  // a page before record 1 starts there
  Walk("appended to 12", 12, steps);
}

TEST_F(BrowserTest, DrawsWindowLegendSeparatorAndRows) {
  ScratchDir dir;
  PictureEnv env;
  MakeRowsTable(3);
  Database table(kTable);
  ASSERT_TRUE(table.open());
  TestBrowser browser(table);
  browser.window().SetColors(14, 1);
  browser.window().SetTitle("Rows");
  browser.legend().AddItem("A", "dd");
  env.QueueKeys({kProbe, KeyEsc});
  browser.Run();
  table.close();

  const config_test::Picture& shown = env.pictures.at(0);
  // Window (5, 3)-(31, 18) in yellow on blue.
  EXPECT_EQ(shown.Char(5, 3), 201);
  EXPECT_EQ(shown.Char(31, 3), 187);
  EXPECT_EQ(shown.Char(5, 18), 200);
  EXPECT_EQ(shown.Char(31, 18), 188);
  EXPECT_EQ(shown.Attr(5, 3), 0x1E);
  // The legend on row 4 from column 7: "<A>dd", the key in the highlight colour.
  EXPECT_EQ(shown.Text(6, 4, 7), " <A>dd ");
  EXPECT_EQ(shown.Attr(7, 4), 0x1F);
  EXPECT_EQ(shown.Attr(8, 4), 0x1E);
  // The separator on row 5: 199, 25 x 196, 182 in highlight on background.
  EXPECT_EQ(shown.Char(5, 5), 199);
  for (int c = 6; c <= 30; ++c) EXPECT_EQ(shown.Char(c, 5), 196) << c;
  EXPECT_EQ(shown.Char(31, 5), 182);
  EXPECT_TRUE(shown.AllAttr(5, 5, 31, 5, 0x1E));
  // Rows from row 6, column 6, white on blue; the marker in yellow at column 7.
  EXPECT_EQ(shown.Text(6, 6, 5), std::string(" ") + static_cast<char>(kMarkerChar) + "R1 ");
  EXPECT_EQ(shown.Attr(6, 6), 0x1F);
  EXPECT_EQ(shown.Attr(7, 6), 0x1E);
  EXPECT_EQ(shown.Attr(8, 6), 0x1F);
  EXPECT_EQ(shown.Text(6, 8, 5), "  R3 ");
  EXPECT_EQ(shown.Text(6, 9, 25), std::string(25, ' '));
  EXPECT_EQ(shown.Attr(6, 9), 0x1F);
  EXPECT_EQ(shown.Text(6, 17, 25), std::string(25, ' '));
  EXPECT_EQ(shown.shape, CursorHidden);
}

TEST_F(BrowserTest, PassesEveryOtherKeyOnAndRestoresTheTextState) {
  ScratchDir dir;
  PictureEnv env;
  MakeRowsTable(3);
  Database table(kTable);
  ASSERT_TRUE(table.open());
  TestBrowser browser(table);
  SetTextColor(7);
  SetBackColor(0);
  SetCursorShape(CursorUnderline);
  SetTextPosition(10, 20);
  TextState before;
  SaveTextState(&before);
  env.QueueKeys({'x', KeyEnter, KeyUp, KeyLeft, KeyDown, 0xE0, KeyEsc});
  browser.Run();
  EXPECT_EQ(browser.handled, (std::vector<int>{'x', KeyEnter, KeyLeft, 0xE0, KeyEsc}));
  TextState after;
  SaveTextState(&after);
  EXPECT_TRUE(SameTextState(before, after));
  // The window stays on the screen for the caller.
  EXPECT_EQ(CharAt(5, 3), 201);
  // The table was open before and stays open.
  EXPECT_NE(table.handle(), nullptr);
  table.close();
}

TEST_F(BrowserTest, EmptyTableShowsTheMessageAndWaitsWithoutDrawing) {
  ScratchDir dir;
  PictureEnv env;
  MakeRowsTable(0);
  Database table(kTable);
  ASSERT_TRUE(table.open());
  TestBrowser browser(table);
  GlobalConsole().SetPosition(1, 1);
  SetCursorShape(CursorUnderline);
  env.QueueKeys({KeyUp});
  browser.Run();
  EXPECT_EQ(env.KeysLeft(), 0u);  // the key of the pause
  EXPECT_TRUE(browser.handled.empty());
  EXPECT_EQ(browser.draws, 0);
  EXPECT_EQ(RowText(2).substr(0, 23), "No records in database.");
  EXPECT_EQ(RowText(3).substr(0, 16), "Press any key...");
  EXPECT_EQ(CharAt(31, 18), ' ');  // no window, no separator
  EXPECT_EQ(CharAt(5, 5), ' ');
  EXPECT_EQ(CurrentCursorShape(), CursorUnderline);
  EXPECT_NE(table.handle(), nullptr);
  table.close();
}

TEST_F(BrowserTest, TableTheBrowserOpenedIsClosedAgain) {
  for (int records : {0, 2}) {
    SCOPED_TRACE(records);
    ScratchDir dir;
    PictureEnv env;
    MakeRowsTable(records);
    Database table(kTable);
    TestBrowser browser(table);
    GlobalConsole().SetPosition(1, 1);
    env.QueueKeys({KeyEsc});
    browser.Run();
    EXPECT_EQ(table.handle(), nullptr);
    EXPECT_EQ(browser.draws, records);
  }
}

}  // namespace
}  // namespace cdindex
