// Database, DataField, MemoField over the engine calls, and the run's one
// engine context.
//
// Relies on the engine calls (code4.h), the status console for the system's
// own messages and the run-ending exception. It passes no error codes up:
// open and create report success as a bool, and the engine reports its own
// failures.

#include "tables/database.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "console/run_end.h"
#include "console/status_console.h"
#include "platform/env.h"
#include "platform/upper_case.h"

namespace cdindex {
namespace {

// The text that all DataFields share: one field's full width at most 256.
constexpr int kSharedTextSize = 256;
char g_shared_text[kSharedTextSize + 1];

// The context of the run: engine defaults over the run's environment, then
// open failures not reported and create allowed to replace files. Closed at
// exit. The run has one environment and one context, so this is where the
// engine is handed TheEnv(); tables opened elsewhere get their Env from
// their own context.
struct RunContext {
  CODE4 code;
  RunContext() {
    code4init(&code, TheEnv());
    code.errOpen = false;
    code.safety = false;
  }
  ~RunContext() { code4initUndo(&code); }
};

void ConsoleMessage(const char* text) { GlobalConsole().NewLine().Print(text); }

}  // namespace

CODE4& GlobalCode4() {
  static RunContext context;
  // The run's environment as it is now (a test may install another).
  context.code.env = &TheEnv();
  return context.code;
}

// --- DataField -------------------------------------------------------------

const char* DataField::str() {
  const char* p = f4ptr(field_);
  int n = std::min(f4len(field_), kSharedTextSize);
  std::memcpy(g_shared_text, p, static_cast<size_t>(n));
  g_shared_text[n] = '\0';
  return g_shared_text;
}

char DataField::firstChar() {
  const char* p = f4ptr(field_);
  return f4len(field_) > 0 ? p[0] : '\0';
}

int32_t DataField::integer() {
  const char* p = f4ptr(field_);
  int width = f4len(field_);
  if (f4type(field_) == 'L') {
    if (width == 0) return 0;
    char c = UpperAscii(p[0]);
    return c == 'Y' || c == 'T' ? 1 : 0;
  }
  // The decimal value of the text: blanks skipped, a sign, then digits.
  int n = std::min(width, 127);
  int i = 0;
  while (i < n && p[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  int64_t value = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
    value = value * 10 + (p[i] - '0');
    if (value > INT64_C(1) << 40) break;  // beyond any 32-bit value already
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void DataField::assign(const char* text) {
  if (text == nullptr) {
    ConsoleMessage("Tried to assign a NULL pointer to DataField");
    EndRun(EndMode::kKeepText);
  }
  char* p = f4ptr(field_);
  int width = f4len(field_);
  f4changed(field_);
  size_t n = std::min(std::strlen(text), static_cast<size_t>(width));
  std::memset(p, ' ', static_cast<size_t>(width));
  std::memcpy(p, text, n);
}

void DataField::assignInteger(int32_t value) {
  if (f4type(field_) == 'L') {
    assign(value != 0 ? "Y" : "N");
  } else {
    assignLong(value);
  }
}

void DataField::assignLong(int32_t value) {
  char* p = f4ptr(field_);
  int width = f4len(field_);
  f4changed(field_);
  std::string digits = std::to_string(value);
  if (digits.size() > static_cast<size_t>(width)) {
    std::memset(p, '*', static_cast<size_t>(width));
    return;
  }
  std::memset(p, ' ', static_cast<size_t>(width));
  std::memcpy(p + width - digits.size(), digits.data(), digits.size());
}

void DataField::changed() { f4changed(field_); }

int DataField::len() { return f4len(field_); }

// --- MemoField -------------------------------------------------------------

std::string MemoField::str() {
  const char* p = f4memo_ptr(field_);
  return std::string(p, f4memo_len(field_));
}

void MemoField::assign(const char* text, uint32_t length) {
  if (text == nullptr) {
    ConsoleMessage("Tried to assign a NULL pointer to MemoField");
    EndRun(EndMode::kKeepText);
  }
  f4memo_assign(field_, text, length);
}

void MemoField::changed() { f4changed(field_); }

uint32_t MemoField::len() { return f4memo_len(field_); }

// --- Database --------------------------------------------------------------

Database::Database(const std::string& file_name) : file_name_(file_name) {
  if (!file_name_.empty() && file_name_.find('.') == std::string::npos) file_name_ += ".DBF";
}

bool Database::open() {
  if (handle_ == nullptr) {
    if (file_name_.empty()) {
      ConsoleMessage("Attempt to open a database without initializing filename.");
      return false;
    }
    CODE4& code = GlobalCode4();
    handle_ = d4open(&code, file_name_.c_str());
    if (code.errorCode != 0) {
      if (handle_ != nullptr) d4close(handle_);
      handle_ = nullptr;
      return false;
    }
  }
  d4top(handle_);
  return true;
}

DataField& Database::field(const char* name) {
  if (handle_ == nullptr) {
    ConsoleMessage("Attempt to access invalid database.");
    return data_field_;
  }
  data_field_.bind(d4field(handle_, name));
  return data_field_;
}

MemoField& Database::memo(const char* name) {
  if (handle_ == nullptr) {
    ConsoleMessage("Attempt to access invalid database.");
    return memo_field_;
  }
  memo_field_.bind(d4field(handle_, name));
  return memo_field_;
}

void Database::addField(const char* name, char type, int width, int decimals) {
  fields_.push_back(FieldDef{name ? name : "", type, width, decimals});
}

void Database::addTag(const char* name, const char* expression, const char* filter, bool unique,
                      bool descending) {
  tags_.push_back(TagDef{name ? name : "", expression ? expression : "", filter ? filter : "",
                         filter != nullptr, unique, descending});
}

bool Database::create() {
  if (fields_.empty()) return false;
  std::vector<Field4info> fields;
  for (const FieldDef& f : fields_) fields.push_back(Field4info{f.name.c_str(), f.type, f.width, f.decimals});
  std::vector<Tag4info> tags;
  for (const TagDef& t : tags_) {
    tags.push_back(Tag4info{t.name.c_str(), t.expression.c_str(), t.has_filter ? t.filter.c_str() : nullptr,
                            t.unique ? 1 : 0, t.descending ? 1 : 0});
  }
  CODE4& code = GlobalCode4();
  handle_ = d4create(&code, file_name_.c_str(), fields.data(), static_cast<int>(fields.size()),
                     tags.empty() ? nullptr : tags.data(), static_cast<int>(tags.size()));
  if (code.errorCode != 0 || handle_ == nullptr) {
    handle_ = nullptr;
    return false;
  }
  fields_.clear();
  tags_.clear();
  return true;
}

void Database::close() {
  if (handle_ != nullptr) d4close(handle_);
  handle_ = nullptr;
}

}  // namespace cdindex
