// Reading the screen model as text for tests (see screen_text.h).
#include "support/screen_text.h"

#include <cassert>
#include <cstdio>

#include "platform/cp437.h"
#include "tui/screen.h"

namespace cdindex {
namespace {


// Removes spaces only; any other trailing byte stays.
std::string StripTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Shows a cell as its glyph, decimal code and hex attribute, for example 'A'(65)/0x1F.
std::string Describe(uint8_t character, uint8_t attribute) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "'%s'(%u)/0x%02X",
                Utf8(std::string(1, static_cast<char>(character))).c_str(), character, attribute);
  return buffer;
}

}  // namespace

std::vector<std::string> ScreenLines() { return RectLines(1, 1, kScreenColumns, kScreenRows); }

std::string RowText(int row) { return TextAt(1, row, kScreenColumns); }

std::vector<std::string> RectLines(int left, int top, int right, int bottom) {
  assert(1 <= left && left <= right && right <= kScreenColumns);
  assert(1 <= top && top <= bottom && bottom <= kScreenRows);
  std::vector<std::string> lines;
  // The width is inclusive: columns 3 to 5 give 3 cells.
  for (int r = top; r <= bottom; ++r) lines.push_back(TextAt(left, r, right - left + 1));
  return lines;
}

std::string RectText(int left, int top, int right, int bottom) {
  std::string text;
  for (const std::string& line : RectLines(left, top, right, bottom)) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// Unlike RectLines, this checks no bounds itself; each cell comes from CellAt.
std::string TextAt(int column, int row, int length) {
  std::string text;
  for (int c = column; c < column + length; ++c) {
    text.push_back(static_cast<char>(CellAt(c, row).character));
  }
  return text;
}

uint8_t CharAt(int column, int row) { return CellAt(column, row).character; }
uint8_t AttributeAt(int column, int row) { return CellAt(column, row).attribute; }

// Attributes are kept as chars so that whole rows compare as strings.
std::vector<std::string> RectAttributes(int left, int top, int right, int bottom) {
  std::vector<std::string> rows;
  for (int r = top; r <= bottom; ++r) {
    std::string attributes;
    for (int c = left; c <= right; ++c) {
      attributes.push_back(static_cast<char>(CellAt(c, r).attribute));
    }
    rows.push_back(attributes);
  }
  return rows;
}

// An empty rectangle (left > right or top > bottom) gives true, because no cell is checked.
bool RectHasAttribute(int left, int top, int right, int bottom, uint8_t attribute) {
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      if (CellAt(c, r).attribute != attribute) return false;
    }
  }
  return true;
}

std::string Utf8(const std::string& cp437) {
  std::string out;
  // Bytes go through unsigned char, so codes 128-255 reach Cp437Glyph as 128-255, not as negative
  // values.
  for (unsigned char byte : cp437) AppendUtf8(Cp437Glyph(byte), &out);
  return out;
}

std::string ScreenUtf8() {
  std::string text;
  for (int r = 1; r <= kScreenRows; ++r) {
    if (r > 1) text += '\n';
    // Blanks are stripped after conversion, so only trailing spaces go and other glyphs stay.
    text += StripTrailingBlanks(Utf8(RowText(r)));
  }
  return text;
}

std::string DiffScreen(const std::vector<std::string>& golden_utf8) {
  std::string report;
  for (int r = 1; r <= kScreenRows; ++r) {
    // Rows past the end of the golden are compared with "", so they must be blank on screen.
    const std::string want =
        r <= static_cast<int>(golden_utf8.size()) ? StripTrailingBlanks(golden_utf8[r - 1]) : "";
    const std::string have = StripTrailingBlanks(Utf8(RowText(r)));
    if (want != have) {
      report += "row " + std::to_string(r) + ":\n  want |" + want + "|\n  have |" + have + "|\n";
    }
  }
  // Golden lines past the last row are only counted here, never compared.
  if (static_cast<int>(golden_utf8.size()) > kScreenRows) {
    report += "golden has more than 25 lines\n";
  }
  return report;
}

std::vector<uint8_t> ScreenSnapshot() {
  const uint8_t* bytes = ScreenBytes();
  return std::vector<uint8_t>(bytes, bytes + kScreenBytes);
}

std::string DiffSnapshot(const std::vector<uint8_t>& before) {
  assert(before.size() == static_cast<size_t>(kScreenBytes));
  const uint8_t* now = ScreenBytes();
  // Each cell is two bytes, character then attribute. Byte 162 is cell 81, which is column 2 of
  // row 2 on an 80-column screen.
  for (int i = 0; i < kScreenBytes; i += 2) {
    if (before[i] != now[i] || before[i + 1] != now[i + 1]) {
      const int column = (i / 2) % kScreenColumns + 1;
      const int row = (i / 2) / kScreenColumns + 1;
      return "(" + std::to_string(column) + "," + std::to_string(row) + "): was " +
             Describe(before[i], before[i + 1]) + " now " + Describe(now[i], now[i + 1]);
    }
  }
  return "";
}

::testing::AssertionResult SameTextState(const TextState& before, const TextState& after) {
  std::string differences;
  // Values are widened to long so that each field prints as a number.
  auto compare = [&](const char* field, long a, long b) {
    if (a != b) differences += std::string(" ") + field + " " + std::to_string(a) + " -> " + std::to_string(b);
  };
  compare("window_left", before.window_left, after.window_left);
  compare("window_top", before.window_top, after.window_top);
  compare("window_right", before.window_right, after.window_right);
  compare("window_bottom", before.window_bottom, after.window_bottom);
  compare("text_color", before.text_color, after.text_color);
  compare("back_color", before.back_color, after.back_color);
  compare("cursor_shape", before.cursor_shape, after.cursor_shape);
  compare("column", before.column, after.column);
  compare("row", before.row, after.row);
  // All differing fields are gathered before failing, so one message names every one.
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "text-output state changed:" << differences;
}

}  // namespace cdindex
