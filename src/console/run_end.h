// The run-ending exception: how a fatal condition, or the operator declining
// the first-use wizard, ends the run from any depth. Thrown through EndRun,
// caught by reference only in the program's main routine (shell/program.cc),
// which hands the screen back as the mode says.
//
// It lives beside the console, below every layer that throws it (tables,
// indexing, config), so that none of them reaches up into the shell.
#pragma once

namespace cdindex {

// How the screen is left when the run ends.
enum class EndMode {
  kKeepText,     // a fatal condition was reported: the console's text stays
  kClearScreen,  // the operator declined the first-use wizard: the screen is cleared
};

// The run-ending exception itself.
struct RunEnded {
  EndMode mode;
};

// Ends the run: throws RunEnded with the given mode.
[[noreturn]] inline void EndRun(EndMode mode) { throw RunEnded{mode}; }

}  // namespace cdindex
