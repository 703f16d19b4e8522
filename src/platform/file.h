// File: a host file opened for reading and writing at explicit offsets, with
// POSIX advisory locks. The table engine's only way to its bytes. Every
// operation goes through a FileSystem (file_system.h): the one given, or the
// Env's (TheEnv().Files()) as it is when the file is opened.
//
// Locks are open-file-description locks (F_OFD_SETLKW): they belong to this
// File, not to the process, so closing another descriptor of the same file
// never drops them, and two Files of one process exclude each other too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/file_system.h"

namespace cdindex {

class File {
 public:
  File() = default;
  explicit File(FileSystem& files) : files_(&files) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens an existing file for reading and writing (read-only when writing is
  // not allowed). False when it cannot be opened.
  bool Open(const std::string& host_path);
  // Creates (or truncates) the file for reading and writing.
  bool Create(const std::string& host_path);
  // Opens the file for reading and writing, creating it empty when missing;
  // an existing file keeps its bytes (and the locks others hold on it).
  bool OpenOrCreate(const std::string& host_path);
  void Close();
  bool is_open() const { return fd_ >= 0; }
  bool read_only() const { return read_only_; }

  // Reads exactly length bytes at offset; false on a short read or error.
  bool ReadAt(uint64_t offset, void* buffer, size_t length) const;
  // Reads up to length bytes; returns the count read (0 at end, -1 on error).
  long ReadSome(uint64_t offset, void* buffer, size_t length) const;
  bool WriteAt(uint64_t offset, const void* buffer, size_t length);
  // The file's size, or -1 on error.
  int64_t Size() const;
  bool Truncate(uint64_t length);
  // Makes the file at least offset + length bytes long with the disk space
  // for them reserved, so that later stores into a mapping of that range
  // cannot fail for want of space. False when the space is not there.
  bool Allocate(uint64_t offset, uint64_t length);
  // True when this descriptor's file is the one the path names now (it was
  // not renamed over or removed since it was opened).
  bool IsAt(const std::string& host_path) const;
  bool Sync();

  // Advisory locks on a byte range (length 0: to the end of any size).
  // Lock waits until granted.
  bool LockExclusive(uint64_t offset = 0, uint64_t length = 0);
  bool LockShared(uint64_t offset = 0, uint64_t length = 0);
  // Tries once; false when another holder has a conflicting lock.
  bool TryLockExclusive(uint64_t offset = 0, uint64_t length = 0);
  bool TryLockShared(uint64_t offset = 0, uint64_t length = 0);
  bool Unlock(uint64_t offset = 0, uint64_t length = 0);

  int fd() const { return fd_; }
  // The FileSystem the file is (or will be) opened through.
  FileSystem& files() const;

 private:
  bool OpenAs(const std::string& host_path, OpenMode mode);

  mutable FileSystem* files_ = nullptr;
  int fd_ = -1;
  bool read_only_ = false;
};

// A shared read-write mapping of part of a File: stores into it reach the
// file's pages at once, so they survive the end of the process (a kill
// included) without a system call per store. The mapped range must lie inside
// the file; touching it after the file was cut shorter is a fault, so only the
// owner of the file's growth maps beyond the records it knows.
class MappedRegion {
 public:
  MappedRegion() = default;
  ~MappedRegion();
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;

  // REQUIRES: offset is a multiple of PageSize(); [offset, offset+length)
  // lies inside the file. False when the mapping fails.
  bool Map(const File& file, uint64_t offset, size_t length);
  void Unmap();
  bool mapped() const { return data_ != nullptr; }
  uint8_t* data() const { return data_; }
  uint64_t offset() const { return offset_; }
  size_t length() const { return length_; }
  // True when [offset, offset+length) lies inside the mapping.
  bool Covers(uint64_t offset, size_t length) const {
    return data_ != nullptr && offset >= offset_ && offset + length <= offset_ + length_;
  }
  uint8_t* At(uint64_t offset) const { return data_ + (offset - offset_); }

  static size_t PageSize();

 private:
  FileSystem* files_ = nullptr;
  int fd_ = -1;
  uint8_t* data_ = nullptr;
  uint64_t offset_ = 0;
  size_t length_ = 0;
};

// An exclusive lock on a host folder as a whole (taken on the folder itself:
// no file is made in it), held until the object goes. Others who lock the
// same folder wait until then.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Waits for the lock; false when the folder cannot be opened or locked.
  bool Lock(const std::string& host_path);

 private:
  int fd_ = -1;
};

// Through the Env's FileSystem. Renames a file (atomically replacing the
// target). False on failure.
bool RenameFile(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& host_path);
// Makes host_path a symbolic link whose text is target. False on failure
// (errno tells why).
bool MakeSymbolicLink(const std::string& target, const std::string& host_path);
bool HostFileExists(const std::string& host_path);
// Syncs the files that are open among files (null ones are passed over), at
// the same time where the host allows: nothing orders one before another.
// False when any of them failed (errno tells why).
bool SyncFiles(std::initializer_list<File*> files);

// Puts the names in the folder that holds host_path on the disk: a file
// created, renamed or removed there survives a power cut only after this.
bool SyncFolderOf(const std::string& host_path);

}  // namespace cdindex
