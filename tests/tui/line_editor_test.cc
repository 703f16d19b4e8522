// The line editor on the screen model with scripted keys: the key reader with
// and without a set of allowed characters, and EditText / EditInteger as
// tables of cases (start value, keys -> value, cursor, screen, ending key).
#include "tui/line_editor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "support/screen_text.h"
#include "platform/keys.h"
#include "tui/screen.h"

namespace cdindex {
namespace {

// Installs an Env for the life of the object.
class InstalledEnv {
 public:
  explicit InstalledEnv(Env* env) : previous_(SetEnv(env)) {}
  ~InstalledEnv() { SetEnv(previous_); }
  InstalledEnv(const InstalledEnv&) = delete;
  InstalledEnv& operator=(const InstalledEnv&) = delete;

 private:
  Env* previous_;
};

// A fake keyboard that notes the cursor shape at every poll, so the shape the
// operator sees while typing can be checked.
class ShapeNotingEnv : public FakeEnv {
 public:
  std::optional<int> PollKey() override {
    shapes.push_back(CurrentCursorShape());
    return FakeEnv::PollKey();
  }
  std::vector<uint16_t> shapes;
};

// A fake keyboard on which the first `idle` polls find no key.
class SlowKeyboardEnv : public FakeEnv {
 public:
  std::optional<int> PollKey() override {
    if (idle > 0) {
      --idle;
      return std::nullopt;
    }
    return FakeEnv::PollKey();
  }
  int idle = 0;
};

// The keys of a script, readable in a failure message.
std::string Describe(const std::vector<int>& keys) {
  std::string text;
  for (int key : keys) {
    if (key >= 32 && key <= 126) {
      text += static_cast<char>(key);
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "<%#x>", key);
      text += code;
    }
    text += ' ';
  }
  return text;
}

// --- ReadKey

TEST(ReadKeyTest, WithoutSetReturnsEveryKeyInOrder) {
  ScopedFakeEnv env;
  env->QueueKeys({'a', KeyUp, 0xE0, KeyEsc});
  LineEditor editor;
  EXPECT_EQ(editor.ReadKey(), 'a');
  EXPECT_EQ(editor.ReadKey(), KeyUp);
  EXPECT_EQ(editor.ReadKey(), 0xE0);
  EXPECT_EQ(editor.ReadKey(), KeyEsc);
  EXPECT_THROW(editor.ReadKey(), KeysExhausted);
}

TEST(ReadKeyTest, WithSetDropsExtendedKeysAndOtherCharacters) {
  ScopedFakeEnv env;
  // 0x5900 carries 'Y' in its high byte but character 0: an extended key.
  env->QueueKeys({KeyUp, KeyDown, 'x', 'A', KeyEnter, KeyEsc, 0x5900, 'y', 'N'});
  LineEditor editor;
  EXPECT_EQ(editor.ReadKey("YyNn"), 121);
  EXPECT_EQ(env->KeysLeft(), 1u);
  EXPECT_EQ(editor.ReadKey("YyNn"), 'N');
}

TEST(ReadKeyTest, SetIsCaseSensitive) {
  ScopedFakeEnv env;
  env->QueueKeys({'y', 'n', 'Y'});
  LineEditor editor;
  EXPECT_EQ(editor.ReadKey("YN"), 'Y');
}

TEST(ReadKeyTest, WaitsInStepsOf25MsAndShowsTheScreenBeforeWaiting) {
  SlowKeyboardEnv env;
  InstalledEnv installed(&env);
  env.idle = 4;
  env.QueueKeys({'k'});
  LineEditor editor;
  EXPECT_EQ(editor.ReadKey(), 'k');
  EXPECT_EQ(env.slept_ms, 100);
  EXPECT_EQ(env.screens_shown, 1);
}

TEST(ReadKeyTest, KeyAlreadyWaitingIsReadWithoutSleeping) {
  ScopedFakeEnv env;
  env->QueueKeys({'k'});
  LineEditor editor;
  EXPECT_EQ(editor.ReadKey(), 'k');
  EXPECT_EQ(env->slept_ms, 0);
}

TEST(ReadKeyTest, EndOfInputReadsAsEsc) {
  ScopedFakeEnv env;
  env->input_closed_when_empty = true;
  LineEditor editor;
  EXPECT_EQ(editor.ReadKey(), KeyEsc);
  EXPECT_EQ(editor.ReadKey("YyNn"), KeyEsc);
}

TEST(ReadKeyTest, EveryReadIsOneKeyWaitOfTheEnv) {
  ScopedFakeEnv env;
  env->QueueKeys({'a', KeyUp, 'y'});
  LineEditor editor;
  EXPECT_EQ(editor.ReadKey(), 'a');
  EXPECT_EQ(env->key_waits_begun, 1);
  EXPECT_EQ(env->key_waits_ended, 1);
  EXPECT_EQ(editor.ReadKey("YyNn"), 'y');  // one wait, however many keys it drops
  EXPECT_EQ(env->key_waits_begun, 2);
  EXPECT_EQ(env->key_waits_ended, 2);
}

// A signal that asks the run to end ends it at the next key read, before the
// keys waiting are taken, inside an edit too; the key wait is ended.
TEST(ReadKeyTest, AnEndingSignalEndsTheRunAtTheNextRead) {
  struct Case {
    int keys_typed_first;  // keys read before the signal comes
    bool in_edit;          // the signal comes while an edit waits
  };
  for (const Case c : {Case{0, false}, Case{2, false}, Case{0, true}}) {
    ScopedFakeEnv env;
    env->QueueKeys({'A', 'B', 'C'});
    LineEditor editor;
    for (int i = 0; i < c.keys_typed_first; ++i) editor.ReadKey();
    env->ending_signal = 15;
    std::string value = "X";
    int signal_seen = 0;
    try {
      if (c.in_edit) editor.EditText(value, 5);
      else editor.ReadKey();
    } catch (const EndedBySignal& ended) {
      signal_seen = ended.signal_number;
    }
    EXPECT_EQ(signal_seen, 15) << c.keys_typed_first;
    EXPECT_EQ(env->KeysLeft(), 3u - c.keys_typed_first) << "no key taken after the signal";
    EXPECT_EQ(env->key_waits_begun, env->key_waits_ended);
    EXPECT_EQ(value, "X") << "an edit cut short stores nothing";
  }
}

// --- Exit keys

TEST(ExitKeyTest, RemoveTakesTheMostRecentEntryOnly) {
  LineEditor editor;
  editor.AddExitKey(KeyEsc);
  editor.AddExitKey(KeyUp);
  editor.AddExitKey(KeyEsc);
  editor.RemoveExitKey(KeyEsc);
  EXPECT_EQ(editor.exit_keys(), (std::vector<int>{KeyEsc, KeyUp}));
  editor.RemoveExitKey(KeyDown);  // not in the list: nothing happens
  EXPECT_EQ(editor.exit_keys(), (std::vector<int>{KeyEsc, KeyUp}));
  editor.RemoveExitKey(KeyEsc);
  editor.RemoveExitKey(KeyUp);
  EXPECT_TRUE(editor.exit_keys().empty());
}

TEST(IntegerToTextTest, DecimalWithSignOnly) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-5, "-5"}, {999, "999"}, {-99, "-99"},
               {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(IntegerToText(c.value), c.text) << c.value;
}

