// Raw-sector, cue and Nero fixtures. See raw_image_writer.h.
#include "support/raw_image_writer.h"

#include <array>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace cdindex::testing {
namespace {

// Raw sector fields.
constexpr int kHeaderOffset = 12;       // minute, second, frame (BCD), mode
// The Mode 2 subheader is stored twice, at bytes 16-19 and 20-23, which is why EncodeRawSector
// writes the submode byte at both +2 and +6.
constexpr int kSubheaderOffset = 16;    // Mode 2: 4 bytes, repeated
// Mode 1 user data follows the header directly: 16 + 2048 ends at byte 2063, so the EDC lands at
// 2064.
constexpr int kMode1Data = 16;
constexpr int kMode1Edc = 2064;         // EDC over bytes 0..2063
// Form 1 user data starts after both subheader copies (16 + 8 = 24) and ends at 2071, just before
// its EDC.
constexpr int kMode2Form1Data = 24;
constexpr int kMode2Form1Edc = 2072;    // EDC over bytes 16..2071
// Each codeword gets two parity symbols. The 86 P codewords give 172 bytes, ending at 2248. The 52
// Q codewords give 104 bytes, ending at 2352, the end of the sector.
constexpr int kPParity = 2076;          // 172 bytes
constexpr int kQParity = 2248;          // 104 bytes
constexpr uint8_t kSubmodeData = 0x08;

// Lookup tables built once and shared by Edc and Parity.
struct Tables {
  std::array<uint32_t, 256> edc;
  std::array<uint8_t, 256> times_alpha;     // x -> x * alpha in GF(2^8), x^8+x^4+x^3+x^2+1
  std::array<uint8_t, 256> divide_1_alpha;  // x -> x / (1 + alpha)
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i;
      // Works one bit at a time, least significant first, with the EDC polynomial as a
      // right-shifting constant. edc[i] is the change a byte i makes to the CRC register.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0);
      edc[i] = crc;
      // Multiplying by alpha is a left shift, reduced by the field polynomial when bit 7 was set.
      // For example, 0x80 gives 0x100 ^ 0x11D = 0x1D.
      uint32_t doubled = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      times_alpha[i] = static_cast<uint8_t>(doubled);
      // i ^ doubled is i * (1 + alpha). That product is a bijection on the field, so every entry
      // of divide_1_alpha is filled exactly once. For example, i = 1 fills index 1 ^ 2 = 3 with 1.
      divide_1_alpha[i ^ doubled] = static_cast<uint8_t>(i);
    }
  }
};

// Built on the first call and reused after that.
const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

// Packs two decimal digits into nibbles, so 59 becomes 0x59; callers pass 0-99.
uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

// Computes the parity bytes of one product-code direction over the 2340
// bytes from the header on, seen as two planes (even and odd bytes) of 1170
// words. Each of major_count codewords takes minor_count symbols, the next one
// minor_step bytes on (wrapping); its two parity symbols are chosen so that the
// sum of the symbols and the sum weighted by alpha^k both vanish.
void Parity(const uint8_t* area, int major_count, int minor_count, int major_step, int minor_step,
            uint8_t* parity) {
  const Tables& t = TheTables();
  // The span a codeword walk wraps within. P covers 86 * 24 = 2064 bytes, from the header up to
  // the P parity at 2076. Q covers 52 * 43 = 2236 bytes, which includes the P parity and stops at
  // the Q parity at 2248.
  int size = major_count * minor_count;
  for (int major = 0; major < major_count; ++major) {
    // Even codewords start in the even-byte plane and odd ones in the odd plane; pair major >> 1
    // starts major_step bytes further on. For Q, codeword 5 starts at 2 * 86 + 1 = 173.
    int index = (major >> 1) * major_step + (major & 1);
    uint8_t weighted = 0;
    uint8_t sum = 0;
    for (int minor = 0; minor < minor_count; ++minor) {
      uint8_t symbol = area[index];
      index += minor_step;
      // Only Q walks pass the end. Q codeword 0 steps 88 bytes at a time, and after 2200 the next
      // index, 2288, wraps to 52.
      if (index >= size) index -= size;
      weighted ^= symbol;
      sum ^= symbol;
      // Horner's scheme: after the loop, weighted holds each symbol times alpha raised to its
      // distance from the end plus one.
      weighted = t.times_alpha[weighted];
    }
    // Append two more symbols, p and q. Both checks vanish when q = p + sum and p * (1 + alpha) =
    // alpha * weighted + sum. This line solves the second equation for p.
    weighted = t.divide_1_alpha[t.times_alpha[weighted] ^ sum];
    parity[major] = weighted;
    // The second parity symbol is stored major_count bytes after the first, so P fills 2076-2161
    // and then 2162-2247.
    parity[major + major_count] = weighted ^ sum;
  }
}

