// Code page 437, the character set of the PC text screen and of DOS names,
// and its conversion to and from Unicode / UTF-8.
//
// Relies on one 256-entry table of the glyphs the PC screen shows for each
// byte. Does not know any other code page and never consults the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cdindex {

// The Unicode character the PC screen shows for byte b (control bytes 1-31
// and 127 show their glyphs: smileys, arrows, the house). Byte 0 shows as a
// blank (U+0020).
char32_t Cp437Glyph(uint8_t b);

// The code page 437 byte for a Unicode character, or nothing when the code
// page has no such character. ASCII 32-126 map to themselves; characters only
// reachable as glyphs of control bytes (the smileys ...) give nothing.
std::optional<uint8_t> Cp437FromUnicode(char32_t c);

// Appends c encoded as UTF-8. REQUIRES: c is a Unicode scalar value.
void AppendUtf8(char32_t c, std::string* out);

// Text in code page 437 as UTF-8 for plain output: every byte becomes the
// Unicode character of its glyph, control bytes included (ESC is the left
// arrow, BEL the bullet), except that "\n" stays a line end when line_ends is
// set. So the result holds no control character but those line ends.
std::string Cp437TextToUtf8(const std::string& cp437_text, bool line_ends = true);

// Decodes one UTF-8 character at text[*pos] and advances *pos past it.
// Returns nothing (and advances one byte) for an invalid or overlong sequence,
// a surrogate or a value above U+10FFFF. REQUIRES: *pos < text.size().
std::optional<char32_t> DecodeUtf8(const std::string& text, size_t* pos);

}  // namespace cdindex
