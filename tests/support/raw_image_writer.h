// Test fixtures: turns a plain 2048-byte-sector disc image into the
// containers archives hold (raw 2352-byte-sector BIN with its cue sheet, a
// Nero image), so that tests can check each reads back the same sectors.
//
// Raw sectors are written as a CD writer records them (ECMA-130): sync
// pattern, header with the address in minutes/seconds/frames, the Mode 2
// subheader, user data, EDC and the P and Q parity of the Reed-Solomon
// product code. Relies on nothing but the standard library. Does not make
// discs with subchannel data, Form 2 sectors or CD-Text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cdindex::testing {

inline constexpr int kUserDataSize = 2048;
inline constexpr int kRawSize = 2352;
// The first sector of a disc's program area has address 00:02:00.
inline constexpr uint32_t kLeadInFrames = 150;

enum class RawMode { kMode1, kMode2Form1 };

// The EDC of ECMA-130: a CRC-32 with the polynomial
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), least significant bit first.
uint32_t Edc(const uint8_t* bytes, size_t length);

// Writes one raw sector holding user[0..2047] at the given absolute address
// (counted in sectors from 00:00:00) into raw[0..2351].
void EncodeRawSector(const uint8_t* user, uint32_t address, RawMode mode, uint8_t* raw);

// The raw form of a plain image: one raw sector per 2048 bytes, the first at
// address first_address.
// REQUIRES: plain.size() is a multiple of 2048.
std::vector<uint8_t> PlainToRaw(const std::vector<uint8_t>& plain, RawMode mode,
                                uint32_t first_address = kLeadInFrames);

// sector_count raw sectors of pseudo-random audio samples (never a sync
// pattern), the same for the same seed.
std::vector<uint8_t> AudioSectors(uint32_t sector_count, uint32_t seed);

// "mm:ss:ff" for a count of sectors.
std::string CueTime(uint32_t frames);

// The cue mode word for a raw data track: "MODE1/2352" or "MODE2/2352".
std::string CueMode(RawMode mode);

// One track of a Nero disc-at-once image.
struct NeroTrackPlan {
  std::vector<uint8_t> stored;   // the track's sectors as stored, index 1 onwards
  uint32_t pregap_sectors = 0;   // zero sectors stored before index 1
  uint16_t sector_size = 2048;   // 2048, 2336 or 2352
  uint8_t mode = 0x00;           // Nero's mode byte: 0x00 Mode 1, 0x06 Mode 2 raw, 0x07 audio
  bool audio = false;
};

// A Nero image with the tracks one after the other, then the CUEX, DAOX and
// END! chunks and the "NER5" footer (or DAOI, CUES and the "NERO" footer when
// old_format is set).
std::vector<uint8_t> BuildNeroImage(const std::vector<NeroTrackPlan>& tracks, bool old_format = false);

// A Nero track-at-once image: the tracks' stored sectors one after the other
// (pregaps are not stored), then an ETN2 chunk (32-byte entries) and END!
// with the "NER5" footer, or ETNF (20-byte entries) with "NERO" when
// old_format is set.
std::vector<uint8_t> BuildNeroTrackAtOnceImage(const std::vector<NeroTrackPlan>& tracks,
                                               bool old_format = false);

// Makes a small folder tree under folder (files in the root and in two levels
// of subfolders, one empty file) and its ISO-9660 image at iso_path with
// genisoimage. False when genisoimage fails.
bool MakeSampleIso(const std::string& folder, const std::string& iso_path);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);

}  // namespace cdindex::testing
