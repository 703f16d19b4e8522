// The directory search on a host directory tree (a drive "x:" that is a
// folder or a mounted disc), with DOS 8.3 names.
//
// Relies on the name mapping of dos_names.h and the stat() helpers of
// dos_time.h. Symbolic links inside the tree are neither listed nor followed
// (no loops, no escape from the tree); the root itself may be reached through
// one. Nothing here filters by attribute or prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace cdindex {

// One listed entry with the host name it stands for.
struct HostEntry {
  std::string host_name;
  DirEntry entry;
};

// Every entry of host_dir except ".", ".." and symbolic links, with DOS names,
// attributes, dates (local time) and sizes, in the order a disc lists its
// entries (IsoNameLess on the DOS names). Returns nothing when host_dir
// cannot be opened or read.
std::optional<std::vector<HostEntry>> ListHostDirectory(const std::string& host_dir);

// The host directory reached from root through path, a list of DOS names
// ({} is root itself, {"LONGNA~1", "SUB"} is root/<host name of LONGNA~1>/
// <host name of SUB>), each matched (without regard to case) through the same
// name mapping as the listing. Returns nothing when a component is missing,
// is not a directory, or a directory on the way cannot be read.
std::optional<std::string> ResolveHostDirectory(const std::string& root,
                                                const std::vector<std::string>& path);

// ListHostDirectory of the resolved directory, entries only.
std::optional<std::vector<DirEntry>> SearchHostTree(const std::string& root,
                                                    const std::vector<std::string>& path);

}  // namespace cdindex
