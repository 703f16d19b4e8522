// File and MappedRegion over a FileSystem, and HostFileSystem: positioned
// reads and writes, open-file-description locks and shared mappings on POSIX
// descriptors. Returns plain results and never prints; what a failure means
// is the caller's business.

#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace cdindex {

namespace {

// Open relies on this to refuse anything that is not a regular file: a folder, device or pipe
// opened under a file's name is closed and reported as -1. It is also false when fstat itself
// fails.
bool RegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

class PosixFileSystem : public FileSystem {
 public:
  // Returns a descriptor, or -1. *read_only is cleared first, so it is true only when the
  // read-only fallback of kExisting succeeded.
  int Open(const std::string& path, OpenMode mode, bool* read_only) override {
    *read_only = false;
    int fd = -1;
    switch (mode) {
      case OpenMode::kExisting:
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // Read-write is asked for first. Only a refusal for permission or a read-only file system
        // leads to a second try for reading alone. Any other failure, such as a missing file,
        // stays -1.
        if (fd < 0 && (errno == EACCES || errno == EROFS)) {
          fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          *read_only = fd >= 0;
        }
        break;
      case OpenMode::kCreate:
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      case OpenMode::kOpenOrCreate:
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        break;
    }
    // A descriptor that does not lead to a regular file is given back here, so the caller never
    // holds one.
    if (fd >= 0 && !RegularFile(fd)) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  }

  void Close(int fd) override { ::close(fd); }

  // Loops until length bytes are read or the file ends, retrying reads cut short by a signal. For
  // example, reading 64 bytes at offset 80 of a 100-byte file gets 20 bytes, then 0, and returns
  // 20. A system error returns -1, even after part was read.
  long Read(int fd, uint64_t offset, void* buffer, size_t length) override {
    size_t done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < length) {
      ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      // A zero count means end of file, so the result is shorter than length.
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
  }

