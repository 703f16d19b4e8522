// FaultyFileSystem: a FileSystem for tests that passes every operation on to
// the host and makes exactly one of them fail, as the system would: the
// operation is not done, the call returns its failure and errno holds the
// chosen error (EIO for a failing device, ENOMEM, EMFILE, ENOSPC ...).
//
// The operations that can fail are counted in the order they are asked for:
// opens, reads, writes, sizes, truncations, space reservations, syncs,
// mappings, renames, removals, folder creations and folder syncs. Closes,
// unmaps, locks, existence and identity tests always go through (their
// failures are other tests' business). Syncs are never passed on to the
// host: nothing here needs to survive a power cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace cdindex {

class FaultyFileSystem : public FileSystem {
 public:
  FaultyFileSystem() : host_(HostFileSystem()) {}

  // Operation number `at` (1-based) fails with `error`; 0: none fails.
  void FailAt(uint64_t at, int error) {
    fail_at_ = at;
    error_ = error;
  }
  // Operations counted so far.
  uint64_t operations() const { return operations_; }
  // What each operation was ("write CTL/_MDC.DBF"), for messages.
  const std::vector<std::string>& log() const { return log_; }
  bool failed() const { return failed_; }

  int Open(const std::string& path, OpenMode mode, bool* read_only) override;
  void Close(int fd) override { host_.Close(fd); }
  long Read(int fd, uint64_t offset, void* buffer, size_t length) override;
  bool Write(int fd, uint64_t offset, const void* buffer, size_t length) override;
  int64_t Size(int fd) override;
  bool Truncate(int fd, uint64_t length) override;
  bool Allocate(int fd, uint64_t offset, uint64_t length) override;
  bool Sync(int fd) override;
  bool IsAt(int fd, const std::string& path) override { return host_.IsAt(fd, path); }
  bool Lock(int fd, LockKind kind, uint64_t offset, uint64_t length, bool wait) override {
    return host_.Lock(fd, kind, offset, length, wait);
  }
  uint8_t* Map(int fd, uint64_t offset, size_t length, bool writable) override;
  void Unmap(int fd, uint8_t* data, uint64_t offset, size_t length) override {
    host_.Unmap(fd, data, offset, length);
  }
  bool Rename(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool Exists(const std::string& path) override { return host_.Exists(path); }
  bool MakeDirectory(const std::string& path) override;
  bool MakeLink(const std::string& target, const std::string& path) override;
  bool SyncDirectory(const std::string& path) override;

 private:
  // Counts one operation; false when it is the one that fails (errno set).
  bool Step(const std::string& what);
  std::string NameOf(int fd) const;

  FileSystem& host_;
  uint64_t fail_at_ = 0;
  int error_ = 0;
  uint64_t operations_ = 0;
  bool failed_ = false;
  std::vector<std::string> log_;
  std::vector<std::string> names_;  // by descriptor, for the log
};

}  // namespace cdindex
