// LinuxEnv: the Env of a real run on Linux.
//
// DOS paths of the working directory become relative host paths, matched
// without regard to case where the exact name is missing; drives map through
// dosdevices/ to a disc (read as ISO-9660 through OpenDisc) or a host tree;
// the changer command runs through /bin/sh; the screen and keys go through
// the ncursesw Terminal once it is taken over, and through plain standard
// output and input before that. A key wait at a terminal that is not taken
// over switches it to reading each key at once without echo for the length
// of the wait (and back on SIGHUP, SIGTERM or SIGINT before the signal ends
// the process). Returns plain results and never prints on its own account.
#include "platform/linux_env.h"

#include <dirent.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>

#include "platform/command_runner.h"
#include "platform/cp437.h"
#include "platform/drive_map.h"
#include "platform/host_search.h"
#include "platform/host_walk.h"
#include "platform/iso9660_directory.h"
#include "platform/key_map.h"
#include "platform/sector_reader.h"
#include "platform/terminal.h"

namespace cdindex {
namespace {

constexpr uint8_t kSpecialAttributes = kAttrHidden | kAttrSystem | kAttrVolume;

// The terminal's modes from before a key wait, put back when it ends or when
// a signal ends the process during it.
termios modes_before_wait;
constexpr int kWaitSignals[] = {SIGHUP, SIGTERM, SIGINT};
struct sigaction actions_before_wait[3];

void RestoreModesAndEnd(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &modes_before_wait);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Writes the whole text to standard output and flushes it.
void WriteStdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}


bool EqualIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The name under which `name` exists in dir: itself when it exists exactly,
// else the first (in byte order) entry equal to it without regard to case.
std::optional<std::string> ExistingName(const std::string& dir, const std::string& name) {
  struct stat st;
  const std::string prefix = dir.empty() ? std::string() : dir + "/";
  if (lstat((prefix + name).c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* e = readdir(d)) {
    if (EqualIgnoringCase(name, e->d_name) && (!found || e->d_name < *found)) found = e->d_name;
  }
  closedir(d);
  return found;
}

// "E:\\A\\B\\*.*" -> drive 'E', path {"A", "B"}, file pattern "*.*".
bool ParsePattern(const std::string& pattern, char* drive, std::vector<std::string>* path,
                  std::string* file_pattern) {
  if (pattern.size() < 3 || pattern[1] != ':' || pattern[2] != '\\') return false;
  *drive = pattern[0];
  size_t start = 3;
  for (;;) {
    const size_t slash = pattern.find('\\', start);
    if (slash == std::string::npos) break;
    if (slash == start) return false;  // an empty component
    path->push_back(pattern.substr(start, slash - start));
    start = slash + 1;
  }
  *file_pattern = pattern.substr(start);
  return true;
}

bool MatchesPattern(const std::string& name, const std::string& file_pattern) {
  if (file_pattern == "*.*" || file_pattern == "*" || file_pattern.empty()) return true;
  return fnmatch(file_pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// A walk made when its first step is asked for.
class WalkFromFirstStep : public TreeWalk {
 public:
  explicit WalkFromFirstStep(std::function<std::unique_ptr<TreeWalk>()> make) : make_(std::move(make)) {}
  bool Next(WalkStep* step) override {
    if (walk_ == nullptr) walk_ = make_();
    return walk_->Next(step);
  }

 private:
  std::function<std::unique_ptr<TreeWalk>()> make_;
  std::unique_ptr<TreeWalk> walk_;
};

class LinuxEnv : public Env {
 public:
  ~LinuxEnv() override { terminal_.Release(); }

  std::string HostPath(const std::string& dos_path) override {
    std::string host;
    size_t start = 0;
    if (!dos_path.empty() && (dos_path[0] == '\\' || dos_path[0] == '/')) {
      host.push_back('/');  // (not host = "/": GCC 12 -O3 warns falsely, -Wrestrict)
      start = 1;
    }
    bool exists = true;  // every component so far exists on the host
    while (start <= dos_path.size()) {
      size_t end = dos_path.find_first_of("\\/", start);
      if (end == std::string::npos) end = dos_path.size();
      const std::string component = dos_path.substr(start, end - start);
      start = end + 1;
      if (component.empty()) continue;
      std::string name = component;
      if (exists && component != "." && component != "..") {
        const std::string dir = host == "/" ? "/" : host;
        if (std::optional<std::string> existing = ExistingName(dir, component))
          name = *existing;
        else
          exists = false;
      }
      if (!host.empty() && host.back() != '/') host += '/';
      host += name;
    }
    return host;
  }

  bool FileExists(const std::string& dos_path) override {
    struct stat st;
    return stat(HostPath(dos_path).c_str(), &st) == 0;
  }

  void MakeDirectory(const std::string& dos_path) override {
    Files().MakeDirectory(HostPath(dos_path));
  }

  std::unique_ptr<DirSearch> FindFirst(const std::string& pattern,
                                       uint8_t attribute_mask) override {
    char drive = 0;
    std::vector<std::string> path;
    std::string file_pattern;
    if (!ParsePattern(pattern, &drive, &path, &file_pattern)) return nullptr;
    std::optional<std::vector<DirEntry>> entries;
    for (const DriveTarget& target : DriveTargets(HostPath("dosdevices"), drive)) {
      if (target.kind == DriveKind::kTree) {
        entries = SearchHostTree(target.host_path, path, &tree_cache_);
        break;
      }
      if (std::unique_ptr<SectorReader> disc = OpenDisc(target.host_path)) {
        entries = ReadIsoDirectory(*disc, path);
        break;
      }
    }
    if (!entries) return nullptr;
    std::vector<DirEntry> matching;
    for (DirEntry& e : *entries) {
      if ((e.attributes & kSpecialAttributes & ~attribute_mask) != 0) continue;
      if (!MatchesPattern(e.name, file_pattern)) continue;
      matching.push_back(std::move(e));
    }
    if (matching.empty()) return nullptr;
    return std::make_unique<EntryListSearch>(std::move(matching));
  }

  // A folder tree is walked by directory handles on threads of their own,
  // begun at the first step (its handles are not taken before the caller
  // asks for it); a disc by the searches themselves, run ahead on a thread of
  // its own from now on (the reading of its directories overlaps what the
  // caller does meanwhile); a missing drive or a bad path by the searches in
  // the caller.
  std::unique_ptr<TreeWalk> WalkTree(const std::string& directory,
                                     uint8_t attribute_mask) override {
    char drive = 0;
    std::vector<std::string> path;
    std::string file_pattern;
    if (ParsePattern(directory + "*.*", &drive, &path, &file_pattern)) {
      for (const DriveTarget& target : DriveTargets(HostPath("dosdevices"), drive)) {
        if (target.kind == DriveKind::kTree) {
          return std::make_unique<WalkFromFirstStep>([host = target.host_path, path, attribute_mask] {
            return SharedHostTreeWalk(host, path, attribute_mask);
          });
        }
        if (OpenDisc(target.host_path) != nullptr)
          return RunAhead(SearchWalk(*this, directory, attribute_mask));
      }
    }
    return SearchWalk(*this, directory, attribute_mask);
  }

  int RunCommand(const std::string& command_line) override {
    std::fflush(stdout);
    const bool on_screen = terminal_.taken();
    const int status = RunShellCommand(command_line, on_screen);
    if (on_screen) terminal_.Invalidate();  // whatever it printed is painted over
    return status;
  }

  void Sleep(int milliseconds) override {
    if (milliseconds <= 0) return;
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  CalendarDate Today() override {
    const time_t now = time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return CalendarDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  }

  std::optional<int> PollKey() override {
    if (terminal_.taken()) return terminal_.PollKey();
    if (waiting_at_terminal_) return wait_input_.Poll();
    for (;;) {
      if (pending_.empty()) ReadInput();
      if (pending_.empty()) return std::nullopt;
      const uint8_t b = pending_.front();
      pending_.pop_front();
      if (std::optional<int> key = KeyFromInputByte(b)) return key;
    }
  }

  bool InputClosed() override {
    if (terminal_.taken()) return terminal_.InputEnded();
    if (waiting_at_terminal_) return wait_input_.ended();
    if (pending_.empty()) ReadInput();
    return pending_.empty() && input_ended_;
  }

  void BeginKeyWait() override {
    if (key_waits_++ > 0 || terminal_.taken()) return;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &modes_before_wait) != 0) return;
    termios modes = modes_before_wait;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // signal keys still work
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    struct sigaction restore {};
    restore.sa_handler = RestoreModesAndEnd;
    sigemptyset(&restore.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kWaitSignals[i], &restore, &actions_before_wait[i]);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) {
      for (int i = 0; i < 3; ++i) sigaction(kWaitSignals[i], &actions_before_wait[i], nullptr);
      return;
    }
    waiting_at_terminal_ = true;
    wait_input_ = TerminalInput(STDIN_FILENO);
  }

  void EndKeyWait() override {
    if (key_waits_ > 0) --key_waits_;
    if (key_waits_ > 0 || !waiting_at_terminal_) return;
    waiting_at_terminal_ = false;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes_before_wait);
    for (int i = 0; i < 3; ++i) sigaction(kWaitSignals[i], &actions_before_wait[i], nullptr);
  }

  int EndingSignal() override { return Terminal::EndingSignal(); }

  bool TakeTerminal(std::string* reason) override { return terminal_.Take(reason); }

  void ShowScreen(const uint8_t* cells, int column, int row, uint16_t cursor_shape) override {
    if (terminal_.taken()) terminal_.Show(cells, column, row, cursor_shape);
  }

  void WriteOutput(const std::string& cp437_text) override {
    if (!terminal_.taken()) WriteStdout(Cp437TextToUtf8(cp437_text, /*line_ends=*/true));
  }

  void WriteOutputText(const std::string& cp437_text) override {
    if (!terminal_.taken()) WriteStdout(Cp437TextToUtf8(cp437_text, /*line_ends=*/false));
  }

  void ReleaseTerminal() override { terminal_.Release(); }

 private:
  // Reads what standard input holds now, without waiting.
  void ReadInput() {
    if (input_ended_) return;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&fd, 1, 0);
    if (ready <= 0) return;
    if (fd.revents & POLLNVAL) {  // no standard input at all
      input_ended_ = true;
      return;
    }
    uint8_t buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      input_ended_ = true;
      return;
    }
    if (n > 0) pending_.insert(pending_.end(), buffer, buffer + n);
  }

  Terminal terminal_;
  int key_waits_ = 0;                 // key waits begun and not yet ended
  bool waiting_at_terminal_ = false;  // standard input switched for a key wait
  TerminalInput wait_input_;          // its keys, decoded as at a taken terminal
  HostDirectoryCache tree_cache_;  // spares a walk re-reading the directories above
  std::deque<uint8_t> pending_;  // bytes of standard input not yet returned as keys
  bool input_ended_ = false;
};

}  // namespace

Env& DefaultLinuxEnv() {
  static LinuxEnv env;
  return env;
}

}  // namespace cdindex
