// KeyExpression and FilterExpression: the key and FOR expressions of an index
// tag, compiled once against a table's fields and evaluated on raw record
// bytes.
//
// Relies only on the field layout (name, type, offset, width). Keys follow
// machine collation: character keys are the bytes as built, numeric and date
// keys an 8-byte order-preserving encoding of a double, logical keys 'T'/'F'.
// Deliberately small: a key is a field, or a '+' of character parts (fields,
// string literals, UPPER(), STR(), DTOS()); a FOR filter is one simple field
// test. Anything else does not compile, and the caller refuses the tag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cdindex {

// Where a field lies in a record buffer (offset counts the deletion mark, so
// the first field is at 1).
struct FieldLayout {
  std::string name;  // upper case
  char type;         // 'C', 'N', 'D', 'L', 'M', ...
  int offset;
  int width;
  int decimals;
};

enum class KeyType { kCharacter, kNumeric, kDate, kLogical };

// The longest key a tag may have.
constexpr int kMaxKeyLength = 240;

class KeyExpression {
 public:
  // Compiles text against fields. Null with *error set (naming what could not
  // be understood) when the expression is not one the engine evaluates, or
  // when its key would be empty or longer than kMaxKeyLength bytes.
  // Function and field names are case-insensitive.
  static std::unique_ptr<KeyExpression> Compile(const std::string& text,
                                                const std::vector<FieldLayout>& fields,
                                                std::string* error);

  KeyType type() const { return type_; }
  // Bytes per key: the character width, 8 for numbers and dates, 1 for logicals.
  int length() const { return length_; }
  // The byte a leaf drops from the end of keys: blank for character keys,
  // 0x00 for the others.
  uint8_t trail_byte() const { return type_ == KeyType::kCharacter ? 0x20 : 0x00; }

  // Writes length() key bytes for the record.
  // REQUIRES: record holds every field the expression names.
  void Evaluate(const uint8_t* record, uint8_t* key) const;

  // One piece of a character key, or the single field of another key.
  struct Part {
    enum class Kind {
      kCopy,     // field or literal bytes as they are
      kStr,      // STR() of a numeric field
      kNumber,   // the 8-byte key of a numeric field
      kDate,     // the 8-byte key of a date field
      kLogical,  // 'T' or 'F' of a logical field
    };
    Kind kind = Kind::kCopy;
    bool upper = false;
    int offset = 0;       // in the record; -1 for a literal
    int width = 0;        // bytes read from the record
    int out_length = 0;   // bytes written to the key
    int decimals = 0;     // STR()
    std::string literal;  // kCopy with offset -1
  };

 private:
  KeyType type_ = KeyType::kCharacter;
  int length_ = 0;
  std::vector<Part> parts_;
};

// A FOR filter: [! | .NOT.] followed by one of
//   LFIELD                      a logical field is true ('T', 't', 'Y', 'y')
//   EMPTY(FIELD)                the field is all blanks
//   FIELD op literal            op: = == <> # != < <= > >=; a character field
//                               against a string literal ('=' compares only the
//                               literal's length, '==' the whole padded field),
//                               a numeric field against a number
//   DELETED()                   the record's deletion mark is set
class FilterExpression {
 public:
  static std::unique_ptr<FilterExpression> Compile(const std::string& text,
                                                   const std::vector<FieldLayout>& fields,
                                                   std::string* error);
  // REQUIRES: record holds the field the filter names.
  bool Matches(const uint8_t* record) const;

 private:
  enum class Kind { kLogical, kEmpty, kCompareText, kCompareNumber, kDeleted };
  enum class Op { kEqual, kExact, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };
  Kind kind_ = Kind::kLogical;
  Op op_ = Op::kEqual;
  bool negate_ = false;
  int offset_ = 0;
  int width_ = 0;
  std::string text_;
  double number_ = 0;
};

// The order-preserving 8-byte key of a double: big-endian IEEE bytes with the
// sign bit set for positive values, all bytes inverted for negative ones.
void EncodeNumberKey(double value, uint8_t* key);
// The value of an N field's text (blanks, sign, decimal point); text that is
// not a number ("********", blanks) counts as 0.
double ParseNumberText(const uint8_t* text, int width);
// The Julian day number of a "CCYYMMDD" date, 0 for a blank or invalid date.
long JulianDay(const uint8_t* ccyymmdd);
// STR(value, length, decimals): right-aligned, length '*' when it does not fit.
std::string FormatStr(double value, int length, int decimals);

}  // namespace cdindex
