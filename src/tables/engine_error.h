// The table engine's error report: the one place where an engine failure
// becomes text on the plain standard output.
//
// A report is the error number, a text naming the file (and the expression of
// a tag that cannot be evaluated), "Press a key ..." and a key wait that ends
// at the first key or at the end of input. A severe error (a null table or
// field handle, an unreadable or damaged file, a failed write) then ends the
// process with exit status 1. Relies on the Env for the terminal, the keyboard
// and the output; it never throws on its own account.
#pragma once

#include <functional>
#include <string>

namespace cdindex {

// Engine error numbers. The numbers group the failures: 1xx misuse of a
// handle or name, 2xx a file that cannot be read, written or trusted, 3xx
// locking.
inline constexpr int kErrNullTable = 100;
inline constexpr int kErrNullField = 110;
inline constexpr int kErrFieldName = 120;
inline constexpr int kErrRecordNumber = 130;
inline constexpr int kErrNotMemo = 140;
inline constexpr int kErrRead = 200;
inline constexpr int kErrWrite = 210;
inline constexpr int kErrDamagedTable = 220;
inline constexpr int kErrDamagedMemo = 230;
inline constexpr int kErrMissingMemo = 240;
inline constexpr int kErrIndex = 250;
inline constexpr int kErrReadOnly = 260;
// The system refused resources (file handles, memory) or the device failed:
// reported with the system's own text and the file.
inline constexpr int kErrResource = 270;
inline constexpr int kErrLock = 300;

// A failure found inside the engine, not yet reported. number 0 means success.
struct EngineStatus {
  int number = 0;
  std::string text;

  bool ok() const { return number == 0; }
  static EngineStatus Ok() { return {}; }
};

// Severity: true for the errors after which the process cannot go on.
bool IsSevereError(int number);

// Reports the error: the terminal is given back, then "Error <number>: <text>",
// "Press a key ..." and a wait on standard output. A severe one then ends the
// process with status 1 (unless a hook is set, see below).
void ReportEngineError(int number, const std::string& text);
inline void ReportEngineError(const EngineStatus& status) {
  ReportEngineError(status.number, status.text);
}

// Test hook: while set, every report goes to the hook instead of the output,
// the key wait and the exit. When the hook returns, the failed call returns
// its error result and the process goes on (the fuzz targets walk on through
// damaged files this way; a hook may also throw). An empty function restores
// the normal report.
using EngineReportHook = std::function<void(int number, const std::string& text)>;
void SetEngineReportHook(EngineReportHook hook);

// Called once just before a severe error ends the process: the caller's
// last chance to remove files of its own that would otherwise be left
// behind (a table being built under a temporary name). An empty function
// clears it.
using SevereExitHook = std::function<void()>;
void SetSevereExitHook(SevereExitHook hook);

// The lock-wait notice: called with waiting true when a lock held by another
// process has not been granted within a moment, and with false once it is.
// The program shows it where the operator looks (the screen in interactive
// mode, standard error in check mode); without a hook nothing is shown.
using LockWaitHook = std::function<void(const std::string& dos_name, bool waiting)>;
void SetLockWaitHook(LockWaitHook hook);
void NoticeLockWait(const std::string& dos_name, bool waiting);

}  // namespace cdindex
