// The changer command: a command line run through /bin/sh in the working
// directory, waited for.
//
// Relies on fork/exec and waitpid. Does not look at what the command prints
// and does not interpret its exit status; it never prints on its own.
#pragma once

#include <string>

namespace cdindex {

// The command line with every redirection whose target is the DOS null device
// NUL (any case, also "NUL:") given /dev/null as target instead: "> NUL",
// ">nul", "2>NUL", ">> Nul", "< NUL". Only unquoted redirection targets
// change; the letters NUL anywhere else (an argument, a longer file name
// such as "NUL.TXT", a quoted text, a here-document word) stay as they are.
std::string RewriteNulRedirections(const std::string& command_line);

// Runs /bin/sh -c with the rewritten line in the current directory and waits
// for it. Standard input and output are inherited; standard error too unless
// discard_error_output, when it goes to /dev/null. Returns the exit status,
// 128 + the signal number when the shell was killed by a signal, or -1 when
// it could not be started.
int RunShellCommand(const std::string& command_line, bool discard_error_output);

}  // namespace cdindex
