// Reading the chunk list of a Nero image. See nrg_image.h for the layout.
#include "platform/nrg_image.h"
#include "platform/byte_order.h"
#include "platform/raw_sectors.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

namespace cdindex {
namespace {

// A version 2 footer fills the last 12 bytes of the file and a version 1 footer the last 8, so one
// 12-byte read at the end covers both.
constexpr uint64_t kFooterV2Size = 12;  // "NER5" + 8-byte offset
constexpr uint64_t kFooterV1Size = 8;   // "NERO" + 4-byte offset
constexpr uint64_t kChunkHeaderSize = 8;
// These caps stop a damaged length from causing a huge allocation and a looping list from walking
// without end; a chunk over 16 MiB fails the whole image.
constexpr uint32_t kMaxChunkSize = 1u << 24;  // a chunk list is a few kilobytes
constexpr int kMaxChunks = 4096;

// Disc-at-once chunk.
constexpr size_t kDaoHeaderSize = 22;
constexpr size_t kDaoFirstTrack = 20;
constexpr size_t kDaoLastTrack = 21;
// These offsets count from the start of one track entry. Entries follow the 22-byte header back to
// back.
constexpr size_t kDaoEntrySectorSize = 12;
constexpr size_t kDaoEntryMode = 14;
constexpr size_t kDaoEntryOffsets = 18;  // index 0, index 1, end
// A DAOX entry is 18 bytes plus three 8-byte offsets and a DAOI entry is 18 bytes plus three
// 4-byte ones.
constexpr size_t kDaoxEntrySize = 42;
constexpr size_t kDaoiEntrySize = 30;

// Track-at-once chunk.
constexpr size_t kEtn2EntrySize = 32;
constexpr size_t kEtn2ShortEntrySize = 28;
constexpr size_t kEtnfEntrySize = 20;

// Table-of-contents chunk.
constexpr size_t kCueEntrySize = 8;
constexpr uint8_t kControlDataTrack = 0x40;
constexpr uint8_t kLeadOut = 0xAA;


// Reads two BCD digits as a number: 0x12 gives 1*10 + 2 = 12.
int FromBcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

bool IsAudioMode(uint32_t mode) { return mode == 0x07 || mode == 0x10; }

// Bytes per stored sector for a track-at-once mode.
uint32_t ModeSectorSize(uint32_t mode) {
  // Any other mode gives 0, and ReadNeroTracks then drops the track as unreadable.
  switch (mode) {
    case 0x00: case 0x02: return 2048;
    case 0x03: return 2336;
    case 0x05: case 0x06: case 0x07: return 2352;
    case 0x0F: case 0x10: case 0x11: return 2448;
    default: return 0;
  }
}

// A DAO entry may carry any 16-bit size, and a track with a size not listed here is dropped.
bool IsKnownSectorSize(uint32_t size) {
  return size == 2048 || size == 2336 || size == 2352 || size == 2448;
}

// Appends one track per entry and its track number alongside, so tracks and numbers keep the same
// length.
void ParseDao(const std::vector<uint8_t>& data, bool wide, std::vector<NeroTrack>* tracks, std::vector<int>* numbers) {
  size_t entry_size = wide ? kDaoxEntrySize : kDaoiEntrySize;
  int offset_bytes = wide ? 8 : 4;
  if (data.size() < kDaoHeaderSize) return;
  int first = data[kDaoFirstTrack];
  int last = data[kDaoLastTrack];
  // The header's track range sets the count when it is sane and fits the data; otherwise the count
  // is the number of whole entries that fit. For example, 148 DAOX bytes leave room for
  // (148-22)/42 = 3 entries: first 1 and last 2 read 2 entries, while first 0 reads all 3 with
  // number 0.
  size_t room = (data.size() - kDaoHeaderSize) / entry_size;
  size_t count = (first >= 1 && last >= first && size_t(last - first + 1) <= room)
                     ? size_t(last - first + 1) : room;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = data.data() + kDaoHeaderSize + i * entry_size;
    NeroTrack track;
    track.sector_size = static_cast<uint32_t>(LoadBe(entry + kDaoEntrySectorSize, 2));
    track.audio = IsAudioMode(entry[kDaoEntryMode]);
    // Skips the index 0 offset, so the track starts at index 1 and its pregap is left out.
    track.start = LoadBe(entry + kDaoEntryOffsets + offset_bytes, offset_bytes);
    track.end = LoadBe(entry + kDaoEntryOffsets + 2 * offset_bytes, offset_bytes);
    tracks->push_back(track);
    numbers->push_back(first >= 1 ? first + static_cast<int>(i) : 0);
  }
}

void ParseTao(const std::vector<uint8_t>& data, bool wide, std::vector<NeroTrack>* tracks,
              std::vector<int>* numbers) {
  size_t entry_size = kEtnfEntrySize;
  // A 56-byte ETN2 chunk is not a multiple of 32 but is a multiple of 28, so it is read as two
  // short entries. 224 bytes divide by both and are read as seven 32-byte entries.
  if (wide) {
    // Entries of 32 bytes are the rule; some writers leave out the last 4.
    entry_size = (data.size() % kEtn2EntrySize != 0 && data.size() % kEtn2ShortEntrySize == 0)
                     ? kEtn2ShortEntrySize : kEtn2EntrySize;
  }
  int offset_bytes = wide ? 8 : 4;
  // There is no header, so entries run to the end of the data and a partial tail is ignored.
  for (size_t at = 0; at + entry_size <= data.size(); at += entry_size) {
    const uint8_t* entry = data.data() + at;
    NeroTrack track;
    track.start = LoadBe(entry, offset_bytes);
    uint64_t length = LoadBe(entry + offset_bytes, offset_bytes);
    uint32_t mode = static_cast<uint32_t>(LoadBe(entry + 2 * offset_bytes, 4));
    track.end = track.start + length;
    track.sector_size = ModeSectorSize(mode);
    track.audio = IsAudioMode(mode);
    tracks->push_back(track);
    numbers->push_back(0);  // track-at-once chunks carry no track numbers
  }
}

// Records, per track number, whether the table of contents calls it data.
void ParseCue(const std::vector<uint8_t>& data, std::map<int, bool>* data_tracks) {
  // A later entry for the same track, such as its index 1 after its index 0, overwrites the
  // earlier one.
  for (size_t at = 0; at + kCueEntrySize <= data.size(); at += kCueEntrySize) {
    uint8_t control = data[at];
    uint8_t number = data[at + 1];
    if (number == 0 || number == kLeadOut) continue;
    (*data_tracks)[FromBcd(number)] = (control & kControlDataTrack) != 0;
  }
}

}  // namespace

