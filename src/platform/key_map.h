// Terminal input -> the system's key codes (platform/keys.h).
//
// Pure functions of the bytes a terminal sends: the decoder turns a burst of
// input (what arrived together) into keys the way a PC keyboard reports them.
// It knows the sequences of the common terminal types (xterm and its kin,
// tmux, screen, the Linux console, VT220, rxvt), in both cursor and keypad
// modes, and takes further ones from the terminal's description. It reads
// nothing, keeps no state between calls and knows nothing of the terminal.
//
// The rules, in the system's terms:
//   - printable characters are their code page 437 code; Enter (CR or LF) is
//     13, Backspace (BS or DEL) 8, other control characters their code;
//   - cursor and editing keys are their scan code x 256 (KeyUp ...), from the
//     CSI form (Esc [ A, Esc [ 2 ~ ...) and the SS3 form (Esc O A ...);
//   - keypad keys in application mode are the main keyboard's keys: Esc O M
//     is Enter, Esc O p .. Esc O y the digits 0-9, Esc O j .. Esc O o the
//     characters * + , - . /, Esc O X "=";
//   - Esc followed in the same burst by a printable character is Alt with that
//     key (0 + the key's scan code, which no key table of the system uses),
//     never Esc; Esc alone at the end of a burst is Esc at once;
//   - keys with Shift, Ctrl or Alt on cursor, editing and function keys, mouse
//     reports and unknown sequences are read whole and give no key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cdindex {

// What the decoder made of the start of the input.
struct DecodedKey {
  // Bytes the key takes; 0 when the input is the start of a longer sequence
  // and more of its burst may follow.
  size_t length = 0;
  // The key code; nothing for a key the system has no code for.
  std::optional<int> key;

  bool operator==(const DecodedKey&) const = default;
};

class KeyDecoder {
 public:
  // A sequence the terminal's description gives for a key; it is tried
  // before the built-in ones. Only sequences of two or more bytes beginning
  // with Esc are taken (false otherwise).
  bool AddSequence(std::string_view bytes, int key);

  // Decodes the first key of input. With burst_ended false a prefix of a
  // longer sequence gives length 0 (wait for the rest of the burst); with
  // burst_ended true every input decodes to at least one byte.
  // REQUIRES: !input.empty().
  DecodedKey Decode(std::string_view input, bool burst_ended) const;

 private:
  std::vector<std::pair<std::string, int>> sequences_;
};

// Every key of a complete burst, in order (the keys the system has no code
// for left out).
std::vector<int> DecodeBurst(const KeyDecoder& decoder, std::string_view burst);

// The code of Alt with a printable character: 0 + the scan code of the key
// that types it on a US keyboard (Alt+A 0x1E00, Alt+1 0x7800 ...).
// REQUIRES: 32 <= c <= 126.
int AltKey(char c);

// A character the terminal delivered (a Unicode character from a UTF-8
// terminal). Enter arrives as 13 whether the terminal sends CR or LF;
// DEL (127) is Backspace (8); a character outside code page 437 and NUL give
// nothing.
std::optional<int> KeyFromCharacter(char32_t c);

// One raw byte of standard input when it is no terminal (a pipe, a file):
// the byte itself, except that a line end (LF or CR) is Enter (13) and DEL
// (127) is Backspace (8), so that typed or piped lines answer prompts. NUL
// gives nothing.
std::optional<int> KeyFromInputByte(uint8_t b);

}  // namespace cdindex
