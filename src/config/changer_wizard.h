// The first-use wizard: on a register of changer disks with no rows it asks
// whether to add a disk now and, if so, for the first drive letter and disk
// number, and appends that one row.
//
// Relies on ConsoleDialog for its window and on a TextField and an
// IntegerField edited one at a time. It validates nothing beyond refusing an
// empty drive letter; further rows are added on the changer list screen.
#pragma once

#include "config/console_dialog.h"
#include "tables/database.h"

namespace cdindex {

// Runs the wizard on the open, empty CTL\_MDC.DBF. Returns after appending
// exactly one row and putting back the screen under its window. When the
// operator answers N (or input ends at the question, or while the drive
// letter is still empty) it ends the run with the run-ending exception 1,
// leaving the table untouched.
// REQUIRES: table is open.
void RunChangerWizard(Database& table);

// Writes the introduction into the dialog's console and asks "Add disk now
// (Y/N)? "; returns the answer upper-cased: 'Y' or 'N' (at end of input the
// Esc that ends the wait, 27).
char AskAddDisk(ConsoleDialog& dialog);

}  // namespace cdindex
