// The engine calls (d4*, f4*) over DbfTable: handle checks, the context's
// error code, and the one place where an engine status becomes a report.
//
// Relies on DbfTable for all file work and on engine_error for reports. The
// context keeps the list of open tables so that code4initUndo can close them.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tables/code4.h"
#include "tables/dbf_table.h"
#include "tables/engine_error.h"

namespace cdindex {

// Handle for one field: the owning table plus the field's zero-based position, which every f4 call
// passes to DbfTable::field or FieldBytes.
struct FIELD4 {
  DATA4* data;
  int index;
};

// Created only by Register and freed only by d4close, which also closes and destroys the owned
// DbfTable.
struct DATA4 {
  CODE4* code;
  std::unique_ptr<DbfTable> table;
  std::vector<FIELD4> fields;  // one per field, made at open: handles stay valid
};

// Tables registered through this context and not yet closed; d4close erases its entry and
// code4initUndo drains the list.
struct CODE4::Impl {
  std::vector<DATA4*> open;
};

namespace {

// Also creates the context's list when code4init was not called first. The field vector is filled
// once here and never resized, so the FIELD4 pointers that d4field and d4field_j return stay valid
// until d4close.
DATA4* Register(CODE4* code, std::unique_ptr<DbfTable> table) {
  if (code->impl == nullptr) code->impl = new CODE4::Impl();
  auto* data = new DATA4{code, std::move(table), {}};
  data->fields.reserve(data->table->field_count());
  for (int i = 0; i < data->table->field_count(); ++i) data->fields.push_back(FIELD4{data, i});
  code->impl->open.push_back(data);
  return data;
}

// Reports a failed status; returns the call's result (0 or -1).
int Result(const EngineStatus& status) {
  // Returns -1 only when ReportEngineError returns; for a severe status the report ends the
  // process.
  if (status.ok()) return 0;
  ReportEngineError(status);
  return -1;
}

// A null handle is a severe error: the report ends the process.
bool NullTable(DATA4* data, const char* call) {
  // Returns true so the caller can return its own fallback value (-1, 0, 1, null or an empty
  // string).
  if (data != nullptr) return false;
  ReportEngineError(kErrNullTable, std::string("null table handle in ") + call);
  return true;
}

bool NullField(FIELD4* field, const char* call) {
  if (field != nullptr) return false;
  ReportEngineError(kErrNullField, std::string("null field handle in ") + call);
  return true;
}

}  // namespace

// Resets the flags to the engine defaults but keeps an existing list, so tables already open stay
// registered; index_options is left as the caller set it.
void code4init(CODE4* code, Env& env) {
  code->env = &env;
  code->errorCode = 0;
  code->errOpen = true;
  code->safety = true;
  if (code->impl == nullptr) code->impl = new CODE4::Impl();
}

void code4initUndo(CODE4* code) {
  // No list means nothing is open here. Each d4close erases the last entry, which lets the loop
  // end; the list is then freed and set to null, so a later d4close skips the erase and a later
  // open builds a new list.
  if (code->impl == nullptr) return;
  while (!code->impl->open.empty()) d4close(code->impl->open.back());
  delete code->impl;
  code->impl = nullptr;
}

DATA4* d4open(CODE4* code, const char* name) {
  // Cleared first so a successful open leaves 0.
  code->errorCode = 0;
  std::unique_ptr<DbfTable> table;
  EngineStatus s = DbfTable::Open(*code->env, name == nullptr ? "" : name, &table, code->index_options);
  if (!s.ok()) {
    // The number is stored before any report, so a caller that switched errOpen off can still tell
    // why the open failed.
    code->errorCode = s.number;
    // A table that cannot be opened at all is reported only when asked for;
    // a damaged one always is (it is a severe error).
    if (s.number != kErrCannotOpen || code->errOpen) ReportEngineError(s);
    return nullptr;
  }
  return Register(code, std::move(table));
}

DATA4* d4create(CODE4* code, const char* name, const Field4info* fields, int field_count,
                const Tag4info* tags, int tag_count) {
  // Cleared first so a successful create leaves 0.
  code->errorCode = 0;
  std::vector<FieldSpec> specs;
  for (int i = 0; i < field_count; ++i) {
    // A null field name becomes an empty name rather than being dereferenced.
    specs.push_back(FieldSpec{fields[i].name ? fields[i].name : "", fields[i].type, fields[i].len,
                              fields[i].dec});
  }
  std::vector<TagSpec> tag_specs;
  // A null tags array means no tags, whatever tag_count says.
  for (int i = 0; i < tag_count && tags != nullptr; ++i) {
    TagSpec t;
    t.name = tags[i].name ? tags[i].name : "";
    t.expression = tags[i].expression ? tags[i].expression : "";
    t.filter = tags[i].filter ? tags[i].filter : "";
    t.unique = tags[i].unique != 0;
    t.descending = tags[i].descending != 0;
    tag_specs.push_back(std::move(t));
  }
  std::unique_ptr<DbfTable> table;
  // The create may replace existing files only when safety is off.
  EngineStatus s = DbfTable::Create(*code->env, name == nullptr ? "" : name, specs, tag_specs,
                                    !code->safety, &table, code->index_options);
  if (!s.ok()) {
    code->errorCode = s.number;
    // A plain create failure is left for the caller to report; any other failure is reported here.
    if (s.number != kErrCannotCreate) ReportEngineError(s);
    return nullptr;
  }
  return Register(code, std::move(table));
}

int d4close(DATA4* data) {
  if (NullTable(data, "d4close")) return -1;
  // The DATA4 is removed and freed even when Close fails, so the handle and its FIELD4 pointers
  // are invalid afterwards either way; the status is reported last.
  EngineStatus s = data->table->Close();
  if (data->code->impl != nullptr) {
    auto& open = data->code->impl->open;
    open.erase(std::remove(open.begin(), open.end(), data), open.end());
  }
  delete data;
  return Result(s);
}

int d4top(DATA4* data) {
  if (NullTable(data, "d4top")) return -1;
  int r = Result(data->table->Top());
  // A successful Top on an empty table leaves eof set, so this returns kAtEndOfFile (3) rather
  // than 0.
  return r == 0 && data->table->eof() ? kAtEndOfFile : r;
}

int d4skip(DATA4* data, int32_t count) {
  if (NullTable(data, "d4skip")) return -1;
  // A skip that moves past the last record returns kAtEndOfFile; a failed skip keeps -1.
  int r = Result(data->table->Skip(count));
  return r == 0 && data->table->eof() ? kAtEndOfFile : r;
}

int d4go(DATA4* data, int32_t record) {
  if (NullTable(data, "d4go")) return -1;
  return Result(data->table->Go(record));
}

int d4eof(DATA4* data) {
  // A null handle reads as end of file.
  if (NullTable(data, "d4eof")) return 1;
  return data->table->eof() ? 1 : 0;
}

int32_t d4recno(DATA4* data) {
  if (NullTable(data, "d4recno")) return -1;
  return static_cast<int32_t>(data->table->recno());
}

int32_t d4reccount(DATA4* data) {
  if (NullTable(data, "d4reccount")) return -1;
  uint32_t count = 0;
  if (Result(data->table->RecordCount(&count)) != 0) return -1;
  // Clamped so the result never goes negative: a count of 3,000,000,000 returns 2147483647.
  return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
}

FIELD4* d4field(DATA4* data, const char* name) {
  if (NullTable(data, "d4field")) return nullptr;
  int index = data->table->FieldIndex(name == nullptr ? "" : name);
  if (index < 0) {
    // Unknown names are reported here; d4field_j gives a silent lookup instead.
    ReportEngineError(kErrFieldName, std::string("no field ") + (name ? name : "(null)") + " in " +
                                         data->table->dos_name());
    return nullptr;
  }
  return &data->fields[index];
}

int d4num_fields(DATA4* data) {
  if (NullTable(data, "d4num_fields")) return 0;
  return static_cast<int>(data->fields.size());
}

FIELD4* d4field_j(DATA4* data, int j) {
  if (NullTable(data, "d4field_j")) return nullptr;
  // Positions are one-based: with 5 fields, j = 0 or j = 6 return null without a report.
  if (j < 1 || j > static_cast<int>(data->fields.size())) return nullptr;
  return &data->fields[static_cast<size_t>(j - 1)];
}

int d4append_start(DATA4* data, int use_memo_entries) {
  if (NullTable(data, "d4append_start")) return -1;
  return Result(data->table->AppendStart(use_memo_entries != 0));
}

int d4append(DATA4* data) {
  if (NullTable(data, "d4append")) return -1;
  return Result(data->table->Append());
}

int d4append_blank(DATA4* data) {
  if (NullTable(data, "d4append_blank")) return -1;
  return Result(data->table->AppendBlank());
}

void d4delete(DATA4* data) {
  if (NullTable(data, "d4delete")) return;
  // Returns nothing, so any failure of the delete is not reported here.
  data->table->Delete();
}

void d4recall(DATA4* data) {
  if (NullTable(data, "d4recall")) return;
  data->table->Recall();
}

int d4deleted(DATA4* data) {
  if (NullTable(data, "d4deleted")) return 0;
  return data->table->Deleted() ? 1 : 0;
}

int d4pack(DATA4* data) {
  if (NullTable(data, "d4pack")) return -1;
  return Result(data->table->Pack());
}

int d4lock_all(DATA4* data) {
  if (NullTable(data, "d4lock_all")) return -1;
  return Result(data->table->LockAll());
}

int d4unlock(DATA4* data) {
  if (NullTable(data, "d4unlock")) return -1;
  return Result(data->table->Unlock());
}

char f4type(FIELD4* field) {
  if (NullField(field, "f4type")) return 0;
  return field->data->table->field(field->index).type;
}

const char* f4name(FIELD4* field) {
  if (NullField(field, "f4name")) return "";
  return field->data->table->field(field->index).name.c_str();
}

int f4len(FIELD4* field) {
  if (NullField(field, "f4len")) return 0;
  return field->data->table->field(field->index).width;
}

int f4decimals(FIELD4* field) {
  if (NullField(field, "f4decimals")) return 0;
  return field->data->table->field(field->index).decimals;
}

char* f4ptr(FIELD4* field) {
  if (NullField(field, "f4ptr")) return nullptr;
  // Points into the table's record bytes for this field; after writing through it, f4changed has
  // to be called.
  return reinterpret_cast<char*>(field->data->table->FieldBytes(field->index));
}

void f4changed(FIELD4* field) {
  if (NullField(field, "f4changed")) return;
  field->data->table->MarkChanged();
}

// On a field that is not a memo the memo calls act on the field's own bytes.
uint32_t f4memo_len(FIELD4* field) {
  if (NullField(field, "f4memo_len")) return 0;
  DbfTable& t = *field->data->table;
  // For a non-memo field the length is the field width.
  if (t.field(field->index).type != 'M') return static_cast<uint32_t>(t.field(field->index).width);
  const std::string* text;
  // A failed memo read is reported and counts as length 0.
  if (Result(t.MemoText(field->index, &text)) != 0) return 0;
  return static_cast<uint32_t>(text->size());
}

const char* f4memo_ptr(FIELD4* field) {
  if (NullField(field, "f4memo_ptr")) return "";
  DbfTable& t = *field->data->table;
  if (t.field(field->index).type != 'M') return reinterpret_cast<const char*>(t.FieldBytes(field->index));
  const std::string* text;
  // A failed memo read is reported and gives an empty string.
  if (Result(t.MemoText(field->index, &text)) != 0) return "";
  return text->c_str();
}

int f4memo_set_len(FIELD4* field, uint32_t length) {
  if (NullField(field, "f4memo_set_len")) return -1;
  DbfTable& t = *field->data->table;
  // A non-memo field cannot change length: this succeeds only when length equals the width, and
  // changes nothing.
  if (t.field(field->index).type != 'M') return length == static_cast<uint32_t>(t.field(field->index).width) ? 0 : -1;
  return Result(t.SetMemoLength(field->index, length));
}

int f4memo_assign(FIELD4* field, const char* text, uint32_t length) {
  if (NullField(field, "f4memo_assign")) return -1;
  DbfTable& t = *field->data->table;
  if (t.field(field->index).type != 'M') {
    int width = t.field(field->index).width;
    uint8_t* p = t.FieldBytes(field->index);
    // Blank-fills the whole field before copying at most width bytes: with width 10 and length 4,
    // four bytes are copied and six blanks remain, while longer text is cut off at 10.
    std::memset(p, ' ', width);
    std::memcpy(p, text, std::min<uint32_t>(length, static_cast<uint32_t>(width)));
    // Marks the record changed, as f4changed does after a write through f4ptr.
    t.MarkChanged();
    return 0;
  }
  return Result(t.SetMemo(field->index, text, length));
}

}  // namespace cdindex
