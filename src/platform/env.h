// The one door to the operating system and the terminal.
//
// Every service the indexer needs from outside its own memory goes through an
// Env: the existence test and directory creation on DOS paths of the working
// directory, the directory search on drives, the changer command, sleeping,
// the keyboard, showing the 80x25 screen and the plain-text report on standard
// output. LinuxEnv (linux_env.h) is the real one; tests use FakeEnv
// (tests/support/fake_env.h), which keeps disks in memory and never sleeps.
//
// An Env returns plain results and never prints on its own account.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/keys.h"

namespace cdindex {

// DOS attribute bits of a directory entry.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// One entry as the directory search returns it.
struct DirEntry {
  std::string name;        // DOS 8.3 name, upper case, at most 12 characters
  uint8_t attributes = 0;  // kAttr... bits
  uint16_t date = 0;       // DOS packed date: day bits 0-4, month 5-8, year-1980 9-15
  uint16_t time = 0;       // DOS packed time: seconds/2 bits 0-4, minutes 5-10, hours 11-15
  uint32_t size = 0;       // bytes, capped at 4,294,967,295
};

// An open directory search (DOS "find next"). Entries come in a fixed order
// that is the same on every run.
class DirSearch {
 public:
  virtual ~DirSearch() = default;
  // Fills *entry with the next matching entry; false when there is none.
  virtual bool Next(DirEntry* entry) = 0;
};

// A search over entries already listed, returned in their order.
class EntryListSearch : public DirSearch {
 public:
  explicit EntryListSearch(std::vector<DirEntry> entries) : entries_(std::move(entries)) {}
  bool Next(DirEntry* entry) override {
    if (next_ >= entries_.size()) return false;
    *entry = std::move(entries_[next_++]);
    return true;
  }

 private:
  std::vector<DirEntry> entries_;
  size_t next_ = 0;
};

// One step of a walk down a directory tree (TreeWalk).
struct WalkStep {
  enum Kind : uint8_t {
    kEnter,  // a directory is begun: the start directory first (entry.name
             // empty), then each subdirectory (entry.name its DOS name)
    kFile,   // a file of the directory begun last and not yet left
    kLeave,  // the directory begun last is done
  };
  Kind kind = kFile;
  DirEntry entry;
};

// A depth-first walk of a whole directory tree, in the order the directory
// search gives: a subdirectory's whole subtree is walked where the
// subdirectory stands in its parent's order, before the parent's later
// entries. Every kEnter is matched by one kLeave. Subdirectories whose name
// begins with "." are not entered; a directory that cannot be opened or read
// is begun and left with nothing in between.
class TreeWalk {
 public:
  virtual ~TreeWalk() = default;
  // Fills *step with the next step; false when the walk is over. May throw
  // WalkResourceFailure.
  virtual bool Next(WalkStep* step) = 0;
};

// Thrown by a walk's Next when part of the tree cannot be read for want of
// resources (handles, memory) or because the device fails: going on would
// leave out what lies there without a word. error is the system's number.
struct WalkResourceFailure {
  int error;
};

class Env;
// The walk an Env gives when it has no better one: one FindFirst per
// directory (directory + "*.*"), one open search per level of the current
// path, nothing read ahead.
std::unique_ptr<TreeWalk> SearchWalk(Env& env, const std::string& directory,
                                     uint8_t attribute_mask);

// The calendar date of today, for table headers.
struct CalendarDate {
  int year = 1980;
  int month = 1;
  int day = 1;
};

class Env {
 public:
  virtual ~Env() = default;

  // --- Files of the working directory, named by DOS paths ("CTL\\_MDC.DBF").
  // The host path for a DOS path: backslashes become slashes; each component
  // that exists under another case is used as it exists; missing components
  // keep the exact (upper-case) name given.
  virtual std::string HostPath(const std::string& dos_path) = 0;
  // True when the entry exists (its attributes can be read); opens nothing.
  virtual bool FileExists(const std::string& dos_path) = 0;
  // Creates the directory; failure (it exists, no permission) is ignored.
  virtual void MakeDirectory(const std::string& dos_path) = 0;
  // The file system that holds them: every open, write, sync, rename and
  // remove of a host file (File, file.h) goes through it.
  virtual FileSystem& Files() { return HostFileSystem(); }

  // --- Drives.
  // Starts a directory search for a pattern such as "E:\\*.*" or
  // "E:\\GAMES\\*.*" with a DOS attribute mask (normal entries are always
  // included; hidden, system and volume entries only when their bit is in the
  // mask). Returns null when the search finds no entry at all: no disk, an
  // unreadable drive or directory, or an empty directory.
  virtual std::unique_ptr<DirSearch> FindFirst(const std::string& pattern,
                                               uint8_t attribute_mask) = 0;

