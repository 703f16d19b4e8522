// PowerLossFileSystem: a FileSystem for tests that passes every operation on
// to the host and keeps, beside it, a model of what a power cut would leave
// of the files and folders under one root.
//
// The model holds, per file, its bytes as they were at its last sync and the
// writes and truncations since; per folder, its names at its last sync and
// the creations, renames and removals since. Every write, truncation, space
// reservation, sync, creation, rename, removal, folder creation and folder
// sync under the root is one numbered operation (a mapping's stores count as
// writes when it is unmapped). Cutting the power before operation N freezes
// the model: what was synced stays; of what was not, each write survives
// whole page by whole page, is lost, or is torn at 512-byte sector
// boundaries, each unsynced truncation and name change survives or not, at
// random (a seed). Reboot() then puts that durable state, and only it, in
// place of the root's contents. The run that was cut goes on to its end on
// the host files, but nothing it does after the cut is remembered.
//
// A symbolic link is a name like a file's (made, renamed, removed, durable at
// its folder's sync), its text on the disk with it.
//
// Deliberately simple: a folder made (MakeDirectory) is on the disk at once;
// locks are the host's; reads are the host's (the model mirrors the host);
// syncs are the model's only (the host is not asked to sync).
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace cdindex {

class PowerLossFileSystem : public FileSystem {
 public:
  // root: an existing folder; everything in it now counts as on the disk.
  explicit PowerLossFileSystem(const std::string& root);
  ~PowerLossFileSystem() override;

  // The power goes before operation number `at` (1-based); 0: never during
  // the run (a cut at Reboot). seed chooses what of the unsynced survives.
  void CutPowerBefore(uint64_t at, uint32_t seed);
  // Operations counted so far (all of them, cut or not).
  uint64_t operations() const { return operations_; }
  bool power_cut() const { return frozen_; }
  // What operation n was ("write CTL/_MDC.DBF @512+65"), for messages.
  const std::vector<std::string>& log() const { return log_; }

  // REQUIRES: no file of the root is open. Cuts the power now if it has not
  // been cut, then replaces the root's contents by the durable state.
  void Reboot();

  int Open(const std::string& path, OpenMode mode, bool* read_only) override;
  void Close(int fd) override;
  long Read(int fd, uint64_t offset, void* buffer, size_t length) override;
  bool Write(int fd, uint64_t offset, const void* buffer, size_t length) override;
  int64_t Size(int fd) override;
  bool Truncate(int fd, uint64_t length) override;
  bool Allocate(int fd, uint64_t offset, uint64_t length) override;
  bool Sync(int fd) override;
  // The files one after the other, in an order the seed chooses: nothing
  // orders them on the host, so a cut may fall between any two.
  bool SyncAll(const std::vector<int>& fds) override;
  bool IsAt(int fd, const std::string& path) override;
  bool Lock(int fd, LockKind kind, uint64_t offset, uint64_t length, bool wait) override;
  uint8_t* Map(int fd, uint64_t offset, size_t length, bool writable) override;
  void Unmap(int fd, uint8_t* data, uint64_t offset, size_t length) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool Exists(const std::string& path) override;
  bool MakeDirectory(const std::string& path) override;
  bool MakeLink(const std::string& target, const std::string& path) override;
  bool SyncDirectory(const std::string& path) override;

 private:
  struct Change {
    bool truncate = false;  // else a write of data at offset
    uint64_t offset = 0;    // the new length for a truncation
    std::vector<uint8_t> data;
  };
  struct Node {
    std::vector<uint8_t> current;
    std::vector<uint8_t> durable;
    std::vector<Change> pending;
    bool is_link = false;  // a symbolic link: its text is on the disk with its name
    std::string link;
  };
  struct NameChange {
    enum Kind { kLink, kUnlink, kRename } kind;
    std::string name, to;
    int node = 0;
  };
  struct Folder {
    std::map<std::string, int> current;  // name -> node
    std::map<std::string, int> durable;
    std::vector<NameChange> pending;
  };
  struct Mapping {
    int fd = -1;  // a descriptor of its own: the file may be closed first
    int node = -1;
    uint64_t offset = 0;
    std::vector<uint8_t> before;
  };

  // The path relative to the root ("CTL/_MDC.DBF"), or false when outside.
  bool Relative(const std::string& path, std::string* relative) const;
  static void Split(const std::string& relative, std::string* folder, std::string* name);
  // Counts one operation; false when the model no longer follows (cut).
  bool Step(const std::string& what);
  void Freeze();
  void ModelWrite(int node, uint64_t offset, const uint8_t* data, size_t length);
  void ModelTruncate(int node, uint64_t length);
  void Scan(const std::string& relative);

  std::string root_;
  FileSystem& host_;
  std::map<int, Node> nodes_;
  std::map<std::string, Folder> folders_;
  std::map<int, int> open_;  // host descriptor -> node
  std::map<uint8_t*, Mapping> mappings_;
  int next_node_ = 1;
  uint64_t operations_ = 0;
  uint64_t cut_before_ = 0;
  uint32_t seed_ = 1;
  bool frozen_ = false;
  // The durable state as frozen: folders and files by relative path.
  std::vector<std::string> image_folders_;
  std::map<std::string, std::vector<uint8_t>> image_files_;
  std::map<std::string, std::string> image_links_;  // path -> link text
  std::vector<std::string> log_;
};

}  // namespace cdindex
