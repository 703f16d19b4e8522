// FaultyFileSystem (see faulty_fs.h).
#include "support/faulty_fs.h"

#include <cerrno>

namespace cdindex {

// The count and the log entry come before the check, so the failing operation is numbered and
// logged too. Only the operation whose number equals fail_at_ fails, and later ones pass again.
// With fail_at_ 0 none fails, because counting starts at 1.
bool FaultyFileSystem::Step(const std::string& what) {
  ++operations_;
  log_.push_back(what);
  if (operations_ != fail_at_) return true;
  failed_ = true;
  errno = error_;
  return false;
}

// A negative descriptor, or one never opened here, shows as "?". A closed descriptor keeps its old
// name until it is opened again.
std::string FaultyFileSystem::NameOf(int fd) const {
  return fd >= 0 && static_cast<size_t>(fd) < names_.size() ? names_[fd] : "?";
}

// A failed step returns -1 without asking the host, so no file is opened or created. Only
// successful opens record a name, and names_ grows to the highest descriptor seen.
int FaultyFileSystem::Open(const std::string& path, OpenMode mode, bool* read_only) {
  if (!Step("open " + path)) return -1;
  int fd = host_.Open(path, mode, read_only);
  if (fd >= 0) {
    if (static_cast<size_t>(fd) >= names_.size()) names_.resize(fd + 1);
    names_[fd] = path;
  }
  return fd;
}

long FaultyFileSystem::Read(int fd, uint64_t offset, void* buffer, size_t length) {
  if (!Step("read " + NameOf(fd))) return -1;
  return host_.Read(fd, offset, buffer, length);
}

// && stops the host write when the step fails; a host failure after a passing step is still
// counted as an operation.
bool FaultyFileSystem::Write(int fd, uint64_t offset, const void* buffer, size_t length) {
  return Step("write " + NameOf(fd)) && host_.Write(fd, offset, buffer, length);
}

int64_t FaultyFileSystem::Size(int fd) {
  if (!Step("size " + NameOf(fd))) return -1;
  return host_.Size(fd);
}

bool FaultyFileSystem::Truncate(int fd, uint64_t length) {
  return Step("truncate " + NameOf(fd)) && host_.Truncate(fd, length);
}

bool FaultyFileSystem::Allocate(int fd, uint64_t offset, uint64_t length) {
  return Step("allocate " + NameOf(fd)) && host_.Allocate(fd, offset, length);
}

// Syncs are counted (and may fail) but not passed on: a test needs no
// durability, and on a disk they would set the test's pace.
bool FaultyFileSystem::Sync(int fd) { return Step("sync " + NameOf(fd)); }

uint8_t* FaultyFileSystem::Map(int fd, uint64_t offset, size_t length, bool writable) {
  if (!Step("map " + NameOf(fd))) return nullptr;
  return host_.Map(fd, offset, length, writable);
}

bool FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  return Step("rename " + from + " " + to) && host_.Rename(from, to);
}

bool FaultyFileSystem::Remove(const std::string& path) {
  return Step("remove " + path) && host_.Remove(path);
}

bool FaultyFileSystem::MakeDirectory(const std::string& path) {
  return Step("mkdir " + path) && host_.MakeDirectory(path);
}

bool FaultyFileSystem::MakeLink(const std::string& target, const std::string& path) {
  return Step("link " + path) && host_.MakeLink(target, path);
}

// Counted and able to fail like Sync, but never passed on to the host.
bool FaultyFileSystem::SyncDirectory(const std::string& path) {
  return Step("sync folder " + path);
}

}  // namespace cdindex
