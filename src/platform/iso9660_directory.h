// The directory search on a disc: ISO-9660 directory records read directly
// through a SectorReader, as DOS saw them.
//
// Relies only on SectorReader (any container: image file, block device).
// Reads the primary volume; Rock Ridge and Joliet are ignored. Never trusts
// the disc: a descriptor, record, extent or length that is malformed, lies
// outside the track or loops back makes the directory unreadable (no entries),
// never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/sector_reader.h"

namespace cdindex {

// The entries of the directory reached from the root through path (DOS names,
// matched without regard to case: {} is the root, {"GAMES", "SPACE"} is
// \GAMES\SPACE), in the order recorded on the disc, without the "." and ".."
// records and associated-file records. Names are the file identifiers without
// the version (";1") and a trailing dot, upper case; attributes directory
// 0x10, hidden 0x02 for records flagged hidden, read-only 0x01 on everything;
// the recorded date and time as written (offset from GMT ignored, seconds
// halved); the data length as size (parts of a multi-extent file summed).
// Returns nothing when the disc has no primary volume, or the directory is
// missing or unreadable. When extents is given, it receives for each entry
// the logical block where its (first) extent starts, as recorded.
std::optional<std::vector<DirEntry>> ReadIsoDirectory(SectorReader& disc,
                                                      const std::vector<std::string>& path,
                                                      std::vector<uint32_t>* extents = nullptr);

}  // namespace cdindex
