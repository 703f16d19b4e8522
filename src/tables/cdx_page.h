// The on-disk layout of a compound index (.CDX) and the in-memory form of its
// nodes. Used only by the CdxIndex implementation and its tests.
//
// Relies on nothing but the byte layout below. Does not read or write files:
// it turns 512-byte pages into CdxNode values and back, checking every count,
// length and bit width against the page so that a damaged page is refused
// instead of read out of bounds.
//
// The file is a sequence of 512-byte pages; every pointer is a byte offset
// from the start of the file (a multiple of 512).
//
// Header page (1024 bytes; at 0 for the tag of tags, one per tag elsewhere):
//   OFFSET SIZE DESCRIPTION
//   0      4    root node offset, LE
//   4      4    free page list head, LE (0 or 0xFFFFFFFF: none; never used here)
//   8      4    change counter, BE (goes up when a writer changes pages
//               while others have the file open; see CdxIndex::Flush)
//   12     2    key length L, LE (1..240; 10 for the tag of tags)
//   14     1    options: 0x01 unique, 0x08 FOR clause, 0x20 compact,
//               0x40 compound, 0x80 compound header
//   15     1    signature 0x01
//   16     486  reserved, zero
//   502    2    order, LE: 0 ascending, 1 descending
//   504    2    FOR expression offset in the pool, LE
//   506    2    FOR expression length including its NUL, LE
//   508    2    key expression offset in the pool, LE
//   510    2    key expression length including its NUL, LE
//   512    512  expression pool: key text, NUL, FOR text, NUL, zeros
//
// Node header (first 12 bytes of every node page):
//   0      2    attributes, LE: bit 0 root, bit 1 leaf (other bits ignored)
//   2      2    number of entries, LE
//   4      4    left sibling, LE (0xFFFFFFFF: none)
//   8      4    right sibling, LE (0xFFFFFFFF: none)
//
// Interior node, from offset 12: entries of L + 8 bytes, at most 500 bytes:
//   key (L bytes, full), record number (4, BE), child offset (4, BE).
//   Entry k holds the highest (key, record) of child k's subtree.
//
// Leaf node:
//   12     2    free bytes = 488 - sum(N + stored key bytes), LE
//   14     4    record number mask = 2^R - 1, LE
//   18     1    duplicate count mask = 2^D - 1
//   19     1    trailing count mask = 2^T - 1
//   20     1    R: bits of the record number
//   21     1    D: bits of the duplicate count
//   22     1    T: bits of the trailing count
//   23     1    N: bytes per entry, R + D + T = 8N
//   24     ...  entries of N bytes, a little-endian integer each: record
//               number in bits 0..R-1, duplicate count next, trailing count top
//   ...    ...  zeros, then the stored key bytes growing down from offset 511:
//               entry j stores L - dup - trail bytes; its key is dup bytes of
//               the previous key, the stored bytes, then trail trailing bytes
//               (blank for character keys, 0x00 for the others).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/byte_order.h"

