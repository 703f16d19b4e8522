// Nero images: the track data, then a list of chunks describing it, then a
// footer pointing at the chunk list.
//
//   footer, last 12 bytes:  "NER5", chunk list offset (8 bytes, big-endian)
//   footer, last 8 bytes:   "NERO", chunk list offset (4 bytes, big-endian)
//   chunk:                  id (4 characters), size (4 bytes BE), size bytes of data
//
//   CUEX / CUES  the disc's table of contents, 8 bytes per entry:
//     OFFSET SIZE DESCRIPTION
//     0      1    ADR/control (control bit 0x40: a data track)
//     1      1    track number (BCD; 0 lead-in, 0xAA lead-out)
//     2      1    index number (BCD)
//     3      1    zero
//     4      4    CUEX: LBA (BE, signed); CUES: 0, minute, second, frame
//   DAOX / DAOI  disc-at-once layout:
//     OFFSET SIZE DESCRIPTION
//     0      4    size of the chunk data (BE)
//     4      14   catalogue number and a zero
//     18     2    table-of-contents type
//     20     1    first track number
//     21     1    last track number
//     22          one entry per track:
//       0    12   ISRC
//       12   2    bytes per stored sector (BE): 2048, 2336, 2352, 2448
//       14   1    mode (0x07 and 0x10: audio)
//       15   3    unknown
//       18   8/4  file offset of index 0 (DAOX 8 bytes BE, DAOI 4)
//       26   8/4  file offset of index 1
//       34   8/4  file offset of the track's end
//   ETN2 / ETNF  track-at-once layout, one entry per track (ETN2 / ETNF offsets):
//     0/0    8/4  file offset of the track
//     8/4    8/4  track length in bytes
//     16/8   4    mode (0x00, 0x02: 2048-byte sectors; 0x03: 2336; 0x06: 2352; 0x07: audio)
//     20/12  4    start LBA, then unknown bytes (ETN2 entries 32 bytes, ETNF 20)
//   END!         last chunk
//
// Relies on: pread on an open image.
// Does not: trust any offset or size: every one is checked against the file,
// a bad chunk list is no Nero image, and a track outside the file is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace cdindex {

// One track of a Nero image.
struct NeroTrack {
  uint64_t start = 0;         // file offset of index 1
  uint64_t end = 0;           // file offset after its last sector
  uint32_t sector_size = 0;   // bytes per stored sector
  bool audio = false;         // audio by its mode or by the table of contents
};

// The tracks of the Nero image in fd (size bytes long), in disc order;
// nullopt when it has no Nero footer or its chunk list does not parse.
// REQUIRES: fd open for reading.
std::optional<std::vector<NeroTrack>> ReadNeroTracks(int fd, uint64_t size);

}  // namespace cdindex
