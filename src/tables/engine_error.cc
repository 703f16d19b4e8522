// The engine's error report and severe-error exit (see engine_error.h).
// Output goes through the Env only: the terminal is released first so that
// the text reaches the plain standard output even in interactive mode.
// The report belongs to the process, not to one table (it takes the terminal
// back and may end the process), so it reaches the run's Env through
// TheEnv(), like the console's echo, rather than through a table's context.

#include "tables/engine_error.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/env.h"

namespace cdindex {
namespace {

EngineReportHook& Hook() {
  static EngineReportHook hook;
  return hook;
}

// Waits for one key, polling every 25 ms; the end of input, or a signal
// that asked the run to end, ends the wait.
void WaitForKey() {
  Env& env = TheEnv();
  KeyWait wait(env);
  for (;;) {
    if (env.PollKey().has_value()) return;
    if (env.InputClosed() || env.EndingSignal() != 0) return;
    env.Sleep(25);
  }
}

}  // namespace

bool IsSevereError(int number) {
  return number == kErrNullTable || number == kErrNullField || number >= kErrRead;
}

void SetEngineReportHook(EngineReportHook hook) { Hook() = std::move(hook); }

namespace {
LockWaitHook& WaitHook() {
  static LockWaitHook hook;
  return hook;
}
}  // namespace

void SetLockWaitHook(LockWaitHook hook) { WaitHook() = std::move(hook); }

namespace {
SevereExitHook& ExitHook() {
  static SevereExitHook hook;
  return hook;
}
}  // namespace

void SetSevereExitHook(SevereExitHook hook) { ExitHook() = std::move(hook); }

void NoticeLockWait(const std::string& dos_name, bool waiting) {
  if (WaitHook()) WaitHook()(dos_name, waiting);
}

void ReportEngineError(int number, const std::string& text) {
  if (Hook()) {
    Hook()(number, text);
    return;
  }
  Env& env = TheEnv();
  env.ReleaseTerminal();
  // The text names files and expressions, which may hold any byte: it is
  // written as glyphs between the report's own line ends.
  env.WriteOutput("\n");
  env.WriteOutputText("Error " + std::to_string(number) + ": " + text);
  env.WriteOutput("\nPress a key ...\n");
  WaitForKey();
  if (IsSevereError(number)) {
    if (SevereExitHook hook = std::exchange(ExitHook(), nullptr)) hook();
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

}  // namespace cdindex
