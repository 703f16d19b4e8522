// cdfind: finds which disk holds a file. Searches every index table of the
// product's working directory through its FILENAME tag and prints, for each
// match, the table, the drives (and changer disks) that hold the disk, the
// path, the name, the size and the date.
//
// Relies on FileSearch for the search and on the CP437 helpers for output in
// UTF-8. Does not use the screen or the status console: results go to out,
// problems and usage errors to err, each line prefixed "cdfind: ".
#pragma once

#include <ostream>

namespace cdindex {

// Exit statuses, as search tools have them.
inline constexpr int kFindMatched = 0;
inline constexpr int kFindNothing = 1;
inline constexpr int kFindError = 2;

// Runs cdfind with its command line; returns the exit status: 0 when
// something matched, 1 when nothing did, 2 after any error (a bad argument,
// a table that could not be searched; the other tables are still searched).
int RunCdfind(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace cdindex