namespace cdindex::cdx {

constexpr uint32_t kPageSize = 512;
constexpr uint32_t kHeaderSize = 1024;
constexpr uint32_t kNoPage = 0xFFFFFFFF;

constexpr int kHeaderRoot = 0;
constexpr int kHeaderFreeList = 4;
constexpr int kHeaderChangeCounter = 8;
constexpr int kHeaderKeyLength = 12;
constexpr int kHeaderOptions = 14;
constexpr int kHeaderSignature = 15;
constexpr int kHeaderOrder = 502;
constexpr int kHeaderForOffset = 504;
constexpr int kHeaderForLength = 506;
constexpr int kHeaderKeyOffset = 508;
constexpr int kHeaderKeyExprLength = 510;
constexpr int kHeaderPool = 512;
constexpr int kPoolSize = 512;

constexpr uint8_t kOptionUnique = 0x01;
constexpr uint8_t kOptionFor = 0x08;
constexpr uint8_t kOptionCompact = 0x20;
constexpr uint8_t kOptionCompound = 0x40;
constexpr uint8_t kOptionTagOfTags = 0x80;
constexpr uint8_t kSignature = 0x01;

constexpr int kNodeAttributes = 0;
constexpr int kNodeCount = 2;
constexpr int kNodeLeft = 4;
constexpr int kNodeRight = 8;
constexpr uint16_t kAttributeRoot = 1;
constexpr uint16_t kAttributeLeaf = 2;

constexpr int kInteriorEntries = 12;
constexpr int kInteriorSpace = 500;

constexpr int kLeafFree = 12;
constexpr int kLeafRecordMask = 14;
constexpr int kLeafDupMask = 18;
constexpr int kLeafTrailMask = 19;
constexpr int kLeafRecordBits = 20;
constexpr int kLeafDupBits = 21;
constexpr int kLeafTrailBits = 22;
constexpr int kLeafEntryBytes = 23;
constexpr int kLeafEntries = 24;
constexpr int kLeafSpace = 488;
constexpr int kLeafFirstEntryBytes = 3;  // N starts at 3 bytes per entry

constexpr int kTagOfTagsKeyLength = 10;

// Bits needed to hold v (0 needs 0).
int BitsFor(uint32_t v);
// Bytes per leaf entry (N, from 3 up) that hold record numbers up to
// max_recno beside two counts of BitsFor(key_length) bits each.
int LeafEntryBytes(uint32_t max_recno, int key_length);
// Trailing trail_byte bytes of a key.
int TrailCount(const uint8_t* key, int key_length, uint8_t trail_byte);
// The duplicate count of key after prev: their common prefix, never reaching
// into either key's trailing part.
int DupCount(const uint8_t* prev, int prev_trail, const uint8_t* key, int trail, int key_length);

// Compares two keys as unsigned bytes, eight at a time (keys are short, so
// this beats a call to memcmp on the hot path of every insert).
inline int CompareKeys(const uint8_t* a, const uint8_t* b, int length) {
  while (length >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    a += 8;
    b += 8;
    length -= 8;
  }
  for (int i = 0; i < length; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Compares (key a, record ra) with (key b, record rb) in tag order.
inline int CompareEntry(const uint8_t* a, uint32_t ra, const uint8_t* b, uint32_t rb, int length) {
  int c = CompareKeys(a, b, length);
  if (c != 0) return c;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// One node in memory. Entries are kept uncompressed at a fixed stride: the
// key (L bytes), the record number (4 bytes), then in an interior node the
// child offset (4 bytes) and in a leaf the trailing count (1 byte).
//
// Invariants of a leaf: key_bytes = sum over entries of L - dup - trail (dup
// of the first entry 0); max_recno = the highest record number held.
struct CdxNode {
  uint32_t offset = 0;
  int tag = 0;  // index of the owning tag in the index's tag list
  bool leaf = true;
  bool root = false;
  uint32_t left = kNoPage;
  uint32_t right = kNoPage;
  int key_length = 0;
  uint8_t trail_byte = 0x20;
  int count = 0;
  std::vector<uint8_t> data;
  int key_bytes = 0;
  uint32_t max_recno = 0;
  bool dirty = false;
  uint64_t last_used = 0;
  size_t accounted = 0;

  int stride() const { return key_length + (leaf ? 5 : 8); }
  uint8_t* Key(int i) { return data.data() + static_cast<size_t>(i) * stride(); }
  const uint8_t* Key(int i) const { return data.data() + static_cast<size_t>(i) * stride(); }
  uint32_t Recno(int i) const { return Load(Key(i) + key_length); }
  uint32_t Child(int i) const { return Load(Key(i) + key_length + 4); }
  int Trail(int i) const { return Key(i)[key_length + 4]; }
  void SetRecno(int i, uint32_t v) { Store(Key(i) + key_length, v); }
  void SetChild(int i, uint32_t v) { Store(Key(i) + key_length + 4, v); }
  void SetTrail(int i, int v) { Key(i)[key_length + 4] = static_cast<uint8_t>(v); }

  // First entry that is >= (key, recno); count when none is.
  int LowerBound(const uint8_t* key, uint32_t recno) const;
  // Encoded size of a leaf in its 488 bytes.
  int LeafUsed() const { return count * LeafEntryBytes(max_recno, key_length) + key_bytes; }
  // Stored key bytes of entry i given its predecessor (or none for i == 0).
  int StoredBytes(int i) const;

  // Leaf: inserts an entry at position i keeping key_bytes and max_recno.
  void InsertLeafEntry(int i, const uint8_t* key, uint32_t recno);
  // Interior: inserts an entry at position i.
  void InsertInteriorEntry(int i, const uint8_t* key, uint32_t recno, uint32_t child);
  // Removes entry i (either kind), keeping the leaf bookkeeping.
  void RemoveEntry(int i);
  // Recomputes key_bytes and max_recno from the entries.
  void Recount();
  // Moves entries [from, count) to the end of other (which is empty).
  void MoveTail(int from, CdxNode* other);

 private:
  static uint32_t Load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void Store(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
  uint8_t* OpenGap(int i);
};

// Encodes node into a 512-byte page (every byte written).
// REQUIRES: a leaf fits (LeafUsed() <= 488); an interior node holds at most
// floor(500 / (L + 8)) entries.
void EncodeNode(const CdxNode& node, uint8_t* page);

// Decodes a page into node (whose offset, tag, key_length and trail_byte are
// set by the caller). False with *error set when the page cannot be a node of
// that key length: counts, masks, bit widths or key bytes that overrun the
// page, a duplicate or trailing count beyond L, an interior node without
// entries or with a child offset that is not a multiple of 512.
bool DecodeNode(const uint8_t* page, CdxNode* node, std::string* error);

}  // namespace cdindex::cdx