  // Keeps writing after partial writes and reads interrupted by a signal until all length bytes
  // are in place. It is false on the first other error.
  bool Write(int fd, uint64_t offset, const void* buffer, size_t length) override {
    size_t done = 0;
    const char* in = static_cast<const char*>(buffer);
    while (done < length) {
      ssize_t n = ::pwrite(fd, in + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int64_t Size(int fd) override {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return st.st_size;
  }

  bool Truncate(int fd, uint64_t length) override {
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  }

  // posix_fallocate returns its error instead of setting errno, so only success is tested.
  bool Allocate(int fd, uint64_t offset, uint64_t length) override {
    return ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0;
  }

  // fdatasync writes the data and the metadata needed to read it back, not timestamps.
  bool Sync(int fd) override { return ::fdatasync(fd) == 0; }

  // One thread per further file: a flush of the device's cache that one of
  // them starts also serves the others waiting at the same moment.
  bool SyncAll(const std::vector<int>& fds) override {
    // An empty list is true at once, and a single file is synced on this thread.
    if (fds.size() < 2) return fds.empty() || Sync(fds[0]);
    // Each descriptor has its own slot, so the threads write without a lock. The slots are read
    // only after every join.
    std::vector<int> errors(fds.size(), 0);
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < fds.size(); ++i) {
      try {
        helpers.emplace_back([&errors, &fds, i] {
          if (::fdatasync(fds[i]) != 0) errors[i] = errno;
        });
      } catch (const std::system_error&) {  // no thread: synced here instead
        if (::fdatasync(fds[i]) != 0) errors[i] = errno;
      }
    }
    if (::fdatasync(fds[0]) != 0) errors[0] = errno;
    // The helpers capture errors and fds by reference, so each must be joined before this function
    // returns.
    for (std::thread& helper : helpers) helper.join();
    // The first failure, in the order of fds, is put back into errno for the caller.
    for (int error : errors) {
      if (error != 0) {
        errno = error;
        return false;
      }
    }
    return true;
  }

  // Compares device and inode, with links in path followed. It is false once the path has been
  // renamed away, removed or replaced by another file, or when either lookup fails.
  bool IsAt(int fd, const std::string& path) override {
    struct stat mine, named;
    if (fstat(fd, &mine) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  }

  // An open-file-description lock belongs to the open description, not the process. Two Files of
  // one process on the same file can therefore shut each other out, and closing the descriptor
  // drops its locks. A waiting request is retried after a signal instead of being abandoned.
  bool Lock(int fd, LockKind kind, uint64_t offset, uint64_t length, bool wait) override {
    struct flock fl = {};
    fl.l_type = kind == LockKind::kShared ? F_RDLCK : kind == LockKind::kExclusive ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    for (;;) {
      if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
      if (errno == EINTR) continue;
      return false;
    }
  }

  // MAP_SHARED makes stores through the mapping reach the file and other processes that map it.
  // mmap requires offset to be a multiple of the page size (PageSize). Null on failure.
  uint8_t* Map(int fd, uint64_t offset, size_t length, bool writable) override {
    int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ::mmap(nullptr, length, prot, MAP_SHARED, fd, static_cast<off_t>(offset));
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }

  // munmap needs only the address and length, so the descriptor and offset go unused here.
  void Unmap(int, uint8_t* data, uint64_t, size_t length) override { ::munmap(data, length); }

  bool Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  // stat follows links, so a dangling link counts as missing.
  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  bool MakeDirectory(const std::string& path) override { return ::mkdir(path.c_str(), 0777) == 0; }

  // The link text is stored as given, unchecked. The call fails when path already exists.
  bool MakeLink(const std::string& target, const std::string& path) override {
    return ::symlink(target.c_str(), path.c_str()) == 0;
  }

  // An fsync of the folder itself makes a new, renamed or removed entry in it last across a power
  // cut.
  bool SyncDirectory(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }
};

}  // namespace

// One PosixFileSystem serves the whole process, made on the first call.
FileSystem& HostFileSystem() {
  static PosixFileSystem files;
  return files;
}

// For example, "a/b/c" gives "a/b", "/x" gives "/", "name" gives "." and "a/b/" gives "a/b".
std::string ParentFolder(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

File::~File() { Close(); }

File::File(File&& other) noexcept
    : files_(other.files_), fd_(other.fd_), read_only_(other.read_only_) {
  // The moved-from File no longer holds the descriptor, so its destructor closes nothing.
  other.fd_ = -1;
}

// The own descriptor is closed before the other's is taken over. The self check keeps a self-move
// from closing the descriptor it would take.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    files_ = other.files_;
    fd_ = std::exchange(other.fd_, -1);
    read_only_ = other.read_only_;
  }
  return *this;
}

// Until a File has been opened, the Env of the moment decides. After OpenAs, the File keeps the
// FileSystem it opened through, so a later SetEnv cannot send its reads or Close elsewhere.
FileSystem& File::files() const {
  if (files_ == nullptr) return TheEnv().Files();
  return *files_;
}

bool File::OpenAs(const std::string& host_path, OpenMode mode) {
  Close();
  files_ = &files();
  fd_ = files_->Open(host_path, mode, &read_only_);
  return fd_ >= 0;
}

bool File::Open(const std::string& host_path) { return OpenAs(host_path, OpenMode::kExisting); }
bool File::Create(const std::string& host_path) { return OpenAs(host_path, OpenMode::kCreate); }
bool File::OpenOrCreate(const std::string& host_path) {
  return OpenAs(host_path, OpenMode::kOpenOrCreate);
}

// read_only_ is reset so a closed or reopened File does not keep the old mode.
void File::Close() {
  if (fd_ >= 0) files_->Close(fd_);
  fd_ = -1;
  read_only_ = false;
}

// True only when all length bytes were read.
bool File::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  // errno tells the callers a read the system refused (it holds the error)
  // from a file that ends too soon (0).
  const long read = ReadSome(offset, buffer, length);
  if (read >= 0) errno = 0;
  return read == static_cast<long>(length);
}

long File::ReadSome(uint64_t offset, void* buffer, size_t length) const {
  if (fd_ < 0) return -1;
  return files_->Read(fd_, offset, buffer, length);
}

bool File::WriteAt(uint64_t offset, const void* buffer, size_t length) {
  return fd_ >= 0 && files_->Write(fd_, offset, buffer, length);
}

int64_t File::Size() const { return fd_ < 0 ? -1 : files_->Size(fd_); }

bool File::Truncate(uint64_t length) { return fd_ >= 0 && files_->Truncate(fd_, length); }

bool File::Allocate(uint64_t offset, uint64_t length) {
  return fd_ >= 0 && files_->Allocate(fd_, offset, length);
}

bool File::IsAt(const std::string& host_path) const {
  return fd_ >= 0 && files_->IsAt(fd_, host_path);
}

bool File::Sync() { return fd_ >= 0 && files_->Sync(fd_); }

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

// A second call while the lock is held returns true at once. flock waits until no other open
// description holds the folder, retrying after signals. The lock lasts until the destructor closes
// the descriptor.
bool FolderLock::Lock(const std::string& host_path) {
  if (fd_ >= 0) return true;
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

// Null or closed Files are skipped. Those of the first file system met are gathered and synced
// together by SyncAll at the end. Any of another file system is synced at once, and its failure
// returns false before the gathered ones are synced. With nothing to sync the result is true.
bool SyncFiles(std::initializer_list<File*> files) {
  std::vector<int> fds;
  FileSystem* through = nullptr;
  for (File* file : files) {
    if (file == nullptr || !file->is_open()) continue;
    if (through != nullptr && &file->files() != through) {
      // Files of different file systems: one after the other.
      if (!file->Sync()) return false;
      continue;
    }
    through = &file->files();
    fds.push_back(file->fd());
  }
  return through == nullptr || through->SyncAll(fds);
}

// A read-only file cannot hold a write lock; a read lock still keeps writers out.
bool File::LockExclusive(uint64_t offset, uint64_t length) {
  // Waits until the range can be locked.
  return fd_ >= 0 &&
         files_->Lock(fd_, read_only_ ? LockKind::kShared : LockKind::kExclusive, offset, length, true);
}
bool File::LockShared(uint64_t offset, uint64_t length) {
  return fd_ >= 0 && files_->Lock(fd_, LockKind::kShared, offset, length, true);
}
// False at once, without waiting, when another open description holds a conflicting lock on the
// range.
bool File::TryLockExclusive(uint64_t offset, uint64_t length) {
  return fd_ >= 0 &&
         files_->Lock(fd_, read_only_ ? LockKind::kShared : LockKind::kExclusive, offset, length, false);
}
// Unlocking never has to wait, so the wait flag makes no difference here.
bool File::Unlock(uint64_t offset, uint64_t length) {
  return fd_ >= 0 && files_->Lock(fd_, LockKind::kUnlock, offset, length, true);
}
bool File::TryLockShared(uint64_t offset, uint64_t length) {
  return fd_ >= 0 && files_->Lock(fd_, LockKind::kShared, offset, length, false);
}

MappedRegion::~MappedRegion() { Unmap(); }

// Any earlier region is unmapped first, so it is gone even when the new mapping fails. The mapping
// is writable unless the File was opened read-only. The FileSystem is kept so that Unmap goes to
// the same one.
bool MappedRegion::Map(const File& file, uint64_t offset, size_t length) {
  Unmap();
  if (!file.is_open()) return false;
  FileSystem& files = file.files();
  uint8_t* p = files.Map(file.fd(), offset, length, !file.read_only());
  if (p == nullptr) return false;
  files_ = &files;
  fd_ = file.fd();
  data_ = p;
  offset_ = offset;
  length_ = length;
  return true;
}

// With nothing mapped this is a no-op; it may be called any number of times.
void MappedRegion::Unmap() {
  if (data_ != nullptr) files_->Unmap(fd_, data_, offset_, length_);
  data_ = nullptr;
  length_ = 0;
}

size_t MappedRegion::PageSize() {
  // sysconf is asked once, on the first call.
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// These helpers go through the Env of the moment, so a test's FileSystem sees every rename,
// removal and link.
bool RenameFile(const std::string& from, const std::string& to) {
  return TheEnv().Files().Rename(from, to);
}

bool RemoveFile(const std::string& host_path) { return TheEnv().Files().Remove(host_path); }

bool MakeSymbolicLink(const std::string& target, const std::string& host_path) {
  return TheEnv().Files().MakeLink(target, host_path);
}

bool HostFileExists(const std::string& host_path) { return TheEnv().Files().Exists(host_path); }

// Syncs the folder that holds the path, making a rename or link made there durable. A bare name
// syncs ".".
bool SyncFolderOf(const std::string& host_path) {
  return TheEnv().Files().SyncDirectory(ParentFolder(host_path));
}

}  // namespace cdindex
