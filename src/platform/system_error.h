// What the operating system said about the last call that failed: its error
// number, its own text for it, and whether it is a shortage of resources
// (file handles, memory) or a failing device rather than a file that is
// missing or refused. The table engine reports those with the system's text,
// never as a missing or damaged file.
#pragma once

#include <string>

namespace cdindex {

// The error number of the calling thread's last failed system call (errno);
// ClearSystemError sets it to 0 before a call whose failure is examined.
int LastSystemError();
void ClearSystemError();

// The system's text for an error number ("Too many open files").
std::string SystemErrorText(int error);

// The system's text for memory refused ("Cannot allocate memory").
std::string OutOfMemoryText();

// True for the failures that say nothing about the file itself: too many
// open files in the process or the system, no memory, an input/output error
// of the device, no space left.
bool IsResourceError(int error);

}  // namespace cdindex
