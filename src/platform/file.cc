// File and MappedRegion over POSIX descriptors: positioned reads and writes,
// open-file-description locks, shared mappings. Returns plain results and
// never prints; what a failure means is the caller's business.

#include "platform/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace cdindex {

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), read_only_(other.read_only_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    read_only_ = other.read_only_;
  }
  return *this;
}

bool File::Open(const std::string& host_path) {
  Close();
  fd_ = ::open(host_path.c_str(), O_RDWR | O_CLOEXEC);
  read_only_ = false;
  if (fd_ < 0 && (errno == EACCES || errno == EROFS)) {
    fd_ = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    read_only_ = fd_ >= 0;
  }
  if (fd_ >= 0) {
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) Close();
  }
  return fd_ >= 0;
}

bool File::Create(const std::string& host_path) {
  Close();
  fd_ = ::open(host_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  read_only_ = false;
  return fd_ >= 0;
}

bool File::OpenOrCreate(const std::string& host_path) {
  Close();
  fd_ = ::open(host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  read_only_ = false;
  if (fd_ >= 0) {
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) Close();
  }
  return fd_ >= 0;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool File::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  return ReadSome(offset, buffer, length) == static_cast<long>(length);
}

long File::ReadSome(uint64_t offset, void* buffer, size_t length) const {
  size_t done = 0;
  char* out = static_cast<char*>(buffer);
  while (done < length) {
    ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool File::WriteAt(uint64_t offset, const void* buffer, size_t length) {
  size_t done = 0;
  const char* in = static_cast<const char*>(buffer);
  while (done < length) {
    ssize_t n = ::pwrite(fd_, in + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

int64_t File::Size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::Truncate(uint64_t length) { return ::ftruncate(fd_, static_cast<off_t>(length)) == 0; }

bool File::Allocate(uint64_t offset, uint64_t length) {
  return ::posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0;
}

bool File::IsAt(const std::string& host_path) const {
  struct stat mine, named;
  if (fstat(fd_, &mine) != 0 || ::stat(host_path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool File::Sync() { return ::fdatasync(fd_) == 0; }

namespace {

bool Lock(int fd, short type, uint64_t offset, uint64_t length, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    return false;
  }
}

}  // namespace

bool File::LockExclusive(uint64_t offset, uint64_t length) {
  // A read-only file cannot hold a write lock; a read lock still keeps writers out.
  return Lock(fd_, read_only_ ? F_RDLCK : F_WRLCK, offset, length, true);
}
bool File::LockShared(uint64_t offset, uint64_t length) { return Lock(fd_, F_RDLCK, offset, length, true); }
bool File::TryLockExclusive(uint64_t offset, uint64_t length) {
  return Lock(fd_, read_only_ ? F_RDLCK : F_WRLCK, offset, length, false);
}
bool File::TryLockShared(uint64_t offset, uint64_t length) { return Lock(fd_, F_RDLCK, offset, length, false); }
bool File::Unlock(uint64_t offset, uint64_t length) { return Lock(fd_, F_UNLCK, offset, length, true); }

MappedRegion::~MappedRegion() { Unmap(); }

bool MappedRegion::Map(const File& file, uint64_t offset, size_t length) {
  Unmap();
  int prot = file.read_only() ? PROT_READ : PROT_READ | PROT_WRITE;
  void* p = ::mmap(nullptr, length, prot, MAP_SHARED, file.fd(), static_cast<off_t>(offset));
  if (p == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(p);
  offset_ = offset;
  length_ = length;
  return true;
}

void MappedRegion::Unmap() {
  if (data_ != nullptr) ::munmap(data_, length_);
  data_ = nullptr;
  length_ = 0;
}

size_t MappedRegion::PageSize() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& host_path) { return ::unlink(host_path.c_str()) == 0; }

bool HostFileExists(const std::string& host_path) {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0;
}

}  // namespace cdindex
