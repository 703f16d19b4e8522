/*
 * Provides a test double for the program's environment: fake disks held as in-memory trees and
 * searched by DOS-style patterns, a scripted key queue, and public logs and counters for output,
 * commands, sleeps, screens and terminal releases. Directory creation and existence checks use the
 * real host file system once backslashes become slashes, while FindFirst sees only the fake disks.
 * ScopedFakeEnv installs an env and restores the previous one. ScratchDir runs a test inside a
 * fresh temporary directory.
 */
#include "support/fake_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace cdindex {

FakeNode FakeFile(const std::string& name, uint32_t size, uint16_t date, uint16_t time,
                  uint8_t attributes) {
  return FakeNode{DirEntry{name, attributes, date, time, size}, {}};
}

FakeNode FakeDir(const std::string& name, std::vector<FakeNode> children, uint16_t date,
                 uint16_t time, uint8_t attributes) {
  return FakeNode{DirEntry{name, attributes, date, time, 0}, std::move(children)};
}

uint16_t DosDate(int year, int month, int day) {
  // Year minus 1980 goes in bits 9 up, month in bits 5 to 8, day in bits 0 to 4; for example
  // 1995-03-07 gives 7680 + 96 + 7 = 7783.
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t DosTime(int hour, int minute, int second) {
  // Seconds are stored in two-second units, so odd seconds round down; for example 10:30:45 gives
  // 20480 + 960 + 22 = 21462.
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

namespace {

// Matches one entry against the DOS attribute mask: hidden, system and volume
// entries are returned only when asked for.
bool Matches(const DirEntry& e, uint8_t mask) {
  // Only the hidden, system and volume bits can exclude an entry, so directory and read-only
  // entries always pass; a hidden file with mask 0 is skipped.
  uint8_t special = e.attributes & (kAttrHidden | kAttrSystem | kAttrVolume);
  return (special & ~mask) == 0;
}


}  // namespace

FakeEnv::FakeEnv() = default;
FakeEnv::~FakeEnv() = default;

void FakeEnv::SetDisk(char drive, std::vector<FakeNode> root) {
  // Drive letters are uppercased so 'e' and 'E' name one disk; a second SetDisk replaces the whole
  // tree.
  disks_[static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))] = std::move(root);
}

void FakeEnv::RemoveDisk(char drive) {
  disks_.erase(static_cast<char>(std::toupper(static_cast<unsigned char>(drive))));
}

void FakeEnv::QueueKeys(const std::vector<int>& keys) {
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

void FakeEnv::QueueText(const std::string& text) {
  for (unsigned char c : text) keys_.push_back(c);
}

std::string FakeEnv::HostPath(const std::string& dos_path) {
  std::string p = dos_path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

bool FakeEnv::FileExists(const std::string& dos_path) {
  struct stat st;
  return stat(HostPath(dos_path).c_str(), &st) == 0;
}

void FakeEnv::MakeDirectory(const std::string& dos_path) {
  directories_made.push_back(dos_path);
  Files().MakeDirectory(HostPath(dos_path));
}

std::unique_ptr<DirSearch> FakeEnv::FindFirst(const std::string& pattern, uint8_t mask) {
  searches.push_back(pattern);
  // pattern: "E:\\A\\B\\*.*"
  if (pattern.size() < 3 || pattern[1] != ':' || pattern[2] != '\\') return nullptr;
  char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(pattern[0])));
  auto disk = disks_.find(drive);
  if (disk == disks_.end()) return nullptr;
  const std::vector<FakeNode>* level = &disk->second;
  size_t pos = 3;
  // Each backslash-ended part must name a directory; the final part, such as "*.*", is never
  // compared, so every entry passing the mask is listed.
  for (;;) {
    size_t slash = pattern.find('\\', pos);
    if (slash == std::string::npos) break;
    std::string part = pattern.substr(pos, slash - pos);
    const FakeNode* found = nullptr;
    for (const FakeNode& n : *level)
      if ((n.entry.attributes & kAttrDirectory) && n.entry.name == part) found = &n;
    if (found == nullptr) return nullptr;
    level = &found->children;
    pos = slash + 1;
  }
  std::vector<DirEntry> entries;
  for (const FakeNode& n : *level)
    if (Matches(n.entry, mask)) entries.push_back(n.entry);
  // An empty listing is reported as nullptr, the same as a failed search.
  if (entries.empty()) return nullptr;
  return std::make_unique<EntryListSearch>(std::move(entries));
}

int FakeEnv::RunCommand(const std::string& command_line) {
  commands.push_back(command_line);
  return on_command ? on_command(command_line) : 0;
}

void FakeEnv::Sleep(int milliseconds) { slept_ms += milliseconds; }

CalendarDate FakeEnv::Today() { return today; }

std::optional<int> FakeEnv::PollKey() {
  if (keys_.empty()) {
    // With input_closed_when_empty set, an empty queue returns nullopt on every poll and never
    // throws.
    if (input_closed_when_empty) return std::nullopt;
    // A second poll of an empty queue means the code under test waits for a
    // key the script does not hold.
    if (polled_empty_) throw KeysExhausted{};
    polled_empty_ = true;
    return std::nullopt;
  }
  // A delivered key re-arms the single allowed empty poll.
  polled_empty_ = false;
  int key = keys_.front();
  keys_.pop_front();
  return key;
}

bool FakeEnv::InputClosed() { return keys_.empty() && input_closed_when_empty; }

void FakeEnv::ShowScreen(const uint8_t*, int, int, uint16_t) { ++screens_shown; }

void FakeEnv::WriteOutput(const std::string& text) { output += text; }

void FakeEnv::WriteOutputText(const std::string& text) { output += text; }

void FakeEnv::ReleaseTerminal() { ++terminal_releases; }

ScopedFakeEnv::ScopedFakeEnv() : previous_(SetEnv(&env_)) {}
ScopedFakeEnv::~ScopedFakeEnv() { SetEnv(previous_); }

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/cdindex-test-XXXXXX";
  char* made = mkdtemp(tmpl);
  path_ = made ? made : "/tmp";
  previous_ = std::filesystem::current_path().string();
  // Relative paths such as "CTL/_GSET.DBF" then land in the scratch directory.
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // The old directory is restored first; the error_code overload keeps removal failures from
  // throwing.
  std::filesystem::current_path(previous_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace cdindex
