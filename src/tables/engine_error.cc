// The engine's error report and severe-error exit (see engine_error.h).
// Output goes through the Env only: the terminal is released first so that
// the text reaches the plain standard output even in interactive mode.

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

// Waits for one key, polling every 25 ms; the end of input ends the wait.
void WaitForKey() {
  Env& env = TheEnv();
  for (;;) {
    if (env.PollKey().has_value()) return;
    if (env.InputClosed()) return;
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
  env.WriteOutput("\nError " + std::to_string(number) + ": " + text + "\nPress a key ...\n");
  WaitForKey();
  if (IsSevereError(number)) {
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

}  // namespace cdindex
