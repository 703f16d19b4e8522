// InputField, TextField, IntegerField and InputForm: labelled value areas that
// draw themselves and are edited through the global LineEditor, and an ordered
// group of them walked with Enter and the arrow keys.
//
// A field prints its label in the colours in force, then its value area in its
// own colours (when it has any). It does not own its variable: the screen that
// made the field does, and the variable must outlive the field. Nothing here
// validates a value; the line editor decides what can be typed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tui/screen.h"

namespace cdindex {

class InputField {
 public:
  // The label stored is label_text followed by one space.
  explicit InputField(const std::string& label_text);
  virtual ~InputField() = default;
  InputField(const InputField&) = delete;
  InputField& operator=(const InputField&) = delete;

  // Prints the label at (column, row) in the current colours, then the value
  // area (width cells in the field's colours, when it has colours) and the
  // value. Leaves the text-output state as it found it.
  virtual void Draw() = 0;
  // Paints the value area (when the field has colours) and edits the value in
  // it through the global LineEditor. Leaves the text-output state as found.
  // Returns the key that ended the edit.
  virtual int Edit() = 0;

  // (column, row) is where the label begins, relative to the text window.
  void SetPosition(int16_t column, int16_t row);
  void SetWidth(int32_t width);
  // text_color -1: the field has no colours; its value area is neither
  // painted nor recoloured.
  void SetColors(int32_t text_color, int32_t back_color);

  const std::string& label() const { return label_; }
  int32_t width() const { return width_; }
  int16_t column() const { return column_; }
  int16_t row() const { return row_; }
  int32_t text_color() const { return text_color_; }
  int32_t back_color() const { return back_color_; }
  bool HasColors() const { return text_color_ > -1; }

 protected:
  // Draw with the value shown as value_text.
  void DrawValue(const std::string& value_text);
  // Saves the state, paints the value area, places the cursor at its start.
  void BeginEdit();
  // Restores the state saved by BeginEdit.
  void EndEdit();

 private:
  void PaintValueArea();
  int16_t ValueColumn() const;

  TextState state_;
  std::string label_;
  int32_t width_ = 0;
  int16_t column_ = 0;
  int16_t row_ = 0;
  int32_t text_color_ = -1;
  int32_t back_color_ = -1;
};

// A field over a text variable, edited with LineEditor::EditText.
class TextField : public InputField {
 public:
  TextField(const std::string& label_text, std::string& value);
  void Draw() override;
  int Edit() override;

 private:
  std::string& value_;
};

// A field over a 32-bit signed integer, shown as its decimal text and edited
// with LineEditor::EditInteger.
class IntegerField : public InputField {
 public:
  IntegerField(const std::string& label_text, int32_t& value);
  void Draw() override;
  int Edit() override;

 private:
  int32_t& value_;
};

// An ordered group of fields in the form's colours. The form owns its fields.
class InputForm {
 public:
  InputForm(uint8_t text_color, uint8_t back_color);

  // Makes a field of that kind over value, at (column, row), width cells wide,
  // in the form's colours, and appends it. The reference stays valid for the
  // life of the form.
  TextField& AddTextField(const std::string& label_text, std::string& value, int16_t column,
                          int16_t row, int32_t width);
  IntegerField& AddIntegerField(const std::string& label_text, int32_t& value, int16_t column,
                                int16_t row, int32_t width);

  // Draw of every field in list order.
  void DrawAll();
  // Draws all fields, then edits from start (the first field when null) with
  // Up, Down, PgUp and PgDn registered as exit keys for the length of the
  // call. Enter and Down/PgDn go to the next field (the first after the last),
  // Up/PgUp to the previous (the last before the first); Enter on the last
  // field returns 13; any other exit key returns that key. Returns 0 for a
  // form without fields.
  // REQUIRES: start is null or a field of this form.
  int Run(InputField* start = nullptr);

  size_t size() const { return fields_.size(); }
  InputField* current() const { return current_; }

 private:
  // Makes a field of kind Field at its place in the form's colours and
  // appends it to the list.
  template <class Field, class Value>
  Field& AddField(const std::string& label_text, Value& value, int16_t column, int16_t row,
                  int32_t width);

  uint8_t text_color_;
  uint8_t back_color_;
  std::vector<std::unique_ptr<InputField>> fields_;
  InputField* current_ = nullptr;
};

}  // namespace cdindex