// --- EditText and EditInteger

// The field starts at (kColumn, kRow) of the whole-screen window.
constexpr int kColumn = 10;
constexpr int kRow = 5;

struct EditCase {
  const char* start;         // the value before the edit (integer: its text)
  int width;
  bool insert;               // InsertMode at the start
  bool upper;                // UpperCaseInput
  std::vector<int> keys;     // ending with the exit key
  const char* value;         // the value after the edit (integer: its text)
  int index;                 // cursor column after the edit, minus kColumn
  const char* screen;        // the cells from kColumn on, width + 1 long
  int exit = KeyEnter;       // the key that ended the edit
};

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetScreen(); }
  // Runs one case through a fresh editor; Esc is a registered exit key.
  void Check(const EditCase& c, bool integer) {
    SCOPED_TRACE(std::string("start '") + c.start + "' width " + std::to_string(c.width) +
                 (c.insert ? " insert" : " overwrite") + " keys: " + Describe(c.keys));
    ScopedFakeEnv env;
    ResetScreen();
    env->QueueKeys(c.keys);
    LineEditor editor;
    editor.InsertMode = c.insert;
    editor.UpperCaseInput = c.upper;
    editor.AddExitKey(KeyEsc);
    SetTextPosition(kColumn, kRow);
    int key;
    std::string value = c.start;
    if (integer) {
      int32_t number = std::atoi(c.start);
      key = editor.EditInteger(number, c.width);
      value = IntegerToText(number);
    } else {
      key = editor.EditText(value, c.width);
    }
    EXPECT_EQ(key, c.exit);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(GetTextColumn(), kColumn + c.index);
    EXPECT_EQ(GetTextRow(), kRow);
    EXPECT_EQ(TextAt(kColumn, kRow, c.width + 1), c.screen);
    EXPECT_EQ(CurrentCursorShape(), CursorHidden);
    EXPECT_EQ(env->KeysLeft(), 0u);
  }
};

