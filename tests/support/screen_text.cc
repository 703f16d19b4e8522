// Reading the screen model as text for tests (see screen_text.h).
#include "support/screen_text.h"

#include <cassert>
#include <cstdio>

#include "tui/screen.h"

namespace cdindex {
namespace {

// Unicode code points of the 256 code page 437 glyphs.
constexpr uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string StripTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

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

std::string TextAt(int column, int row, int length) {
  std::string text;
  for (int c = column; c < column + length; ++c) {
    text.push_back(static_cast<char>(CellAt(c, row).character));
  }
  return text;
}

uint8_t CharAt(int column, int row) { return CellAt(column, row).character; }
uint8_t AttributeAt(int column, int row) { return CellAt(column, row).attribute; }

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
  for (unsigned char byte : cp437) AppendUtf8(kCp437[byte], &out);
  return out;
}

std::string ScreenUtf8() {
  std::string text;
  for (int r = 1; r <= kScreenRows; ++r) {
    if (r > 1) text += '\n';
    text += StripTrailingBlanks(Utf8(RowText(r)));
  }
  return text;
}

std::string DiffScreen(const std::vector<std::string>& golden_utf8) {
  std::string report;
  for (int r = 1; r <= kScreenRows; ++r) {
    const std::string want =
        r <= static_cast<int>(golden_utf8.size()) ? StripTrailingBlanks(golden_utf8[r - 1]) : "";
    const std::string have = StripTrailingBlanks(Utf8(RowText(r)));
    if (want != have) {
      report += "row " + std::to_string(r) + ":\n  want |" + want + "|\n  have |" + have + "|\n";
    }
  }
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

}  // namespace cdindex
