// LineEditor: the one key reader and one-line editor of the program.
//
// ReadKey polls the Env every 25 ms; EditText and EditInteger edit a value in
// place at the current text position with insert/overwrite typing, the editing
// keys and a list of extra exit keys besides Enter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/keys.h"

namespace cdindex {

class LineEditor {
 public:
  virtual ~LineEditor() = default;

  // The next key. With allowed (not null), keys whose low byte is 0 or whose
  // character is not in allowed are discarded (case-sensitive).
  // At end of input (no terminal, standard input ended) returns KeyEsc.
  // The wait is a key wait of the Env: one key ends it, without echo.
  // Throws EndedBySignal when a signal asked the run to end.
  virtual int ReadKey(const char* allowed = nullptr);
  // Edits value at the current text position in a field of width cells; the
  // result is stored into value whatever key ended the edit, which is returned.
  // Ends on Enter or a registered exit key. The cursor is a block in
  // InsertMode, an underline otherwise, and hidden when the edit ends.
  // At end of input the edit ends with KeyEsc, registered or not.
  // REQUIRES: width >= 1.
  virtual int EditText(std::string& value, int width);
  virtual int EditInteger(int32_t& value, int width);

  void AddExitKey(int key);
  // Removes the most recently added entry with that code, if any.
  void RemoveExitKey(int key);
  // The exit-key list, in the order the keys were added.
  const std::vector<int>& exit_keys() const { return exit_keys_; }

  bool InsertMode = false;
  bool UpperCaseInput = false;

 private:
  // The common edit of a text (integer: only digits and a leading "-" type).
  int Edit(std::string& value, int width, bool integer);
  bool IsExitKey(int key) const;
  void Type(int key, int width);
  void EditingKey(int key, int width);
  // Moves the cursor to start column + index on the start row.
  void PlaceCursor();

  std::vector<int> exit_keys_;
  std::string buffer_;
  int16_t start_column_ = 1;
  int16_t start_row_ = 1;
  int16_t index_ = 0;
};

// The one global line editor of the run.
LineEditor& GlobalEditor();

// The decimal text of a 32-bit signed value ("-" when negative, nothing added).
std::string IntegerToText(int32_t value);

}  // namespace cdindex
