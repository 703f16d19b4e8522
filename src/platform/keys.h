// The system's key codes, as Env::PollKey and the key reader return them: an
// ordinary key is its character code (1-255, code page 437); a key the PC
// keyboard reports with character 0 (cursor, editing, function and Alt keys)
// is its scan code x 256.
#pragma once

namespace cdindex {

inline constexpr int KeyBackspace = 8;
inline constexpr int KeyTab = 9;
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

// Keys the system reads but gives no meaning to (its key tables ignore them).
inline constexpr int KeyShiftTab = 0x0F00;
inline constexpr int KeyF1 = 0x3B00;   // F1 to F10 follow one another: F10 is 0x4400
inline constexpr int KeyF11 = 0x8500;
inline constexpr int KeyF12 = 0x8600;

}  // namespace cdindex
