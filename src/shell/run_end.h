// The run-ending exception: a thrown char, caught only by the main routine.
//   0 - the console's text stays on the screen (a fatal condition was reported)
//   1 - the screen is cleared (the operator declined the first-use wizard)
//   2 - as 0, and the program's exit status is 1 (the run could not do its
//       work: a numbering limit, a resource the system refused)
#pragma once

namespace cdindex {

inline constexpr char kEndKeepText = 0;
inline constexpr char kEndClearScreen = 1;
inline constexpr char kEndFailed = 2;

// Ends the run: throws the run-ending exception with the given value.
[[noreturn]] inline void EndRun(char mode) { throw mode; }

}  // namespace cdindex
