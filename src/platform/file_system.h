// FileSystem: every operation on host files of the working directory, as
// one interface, so that a test layer can see (and simulate) each write,
// sync, create, rename, remove and truncate the tables make.
//
// File, MappedRegion and the free functions of file.h reach the host only
// through the Env's FileSystem (Env::Files()); HostFileSystem() is the real
// one over POSIX descriptors. Descriptors are plain ints owned by the
// FileSystem that opened them. Returns plain results; never prints.
//
// Durability, as the system relies on it: a write is on the disk only once
// its file is synced (Sync); a file created, renamed or removed is so only
// once the folder that holds the name is synced (SyncDirectory). A mapping's
// stores are the file's writes; they are on the disk after Unmap and a Sync.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cdindex {

enum class OpenMode {
  kExisting,        // an existing regular file; read-only when writing is not allowed
  kCreate,          // created, or truncated when it exists
  kOpenOrCreate,    // an existing regular file kept as it is, or a new empty one
};

enum class LockKind { kShared, kExclusive, kUnlock };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A descriptor >= 0, or -1. *read_only tells whether writing is refused.
  virtual int Open(const std::string& path, OpenMode mode, bool* read_only) = 0;
  virtual void Close(int fd) = 0;
  // Up to length bytes at offset; the count read (0 at end), -1 on error.
  virtual long Read(int fd, uint64_t offset, void* buffer, size_t length) = 0;
  // All length bytes at offset, or false.
  virtual bool Write(int fd, uint64_t offset, const void* buffer, size_t length) = 0;
  virtual int64_t Size(int fd) = 0;
  virtual bool Truncate(int fd, uint64_t length) = 0;
  // Reserves the disk space of [offset, offset+length), growing the file.
  virtual bool Allocate(int fd, uint64_t offset, uint64_t length) = 0;
  // The file's data (and its length) on the disk.
  virtual bool Sync(int fd) = 0;
  // Sync for each of the files, in no particular order (the host's at the
  // same time, so that the device's cache is flushed once for all of them
  // rather than once each). False when any of them failed.
  virtual bool SyncAll(const std::vector<int>& fds) {
    bool ok = true;
    for (int fd : fds) ok = Sync(fd) && ok;
    return ok;
  }
  // True when the path names the file of fd now.
  virtual bool IsAt(int fd, const std::string& path) = 0;
  // An advisory lock on a byte range (length 0: to the end of any size),
  // owned by the descriptor; wait: block until granted.
  virtual bool Lock(int fd, LockKind kind, uint64_t offset, uint64_t length, bool wait) = 0;

  // A shared mapping of [offset, offset+length) of the file (null on
  // failure); writable unless the file is read-only. Unmap ends it; stores
  // into it are the file's writes.
  virtual uint8_t* Map(int fd, uint64_t offset, size_t length, bool writable) = 0;
  virtual void Unmap(int fd, uint8_t* data, uint64_t offset, size_t length) = 0;

  // Atomically replaces the target. False on failure.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Creates a folder; false when it cannot (it exists already, too).
  virtual bool MakeDirectory(const std::string& path) = 0;
  // Makes path a symbolic link whose text is target (which need not exist);
  // false when it cannot (path exists already, too).
  virtual bool MakeLink(const std::string& target, const std::string& path) = 0;
  // Puts the folder's names (files created, renamed into it or removed from
  // it) on the disk.
  virtual bool SyncDirectory(const std::string& path) = 0;
};

// The real file system of the host.
FileSystem& HostFileSystem();

// The folder that holds a path's name ("." for a bare name).
std::string ParentFolder(const std::string& path);

}  // namespace cdindex