// P parity: 86 codewords of 24 symbols; Q parity: 52 codewords of 43.
void EccFields(uint8_t* raw) {
  // P must be computed first: the Q area includes the P parity bytes, so running Q before P would
  // cover stale bytes. P codewords step 86 bytes down the area; Q codewords step 88 bytes
  // diagonally.
  Parity(raw + kHeaderOffset, 86, 24, 2, 86, raw + kPParity);
  Parity(raw + kHeaderOffset, 52, 43, 86, 88, raw + kQParity);
}

// Stores the EDC least significant byte first.
void PutLittleEndian(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the low count bytes of value, most significant first. Higher bytes are dropped, so count
// 2 keeps only value & 0xFFFF.
void PutBigEndian(uint64_t value, int count, std::vector<uint8_t>* out) {
  for (int i = count - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A chunk is the 4-byte id, then the data length as 4 big-endian bytes, then the data. An empty
// chunk is just the id and a zero length.
void PutChunk(const char* id, const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
  out->insert(out->end(), id, id + 4);
  PutBigEndian(data.size(), 4, out);
  out->insert(out->end(), data.begin(), data.end());
}

}  // namespace

// Table-driven, one byte per step, starting from zero with no final inversion; over no bytes it
// returns 0.
uint32_t Edc(const uint8_t* bytes, size_t length) {
  const Tables& t = TheTables();
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t.edc[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

void EncodeRawSector(const uint8_t* user, uint32_t address, RawMode mode, uint8_t* raw) {
  // Zeroing first leaves bytes 0 and 11 of the sync pattern, and every unused byte, at zero.
  std::memset(raw, 0, kRawSize);
  // Bytes 1-10 of the sync pattern are 0xFF.
  std::memset(raw + 1, 0xFF, 10);
  // A second is 75 sectors and a minute is 60 seconds: address 150 gives 00:02:00, and 4500 gives
  // 01:00:00.
  raw[kHeaderOffset] = Bcd(address / (60 * 75));
  raw[kHeaderOffset + 1] = Bcd(address / 75 % 60);
  raw[kHeaderOffset + 2] = Bcd(address % 75);
  if (mode == RawMode::kMode1) {
    raw[kHeaderOffset + 3] = 1;
    std::memcpy(raw + kMode1Data, user, kUserDataSize);
    // The EDC is written before the parity because both P and Q cover the EDC bytes.
    PutLittleEndian(Edc(raw, kMode1Edc), raw + kMode1Edc);
    EccFields(raw);
  } else {
    raw[kHeaderOffset + 3] = 2;
    raw[kSubheaderOffset + 2] = kSubmodeData;
    raw[kSubheaderOffset + 6] = kSubmodeData;
    std::memcpy(raw + kMode2Form1Data, user, kUserDataSize);
    // The Form 1 EDC leaves out sync and header. It runs from the subheader for 2072 - 16 = 2056
    // bytes.
    PutLittleEndian(Edc(raw + kSubheaderOffset, kMode2Form1Edc - kSubheaderOffset), raw + kMode2Form1Edc);
    // Form 1 parity is computed with the header taken as zero, so that a
    // sector keeps its parity wherever it is recorded.
    uint8_t header[4];
    std::memcpy(header, raw + kHeaderOffset, 4);
    std::memset(raw + kHeaderOffset, 0, 4);
    EccFields(raw);
    // The real header goes back only after both parities are done.
    std::memcpy(raw + kHeaderOffset, header, 4);
  }
}

std::vector<uint8_t> PlainToRaw(const std::vector<uint8_t>& plain, RawMode mode, uint32_t first_address) {
  assert(plain.size() % kUserDataSize == 0);
  // The division drops any partial sector; the assert rules one out in debug builds.
  size_t count = plain.size() / kUserDataSize;
  std::vector<uint8_t> raw(count * kRawSize);
  for (size_t i = 0; i < count; ++i) {
    // Sectors get consecutive addresses, so with the default first_address the first sector reads
    // 00:02:00.
    EncodeRawSector(plain.data() + i * kUserDataSize, first_address + static_cast<uint32_t>(i), mode,
                    raw.data() + i * kRawSize);
  }
  return raw;
}

std::vector<uint8_t> AudioSectors(uint32_t sector_count, uint32_t seed) {
  std::vector<uint8_t> audio(size_t{sector_count} * kRawSize);
  // Mixing the seed first gives each seed its own sequence; seed 0 starts from state 1.
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : audio) {
    // A linear congruential step; each byte is taken from the top 8 bits of the state.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24) | 0x01;  // odd bytes: never 00 FF..FF 00
  }
  return audio;
}

std::string CueTime(uint32_t frames) {
  char text[16];
  // For example, 150 frames gives "00:02:00". Minutes past 99 just widen the text.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / (60 * 75), frames / 75 % 60, frames % 75);
  return text;
}

std::string CueMode(RawMode mode) { return mode == RawMode::kMode1 ? "MODE1/2352" : "MODE2/2352"; }

std::vector<uint8_t> BuildNeroImage(const std::vector<NeroTrackPlan>& tracks, bool old_format) {
  std::vector<uint8_t> image;
  struct Placed {
    uint64_t index0, index1, end;
    int32_t lba0, lba1;
  };
  std::vector<Placed> placed;
  // The first track's pregap sits before LBA 0, so its index 1 is at LBA 0. A 150-sector pregap
  // puts index 0 at -150.
  int32_t lba = tracks.empty() ? 0 : -static_cast<int32_t>(tracks[0].pregap_sectors);
  for (const NeroTrackPlan& track : tracks) {
    Placed p;
    p.index0 = image.size();
    p.lba0 = lba;
    // The pregap is stored as zero bytes in the track's own sector size.
    image.resize(image.size() + size_t{track.pregap_sectors} * track.sector_size, 0);
    lba += static_cast<int32_t>(track.pregap_sectors);
    p.index1 = image.size();
    p.lba1 = lba;
    image.insert(image.end(), track.stored.begin(), track.stored.end());
    // Only whole sectors advance the LBA; stored bytes that do not fill a sector are not counted.
    lba += static_cast<int32_t>(track.stored.size() / track.sector_size);
    p.end = image.size();
    placed.push_back(p);
  }
  // The offset where the chunks start, recorded in the footer.
  uint64_t chunks_at = image.size();

  // Table of contents: lead-in, index 0 and 1 of each track, lead-out.
  std::vector<uint8_t> cue;
  // Each entry is 8 bytes: control, BCD track number, index, a zero, then the address. The old
  // format writes MSF with the 150-frame lead-in added, so LBA -150 is 00:00:00 and LBA 0 is
  // 00:02:00. The new format writes the signed LBA, so -150 becomes FF FF FF 6A.
  auto entry = [&](uint8_t control, uint8_t number, uint8_t index, int32_t at) {
    cue.insert(cue.end(), {control, number, index, 0});
    if (old_format) {
      uint32_t address = static_cast<uint32_t>(at + static_cast<int32_t>(kLeadInFrames));
      cue.insert(cue.end(), {0, Bcd(address / 4500), Bcd(address / 75 % 60), Bcd(address % 75)});
    } else {
      PutBigEndian(static_cast<uint32_t>(at), 4, &cue);
    }
  };
  auto control_of = [](const NeroTrackPlan& t) -> uint8_t { return t.audio ? 0x01 : 0x41; };
  // A lead-in entry with track number 0 at LBA -150.
  if (!tracks.empty()) entry(control_of(tracks[0]), 0, 0, -static_cast<int32_t>(kLeadInFrames));
  for (size_t i = 0; i < tracks.size(); ++i) {
    entry(control_of(tracks[i]), Bcd(static_cast<uint32_t>(i + 1)), 0, placed[i].lba0);
    entry(control_of(tracks[i]), Bcd(static_cast<uint32_t>(i + 1)), 1, placed[i].lba1);
  }
  // The lead-out, track 0xAA, sits at the LBA one past the last stored sector.
  if (!tracks.empty()) entry(control_of(tracks.back()), 0xAA, 1, lba);

  // Disc-at-once layout.
  int offset_bytes = old_format ? 4 : 8;
  std::vector<uint8_t> dao;
  // The length counts its own 4 bytes: 4 + 14 catalogue + 4 flag and track bytes = 22. Each track
  // adds 12 ISRC + 2 sector size + 4 mode bytes + three offsets. One new-format track gives 22 +
  // 42 = 64.
  size_t dao_size = 22 + tracks.size() * (18 + 3 * offset_bytes);
  PutBigEndian(dao_size, 4, &dao);
  dao.resize(dao.size() + 14, 0);  // catalogue number, zero
  bool xa = false;
  // Set when any track has mode byte 0x06 or 0x03.
  for (const NeroTrackPlan& track : tracks) xa = xa || track.mode == 0x06 || track.mode == 0x03;
  // First track number 1 and last track number equal to the count, one byte each.
  dao.insert(dao.end(), {static_cast<uint8_t>(xa ? 0x20 : 0x00), 0x00, 1,
                         static_cast<uint8_t>(tracks.size())});
  for (size_t i = 0; i < tracks.size(); ++i) {
    dao.resize(dao.size() + 12, 0);  // ISRC
    PutBigEndian(tracks[i].sector_size, 2, &dao);
    dao.insert(dao.end(), {tracks[i].mode, 0x00, 0x00, 0x01});
    // Byte offsets into the image of the pregap start, the index 1 start and the end of the track.
    PutBigEndian(placed[i].index0, offset_bytes, &dao);
    PutBigEndian(placed[i].index1, offset_bytes, &dao);
    PutBigEndian(placed[i].end, offset_bytes, &dao);
  }

  // The chunks follow the sector data in this order: cue sheet, disc-at-once, END!. An empty track
  // list still yields all three.
  PutChunk(old_format ? "CUES" : "CUEX", cue, &image);
  PutChunk(old_format ? "DAOI" : "DAOX", dao, &image);
  PutChunk("END!", {}, &image);
  if (old_format) {
    image.insert(image.end(), {'N', 'E', 'R', 'O'});
    PutBigEndian(chunks_at, 4, &image);
  } else {
    image.insert(image.end(), {'N', 'E', 'R', '5'});
    PutBigEndian(chunks_at, 8, &image);
  }
  return image;
}

// Each entry holds an offset and a length (offset_bytes each), then mode and start LBA (4 bytes
// each), then a zero field. That is 4+4+4+4+4 = 20 bytes in the old format and 8+8+4+4+8 = 32 in
// the new. LBAs start at 0 and count stored sectors only.
std::vector<uint8_t> BuildNeroTrackAtOnceImage(const std::vector<NeroTrackPlan>& tracks, bool old_format) {
  std::vector<uint8_t> image;
  std::vector<uint8_t> etn;
  int offset_bytes = old_format ? 4 : 8;
  uint32_t lba = 0;
  for (const NeroTrackPlan& track : tracks) {
    PutBigEndian(image.size(), offset_bytes, &etn);
    PutBigEndian(track.stored.size(), offset_bytes, &etn);
    PutBigEndian(track.mode, 4, &etn);
    PutBigEndian(lba, 4, &etn);
    PutBigEndian(0, old_format ? 4 : 8, &etn);
    image.insert(image.end(), track.stored.begin(), track.stored.end());
    lba += static_cast<uint32_t>(track.stored.size() / track.sector_size);
  }
  uint64_t chunks_at = image.size();
  PutChunk(old_format ? "ETNF" : "ETN2", etn, &image);
  PutChunk("END!", {}, &image);
  image.insert(image.end(), {'N', 'E', 'R', old_format ? uint8_t{'O'} : uint8_t{'5'}});
  PutBigEndian(chunks_at, old_format ? 4 : 8, &image);
  return image;
}

// Builds the tree with one shell command. README.TXT gets a CR LF line end and EMPTY.DAT is empty.
// SUB/DATA.BIN holds 70001 'x' bytes, 34 full 2048-byte sectors plus 369 bytes. NUMBERS.TXT sits
// two levels down. Two files get fixed times, so their dates are the same on every run.
bool MakeSampleIso(const std::string& folder, const std::string& iso_path) {
  std::string command =
      "mkdir -p '" + folder + "/SUB/DEEP' && cd '" + folder + "' && "
      "printf 'hello\r\n' > README.TXT && : > EMPTY.DAT && "
      "head -c 70001 /dev/zero | tr '\\0' 'x' > SUB/DATA.BIN && "
      "seq 1 5000 > SUB/DEEP/NUMBERS.TXT && "
      "touch -d '1999-12-31 23:59:58' README.TXT SUB/DATA.BIN && cd - >/dev/null && "
      "genisoimage -quiet -o '" + iso_path + "' '" + folder + "'";
  // The && chain makes the exit status zero only when every step succeeds, genisoimage included.
  return std::system(command.c_str()) == 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Replaces any previous content; write errors are not reported.
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace cdindex::testing
