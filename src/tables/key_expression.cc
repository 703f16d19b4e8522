// Compiles and evaluates tag key and FOR expressions (see key_expression.h).
//
// A small recursive-descent parser turns the text into a flat list of parts
// that copy or convert record bytes straight into the key buffer, so that
// evaluating a key on every append costs a few copies and no allocation
// (except STR(), which formats a number).
#include "platform/upper_case.h"
#include "tables/key_expression.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cdindex {

namespace {

// Matches names without regard to ASCII case and returns the first field that fits, or null when
// none does.
const FieldLayout* FindField(const std::vector<FieldLayout>& fields, const std::string& name) {
  std::string wanted = UpperAscii(name);
  for (const FieldLayout& field : fields) {
    if (UpperAscii(field.name) == wanted) return &field;
  }
  return nullptr;
}

// A value while compiling: either a list of character parts, or one numeric,
// date or logical field (or a numeric literal inside STR()).
struct Value {
  // 'C' values carry their parts and length; N, D and L values carry the field instead, and a
  // numeric literal carries the number.
  char type = 'C';  // 'C', 'N', 'D', 'L'
  // Only used when type is 'C'; each part writes out_length bytes, so length is the sum of the
  // parts' out_length.
  std::vector<KeyExpression::Part> parts;
  int length = 0;
  // Set only for a value that names an N, D or L field directly; a literal number leaves it null.
  const FieldLayout* field = nullptr;  // N, D, L
  bool is_literal_number = false;
  double number = 0;
};

// Reads the text left to right with pos_ as the only cursor; every helper skips blanks first, and
// on failure records the first reason in error_ while returning false.
class Parser {
 public:
  Parser(const std::string& text, const std::vector<FieldLayout>& fields)
      : text_(text), fields_(fields) {}

