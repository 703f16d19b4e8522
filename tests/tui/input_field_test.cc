// Input fields and forms on the screen model with scripted keys: where the
// label and the value area go and in which colours, the text-output state
// left behind, a lone field's edit, and the form's walk with wrap-around.
#include "tui/input_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_env.h"
#include "support/screen_text.h"
#include "platform/keys.h"
#include "tui/line_editor.h"
#include "tui/screen.h"

namespace cdindex {
namespace {

// Puts the global line editor back to its start state (flags off, no exit
// keys), before and after each test.
void ResetGlobalEditor() {
  // The list is copied into keys before any removal, so the loop walks a fixed list while
  // RemoveExitKey changes the editor's own; each copied entry takes away one entry, which empties
  // the list even when a key was added twice.
  LineEditor& editor = GlobalEditor();
  editor.InsertMode = false;
  editor.UpperCaseInput = false;
  std::vector<int> keys = editor.exit_keys();
  for (int key : keys) editor.RemoveExitKey(key);
}

// Compares window, colours, cursor shape and position field by field, so a test can check that a
// draw or an edit left all of them as it found them.
bool SameState(const TextState& a, const TextState& b) {
  return a.window_left == b.window_left && a.window_top == b.window_top &&
         a.window_right == b.window_right && a.window_bottom == b.window_bottom &&
         a.text_color == b.text_color && a.back_color == b.back_color &&
         a.cursor_shape == b.cursor_shape && a.column == b.column && a.row == b.row;
}

class FieldTest : public ::testing::Test {
 protected:
  // Screen colours 15 on 1 give the attribute 0x1F (back 1 in the high nibble, text 15 in the
  // low), which the label cells are expected to carry below.
  void SetUp() override {
    ResetScreen();
    ResetGlobalEditor();
    // The screen a field lies on: white on blue, cursor hidden.
    SetTextColor(15);
    SetBackColor(1);
    SetCursorShape(CursorHidden);
  }
  void TearDown() override { ResetGlobalEditor(); }
  // Fills cells (column .. column + length - 1, row) with 'x' in 0x07.
  void Scribble(int column, int row, int length) {
    std::vector<uint8_t> cells;
    for (int i = 0; i < length; ++i) {
      cells.push_back('x');
      cells.push_back(0x07);
    }
    RestoreRect(column, row, column + length - 1, row, cells.data());
  }
  // Installs the fake keyboard and screen for the test's life; scripted keys are queued on it with
  // QueueKeys.
  ScopedFakeEnv env_;
};

// The label always gains one trailing space, an empty one too; colours of -1 mean none were set,
// which HasColors reports as false.
TEST_F(FieldTest, LabelGetsOneSpaceAndColumnRowStartAtZero) {
  std::string text;
  int32_t number = 0;
  TextField named("Drive Letter:", text);
  IntegerField unnamed("", number);
  EXPECT_EQ(named.label(), "Drive Letter: ");
  EXPECT_EQ(unnamed.label(), " ");
  EXPECT_EQ(named.column(), 0);
  EXPECT_EQ(named.row(), 0);
  EXPECT_EQ(named.text_color(), -1);
  EXPECT_EQ(named.back_color(), -1);
  EXPECT_FALSE(named.HasColors());
}

// "Name: " fills columns 5 to 10 in the screen colours; the value area is columns 11 to 15 (width
// 5) in 4 on 7, attribute 0x74; column 16 keeps the scribbled 'x', so nothing is drawn past label
// plus width.
TEST_F(FieldTest, DrawShowsLabelInScreenColoursAndValueAreaInFieldColours) {
  std::string value = "AB";
  TextField field("Name:", value);
  field.SetPosition(5, 3);
  field.SetWidth(5);
  field.SetColors(4, 7);
  Scribble(1, 3, 30);
  SetTextPosition(40, 20);
  TextState before;
  SaveTextState(&before);

  field.Draw();

  EXPECT_EQ(TextAt(5, 3, 12), "Name: AB   x");
  EXPECT_TRUE(RectHasAttribute(5, 3, 10, 3, 0x1F));   // label and its space
  EXPECT_TRUE(RectHasAttribute(11, 3, 15, 3, 0x74));  // value area, red on grey
  EXPECT_EQ(AttributeAt(16, 3), 0x07);
  EXPECT_EQ(AttributeAt(4, 3), 0x07);
  // Colours, window, cursor and position as found.
  TextState after;
  SaveTextState(&after);
  EXPECT_TRUE(SameState(before, after));
  EXPECT_EQ(after.text_color, 15);
  EXPECT_EQ(after.back_color, 1);
}

// With no field colours only the value text "AB" is printed (columns 7 and 8, in 0x1F); the rest
// of the width is neither blanked nor coloured, so the scribbled x's stay from column 9 on.
TEST_F(FieldTest, FieldWithoutColoursLeavesTheValueAreaUnpainted) {
  std::string value = "AB";
  TextField field("L", value);
  field.SetPosition(5, 3);
  field.SetWidth(5);
  Scribble(1, 3, 30);
  field.Draw();
  EXPECT_EQ(TextAt(5, 3, 8), "L ABxxxx");
  EXPECT_TRUE(RectHasAttribute(5, 3, 8, 3, 0x1F));
  EXPECT_EQ(AttributeAt(9, 3), 0x07);
}

// The 14-cell label takes columns 17 to 30, so the 3-wide value area is 31 to 33; shorter numbers
// are left-aligned and padded with blanks.
TEST_F(FieldTest, IntegerFieldShowsDecimalText) {
  const struct {
    int32_t value;
    const char* shown;
  } cases[] = {{0, "0  "}, {-5, "-5 "}, {999, "999"}, {-99, "-99"}};
  for (const auto& c : cases) {
    int32_t value = c.value;
    IntegerField field(" Disk Number:", value);
    field.SetPosition(17, 14);
    field.SetWidth(3);
    field.SetColors(4, 7);
    field.Draw();
    EXPECT_EQ(TextAt(17, 14, 17), std::string(" Disk Number: ") + c.shown) << c.value;
    EXPECT_TRUE(RectHasAttribute(31, 14, 33, 14, 0x74)) << c.value;
  }
}

// UpperCaseInput turns the typed 'd' into 'D', and as the first printable key it replaces all of
// "WXYZ"; the cursor shape is CursorHidden both before the edit (from SetUp) and after it.
TEST_F(FieldTest, EditPaintsTheAreaEditsAndRestoresTheState) {
  GlobalEditor().UpperCaseInput = true;
  std::string value = "WXYZ";
  TextField field("Drive Letter:", value);
  field.SetPosition(17, 9);
  field.SetWidth(1);
  field.SetColors(4, 7);
  SetTextWindow(2, 2, 70, 20);
  SetTextPosition(3, 4);
  TextState before;
  SaveTextState(&before);
  env_->QueueKeys({'d', KeyEnter});

  EXPECT_EQ(field.Edit(), KeyEnter);

  EXPECT_EQ(value, "D");
  TextState after;
  SaveTextState(&after);
  EXPECT_TRUE(SameState(before, after));
  EXPECT_EQ(CurrentCursorShape(), CursorHidden);
  // Positions are relative to the text window: label at (18, 10) on screen,
  // value area (one cell) at column 18 + 14.
  EXPECT_EQ(CharAt(32, 10), 'D');
  EXPECT_EQ(AttributeAt(32, 10), 0x74);
}

// The four move keys are dropped by a lone field, so 'Z' is not the first key: it overwrites the
// 'A' instead of replacing the value.
TEST_F(FieldTest, LoneFieldIgnoresArrowAndPageKeys) {
  std::string value = "AB";
  TextField field("", value);
  field.SetPosition(1, 1);
  field.SetWidth(5);
  env_->QueueKeys({KeyUp, KeyDown, KeyPgUp, KeyPgDn, 'Z', KeyEnter});
  EXPECT_EQ(field.Edit(), KeyEnter);
  EXPECT_EQ(value, "ZB");
  EXPECT_EQ(env_->KeysLeft(), 0u);
}

// Esc and Down are ignored, so '3' overwrites the "2"; once Esc is registered it ends the edit,
// and that key stays registered until TearDown clears it.
TEST_F(FieldTest, LoneIntegerFieldEndsOnlyOnEnterOrRegisteredKey) {
  int32_t value = 2;
  IntegerField field("", value);
  field.SetPosition(1, 1);
  field.SetWidth(3);
  field.SetColors(4, 7);
  env_->QueueKeys({KeyEsc, KeyDown, '3', KeyEnter});
  EXPECT_EQ(field.Edit(), KeyEnter);  // Esc not registered: ignored
  EXPECT_EQ(value, 3);
  GlobalEditor().AddExitKey(KeyEsc);
  env_->QueueKeys({'4', KeyEsc});
  EXPECT_EQ(field.Edit(), KeyEsc);
  EXPECT_EQ(value, 4);
}

// --- Forms

class FormTest : public FieldTest {
 protected:
  // Each Add call returns the new field; their addresses are kept so a test can hand one to Run as
  // the start field.
  void SetUp() override {
    FieldTest::SetUp();
    fields_[0] = &form_.AddTextField("First:", first_, 10, 5, 5);
    fields_[1] = &form_.AddTextField("Second:", second_, 10, 6, 5);
    fields_[2] = &form_.AddIntegerField("Third:", third_, 10, 7, 3);
  }
  // Text colour 4 on back 7, given to every field the form adds.
  InputForm form_{4, 7};
  InputField* fields_[3] = {};
  std::string first_ = "A";
  std::string second_ = "B";
  int32_t third_ = 1;
};

TEST_F(FormTest, AddSetsPlaceWidthAndFormColours) {
  std::string text;
  InputForm form(4, 7);
  TextField& field = form.AddTextField("X", text, 12, 13, 4);
  EXPECT_EQ(field.column(), 12);
  EXPECT_EQ(field.row(), 13);
  EXPECT_EQ(field.width(), 4);
  EXPECT_EQ(field.text_color(), 4);
  EXPECT_EQ(field.back_color(), 7);
  EXPECT_EQ(form.size(), 1u);
}

// Value areas begin after each label and its space: column 17 for "First: ", 18 for "Second: " and
// 17 for "Third: ", each width cells long.
TEST_F(FormTest, DrawAllShowsEveryField) {
  form_.DrawAll();
  EXPECT_EQ(TextAt(10, 5, 11), "First: A   ");
  EXPECT_EQ(TextAt(10, 6, 12), "Second: B   ");
  EXPECT_EQ(TextAt(10, 7, 10), "Third: 1  ");
  EXPECT_TRUE(RectHasAttribute(17, 5, 21, 5, 0x74));
  EXPECT_TRUE(RectHasAttribute(18, 6, 22, 6, 0x74));
  EXPECT_TRUE(RectHasAttribute(17, 7, 19, 7, 0x74));
}

struct FormCase {
  const char* name;
  int start;  // index of the start field, -1 for none
  std::vector<int> keys;
  int result;
  const char* first;
  const char* second;
  int32_t third;
};

// For example, "down on the last goes to the first": starting on Third, Down wraps to First, 'X'
// replaces "A", Enter moves to Second and then to Third, and Enter on the last field ends the run
// with Enter.
TEST_F(FormTest, WalkThroughFields) {
  const FormCase cases[] = {
      {"enter walks to the end", -1, {KeyEnter, KeyEnter, KeyEnter}, KeyEnter, "A", "B", 1},
      {"enter on a middle field goes on", 1, {'Q', KeyEnter, '5', KeyEnter}, KeyEnter, "A", "Q", 5},
      {"up on the first goes to the last", -1, {KeyUp, '7', KeyEnter}, KeyEnter, "A", "B", 7},
      {"pgup on the first goes to the last", -1, {KeyPgUp, '8', KeyEnter}, KeyEnter, "A", "B", 8},
      {"down on the last goes to the first", 2, {KeyDown, 'X', KeyEnter, KeyEnter, KeyEnter},
       KeyEnter, "X", "B", 1},
      {"pgdn and pgup move by one", -1, {KeyPgDn, 'Y', KeyPgUp, 'Z', KeyDown, KeyDown, KeyEnter},
       KeyEnter, "Z", "Y", 1},
      {"up from the middle", 1, {KeyUp, 'W', KeyDown, KeyDown, '9', KeyEnter}, KeyEnter, "W",
       "B", 9},
      {"registered exit key ends the form", -1, {KeyEnter, 'V', KeyEsc}, KeyEsc, "A", "V", 1},
  };
  // The fields write into first_, second_ and third_, and form_ persists across cases, so the
  // values, the screen and the editor are reset for each case.
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScreen();
    ResetGlobalEditor();
    GlobalEditor().AddExitKey(KeyEsc);
    first_ = "A";
    second_ = "B";
    third_ = 1;
    env_->QueueKeys(c.keys);
    // A null start begins on the first field, as the cases with -1 show.
    InputField* start = c.start < 0 ? nullptr : fields_[c.start];
    EXPECT_EQ(form_.Run(start), c.result);
    EXPECT_EQ(first_, c.first);
    EXPECT_EQ(second_, c.second);
    EXPECT_EQ(third_, c.third);
    EXPECT_EQ(env_->KeysLeft(), 0u);
    // The four move keys are taken back; the screen's own key stays.
    EXPECT_EQ(GlobalEditor().exit_keys(), std::vector<int>{KeyEsc});
  }
}

// With no fields Run returns 0 without reading any key and leaves the exit keys as they were.
TEST_F(FormTest, FormWithoutFieldsReturnsZeroAtOnce) {
  InputForm empty(4, 7);
  GlobalEditor().AddExitKey(KeyEsc);
  EXPECT_EQ(empty.Run(), 0);
  EXPECT_EQ(GlobalEditor().exit_keys(), std::vector<int>{KeyEsc});
}

// The lone 'Q' is used up and the next read throws KeysExhausted; the list is empty afterwards, so
// the move keys Run added were taken off during unwinding.
TEST_F(FormTest, MoveKeysAreTakenBackWhenTheRunIsLeftByAnException) {
  env_->QueueKeys({'Q'});
  EXPECT_THROW(form_.Run(), KeysExhausted);
  EXPECT_TRUE(GlobalEditor().exit_keys().empty());
}

// Up wraps from First to Third and Enter there ends the run; First and Second were never edited,
// yet their text is on the screen.
TEST_F(FormTest, RunDrawsEveryFieldBeforeEditing) {
  env_->QueueKeys({KeyUp, KeyEnter});
  form_.Run();
  EXPECT_EQ(TextAt(10, 5, 11), "First: A   ");
  EXPECT_EQ(TextAt(10, 6, 12), "Second: B   ");
  EXPECT_EQ(TextAt(10, 7, 10), "Third: 1  ");
}

}  // namespace
}  // namespace cdindex
