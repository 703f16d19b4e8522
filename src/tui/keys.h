// Key codes as the key reader returns them: an ordinary key is its character
// code; a key the keyboard reports with character 0 is its scan code x 256.
#pragma once

namespace cdindex {

inline constexpr int KeyBackspace = 8;
inline constexpr int KeyEnter = 13;
inline constexpr int KeyEsc = 27;
inline constexpr int KeyHome = 0x4700;
inline constexpr int KeyUp = 0x4800;
inline constexpr int KeyPgUp = 0x4900;
inline constexpr int KeyLeft = 0x4B00;
inline constexpr int KeyRight = 0x4D00;
inline constexpr int KeyEnd = 0x4F00;
inline constexpr int KeyDown = 0x5000;
inline constexpr int KeyPgDn = 0x5100;
inline constexpr int KeyIns = 0x5200;
inline constexpr int KeyDel = 0x5300;

}  // namespace cdindex
