// InputField, TextField, IntegerField and InputForm.
//
// Relies on the text layer of the screen (positions are relative to the text
// window; the screens use the whole screen) and on the global LineEditor for
// editing and for the form's temporary exit keys. A field keeps no copy of its
// value: it shows and edits the caller's variable.
#include "tui/input_field.h"

#include <algorithm>
#include <cassert>

#include "platform/keys.h"
#include "tui/line_editor.h"

namespace cdindex {

InputField::InputField(const std::string& label_text) : label_(label_text + " ") {}

void InputField::SetPosition(int16_t column, int16_t row) {
  column_ = column;
  row_ = row;
}

void InputField::SetWidth(int32_t width) { width_ = width; }

void InputField::SetColors(int32_t text_color, int32_t back_color) {
  text_color_ = text_color;
  back_color_ = back_color;
}

int16_t InputField::ValueColumn() const {
  return static_cast<int16_t>(column_ + static_cast<int16_t>(label_.size()));
}

void InputField::PaintValueArea() {
  if (!HasColors()) return;
  SetTextColor(static_cast<uint16_t>(text_color_));
  SetBackColor(back_color_);
  SetTextPosition(ValueColumn(), row_);
  WriteText(std::string(static_cast<size_t>(std::max(width_, 0)), ' ').c_str());
}

void InputField::DrawValue(const std::string& value_text) {
  // The state is saved before the label is printed, so that the position
  // too is given back as found. The label is in the colours of the screen
  // the field lies on.
  SaveTextState(&state_);
  SetTextPosition(column_, row_);
  WriteText(label_.c_str());
  PaintValueArea();
  SetTextPosition(ValueColumn(), row_);
  WriteText(value_text.c_str());
  RestoreTextState(state_);
}

void InputField::BeginEdit() {
  SaveTextState(&state_);
  PaintValueArea();
  SetTextPosition(ValueColumn(), row_);
}

void InputField::EndEdit() { RestoreTextState(state_); }

TextField::TextField(const std::string& label_text, std::string& value)
    : InputField(label_text), value_(value) {}

void TextField::Draw() { DrawValue(value_); }

int TextField::Edit() {
  BeginEdit();
  int key = GlobalEditor().EditText(value_, width());
  EndEdit();
  return key;
}

IntegerField::IntegerField(const std::string& label_text, int32_t& value)
    : InputField(label_text), value_(value) {}

void IntegerField::Draw() { DrawValue(IntegerToText(value_)); }

int IntegerField::Edit() {
  BeginEdit();
  int key = GlobalEditor().EditInteger(value_, width());
  EndEdit();
  return key;
}

InputForm::InputForm(uint8_t text_color, uint8_t back_color)
    : text_color_(text_color), back_color_(back_color) {}

template <class Field, class Value>
Field& InputForm::AddField(const std::string& label_text, Value& value, int16_t column,
                           int16_t row, int32_t width) {
  auto field = std::make_unique<Field>(label_text, value);
  field->SetPosition(column, row);
  field->SetWidth(width);
  field->SetColors(text_color_, back_color_);
  Field& made = *field;
  fields_.push_back(std::move(field));
  return made;
}

TextField& InputForm::AddTextField(const std::string& label_text, std::string& value,
                                   int16_t column, int16_t row, int32_t width) {
  return AddField<TextField>(label_text, value, column, row, width);
}

IntegerField& InputForm::AddIntegerField(const std::string& label_text, int32_t& value,
                                         int16_t column, int16_t row, int32_t width) {
  return AddField<IntegerField>(label_text, value, column, row, width);
}

void InputForm::DrawAll() {
  for (auto& field : fields_) field->Draw();
}

namespace {

// While a form runs, the arrow and page keys end a field's edit so that the
// form can move between fields. Registered for the life of the guard, so they
// are taken back on every way out.
class MoveKeysGuard {
 public:
  explicit MoveKeysGuard(LineEditor& editor) : editor_(editor) {
    for (int key : kMoveKeys) editor_.AddExitKey(key);
  }
  ~MoveKeysGuard() {
    for (int key : kMoveKeys) editor_.RemoveExitKey(key);
  }
  MoveKeysGuard(const MoveKeysGuard&) = delete;
  MoveKeysGuard& operator=(const MoveKeysGuard&) = delete;

 private:
  static constexpr int kMoveKeys[] = {KeyPgUp, KeyUp, KeyPgDn, KeyDown};
  LineEditor& editor_;
};

}  // namespace

int InputForm::Run(InputField* start) {
  DrawAll();
  MoveKeysGuard move_keys(GlobalEditor());
  if (fields_.empty()) {
    current_ = nullptr;
    return 0;
  }
  size_t index = 0;
  if (start != nullptr) {
    auto found = std::find_if(fields_.begin(), fields_.end(),
                              [start](const auto& field) { return field.get() == start; });
    assert(found != fields_.end() && "the start field belongs to this form");
    if (found != fields_.end()) index = static_cast<size_t>(found - fields_.begin());
  }

  const size_t count = fields_.size();
  for (;;) {
    current_ = fields_[index].get();
    int key = current_->Edit();
    if (key == KeyEnter) {
      if (index + 1 == count) return KeyEnter;
      ++index;
    } else if (key == KeyDown || key == KeyPgDn) {
      index = (index + 1) % count;
    } else if (key == KeyUp || key == KeyPgUp) {
      index = (index + count - 1) % count;
    } else {
      return key;  // an exit key of the screen, such as Esc
    }
  }
}

}  // namespace cdindex
