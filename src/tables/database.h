// Database, DataField, MemoField: the system's own table and field classes
// over the engine calls.
//
// A Database holds a table's file name and engine handle and hands out one
// DataField and one MemoField accessor. Destroying a Database never closes its
// table: every user calls close() itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tables/code4.h"

namespace cdindex {

class DataField {
 public:
  // The field's full width as text, trailing blanks included, in one buffer
  // shared by all DataFields (256 characters at most): valid until the next str().
  const char* str();
  // The field's first byte, or 0 when it has no width.
  char firstChar();
  // L: 1 when the first byte upper-cased is 'Y' or 'T', else 0. Otherwise the
  // decimal value of the text, leading blanks skipped (first 127 characters).
  int32_t integer();
  // Copies text from the left end, blank-filled or cut at the width. A null
  // text writes "Tried to assign a NULL pointer to DataField" on the status
  // console and ends the run (exception 0).
  void assign(const char* text);
  void assign(const std::string& text) { assign(text.c_str()); }
  // L: "Y"/"N". Otherwise assignLong.
  void assignInteger(int32_t value);
  // Right-aligned decimal over the whole width; all '*' when it does not fit.
  void assignLong(int32_t value);
  void changed();
  int len();
  FIELD4* handle() const { return field_; }
  void bind(FIELD4* field) { field_ = field; }

 private:
  FIELD4* field_ = nullptr;
};

class MemoField {
 public:
  // The memo's text, exactly its length.
  std::string str();
  // The memo becomes text (its length follows). Null: the message
  // "Tried to assign a NULL pointer to MemoField" and the end of the run.
  void assign(const char* text, uint32_t length);
  void assign(const std::string& text) { assign(text.data(), static_cast<uint32_t>(text.size())); }
  void changed();
  uint32_t len();
  FIELD4* handle() const { return field_; }
  void bind(FIELD4* field) { field_ = field; }

 private:
  FIELD4* field_ = nullptr;
};

class Database {
 public:
  // ".DBF" is appended when the name holds no dot anywhere.
  explicit Database(const std::string& file_name);

  // Opens the table (when not open) and moves to the first record. A missing
  // file name writes "Attempt to open a database without initializing
  // filename." on the status console. Failure leaves the handle null.
  bool open();
  // Binds the accessor to the named field when the table is open; otherwise
  // writes "Attempt to access invalid database." and returns it unbound.
  DataField& field(const char* name);
  MemoField& memo(const char* name);

  void addField(const char* name, char type, int width, int decimals);
  void addTag(const char* name, const char* expression, const char* filter, bool unique,
              bool descending);
  // Fails when no field was added or the engine cannot create the files.
  bool create();
  void close();

  DATA4* handle() const { return handle_; }
  const std::string& fileName() const { return file_name_; }

 private:
  struct FieldDef {
    std::string name;
    char type;
    int width;
    int decimals;
  };
  struct TagDef {
    std::string name;
    std::string expression;
    std::string filter;
    bool has_filter;
    bool unique;
    bool descending;
  };

  DATA4* handle_ = nullptr;
  std::string file_name_;
  DataField data_field_;
  MemoField memo_field_;
  std::vector<FieldDef> fields_;
  std::vector<TagDef> tags_;
};

}  // namespace cdindex
