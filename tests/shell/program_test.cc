// The program shell on the screen model: the choice of mode, the start-up
// checks and the state in which the screen is handed back.
#include "shell/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "support/fake_env.h"
#include "tui/screen.h"

namespace cdindex {
namespace {

int RunMain(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunProgram(static_cast<int>(args.size()), argv.data());
}

std::string ScreenRow(int row) {
  std::string line;
  for (int c = 1; c <= kScreenColumns; ++c) line += static_cast<char>(CellAt(c, row).character);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

struct ModeCase {
  std::vector<std::string> args;
  bool check;
};

TEST(ProgramTest, FirstArgumentChoosesMode) {
  const ModeCase cases[] = {
      {{"cdindex", "/C"}, true},       {{"cdindex", "/c"}, true},
      {{"cdindex", "/C", "X"}, true},  {{"cdindex", "/CX"}, false},
      {{"cdindex", "-C"}, false},      {{"cdindex", "C"}, false},
      {{"cdindex"}, false},            {{"cdindex", "x", "/C"}, false},
  };
  for (const ModeCase& c : cases) {
    std::vector<std::string> args = c.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(IsCheckMode(static_cast<int>(argv.size()), argv.data()), c.check) << shown;
  }
}

TEST(ProgramTest, CheckModeWithoutChangerTableEndsOnLineTwo) {
  ScratchDir dir;
  ScopedFakeEnv env;
  ResetScreen();
  EXPECT_EQ(RunMain({"cdindex", "/C"}), 0);
  EXPECT_EQ(env->output, "\n");
  EXPECT_EQ(CursorScreenColumn(), 1);
  EXPECT_EQ(CursorScreenRow(), 2);
  EXPECT_EQ(CurrentAttribute(), 0x07);
  EXPECT_EQ(CurrentCursorShape(), CursorUnderline);
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(ScreenRow(row), "") << row;
  EXPECT_TRUE(env->commands.empty());
}

TEST(ProgramTest, InteractiveModeWithoutInstallationShowsMessage) {
  // Neither table, and only the settings table: the same message either way.
  for (bool with_settings : {false, true}) {
    ScratchDir dir;
    ScopedFakeEnv env;
    if (with_settings) {
      env->MakeDirectory("CTL");
      FILE* f = std::fopen("CTL/_GSET.DBF", "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    ResetScreen();
    EXPECT_EQ(RunMain({"cdindex"}), 0);
    EXPECT_EQ(ScreenRow(1), "");
    EXPECT_EQ(ScreenRow(2), "Please run VD2-DOS.EXE to install Vandor/2.");
    EXPECT_EQ(CursorScreenRow(), 3);
    EXPECT_EQ(CursorScreenColumn(), 1);
    EXPECT_EQ(env->output, "\nPlease run VD2-DOS.EXE to install Vandor/2.\n");
  }
}

TEST(ProgramTest, StartScreenBlanksAndHidesCursor) {
  ScopedFakeEnv env;
  ResetScreen();
  WriteText("junk");
  SetTextWindow(10, 10, 20, 20);
  StartScreen();
  EXPECT_EQ(CellAt(1, 1).character, ' ');
  EXPECT_EQ(CellAt(1, 1).attribute, 0x0F);
  EXPECT_EQ(CurrentCursorShape(), CursorHidden);
  TextState state;
  SaveTextState(&state);
  EXPECT_EQ(state.window_left, 10);
  EXPECT_EQ(state.window_top, 10);
}

TEST(ProgramTest, EndScreenClearModeClearsAndHomes) {
  ScopedFakeEnv env;
  ResetScreen();
  StartScreen();
  WriteText("left over");
  EndScreen(EndMode::kClearScreen);
  EXPECT_EQ(ScreenRow(1), "");
  EXPECT_EQ(CellAt(1, 1).attribute, 0x07);
  EXPECT_EQ(CursorScreenColumn(), 1);
  EXPECT_EQ(CursorScreenRow(), 1);
  EXPECT_EQ(CurrentCursorShape(), CursorUnderline);
}

// A keyboard whose script is followed by a signal asking the run to end.
class SignalAfterKeysEnv : public FakeEnv {
 public:
  std::optional<int> PollKey() override {
    if (KeysLeft() == 0) {
      ending_signal = signal_number;
      return std::nullopt;
    }
    return FakeEnv::PollKey();
  }
  int signal_number = 0;
};

// SIGHUP, SIGTERM or SIGINT in interactive mode ends the run at the next key
// wait with status 128 + the signal; the terminal is given back and the
// tables are closed whole: changes the operator finished are kept, an edit
// cut short stores nothing, nothing is packed.
TEST(ProgramTest, ASignalEndsInteractiveModeWithTheTablesWhole) {
  using config_test::ChangerRow;
  struct Case {
    int signal_number;
    std::vector<int> keys;
    std::vector<ChangerRow> rows;  // the table afterwards
  };
  const Case cases[] = {
      // Nothing typed.
      {1, {}, {{"E", "  2"}, {"F", "  3"}}},
      // The first row marked for deletion: kept, marked, not packed.
      {15, {'d'}, {{"E", "  2", true}, {"F", "  3"}}},
      // The second row edited to G 7 and finished with Enter.
      {2, {KeyDown, 'e', 'g', KeyEnter, '7', KeyEnter}, {{"E", "  2"}, {"G", "  7"}}},
      // An edit left in the middle: the row as it was.
      {15, {'e', 'x'}, {{"E", "  2"}, {"F", "  3"}}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    SignalAfterKeysEnv env;
    Env* previous = SetEnv(&env);
    config_test::ResetGlobalEditor();
    config_test::MakeChangerTable({{"E", 2}, {"F", 3}});
    std::fclose(std::fopen("CTL/_GSET.DBF", "w"));
    env.signal_number = c.signal_number;
    env.QueueKeys(c.keys);
    ResetScreen();
    EXPECT_EQ(RunMain({"cdindex"}), 128 + c.signal_number) << c.signal_number;
    EXPECT_GE(env.terminal_releases, 1);
    SetEnv(previous);
    EXPECT_EQ(config_test::ReadChangerRows(), c.rows) << c.signal_number;
    config_test::ResetGlobalEditor();
  }
}

}  // namespace
}  // namespace cdindex
