// FakeEnv: an in-memory Env for tests.
//
// Disks are trees of entries held per drive letter; every command line, every
// directory made and every sleep is recorded; sleeps advance a fake clock and
// never wait; keys come from a script, and when the script is exhausted a
// read throws KeysExhausted so a test can never hang. Files of the working
// directory are the real files under the current directory (tests run in a
// scratch directory), so the table engine works unchanged.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace cdindex {

struct KeysExhausted {};

// One entry of a fake disk; a directory has children in search order.
struct FakeNode {
  DirEntry entry;
  std::vector<FakeNode> children;
};

// Helpers to build fake disks.
FakeNode FakeFile(const std::string& name, uint32_t size, uint16_t date = 0x2E67,
                  uint16_t time = 0x70AF, uint8_t attributes = 0x20);
FakeNode FakeDir(const std::string& name, std::vector<FakeNode> children = {},
                 uint16_t date = 0x2E67, uint16_t time = 0x70AF, uint8_t attributes = 0x10);
// Packs a calendar date and time as DOS values.
uint16_t DosDate(int year, int month, int day);
uint16_t DosTime(int hour, int minute, int second);

class FakeEnv : public Env {
 public:
  FakeEnv();
  ~FakeEnv() override;

  // --- Disks: the root's entries of a drive (letter in either case); a drive
  // without a disk has none set.
  void SetDisk(char drive, std::vector<FakeNode> root);
  void RemoveDisk(char drive);
  // Called for every RunCommand before it is recorded; may change the disks.
  std::function<int(const std::string&)> on_command;
  std::vector<std::string> commands;
  std::vector<std::string> directories_made;
  std::vector<std::string> searches;  // every FindFirst pattern

  // --- Keys: queued codes, returned one per PollKey.
  void QueueKeys(const std::vector<int>& keys);
  void QueueText(const std::string& text);
  size_t KeysLeft() const { return keys_.size(); }
  // When true, an empty key queue means end of input (InputClosed) instead of
  // throwing KeysExhausted.
  bool input_closed_when_empty = false;

  // --- Time.
  int64_t slept_ms = 0;
  CalendarDate today{2026, 12, 12};

  // --- Output.
  std::string output;     // everything WriteOutput and WriteOutputText received
  int key_waits_begun = 0;
  int key_waits_ended = 0;
  int ending_signal = 0;  // what EndingSignal reports
  int screens_shown = 0;  // ShowScreen calls
  int terminal_releases = 0;

  // --- Host files: the real ones under the current directory, through this
  // file system when set (a test layer such as PowerLossFileSystem).
  FileSystem* files = nullptr;
  FileSystem& Files() override { return files != nullptr ? *files : HostFileSystem(); }

  std::string HostPath(const std::string& dos_path) override;
  bool FileExists(const std::string& dos_path) override;
  void MakeDirectory(const std::string& dos_path) override;
  std::unique_ptr<DirSearch> FindFirst(const std::string& pattern,
                                       uint8_t attribute_mask) override;
  int RunCommand(const std::string& command_line) override;
  void Sleep(int milliseconds) override;
  CalendarDate Today() override;
  std::optional<int> PollKey() override;
  bool InputClosed() override;
  void ShowScreen(const uint8_t* cells, int column, int row, uint16_t cursor_shape) override;
  void WriteOutput(const std::string& cp437_text) override;
  void WriteOutputText(const std::string& cp437_text) override;
  void BeginKeyWait() override { ++key_waits_begun; }
  void EndKeyWait() override { ++key_waits_ended; }
  int EndingSignal() override { return ending_signal; }
  void ReleaseTerminal() override;

 private:
  std::map<char, std::vector<FakeNode>> disks_;
  std::deque<int> keys_;
  bool polled_empty_ = false;
};

// Installs a FakeEnv for the life of the object and restores the previous Env.
class ScopedFakeEnv {
 public:
  ScopedFakeEnv();
  ~ScopedFakeEnv();
  FakeEnv& env() { return env_; }
  FakeEnv* operator->() { return &env_; }

 private:
  FakeEnv env_;
  Env* previous_;
};

// A fresh scratch directory that becomes the current directory for the life
// of the object; removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace cdindex