TEST_F(EditTest, TextEditing) {
  const EditCase cases[] = {
      // The first printable key replaces the value.
      {"AB", 5, false, false, {'E', KeyEnter}, "E", 1, "E     "},
      // End on a shorter text goes one cell past it; typing appends.
      {"AB", 5, false, false, {KeyEnd, 'X', KeyEnter}, "ABX", 3, "ABX   "},
      // End on a full field stays on the last cell; overwrite stays there.
      {"123", 3, false, false, {KeyEnd, '9', KeyEnter}, "129", 2, "129 "},
      // Insert at the 2 of a full field: cut to width - 1, then insert.
      {"123", 3, true, false, {KeyRight, '7', KeyEnter}, "172", 2, "172 "},
      {"ABC", 3, true, false, {KeyHome, 'X', KeyEnter}, "XAB", 1, "XAB "},
      {"AB", 5, true, false, {KeyRight, 'X', KeyEnter}, "AXB", 2, "AXB   "},
      // Right never passes the last character.
      {"AB", 5, false, false, {KeyRight, KeyRight, KeyRight, KeyEnter}, "AB", 1, "AB    "},
      {"ABCDE", 5, false, false, {KeyRight, KeyRight, KeyRight, KeyRight, KeyRight, KeyEnter},
       "ABCDE", 4, "ABCDE "},
      {"", 5, false, false, {KeyRight, KeyEnter}, "", 0, "      "},
      // Backspace at the first position and Del after the last change nothing.
      {"AB", 5, false, false, {KeyBackspace, KeyEnter}, "AB", 0, "AB    "},
      {"AB", 5, false, false, {KeyEnd, KeyDel, KeyEnter}, "AB", 2, "AB    "},
      // Backspace and Del close the gap and blank the freed cell.
      {"ABC", 5, false, false, {KeyEnd, KeyBackspace, KeyEnter}, "AB", 2, "AB    "},
      {"ABC", 5, false, false, {KeyRight, KeyBackspace, KeyEnter}, "BC", 0, "BC    "},
      {"ABC", 5, false, false, {KeyRight, KeyDel, KeyEnter}, "AC", 1, "AC    "},
      {"ABC", 5, false, false, {KeyEnd, KeyLeft, KeyLeft, KeyLeft, KeyLeft, 'Z', KeyEnter},
       "ZBC", 1, "ZBC   "},
      {"ABC", 5, false, false, {KeyEnd, KeyHome, KeyDel, KeyEnter}, "BC", 0, "BC    "},
      // Typing never makes the text longer than the width.
      // Past the width the last character is overwritten.
      {"", 3, false, false, {'A', 'B', 'C', 'D', 'E', KeyEnter}, "ABE", 2, "ABE "},
      {"", 3, true, false, {'A', 'B', 'C', 'D', KeyEnter}, "ABD", 2, "ABD "},
      // Upper-casing of typed letters, only when switched on.
      {"", 5, false, true, {'x', '1', 'z', KeyEnter}, "X1Z", 3, "X1Z   "},
      {"", 5, false, false, {'x', '1', 'z', KeyEnter}, "x1z", 3, "x1z   "},
      // A non-printable first key keeps the value; typing then overwrites.
      {"AB", 5, false, false, {KeyLeft, 'X', KeyEnter}, "XB", 1, "XB    "},
      // Ins toggles InsertMode for the rest of the edit.
      {"AB", 5, false, false, {KeyIns, 'X', KeyEnter}, "XAB", 1, "XAB   "},
      {"AB", 5, false, false, {KeyIns, KeyHome, 'X', KeyEnter}, "XAB", 1, "XAB   "},
      {"AB", 5, true, false, {KeyIns, KeyHome, 'X', KeyEnter}, "XB", 1, "XB    "},
      // Keys that do not edit are ignored: arrows of a form, page keys,
      // characters outside 32-126.
      {"AB", 5, false, false, {KeyUp, KeyDown, KeyPgUp, KeyPgDn, 0xE1, 9, 'Q', KeyEnter}, "QB", 1,
       "QB    "},
      // A registered exit key ends the edit and keeps what was typed.
      {"AB", 5, false, false, {'E', 'F', KeyEsc}, "EF", 2, "EF    ", KeyEsc},
      {"AB", 5, false, false, {KeyEsc}, "AB", 0, "AB    ", KeyEsc},
      // A value longer than the field is shown whole.
      {"ABCDEFG", 3, false, false, {KeyEnter}, "ABCDEFG", 0, "ABCD"},
  };
  for (const EditCase& c : cases) Check(c, /*integer=*/false);
}