// Walks the chunk list, collecting tracks from layout chunks and data flags from table-of-contents
// chunks. It then merges the two and keeps only tracks whose bytes lie before the chunk list.
std::optional<std::vector<NeroTrack>> ReadNeroTracks(int fd, uint64_t size) {
  uint8_t footer[kFooterV2Size];
  if (size < kFooterV2Size || !ReadFully(fd, size - kFooterV2Size, footer, sizeof footer)) {
    return std::nullopt;
  }
  uint64_t list_start;
  uint64_t list_end;
  if (std::memcmp(footer, "NER5", 4) == 0) {
    list_start = LoadBe(footer + 4, 8);
    list_end = size - kFooterV2Size;
  } else if (std::memcmp(footer + 4, "NERO", 4) == 0) {
    list_start = LoadBe(footer + 8, 4);
    list_end = size - kFooterV1Size;
  } else {
    return std::nullopt;
  }
  // The chunk list must start before the footer, which also rejects an offset past the end of the
  // file.
  if (list_start >= list_end) return std::nullopt;

  std::vector<NeroTrack> tracks;
  std::vector<int> numbers;  // each track's number, 0 when unknown
  std::map<int, bool> data_tracks;
  uint64_t at = list_start;
  bool ended = false;
  // The loop stops at END!, at the chunk cap, or when no further header fits; only END! counts as
  // success.
  for (int chunks = 0; chunks < kMaxChunks && !ended && at + kChunkHeaderSize <= list_end; ++chunks) {
    uint8_t header[kChunkHeaderSize];
    if (!ReadFully(fd, at, header, sizeof header)) return std::nullopt;
    std::string_view id(reinterpret_cast<const char*>(header), 4);
    uint64_t length = LoadBe(header + 4, 4);
    // Since at is at most list_end and length at most 16 MiB, this sum cannot overflow.
    if (length > kMaxChunkSize || at + kChunkHeaderSize + length > list_end) return std::nullopt;
    std::vector<uint8_t> data(length);
    if (length > 0 && !ReadFully(fd, at + kChunkHeaderSize, data.data(), length)) return std::nullopt;
    at += kChunkHeaderSize + length;

    // Unknown chunk ids are read and skipped, and several layout chunks all append in list order.
    if (id == "DAOX" || id == "DAOI") {
      ParseDao(data, id == "DAOX", &tracks, &numbers);
    } else if (id == "ETN2" || id == "ETNF") {
      ParseTao(data, id == "ETN2", &tracks, &numbers);
    } else if (id == "CUEX" || id == "CUES") {
      ParseCue(data, &data_tracks);
    } else if (id == "END!") {
      ended = true;
    }
  }
  if (!ended) return std::nullopt;

  std::vector<NeroTrack> usable;
  for (size_t i = 0; i < tracks.size(); ++i) {
    NeroTrack track = tracks[i];
    // Number 0 never matches because ParseCue skips it. The table of contents can only turn a
    // track into audio, never into data.
    auto toc = data_tracks.find(numbers[i]);
    if (toc != data_tracks.end() && !toc->second) track.audio = true;
    // Track data precedes the chunk list, so a track starting at or past list_start points into
    // the list or the footer.
    if (!IsKnownSectorSize(track.sector_size) || track.start >= track.end ||
        track.start >= list_start) {
      continue;  // nothing readable: unknown sector size, or outside the track data
    }
    // Cutting the end here keeps chunk bytes from being read as sectors.
    if (track.end > list_start) track.end = list_start;
    usable.push_back(track);
  }
  return usable;
}

}  // namespace cdindex
