// The program shell: the main routine of cdindex, StartScreen and EndScreen.
//
// One process runs exactly one mode, chosen by the first argument: "/C" (any
// case) is the check run, anything else the interactive configuration. Every
// fatal condition ends the run with the run-ending exception
// (console/run_end.h),
// caught only here, so the screen is always handed back in a known state.
#pragma once

#include "console/run_end.h"

namespace cdindex {

// Runs the whole program; returns the process exit status (0 whenever the run
// ends through the main routine; 2 when interactive mode has no terminal of
// 80x25 or more that can place its cursor; 128 + the signal when SIGHUP,
// SIGTERM or SIGINT ended interactive mode).
int RunProgram(int argc, char** argv);

// Blank black screen, white on black, hidden cursor, upper-case input on; the
// global console back at column 1, row 1.
void StartScreen();
// Light grey on black, underline cursor; EndMode::kClearScreen clears the
// screen, otherwise
// the cursor goes to column 1 of the line below the console's last line.
void EndScreen(EndMode mode);

// True when the first argument selects the check run.
bool IsCheckMode(int argc, char** argv);

}  // namespace cdindex