  // Joins terms with '+' into one character value: for "NAME+CITY" the parts are appended in order
  // and the lengths added. A numeric, date or logical term beside '+' fails.
  bool ParseExpression(Value* out) {
    if (!ParseTerm(out)) return false;
    while (Peek() == '+') {
      ++pos_;
      Value rhs;
      if (!ParseTerm(&rhs)) return false;
      if (out->type != 'C' || rhs.type != 'C') {
        return Fail("'+' joins only character values");
      }
      out->parts.insert(out->parts.end(), rhs.parts.begin(), rhs.parts.end());
      out->length += rhs.length;
    }
    return true;
  }

  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }
  const std::string& error() const { return error_; }
  // Keeps only the first reason, so the error names the innermost failure rather than the callers
  // that pass it on.
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  char Peek() {
    SkipBlanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  bool Expect(char c) {
    if (Peek() != c) return Fail(std::string("'") + c + "' expected");
    ++pos_;
    return true;
  }
  std::string Identifier() {
    SkipBlanks();
    size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  // Accepts "...", '...' or [...] with no escapes; the text runs to the next closing delimiter.
  // Returns false without an error when the next character opens no string, so callers can try
  // something else.
  bool StringLiteral(std::string* out) {
    char open = Peek();
    char close = open == '[' ? ']' : open;
    // Peek has already skipped blanks, so pos_ sits on the opening delimiter here.
    if (open != '"' && open != '\'' && open != '[') return false;
    size_t end = text_.find(close, pos_ + 1);
    if (end == std::string::npos) return Fail("unterminated string");
    *out = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    return true;
  }
  // Gathers an optional sign and any run of digits and dots, then requires strtod to use all of
  // it: "1.2.3" stops at the second dot and fails, and a lone "-" fails as well.
  bool NumberLiteral(double* out) {
    SkipBlanks();
    size_t start = pos_;
    if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
    while (pos_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.')) {
      ++pos_;
    }
    if (pos_ == start) return false;
    std::string digits = text_.substr(start, pos_ - start);
    char* end = nullptr;
    *out = std::strtod(digits.c_str(), &end);
    if (end == digits.c_str() || *end != '\0') return Fail("bad number " + digits);
    return true;
  }
  // Takes a whole number from 0 to kMaxKeyLength, so "5.5" and "-1" both fail as "bad length".
  bool IntegerArgument(int* out) {
    double value = 0;
    if (!NumberLiteral(&value)) return Fail("number expected");
    if (value < 0 || value > kMaxKeyLength || value != std::floor(value)) {
      return Fail("bad length");
    }
    *out = static_cast<int>(value);
    return true;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // A term is a string literal, a numeric literal, a function call or a field name. '+' does not
  // start a number here because it joins terms.
  bool ParseTerm(Value* out) {
    char c = Peek();
    std::string literal;
    if (c == '"' || c == '\'' || c == '[') {
      if (!StringLiteral(&literal)) return false;
      KeyExpression::Part part;
      part.offset = -1;
      part.literal = literal;
      part.out_length = static_cast<int>(literal.size());
      out->type = 'C';
      out->parts.push_back(part);
      out->length = part.out_length;
      return true;
    }
    // A literal number is kept as a value; Compile rejects it as a whole key, and STR() turns it
    // into text.
    if (c == '-' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) {
      if (!NumberLiteral(&out->number)) return false;
      out->type = 'N';
      out->is_literal_number = true;
      return true;
    }
    std::string name = Identifier();
    if (name.empty()) return Fail(c ? std::string("unexpected '") + c + "'" : "value expected");
    if (Peek() == '(') {
      ++pos_;
      return ParseFunction(UpperAscii(name), out);
    }
    const FieldLayout* field = FindField(fields_, name);
    if (!field) return Fail("unknown field " + name);
    // A field of width 0 or less could not fill a key, so it is refused here rather than at
    // evaluation.
    if (field->width <= 0) return Fail("field " + name + " has no width");
    switch (field->type) {
      case 'C': {
        KeyExpression::Part part;
        part.offset = field->offset;
        part.width = field->width;
        part.out_length = field->width;
        out->type = 'C';
        out->parts.push_back(part);
        out->length = field->width;
        return true;
      }
      case 'N':
      case 'F':
      case 'D':
      case 'L':
        // 'F' fields are treated as 'N', so both encode and compare as numbers.
        out->type = field->type == 'F' ? 'N' : field->type;
        out->field = field;
        return true;
      default:
        return Fail("field " + name + " of type " + std::string(1, field->type) +
                    " cannot be part of a key");
    }
  }

  // The opening parenthesis has already been consumed; each branch must consume the closing one.
  bool ParseFunction(const std::string& name, Value* out) {
    if (name == "UPPER") {
      if (!ParseExpression(out) || !Expect(')')) return false;
      if (out->type != 'C') return Fail("UPPER() needs a character value");
      // Literals are uppercased now, and field parts are marked so Evaluate uppercases the copied
      // bytes.
      for (KeyExpression::Part& part : out->parts) {
        part.upper = true;
        if (part.offset < 0) part.literal = UpperAscii(part.literal);
      }
      return true;
    }
    if (name == "DTOS") {
      Value arg;
      if (!ParseExpression(&arg) || !Expect(')')) return false;
      // Needs a date field rather than an expression; the key is the field's eight stored bytes
      // copied as they are.
      if (arg.type != 'D' || !arg.field) return Fail("DTOS() needs a date field");
      KeyExpression::Part part;
      part.offset = arg.field->offset;
      part.width = 8;
      part.out_length = 8;
      out->type = 'C';
      out->parts.push_back(part);
      out->length = 8;
      return true;
    }
    if (name == "STR") {
      Value arg;
      if (!ParseExpression(&arg)) return false;
      if (arg.type != 'N') return Fail("STR() needs a numeric value");
      // Defaults follow STR(x) = STR(x,10,0); length is limited by IntegerArgument, and a length
      // of 0 is refused below.
      int length = 10;
      int decimals = 0;
      if (Peek() == ',') {
        ++pos_;
        if (!IntegerArgument(&length)) return false;
        if (Peek() == ',') {
          ++pos_;
          if (!IntegerArgument(&decimals)) return false;
        }
      }
      if (!Expect(')')) return false;
      if (length < 1) return Fail("STR() length must be at least 1");
      KeyExpression::Part part;
      // A literal is formatted once here; a field becomes a kStr part that is formatted on each
      // Evaluate.
      if (arg.is_literal_number) {
        part.offset = -1;
        part.literal = FormatStr(arg.number, length, decimals);
      } else {
        part.kind = KeyExpression::Part::Kind::kStr;
        part.offset = arg.field->offset;
        part.width = arg.field->width;
      }
      part.out_length = length;
      part.decimals = decimals;
      out->type = 'C';
      out->parts.push_back(part);
      out->length = length;
      return true;
    }
    return Fail("unknown function " + name + "()");
  }

  // Both references are held, not copied: the text and the field list must outlive the parser.
  const std::string& text_;
  const std::vector<FieldLayout>& fields_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// The whole text must parse as one expression. A character result keeps its parts; a numeric or
// date result becomes one 8-byte part, and a logical result becomes one 1-byte part. The total
// length must lie in 1..kMaxKeyLength, so an empty literal such as "" fails here.
std::unique_ptr<KeyExpression> KeyExpression::Compile(const std::string& text,
                                                      const std::vector<FieldLayout>& fields,
                                                      std::string* error) {
  Parser parser(text, fields);
  Value value;
  bool ok = parser.ParseExpression(&value);
  if (ok && !parser.AtEnd()) ok = parser.Fail("unexpected text after the expression");
  if (ok && value.is_literal_number) ok = parser.Fail("a key must use a field");
  if (!ok) {
    if (error) *error = "index expression \"" + text + "\" cannot be evaluated: " + parser.error();
    return nullptr;
  }
  auto key = std::unique_ptr<KeyExpression>(new KeyExpression());
  if (value.type == 'C') {
    key->type_ = KeyType::kCharacter;
    key->parts_ = std::move(value.parts);
    key->length_ = value.length;
  } else {
    Part part;
    part.offset = value.field->offset;
    part.width = value.field->width;
    if (value.type == 'L') {
      part.kind = Part::Kind::kLogical;
      part.out_length = 1;
      key->type_ = KeyType::kLogical;
    } else {
      part.kind = value.type == 'N' ? Part::Kind::kNumber : Part::Kind::kDate;
      part.out_length = 8;
      key->type_ = value.type == 'N' ? KeyType::kNumeric : KeyType::kDate;
    }
    key->length_ = part.out_length;
    key->parts_.push_back(part);
  }
  if (key->length_ < 1 || key->length_ > kMaxKeyLength) {
    if (error) {
      *error = "index expression \"" + text + "\" cannot be evaluated: key length " +
               std::to_string(key->length_) + " is not 1 to " + std::to_string(kMaxKeyLength);
    }
    return nullptr;
  }
  return key;
}

// The key buffer must hold length_ bytes and the record must cover every part's offset and width.
// Parts are written back to back, each exactly out_length bytes.
void KeyExpression::Evaluate(const uint8_t* record, uint8_t* key) const {
  uint8_t* out = key;
  for (const Part& part : parts_) {
    switch (part.kind) {
      case Part::Kind::kCopy:
        if (part.offset < 0) {
          std::memcpy(out, part.literal.data(), part.literal.size());
        } else {
          std::memcpy(out, record + part.offset, static_cast<size_t>(part.width));
        }
        break;
      case Part::Kind::kStr: {
        std::string text = FormatStr(ParseNumberText(record + part.offset, part.width),
                                     part.out_length, part.decimals);
        // FormatStr always returns exactly out_length characters, either padded or filled with
        // '*', so this copy never runs short.
        std::memcpy(out, text.data(), static_cast<size_t>(part.out_length));
        break;
      }
      case Part::Kind::kNumber:
        EncodeNumberKey(ParseNumberText(record + part.offset, part.width), out);
        break;
      case Part::Kind::kDate:
        EncodeNumberKey(static_cast<double>(JulianDay(record + part.offset)), out);
        break;
      case Part::Kind::kLogical: {
        uint8_t c = record[part.offset];
        *out = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 'T' : 'F';
        break;
      }
    }
    // Uppercasing runs on the bytes just written, so it also covers field bytes copied raw.
    if (part.upper) {
      for (int i = 0; i < part.out_length; ++i) {
        out[i] = static_cast<uint8_t>(UpperAscii(static_cast<char>(out[i])));
      }
    }
    out += part.out_length;
  }
}

// Maps a double to 8 bytes whose unsigned big-endian order matches numeric order. Positives get
// the sign bit set and negatives have every bit inverted: 1.0 (0x3FF0...) becomes 0xBFF0..., 0
// becomes 0x8000..., and -1.0 (0xBFF0...) becomes 0x400F FFFF..., which sorts first.
void EncodeNumberKey(double value, uint8_t* key) {
  // Without this, -0 would become 0x7FFF... and sort before 0 although the two are equal.
  if (value == 0) value = 0;  // -0 sorts as 0
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  if (bits & (uint64_t{1} << 63)) {
    bits = ~bits;
  } else {
    bits |= uint64_t{1} << 63;
  }
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

// Drops every space, including inner ones, so "  12.50" gives 12.5 and "1 2" gives 12. Blank text,
// text strtod cannot use in full, and infinities or NaN all give 0. At most 63 characters are
// kept.
double ParseNumberText(const uint8_t* text, int width) {
  char buffer[64];
  int n = 0;
  for (int i = 0; i < width && n < 63; ++i) {
    if (text[i] != ' ') buffer[n++] = static_cast<char>(text[i]);
  }
  buffer[n] = '\0';
  if (n == 0) return 0;
  char* end = nullptr;
  double value = std::strtod(buffer, &end);
  if (end != buffer + n || !std::isfinite(value)) return 0;
  return value;
}

// Returns the Julian day number through integer division that truncates toward zero. For 20000101:
// a = -13/12 = -1, then 2483334 + 336 - 51 + 1 - 32075 = 2451545. A non-digit, such as a blank
// date, gives 0. The day is checked only against 1..31, not against its month.
long JulianDay(const uint8_t* ccyymmdd) {
  int digits[8];
  for (int i = 0; i < 8; ++i) {
    if (ccyymmdd[i] < '0' || ccyymmdd[i] > '9') return 0;
    digits[i] = ccyymmdd[i] - '0';
  }
  long y = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  long m = digits[4] * 10 + digits[5];
  long d = digits[6] * 10 + digits[7];
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  long a = (m - 14) / 12;  // -1 for January and February, else 0
  return (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
         (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075;
}

// Right-aligns the value in exactly length characters. Decimals that do not fit are cut to
// length-2, so (x, 5, 7) uses 3 decimals. When the text would be wider, e.g. 123456 in 5, the
// result is "*****".
std::string FormatStr(double value, int length, int decimals) {
  if (decimals >= length) decimals = length > 1 ? length - 2 : 0;
  if (decimals < 0) decimals = 0;
  char buffer[400];
  int n = std::snprintf(buffer, sizeof buffer, "%*.*f", length, decimals, value);
  // snprintf reports the full needed size even when it truncates, so a huge value lands here as
  // stars and never as cut text.
  if (n < 0 || n > length) return std::string(static_cast<size_t>(length), '*');
  return std::string(buffer, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------

std::unique_ptr<FilterExpression> FilterExpression::Compile(
    const std::string& text, const std::vector<FieldLayout>& fields, std::string* error) {
  // Every failure message carries the whole filter text, ahead of the reason.
  auto fail = [&](const std::string& why) -> std::unique_ptr<FilterExpression> {
    if (error) *error = "filter expression \"" + text + "\" cannot be evaluated: " + why;
    return nullptr;
  };
  auto filter = std::unique_ptr<FilterExpression>(new FilterExpression());
  Parser parser(text, fields);
  // One leading '!' or .NOT. negates the single test that follows.
  if (parser.Peek() == '!') {
    parser.Expect('!');
    filter->negate_ = true;
  } else if (parser.Peek() == '.') {
    parser.Expect('.');
    if (UpperAscii(parser.Identifier()) != "NOT" || !parser.Expect('.')) return fail("bad .NOT.");
    filter->negate_ = true;
  }
  std::string name = parser.Identifier();
  if (name.empty()) return fail("a field test expected");
  // Only DELETED() and EMPTY(field) are known; either must be the whole remaining text.
  if (parser.Peek() == '(') {
    parser.Expect('(');
    std::string function = UpperAscii(name);
    if (function == "DELETED") {
      if (!parser.Expect(')')) return fail(parser.error());
      filter->kind_ = Kind::kDeleted;
    } else if (function == "EMPTY") {
      std::string field_name = parser.Identifier();
      const FieldLayout* field = FindField(fields, field_name);
      if (!field) return fail("unknown field " + field_name);
      if (!parser.Expect(')')) return fail(parser.error());
      filter->kind_ = Kind::kEmpty;
      filter->offset_ = field->offset;
      filter->width_ = field->width;
    } else {
      return fail("unknown function " + function + "()");
    }
    if (!parser.AtEnd()) return fail("only one simple field test is supported");
    return filter;
  }
  const FieldLayout* field = FindField(fields, name);
  if (!field) return fail("unknown field " + name);
  filter->offset_ = field->offset;
  filter->width_ = field->width;
  // A bare field name with nothing after it is a truth test, and it is allowed only on logical
  // fields.
  if (parser.AtEnd()) {
    if (field->type != 'L') return fail("field " + name + " is not logical");
    filter->kind_ = Kind::kLogical;
    return filter;
  }
  // A comparison operator.
  std::string op;
  // Gathers operator characters greedily, so "<=" is read whole while "=<" or "=!" match no
  // operator and fail.
  while (!parser.AtEnd() && std::strchr("=<>#!", parser.Peek())) {
    op += parser.Peek();
    parser.Expect(parser.Peek());
  }
  if (op == "=") {
    filter->op_ = Op::kEqual;
  } else if (op == "==") {
    filter->op_ = Op::kExact;
  } else if (op == "<>" || op == "#" || op == "!=") {
    filter->op_ = Op::kNotEqual;
  } else if (op == "<") {
    filter->op_ = Op::kLess;
  } else if (op == "<=") {
    filter->op_ = Op::kLessEqual;
  } else if (op == ">") {
    filter->op_ = Op::kGreater;
  } else if (op == ">=") {
    filter->op_ = Op::kGreaterEqual;
  } else {
    return fail("comparison expected after " + name);
  }
  // The literal must suit the field type: a string for C, a number for N or F. Other types cannot
  // be compared.
  if (field->type == 'C') {
    if (!parser.StringLiteral(&filter->text_)) return fail("string literal expected");
    filter->kind_ = Kind::kCompareText;
  } else if (field->type == 'N' || field->type == 'F') {
    if (!parser.NumberLiteral(&filter->number_)) return fail("number expected");
    filter->kind_ = Kind::kCompareNumber;
  } else {
    return fail("field " + name + " cannot be compared");
  }
  if (!parser.AtEnd()) return fail("only one simple field test is supported");
  return filter;
}

// record must be a whole record buffer; byte 0 holds the deletion flag, and offset_ and width_
// come from the field found at compile time.
bool FilterExpression::Matches(const uint8_t* record) const {
  bool result = false;
  const uint8_t* field = record + offset_;
  switch (kind_) {
    case Kind::kDeleted:
      result = record[0] == '*';
      break;
    case Kind::kLogical:
      result = *field == 'T' || *field == 't' || *field == 'Y' || *field == 'y';
      break;
    // A width of 0 counts as empty.
    case Kind::kEmpty: {
      result = true;
      for (int i = 0; i < width_; ++i) {
        if (field[i] != ' ') {
          result = false;
          break;
        }
      }
      break;
    }
    case Kind::kCompareText: {
      int cmp = 0;
      // Plain '=' compares only over the literal's length, as a prefix: "SMITH     " = "SM" is
      // true. '==' compares across the whole field. The shorter side is padded with spaces in both
      // cases.
      size_t n = op_ == Op::kExact ? static_cast<size_t>(width_) : text_.size();
      for (size_t i = 0; i < n && cmp == 0; ++i) {
        uint8_t a = i < static_cast<size_t>(width_) ? field[i] : ' ';
        uint8_t b = i < text_.size() ? static_cast<uint8_t>(text_[i]) : ' ';
        cmp = a < b ? -1 : (a > b ? 1 : 0);
      }
      // With '==', a literal longer than the field matches only if its extra characters are
      // spaces.
      if (op_ == Op::kExact && cmp == 0) {
        for (size_t i = static_cast<size_t>(width_); i < text_.size(); ++i) {
          if (text_[i] != ' ') cmp = -1;
        }
      }
      switch (op_) {
        case Op::kEqual:
        case Op::kExact: result = cmp == 0; break;
        case Op::kNotEqual: result = cmp != 0; break;
        case Op::kLess: result = cmp < 0; break;
        case Op::kLessEqual: result = cmp <= 0; break;
        case Op::kGreater: result = cmp > 0; break;
        case Op::kGreaterEqual: result = cmp >= 0; break;
      }
      break;
    }
    case Kind::kCompareNumber: {
      // A field that will not parse counts as 0, so a blank numeric field compares equal to 0.
      double value = ParseNumberText(field, width_);
      switch (op_) {
        case Op::kEqual:
        case Op::kExact: result = value == number_; break;
        case Op::kNotEqual: result = value != number_; break;
        case Op::kLess: result = value < number_; break;
        case Op::kLessEqual: result = value <= number_; break;
        case Op::kGreater: result = value > number_; break;
        case Op::kGreaterEqual: result = value >= number_; break;
      }
      break;
    }
  }
  return negate_ ? !result : result;
}

}  // namespace cdindex
