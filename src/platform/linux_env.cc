// Placeholder LinuxEnv until the real one lands; answers "nothing there".
#include "platform/linux_env.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace cdindex {
namespace {

class StubEnv : public Env {
 public:
  std::string HostPath(const std::string& dos_path) override {
    std::string p = dos_path;
    for (char& c : p) if (c == '\\') c = '/';
    return p;
  }
  bool FileExists(const std::string& dos_path) override { return access(HostPath(dos_path).c_str(), F_OK) == 0; }
  void MakeDirectory(const std::string&) override {}
  std::unique_ptr<DirSearch> FindFirst(const std::string&, uint8_t) override { return nullptr; }
  int RunCommand(const std::string&) override { return -1; }
  void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  CalendarDate Today() override { return {}; }
  std::optional<int> PollKey() override { return std::nullopt; }
  bool InputClosed() override { return true; }
  void ShowScreen(const uint8_t*, int, int, uint16_t) override {}
  void WriteOutput(const std::string& text) override { fputs(text.c_str(), stdout); fflush(stdout); }
  void ReleaseTerminal() override {}
};

}  // namespace

Env& DefaultLinuxEnv() {
  static StubEnv env;
  return env;
}

}  // namespace cdindex