  // Walks the whole tree below directory, a DOS directory path such as
  // "E:\\" or "E:\\GAMES\\" (with its final backslash), with the same entries,
  // names and order as FindFirst of each directory with attribute_mask. The
  // walk may read ahead of the steps taken (on another thread) but never
  // holds more than a fixed budget of steps; destroying it stops it.
  virtual std::unique_ptr<TreeWalk> WalkTree(const std::string& directory,
                                             uint8_t attribute_mask) {
    return SearchWalk(*this, directory, attribute_mask);
  }

  // --- The command interpreter. Runs the line through /bin/sh in the working
  // directory (a redirection to NUL goes to the null device) and waits for it.
  // Returns its exit status, or -1 when it could not be started.
  virtual int RunCommand(const std::string& command_line) = 0;

  // --- Time.
  virtual void Sleep(int milliseconds) = 0;
  virtual CalendarDate Today() = 0;

  // --- Keyboard. A key code as the system uses it (platform/keys.h): a
  // character 1-255, or a scan code x 256 for an extended key (KeyUp ...).
  // Returns the next key if one is waiting, without blocking.
  virtual std::optional<int> PollKey() = 0;
  // True when no key will ever come (standard input ended and no terminal,
  // or the terminal hung up).
  virtual bool InputClosed() = 0;
  // A key wait begins and ends (see KeyWait below). While one lasts, a
  // terminal that is not taken over hands over each key as it is pressed,
  // without echoing it; standard input that is no terminal is read as it is.
  virtual void BeginKeyWait() {}
  virtual void EndKeyWait() {}
  // The SIGHUP, SIGTERM or SIGINT that asked the interactive run to end, 0
  // when none did. Recorded only while the terminal is taken over; the key
  // reader ends the run at its next wait (EndedBySignal).
  virtual int EndingSignal() { return 0; }

  // --- Terminal. Takes over the terminal for the full-screen display: the
  // screen is then shown there and keys are read from it. False, with the
  // reason in *reason, when standard input and output are not a terminal of at
  // least 80x25 (nothing is changed then). An Env without a terminal of its
  // own (a fake) accepts at once.
  virtual bool TakeTerminal(std::string* reason) {
    (void)reason;
    return true;
  }

  // --- Screen. Shows the 80x25 cells (4000 bytes: character, attribute, row
  // by row) with the cursor at (column, row), 1-based, in the given shape.
  // Does nothing while no terminal is taken over.
  virtual void ShowScreen(const uint8_t* cells, int column, int row,
                          uint16_t cursor_shape) = 0;
  // Plain text on standard output as UTF-8, flushed at once: each "\n" is a
  // line end, every other byte appears as the glyph the screen shows for it
  // (code page 437, control bytes included), so that nothing written here
  // ever reaches the terminal as a control sequence. Nothing is written while
  // the terminal is taken over (it would land in the middle of the screen).
  virtual void WriteOutput(const std::string& cp437_text) = 0;
  // The same for text that holds no line ends at all (text that came from a
  // disc or a table): "\n" appears as its glyph too.
  virtual void WriteOutputText(const std::string& cp437_text) = 0;
  // Gives the terminal back (if taken) before something is printed on the
  // plain standard output, such as a severe engine error: the cursor shown,
  // keypad and alternate screen left, the modes of before; on a terminal
  // without an alternate screen the screen is cleared.
  virtual void ReleaseTerminal() = 0;
};

// A key wait for the life of the object (Env::BeginKeyWait / EndKeyWait).
class KeyWait {
 public:
  explicit KeyWait(Env& env) : env_(env) { env_.BeginKeyWait(); }
  ~KeyWait() { env_.EndKeyWait(); }
  KeyWait(const KeyWait&) = delete;
  KeyWait& operator=(const KeyWait&) = delete;

 private:
  Env& env_;
};

// Thrown by the key reader when a signal asked the interactive run to end
// (Env::EndingSignal); caught only by the main routine, which gives the
// terminal back, closes the tables and ends with status 128 + the signal.
struct EndedBySignal {
  int signal_number;
};

// The Env of the run. Starts as a LinuxEnv; tests put a fake in its place.
Env& TheEnv();
// Makes env the Env of the run (null restores the default LinuxEnv).
// Returns the previous one.
Env* SetEnv(Env* env);

}  // namespace cdindex