TEST_F(EditTest, IntegerEditing) {
  const EditCase cases[] = {
      // The value is shown as its decimal text.
      {"-5", 3, false, false, {KeyEnter}, "-5", 0, "-5  "},
      // A digit or "-" first replaces the value.
      {"-5", 3, false, false, {'7', KeyEnter}, "7", 1, "7   "},
      {"42", 3, false, false, {'-', '3', KeyEnter}, "-3", 2, "-3  "},
      // A minus sign anywhere but at the first position is ignored.
      {"0", 3, false, false, {'1', '-', '2', KeyEnter}, "12", 2, "12  "},
      {"12", 3, false, false, {KeyEnd, '-', KeyEnter}, "12", 2, "12  "},
      {"12", 3, false, false, {KeyHome, '-', KeyEnter}, "-2", 1, "-2  "},
      {"12", 3, true, false, {KeyHome, '-', KeyEnter}, "-12", 1, "-12 "},
      // Letters neither replace nor enter the value.
      {"5", 3, false, false, {'A', 'b', KeyEnter}, "5", 0, "5   "},
      {"5", 3, false, false, {KeyEnd, 'A', '6', KeyEnter}, "56", 2, "56  "},
      // An empty text gives 0; a lone "-" too.
      {"42", 3, false, false, {KeyDel, KeyDel, KeyEnter}, "0", 0, "    "},
      {"7", 3, false, false, {'-', KeyEnter}, "0", 1, "-   "},
      // The width limits the digits.
      {"0", 3, false, false, {'1', '2', '3', '4', KeyEnter}, "124", 2, "124 "},
      {"123", 3, false, false, {KeyEnd, KeyBackspace, KeyEnter}, "13", 1, "13  "},
      {"999", 3, false, false, {KeyEsc}, "999", 0, "999 ", KeyEsc},
  };
  for (const EditCase& c : cases) Check(c, /*integer=*/true);
}

TEST(EditCursorTest, BlockInInsertUnderlineInOverwriteHiddenAfter) {
  ShapeNotingEnv env;
  InstalledEnv installed(&env);
  ResetScreen();
  LineEditor editor;
  env.QueueKeys({'A', KeyIns, 'B', KeyIns, KeyEnter});
  std::string value;
  SetTextPosition(kColumn, kRow);
  editor.EditText(value, 5);
  // One poll per key: before A, before Ins, before B, before Ins, before Enter.
  EXPECT_EQ(env.shapes, (std::vector<uint16_t>{CursorUnderline, CursorUnderline, CursorBlock,
                                               CursorBlock, CursorUnderline}));
  EXPECT_EQ(CurrentCursorShape(), CursorHidden);
  EXPECT_FALSE(editor.InsertMode);
}

TEST(EditCursorTest, InsertModeStaysBetweenEdits) {
  ShapeNotingEnv env;
  InstalledEnv installed(&env);
  ResetScreen();
  LineEditor editor;
  env.QueueKeys({KeyIns, KeyEnter, KeyEnter});
  std::string value = "AB";
  SetTextPosition(kColumn, kRow);
  editor.EditText(value, 5);
  EXPECT_TRUE(editor.InsertMode);
  env.shapes.clear();
  SetTextPosition(kColumn, kRow);
  editor.EditText(value, 5);
  EXPECT_EQ(env.shapes, (std::vector<uint16_t>{CursorBlock}));
}

TEST(EditTextTest, PrintsInTheColoursInForce) {
  ScopedFakeEnv env;
  ResetScreen();
  env->QueueKeys({'Z', KeyEnter});
  LineEditor editor;
  SetTextColor(4);
  SetBackColor(7);
  SetTextPosition(kColumn, kRow);
  std::string value = "AB";
  editor.EditText(value, 5);
  EXPECT_EQ(CharAt(kColumn, kRow), 'Z');
  EXPECT_EQ(AttributeAt(kColumn, kRow), 0x74);
  EXPECT_EQ(AttributeAt(kColumn + 1, kRow), 0x74);  // the blanked B
  EXPECT_EQ(AttributeAt(kColumn - 1, kRow), 0x07);  // nothing before the field
}

TEST(EditTextTest, EndOfInputEndsTheEditAsEsc) {
  ScopedFakeEnv env;
  ResetScreen();
  env->input_closed_when_empty = true;
  env->QueueKeys({'Q'});
  LineEditor editor;
  editor.AddExitKey(KeyEsc);
  std::string value = "AB";
  EXPECT_EQ(editor.EditText(value, 5), KeyEsc);
  EXPECT_EQ(value, "Q");
}

TEST(EditTextTest, EndOfInputEndsTheEditEvenWhenEscIsNoExitKey) {
  ScopedFakeEnv env;
  ResetScreen();
  env->input_closed_when_empty = true;
  env->QueueKeys({'Q', KeyEsc, 'R'});  // an Esc typed while input is open is ignored
  LineEditor editor;
  std::string value = "AB";
  EXPECT_EQ(editor.EditText(value, 5), KeyEsc);
  EXPECT_EQ(value, "QR");
}

TEST(GlobalEditorTest, OneEditorForTheRun) {
  EXPECT_EQ(&GlobalEditor(), &GlobalEditor());
}

}  // namespace
}  // namespace cdindex
