// The walk down a host directory tree by directory handles, and a walk run
// ahead on a thread of its own.
//
// HostTreeWalk opens each subdirectory relative to its parent's handle
// (openat), so the depth of a tree is not limited by the length of a host
// path, and the cost of a directory does not grow with its depth. Only a
// fixed number of handles stay open however deep the walk goes: the handle of
// a level closed to make room is opened again from its child ("..") when the
// walk comes back to it, and used only if it is still the same directory.
//
// RunAhead moves any walk to a thread of its own, so that reading
// directories and taking the steps overlap; between the two lie at most a
// fixed number of steps. SharedHostTreeWalk goes further for a host tree:
// the status calls, most of a walk's work, are shared out among threads.
// Nothing here prints or looks at tables.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace cdindex {

// The walk of the host directory reached from host_root through the DOS
// names of path ({} is host_root itself, which may be a link), with the
// entries, names and order of ListHostDirectory; entries whose hidden, system
// or volume bits are not in attribute_mask are left out. A directory that
// cannot be opened or read (missing, no permission) is begun and left with
// nothing in between; the walk goes on. For want of handles or memory, or
// with a failing device, Next throws WalkResourceFailure instead.
std::unique_ptr<TreeWalk> HostTreeWalk(const std::string& host_root,
                                       const std::vector<std::string>& path,
                                       uint8_t attribute_mask);

// At most this many directory handles are open at once in a HostTreeWalk.
inline constexpr size_t kMaxHeldDirectories = 32;

// HostTreeWalk run ahead of the caller and shared out: a thread of its own
// reads the directories in the order of the walk, and the status of their
// files is taken by that thread, by `helpers` more threads (a negative
// number: one fewer than the processors, from 1 to 3) and by the caller
// while it waits, whichever is free. The steps are those of HostTreeWalk, in
// the same order. Directories are read at most a fixed number of entries and
// handles ahead of the caller; a directory is begun as soon as the caller
// reaches it, before it has been read. An entry that turns from a file into
// a directory between the reading of its directory and its status is left
// out (it was not there when the directory was read).
std::unique_ptr<TreeWalk> SharedHostTreeWalk(const std::string& host_root,
                                             const std::vector<std::string>& path,
                                             uint8_t attribute_mask, int helpers = -1);

// Beyond kMaxHeldDirectories, a SharedHostTreeWalk holds at most this many
// handles: one for each directory read ahead whose files' status is still
// to be taken.
inline constexpr size_t kMaxSharedHandles = 32;

// Takes the steps of source on a thread of its own, at most
// kRunAheadChunks x kRunAheadChunkSteps steps ahead of the caller, and gives
// them in the same order. An exception thrown by source is thrown again by
// Next. Destroying the result stops the thread (the source is destroyed on
// it) and waits for it.
std::unique_ptr<TreeWalk> RunAhead(std::unique_ptr<TreeWalk> source);

// 32,768 steps (about 2 MB): room for a disc's walk, begun with its table,
// to read on while the disk is registered.
inline constexpr size_t kRunAheadChunks = 64;
inline constexpr size_t kRunAheadChunkSteps = 512;

}  // namespace cdindex
