// Key and FOR expressions: keys built from record bytes (character, numeric,
// date, logical), STR()/UPPER()/DTOS(), names in any case, and the texts that
// must be refused with a message naming the expression.
#include "tables/key_expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace cdindex {
namespace {

// NAME C(6) at 1, SIZE N(8) at 7, DAY D at 15, OK L at 23, PRICE N(7,2) at 24,
// NOTE M at 31.
const std::vector<FieldLayout> kFields = {{"NAME", 'C', 1, 6, 0},  {"SIZE", 'N', 7, 8, 0},
                                          {"DAY", 'D', 15, 8, 0},  {"OK", 'L', 23, 1, 0},
                                          {"PRICE", 'N', 24, 7, 2}, {"NOTE", 'M', 31, 10, 0}};

// Builds a 41-byte record laid out as kFields: a blank deletion flag, NAME padded right to 6, SIZE
// right-aligned in 8, DAY in 8, the OK byte, PRICE right-aligned in 7 and 10 blank memo bytes. For
// example, size "12" becomes six spaces followed by "12".
std::string Rec(const std::string& name, const std::string& size, const std::string& day,
                char ok, const std::string& price = "       ") {
  std::string r = " ";
  auto put = [&](std::string v, size_t w) {
    v.resize(w, ' ');
    r += v;
  };
  put(name, 6);
  // A value longer than the width gets no padding, and resize keeps only its first 8 bytes, so
  // "123456789" is stored as "12345678".
  put(std::string(8 - std::min<size_t>(8, size.size()), ' ') + size, 8);
  put(day, 8);
  r += ok;
  put(std::string(7 - std::min<size_t>(7, price.size()), ' ') + price, 7);
  put("", 10);
  return r;
}

// Turns bytes into upper-case two-digit hex pairs separated by single spaces, so bytes 0xC0 0x14
// give "C0 14". An empty input gives an empty string.
std::string HexOf(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    // The buffer of 4 holds the two digits, the space and the terminating NUL.
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  // Drops the space left after the last pair.
  if (!out.empty()) out.pop_back();
  return out;
}

struct KeyCase {
  std::string expression;
  std::string record;
  KeyType type;
  std::string want;  // the key bytes as hex ("=" prefix: as text)
};

TEST(KeyExpressionTest, BuildsKeysFromRecords) {
  // Character keys take field bytes as stored, padding included. STR without a width gives 10
  // characters, a value too wide for its width gives asterisks, and DTOS of a blank date gives
  // eight spaces. Blank and asterisk-filled numbers key the same as 0. A logical key is T for 'Y'
  // but F for 'f' or a blank.
  const KeyCase cases[] = {
      {"NAME", Rec("ab c", "1", "19950307", 'T'), KeyType::kCharacter, "=ab c  "},
      {"name", Rec("ab c", "1", "19950307", 'T'), KeyType::kCharacter, "=ab c  "},
      {"Upper(Name)", Rec("ab c", "1", "19950307", 'T'), KeyType::kCharacter, "=AB C  "},
      {"UPPER(NAME+'x')", Rec("az{", "1", "", 'T'), KeyType::kCharacter, "=AZ{   X"},
      {"NAME+DTOS(DAY)", Rec("A", "1", "19950307", 'T'), KeyType::kCharacter, "=A     19950307"},
      {"DTOS(DAY)", Rec("A", "1", "", 'T'), KeyType::kCharacter, "=        "},
      {"STR(SIZE)", Rec("A", "1234", "", 'T'), KeyType::kCharacter, "=      1234"},
      {"STR(SIZE,5)", Rec("A", "-12", "", 'T'), KeyType::kCharacter, "=  -12"},
      {"STR(SIZE,3)", Rec("A", "12345", "", 'T'), KeyType::kCharacter, "=***"},
      {"STR(PRICE,8,2)", Rec("A", "", "", 'T', "3.5"), KeyType::kCharacter, "=    3.50"},
      {"STR(SIZE, 4) + NAME", Rec("Q", "", "", 'T'), KeyType::kCharacter, "=   0Q     "},
      {"SIZE", Rec("A", "0", "", 'T'), KeyType::kNumeric, "80 00 00 00 00 00 00 00"},
      {"SIZE", Rec("A", "", "", 'T'), KeyType::kNumeric, "80 00 00 00 00 00 00 00"},
      {"SIZE", Rec("A", "5", "", 'T'), KeyType::kNumeric, "C0 14 00 00 00 00 00 00"},
      {"SIZE", Rec("A", "1234", "", 'T'), KeyType::kNumeric, "C0 93 48 00 00 00 00 00"},
      {"SIZE", Rec("A", "-3", "", 'T'), KeyType::kNumeric, "3F F7 FF FF FF FF FF FF"},
      {"SIZE", Rec("A", "********", "", 'T'), KeyType::kNumeric, "80 00 00 00 00 00 00 00"},
      {"DAY", Rec("A", "", "19950307", 'T'), KeyType::kDate, "C1 42 B0 BC 00 00 00 00"},
      {"DAY", Rec("A", "", "", 'T'), KeyType::kDate, "80 00 00 00 00 00 00 00"},
      {"OK", Rec("A", "", "", 'Y'), KeyType::kLogical, "=T"},
      {"ok", Rec("A", "", "", 'f'), KeyType::kLogical, "=F"},
      {"OK", Rec("A", "", "", ' '), KeyType::kLogical, "=F"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.expression + " on \"" + c.record + "\"");
    std::string error;
    auto key = KeyExpression::Compile(c.expression, kFields, &error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ(key->type(), c.type);
    // Filled with '?' so any byte Evaluate leaves unwritten shows up in the comparison. The length
    // comes from the compiled expression, not from the case.
    std::string got(static_cast<size_t>(key->length()), '?');
    key->Evaluate(reinterpret_cast<const uint8_t*>(c.record.data()),
                  reinterpret_cast<uint8_t*>(got.data()));
    // A leading '=' marks a text key; otherwise the key is turned into hex before it is compared.
    if (c.want[0] == '=') {
      EXPECT_EQ(got, c.want.substr(1));
    } else {
      EXPECT_EQ(HexOf(got), c.want);
    }
    // The padding byte is a space for character keys and zero for numeric, date and logical ones.
    EXPECT_EQ(key->trail_byte(), c.type == KeyType::kCharacter ? 0x20 : 0x00);
  }
}

TEST(KeyExpressionTest, NumberKeysSortInValueOrder) {
  // Ascending values spanning negatives, fractions, zero and large magnitudes. Each adjacent pair
  // must encode so that memcmp orders it strictly, which is what lets numeric keys be compared as
  // plain bytes.
  const double values[] = {-1e9, -1234.5, -3, -0.25, 0, 0.25, 3, 5, 1234, 1e9};
  for (size_t i = 0; i + 1 < std::size(values); ++i) {
    uint8_t a[8], b[8];
    EncodeNumberKey(values[i], a);
    EncodeNumberKey(values[i + 1], b);
    EXPECT_LT(std::memcmp(a, b, 8), 0) << values[i] << " vs " << values[i + 1];
  }
}

TEST(KeyExpressionTest, JulianDays) {
  // Blank text, a non-digit and month 13 all give 0 rather than a day number.
  const std::pair<const char*, long> cases[] = {
      {"19950307", 2449784}, {"20000101", 2451545}, {"19700101", 2440588},
      {"        ", 0},       {"1995x307", 0},       {"19951307", 0},
  };
  for (const auto& [date, want] : cases) {
    EXPECT_EQ(JulianDay(reinterpret_cast<const uint8_t*>(date)), want) << date;
  }
}

TEST(KeyExpressionTest, RefusesWhatItCannotEvaluateNamingTheExpression) {
  // Covers empty text, an unknown field, a memo field, adding two numbers, mixing character and
  // numeric, functions given the wrong type or not supported, unbalanced parentheses, STR widths 0
  // and 999, two names with no operator, an open quote, a bare number and a 41-term concatenation.
  const char* cases[] = {
      "",           "MISSING",        "NOTE",           "SIZE+SIZE",     "NAME+SIZE",
      "TRIM(NAME)", "UPPER(SIZE)",    "DTOS(NAME)",     "STR(NAME)",     "NAME)",
      "UPPER(NAME", "STR(SIZE,0)",    "STR(SIZE,999)",  "NAME NAME",     "'unterminated",
      "5",          "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+"
                    "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+"
                    "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME",
  };
  for (const char* text : cases) {
    std::string error;
    EXPECT_FALSE(KeyExpression::Compile(text, kFields, &error)) << text;
    // The error must quote the whole expression text in double quotes, so a report can be matched
    // to the expression that failed.
    EXPECT_NE(error.find(std::string("\"") + text + "\""), std::string::npos)
        << text << ": " << error;
  }
}

struct FilterCase {
  std::string filter;
  std::string record;
  bool want;
};

TEST(FilterExpressionTest, SimpleFieldTests) {
  // A single '=' compares only as far as the right side, so 'AB' matches "ABC", while '==' needs
  // the whole value; '<>', '#' and '!=' test inequality. A blank SIZE equals 0, a logical 'y'
  // counts as true and 'N' as false, and DELETED() reads the '*' put in the first byte.
  const FilterCase cases[] = {
      {"OK", Rec("A", "", "", 'T'), true},
      {"ok", Rec("A", "", "", 'N'), false},
      {"!OK", Rec("A", "", "", 'N'), true},
      {".NOT. OK", Rec("A", "", "", 'y'), false},
      {"EMPTY(NAME)", Rec("", "", "", 'T'), true},
      {"!EMPTY(NAME)", Rec("", "", "", 'T'), false},
      {"NAME = 'AB'", Rec("ABC", "", "", 'T'), true},
      {"NAME == 'AB'", Rec("ABC", "", "", 'T'), false},
      {"NAME == \"ABC\"", Rec("ABC", "", "", 'T'), true},
      {"NAME <> 'AB'", Rec("ABC", "", "", 'T'), false},
      {"NAME # 'X'", Rec("ABC", "", "", 'T'), true},
      {"NAME < 'B'", Rec("ABC", "", "", 'T'), true},
      {"NAME >= 'B'", Rec("ABC", "", "", 'T'), false},
      {"SIZE > 100", Rec("A", "101", "", 'T'), true},
      {"SIZE > 100", Rec("A", "100", "", 'T'), false},
      {"SIZE = 0", Rec("A", "", "", 'T'), true},
      {"SIZE != -5", Rec("A", "-5", "", 'T'), false},
      {"DELETED()", "*" + Rec("A", "", "", 'T').substr(1), true},
      {"!DELETED()", Rec("A", "", "", 'T'), true},
  };
  for (const FilterCase& c : cases) {
    std::string error;
    auto filter = FilterExpression::Compile(c.filter, kFields, &error);
    ASSERT_TRUE(filter) << c.filter << ": " << error;
    EXPECT_EQ(filter->Matches(reinterpret_cast<const uint8_t*>(c.record.data())), c.want)
        << c.filter << " on \"" << c.record << "\"";
  }
}

TEST(FilterExpressionTest, RefusesAnythingMoreThanOneFieldTest) {
  // Each text is something other than one field tested against one constant of its type: a bare
  // character field, two tests joined, a type mismatch, an expression on the right, a function
  // other than EMPTY, an unknown field or the operator '~'.
  const char* cases[] = {"",          "NAME",        "MISSING",          "OK .AND. OK",
                         "NAME = 5",  "SIZE = 'A'",  "NAME = 'A' + 'B'", "LEFT(NAME,1)='A'",
                         "DAY = 'X'", "EMPTY(NOPE)", "NAME ~ 'A'"};
  for (const char* text : cases) {
    std::string error;
    EXPECT_FALSE(FilterExpression::Compile(text, kFields, &error)) << text;
    EXPECT_NE(error.find(std::string("\"") + text + "\""), std::string::npos)
        << text << ": " << error;
  }
}

}  // namespace
}  // namespace cdindex
