// Terminal input -> the system's key codes (see key_map.h).
//
// The grammar followed for escape sequences is ECMA-48's: CSI (Esc [) takes
// parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F and one final byte
// 0x40-0x7E; SS3 (Esc O) takes one final byte (a few terminals put a
// modifier number before it). Two departures that real terminals need: the
// Linux console's function keys Esc [ [ A .. Esc [ [ E, and rxvt's modified
// editing keys ending in "$" (an intermediate byte by the grammar).
#include "platform/key_map.h"

#include "platform/cp437.h"
#include "platform/keys.h"

namespace cdindex {
namespace {

constexpr char kEsc = '\x1b';
// A sequence running longer than this without its final byte is not one a
// key sends: it is read as far as it goes and ignored.
constexpr size_t kLongestSequence = 32;

constexpr int Scan(int scan_code) { return scan_code << 8; }

bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// Scan codes of the US keyboard's keys by the unshifted character they type.
int ScanCodeOfUnshifted(char c) {
  static constexpr char kLetters[] = "\x1E\x30\x2E\x20\x12\x21\x22\x23\x17\x24\x25\x26\x32"
                                     "\x31\x18\x19\x10\x13\x1F\x14\x16\x2F\x11\x2D\x15\x2C";
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  switch (c) {
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return 0x78 + (c - '1');  // Alt+1 0x7800 ... Alt+9 0x8000
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '[': return 0x1A;
    case ']': return 0x1B;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    default: return 0x39;  // the space bar
  }
}

// The unshifted character of the key that types c with Shift (US layout).
char Unshifted(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  static constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
  static constexpr std::string_view kPlain = "1234567890-=[];'`\\,./";
  const size_t at = kShifted.find(c);
  return at == std::string_view::npos ? c : kPlain[at];
}

// Alt with a control character: the few the PC keyboard reports.
std::optional<int> AltControlKey(unsigned char c) {
  switch (c) {
    case '\b': case 0x7F: return Scan(0x0E);  // Alt+Backspace
    case '\r': case '\n': return Scan(0x1C);  // Alt+Enter
    case '\t': return Scan(0xA5);             // Alt+Tab
    default: return std::nullopt;
  }
}

// The bytes a UTF-8 character with this lead byte takes; 0 for a byte that
// cannot lead one.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// One character at the start of input (not Esc).
DecodedKey DecodeCharacter(std::string_view input, bool burst_ended) {
  const auto lead = static_cast<unsigned char>(input[0]);
  if (lead < 0x80) return {1, KeyFromCharacter(lead)};
  const size_t length = Utf8Length(lead);
  if (length == 0) return {1, std::nullopt};
  if (input.size() < length) {
    // Cut short: wait for the rest if what is there can still be one.
    for (size_t i = 1; i < input.size(); ++i)
      if ((static_cast<unsigned char>(input[i]) & 0xC0) != 0x80) return {1, std::nullopt};
    if (!burst_ended) return {0, std::nullopt};
    return {input.size(), std::nullopt};
  }
  const std::string text(input.substr(0, length));
  size_t pos = 0;
  const std::optional<char32_t> c = DecodeUtf8(text, &pos);
  if (!c) return {1, std::nullopt};
  return {pos, KeyFromCharacter(*c)};
}

// The numbers of a parameter string "n;m": at most two are looked at. A
// private marker (< = > ?) or a second parameter other than 1 (a modifier:
// Shift, Alt, Ctrl) makes the key one the system ignores.
struct Parameters {
  long first = -1;  // -1 when absent
  bool modified = false;
  bool private_marker = false;
};

Parameters ParseParameters(std::string_view text) {
  Parameters p;
  if (!text.empty() && text[0] >= '<' && text[0] <= '?') {
    p.private_marker = true;
    return p;
  }
  int index = 0;
  long value = -1;
  auto finish = [&] {
    if (index == 0) p.first = value;
    else if (value != -1 && value != 1) p.modified = true;
    ++index;
    value = -1;
  };
  for (char c : text) {
    if (c == ';') {
      finish();
    } else if (c >= '0' && c <= '9') {
      value = value < 0 ? 0 : value;
      if (value < 100000) value = value * 10 + (c - '0');
    } else {
      p.modified = true;  // ':' sub-parameters: a form no key of the system uses
    }
  }
  finish();
  return p;
}

std::optional<int> CursorKey(char final_byte) {
  switch (final_byte) {
    case 'A': return KeyUp;
    case 'B': return KeyDown;
    case 'C': return KeyRight;
    case 'D': return KeyLeft;
    case 'H': return KeyHome;
    case 'F': return KeyEnd;
    default: return std::nullopt;
  }
}

// Esc [ n ~ as the VT220 and its descendants number their keys.
std::optional<int> TildeKey(long n) {
  switch (n) {
    case 1: case 7: return KeyHome;  // Find (VT220), Home (rxvt)
    case 2: return KeyIns;
    case 3: return KeyDel;
    case 4: case 8: return KeyEnd;  // Select (VT220), End (rxvt)
    case 5: return KeyPgUp;
    case 6: return KeyPgDn;
    case 11: case 12: case 13: case 14: case 15: return KeyF1 + Scan(static_cast<int>(n - 11));
    case 17: case 18: case 19: case 20: case 21: return KeyF1 + Scan(static_cast<int>(n - 12));
    case 23: return KeyF11;
    case 24: return KeyF12;
    default: return std::nullopt;
  }
}

// Esc [ ... at the start of input.
DecodedKey DecodeCsi(std::string_view input, bool burst_ended) {
  if (input.size() >= 3 && input[2] == '[') {
    // The Linux console's F1-F5: Esc [ [ A .. Esc [ [ E.
    if (input.size() == 3) return burst_ended ? DecodedKey{3, std::nullopt} : DecodedKey{};
    const char f = input[3];
    if (f >= 'A' && f <= 'E') return {4, KeyF1 + Scan(f - 'A')};
    return {3, std::nullopt};
  }
  size_t i = 2;
  while (i < input.size() && input[i] >= 0x30 && input[i] <= 0x3F) ++i;
  const std::string_view parameters = input.substr(2, i - 2);
  if (i < input.size() && input[i] == '$') return {i + 1, std::nullopt};  // rxvt: Shift + key
  while (i < input.size() && input[i] >= 0x20 && input[i] <= 0x2F) ++i;
  if (i >= input.size()) {
    if (!burst_ended && i < kLongestSequence) return {};
    if (input.size() == 2) return {2, AltKey('[')};
    return {input.size(), std::nullopt};
  }
  const auto final_byte = static_cast<unsigned char>(input[i]);
  if (final_byte < 0x40 || final_byte > 0x7E) {  // broken off by another key
    if (i == 2) return {2, AltKey('[')};
    return {i, std::nullopt};
  }
  const size_t length = i + 1;
  const Parameters p = ParseParameters(parameters);
  if (p.private_marker || p.modified || i > 2 + parameters.size())
    return {length, std::nullopt};
  if (final_byte == '~') return {length, TildeKey(p.first)};
  if (final_byte == 'Z' && p.first == -1) return {length, KeyShiftTab};
  if (p.first != -1 && p.first != 1) return {length, std::nullopt};  // an old modifier form
  return {length, CursorKey(static_cast<char>(final_byte))};
}

// Esc O x: the keypad in application mode, the cursor keys in application
// cursor mode, F1-F4.
std::optional<int> Ss3Key(char final_byte) {
  if (final_byte >= 'p' && final_byte <= 'y') return '0' + (final_byte - 'p');
  switch (final_byte) {
    case 'M': return KeyEnter;
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    case 'I': return KeyTab;
    case ' ': return ' ';
    case 'P': case 'Q': case 'R': case 'S': return KeyF1 + Scan(final_byte - 'P');
    default: return CursorKey(final_byte);
  }
}

DecodedKey DecodeSs3(std::string_view input, bool burst_ended) {
  size_t i = 2;
  while (i < input.size() && ((input[i] >= '0' && input[i] <= '9') || input[i] == ';')) ++i;
  if (i >= input.size()) {
    if (!burst_ended && i < kLongestSequence) return {};
    if (input.size() == 2) return {2, AltKey('O')};
    return {input.size(), std::nullopt};
  }
  if (!IsPrintable(static_cast<unsigned char>(input[i]))) {
    if (i == 2) return {2, AltKey('O')};  // Alt+O, then a key of its own
    return {i, std::nullopt};
  }
  if (i > 2) return {i + 1, std::nullopt};  // with a modifier
  return {3, Ss3Key(input[2])};
}

}  // namespace

int AltKey(char c) { return Scan(ScanCodeOfUnshifted(Unshifted(c))); }

bool KeyDecoder::AddSequence(std::string_view bytes, int key) {
  if (bytes.size() < 2 || bytes[0] != kEsc) return false;
  sequences_.emplace_back(std::string(bytes), key);
  return true;
}

DecodedKey KeyDecoder::Decode(std::string_view input, bool burst_ended) const {
  // The terminal's own sequences first, the longest that matches.
  const std::pair<std::string, int>* best = nullptr;
  bool longer_possible = false;
  for (const auto& entry : sequences_) {
    const std::string& s = entry.first;
    if (input.substr(0, s.size()) == s) {
      if (best == nullptr || s.size() > best->first.size()) best = &entry;
    } else if (s.size() > input.size() && s.compare(0, input.size(), input) == 0) {
      longer_possible = true;
    }
  }
  if (longer_possible && !burst_ended) return {};
  if (best != nullptr) return {best->first.size(), best->second};

  if (input[0] != kEsc) return DecodeCharacter(input, burst_ended);
  if (input.size() == 1) return burst_ended ? DecodedKey{1, KeyEsc} : DecodedKey{};
  const auto next = static_cast<unsigned char>(input[1]);
  if (next == '[') return DecodeCsi(input, burst_ended);
  if (next == 'O') return DecodeSs3(input, burst_ended);
  if (next == kEsc) {
    // Esc Esc [ A is Alt with a cursor key (rxvt); otherwise the first Esc
    // is a key of its own.
    const DecodedKey rest = Decode(input.substr(1), burst_ended);
    if (rest.length == 0) return {};
    if (rest.length >= 3) return {1 + rest.length, std::nullopt};
    return {1, KeyEsc};
  }
  if (IsPrintable(next)) return {2, AltKey(static_cast<char>(next))};
  if (next < 0x80) return {2, AltControlKey(next)};
  const DecodedKey character = DecodeCharacter(input.substr(1), burst_ended);
  if (character.length == 0) return {};
  return {1 + character.length, std::nullopt};  // Alt with a character outside ASCII
}

std::vector<int> DecodeBurst(const KeyDecoder& decoder, std::string_view burst) {
  std::vector<int> keys;
  while (!burst.empty()) {
    const DecodedKey d = decoder.Decode(burst, /*burst_ended=*/true);
    if (d.key) keys.push_back(*d.key);
    burst.remove_prefix(d.length);
  }
  return keys;
}

std::optional<int> KeyFromCharacter(char32_t c) {
  if (c == '\n' || c == '\r') return KeyEnter;
  if (c == 127) return KeyBackspace;
  if (c == 0) return std::nullopt;
  if (c < 0x80) return static_cast<int>(c);
  if (std::optional<uint8_t> b = Cp437FromUnicode(c)) return *b;
  return std::nullopt;
}

std::optional<int> KeyFromInputByte(uint8_t b) {
  if (b == '\n' || b == '\r') return KeyEnter;
  if (b == 127) return KeyBackspace;
  if (b == 0) return std::nullopt;
  return b;
}

}  // namespace cdindex
