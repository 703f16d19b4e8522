// The directory search on a host directory tree (a drive "x:" that is a
// folder or a mounted disc), with DOS 8.3 names.
//
// Relies on the name mapping of dos_names.h and the stat() helpers of
// dos_time.h. Symbolic links inside the tree are neither listed nor followed
// (no loops, no escape from the tree); the root itself may be reached through
// one. Nothing here filters by attribute or prints.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_time.h"
#include "platform/env.h"

namespace cdindex {

// Remembers, per host directory, the host names behind the DOS names of its
// subdirectories, so that a walk down a tree does not read every directory
// on the way again for each directory it enters. An entry is used only while
// the directory's identity and change times are those seen when it was read,
// and only for directories last changed well before that read (a change
// within the file system's timestamp granularity would go unseen).
class HostDirectoryCache {
 public:
  struct Entry {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    std::map<std::string, std::string> subdirectories;  // DOS name -> host name
  };
  // The cached host name for dos_name in dir; nothing when unknown or stale.
  // *known is set when the cache holds a valid listing of dir (then a missing
  // name means the directory has no such subdirectory).
  std::optional<std::string> Find(const std::string& dir, const std::string& dos_name,
                                  bool* known) const;
  // Records the subdirectories of dir as read; read_time is when the reading
  // began, st the directory's status taken before it.
  void Store(const std::string& dir, const struct stat& st, const timespec& read_time,
             std::map<std::string, std::string> subdirectories);

 private:
  std::map<std::string, Entry> entries_;
};

// One listed entry with the host name it stands for.
struct HostEntry {
  std::string host_name;
  DirEntry entry;
};

// Every entry of host_dir except ".", ".." and symbolic links, with DOS names,
// attributes, dates (local time) and sizes, in the order a disc lists its
// entries (IsoNameLess on the DOS names). Returns nothing when host_dir
// cannot be opened or read.
// With a cache, the subdirectories seen are recorded in it.
std::optional<std::vector<HostEntry>> ListHostDirectory(const std::string& host_dir,
                                                        HostDirectoryCache* cache = nullptr);

// ListHostDirectory of the directory open as fd (read from its start), without
// a cache. The fd stays open and is used for nothing else meanwhile.
std::optional<std::vector<HostEntry>> ListDirectoryAt(int fd);

// The first half of ListDirectoryAt: the entries' host and DOS names in disc
// order, without their status. An entry the directory lists as a
// subdirectory has kAttrDirectory set, any other none; the rest of each
// DirEntry is filled by StatEntryAt. Nothing when fd cannot be read.
std::optional<std::vector<HostEntry>> ReadDirectoryAt(int fd);

// The second half: the attributes, date, time and size of e, from the status
// of its host name in the directory open as fd (not following links). False
// when it is gone or has become a symbolic link since it was read (such an
// entry is left out of the listing).
// With stamps, the date and time come through it (the same values).
bool StatEntryAt(int fd, HostEntry* e, LocalStampCache* stamps = nullptr);

// The host directory reached from root through path, a list of DOS names
// ({} is root itself, {"LONGNA~1", "SUB"} is root/<host name of LONGNA~1>/
// <host name of SUB>), each matched (without regard to case) through the same
// name mapping as the listing. Returns nothing when a component is missing,
// is not a directory, or a directory on the way cannot be read.
std::optional<std::string> ResolveHostDirectory(const std::string& root,
                                                const std::vector<std::string>& path,
                                                HostDirectoryCache* cache = nullptr);

// ListHostDirectory of the resolved directory, entries only.
std::optional<std::vector<DirEntry>> SearchHostTree(const std::string& root,
                                                    const std::vector<std::string>& path,
                                                    HostDirectoryCache* cache = nullptr);

}  // namespace cdindex
