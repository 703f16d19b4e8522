// Encoding and decoding of CDX node pages (layout in cdx_page.h).
//
// A leaf is kept uncompressed in memory and compressed only when written:
// inserting keeps a running total of the compressed size so that "does it
// still fit" costs a few byte comparisons, not a re-encoding.
#include "tables/cdx_page.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace cdindex::cdx {

// Counts the bits needed to hold v by shifting it right until it is zero: 12 (binary 1100) gives
// 4, and 0 gives 0.
int BitsFor(uint32_t v) {
  int bits = 0;
  while (v) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

// Finds the narrowest leaf entry, starting at kLeafFirstEntryBytes, whose bits left over after the
// duplicate and trailing counts can hold max_recno. Each count takes BitsFor(key_length) bits. For
// example, a 12-byte key gives two 4-bit counts, and a max_recno of 100000 needs 17 bits. Three
// bytes leave only 16 bits, so four bytes are chosen, unless kLeafFirstEntryBytes is already
// larger.
int LeafEntryBytes(uint32_t max_recno, int key_length) {
  int count_bits = 2 * BitsFor(static_cast<uint32_t>(key_length));
  int needed = BitsFor(max_recno);
  int n = kLeafFirstEntryBytes;
  while (8 * n - count_bits < needed) ++n;
  return n;
}

// Counts how many bytes at the end of the key equal trail_byte, up to the whole key length; a key
// made only of that byte gives key_length.
int TrailCount(const uint8_t* key, int key_length, uint8_t trail_byte) {
  int n = 0;
  while (n < key_length && key[key_length - 1 - n] == trail_byte) ++n;
  return n;
}

// Takes the common prefix of prev and key, capped so that it never reaches into either key's
// trailing run. With a key length of 10 and trails of 3 and 5, the cap is 5, so dup plus trail
// never exceeds key_length.
int DupCount(const uint8_t* prev, int prev_trail, const uint8_t* key, int trail, int key_length) {
  int limit = key_length - std::max(trail, prev_trail);
  int n = 0;
  while (n < limit && prev[n] == key[n]) ++n;
  return n;
}

// Binary search for the first entry not less than (key, recno) by CompareEntry, so equal keys are
// told apart by record number. It returns count when every entry is smaller.
int CdxNode::LowerBound(const uint8_t* key, uint32_t recno) const {
  int lo = 0;
  int hi = count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (CompareEntry(Key(mid), Recno(mid), key, recno, key_length) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Gives the bytes entry i takes in the page's key area: the key minus the prefix it shares with
// entry i-1 and minus its trailing run. Because this depends on the previous entry, inserting or
// removing an entry also changes what its successor costs.
int CdxNode::StoredBytes(int i) const {
  int trail = Trail(i);
  int dup = i == 0 ? 0 : DupCount(Key(i - 1), Trail(i - 1), Key(i), trail, key_length);
  return key_length - dup - trail;
}

// Grows data by one stride and moves entries i..count-1 up by one, with i anywhere from 0 to
// count. It returns the empty slot, which the caller must fill; count is already raised. The extra
// reserve of about an eighth plus two strides spares a reallocation on each insert.
uint8_t* CdxNode::OpenGap(int i) {
  size_t s = static_cast<size_t>(stride());
  size_t needed = (static_cast<size_t>(count) + 1) * s;
  if (data.capacity() < needed) data.reserve(needed + needed / 8 + 2 * s);
  data.resize(needed);
  uint8_t* at = data.data() + static_cast<size_t>(i) * s;
  std::memmove(at + s, at, static_cast<size_t>(count - i) * s);
  ++count;
  return at;
}

void CdxNode::InsertLeafEntry(int i, const uint8_t* key, uint32_t recno) {
  // Measured before the gap opens, while the entry now at i still follows entry i-1; this is the
  // cost that gets replaced.
  int old_next = i < count ? StoredBytes(i) : 0;
  uint8_t* at = OpenGap(i);
  std::memcpy(at, key, static_cast<size_t>(key_length));
  SetRecno(i, recno);
  SetTrail(i, TrailCount(key, key_length, trail_byte));
  // key_bytes is kept up to date without a rescan: the new entry's cost plus its successor's cost,
  // now measured against the new key, replace the successor's old cost.
  int added = StoredBytes(i) + (i + 1 < count ? StoredBytes(i + 1) : 0);
  key_bytes += added - old_next;
  max_recno = std::max(max_recno, recno);
}

// Interior entries are written uncompressed, so no key_bytes or max_recno bookkeeping is needed
// here.
void CdxNode::InsertInteriorEntry(int i, const uint8_t* key, uint32_t recno, uint32_t child) {
  uint8_t* at = OpenGap(i);
  std::memcpy(at, key, static_cast<size_t>(key_length));
  SetRecno(i, recno);
  SetChild(i, child);
}

void CdxNode::RemoveEntry(int i) {
  uint32_t recno = Recno(i);
  int before = 0;
  // Before the entry goes, adds up its own cost and its successor's; after the move, the successor
  // is measured again against its new predecessor.
  if (leaf) before = StoredBytes(i) + (i + 1 < count ? StoredBytes(i + 1) : 0);
  size_t s = static_cast<size_t>(stride());
  uint8_t* at = data.data() + static_cast<size_t>(i) * s;
  std::memmove(at, at + s, static_cast<size_t>(count - i - 1) * s);
  --count;
  data.resize(static_cast<size_t>(count) * s);
  if (!leaf) return;
  int after = i < count ? StoredBytes(i) : 0;
  key_bytes += after - before;
  // Only removing the largest record number forces a full rescan; the smaller max_recno may then
  // allow narrower entries when the page is encoded.
  if (recno == max_recno) {
    max_recno = 0;
    for (int j = 0; j < count; ++j) max_recno = std::max(max_recno, Recno(j));
  }
}

// Rebuilds key_bytes and max_recno from scratch; an interior node keeps both at zero.
void CdxNode::Recount() {
  key_bytes = 0;
  max_recno = 0;
  if (!leaf) return;
  for (int i = 0; i < count; ++i) {
    key_bytes += StoredBytes(i);
    max_recno = std::max(max_recno, Recno(i));
  }
}

// Moves entries from index from onward into other, replacing what other held. Both sides are
// recounted, because the first moved entry loses the prefix it shared with its old predecessor.
void CdxNode::MoveTail(int from, CdxNode* other) {
  size_t s = static_cast<size_t>(stride());
  other->data.assign(data.begin() + static_cast<std::ptrdiff_t>(from * s), data.end());
  other->count = count - from;
  count = from;
  data.resize(static_cast<size_t>(count) * s);
  Recount();
  other->Recount();
}

// The caller must make sure a leaf fits kLeafSpace. Interior entries are stored as key, recno and
// child (both big-endian), length+8 bytes each. Leaf entries of n bytes grow upward from
// kLeafEntries while key bytes grow downward from the end of the page.
void EncodeNode(const CdxNode& node, uint8_t* page) {
  assert(!node.leaf || node.LeafUsed() <= kLeafSpace);
  std::memset(page, 0, kPageSize);
  uint16_t attributes = static_cast<uint16_t>((node.root ? kAttributeRoot : 0) |
                                              (node.leaf ? kAttributeLeaf : 0));
  StoreLe16(page + kNodeAttributes, attributes);
  StoreLe16(page + kNodeCount, static_cast<uint16_t>(node.count));
  StoreLe32(page + kNodeLeft, node.left);
  StoreLe32(page + kNodeRight, node.right);
  int length = node.key_length;
  if (!node.leaf) {
    uint8_t* out = page + kInteriorEntries;
    for (int i = 0; i < node.count; ++i) {
      std::memcpy(out, node.Key(i), static_cast<size_t>(length));
      StoreBe32(out + length, node.Recno(i));
      StoreBe32(out + length + 4, node.Child(i));
      out += length + 8;
    }
    return;
  }
  int n = LeafEntryBytes(node.max_recno, length);
  int count_bits = BitsFor(static_cast<uint32_t>(length));
  // For example, with 12-byte keys and n = 4: count_bits is 4, record_bits is 24, the record mask
  // is 0xFFFFFF and both count masks are 0x0F.
  int record_bits = 8 * n - 2 * count_bits;
  uint64_t record_mask = (uint64_t{1} << record_bits) - 1;
  StoreLe16(page + kLeafFree, static_cast<uint16_t>(kLeafSpace - node.LeafUsed()));
  StoreLe32(page + kLeafRecordMask, static_cast<uint32_t>(record_mask));
  page[kLeafDupMask] = static_cast<uint8_t>((1u << count_bits) - 1);
  page[kLeafTrailMask] = static_cast<uint8_t>((1u << count_bits) - 1);
  page[kLeafRecordBits] = static_cast<uint8_t>(record_bits);
  page[kLeafDupBits] = static_cast<uint8_t>(count_bits);
  page[kLeafTrailBits] = static_cast<uint8_t>(count_bits);
  page[kLeafEntryBytes] = static_cast<uint8_t>(n);
  uint8_t* entry = page + kLeafEntries;
  int key_end = static_cast<int>(kPageSize);
  for (int i = 0; i < node.count; ++i) {
    int trail = node.Trail(i);
    int dup = i == 0 ? 0
                     : DupCount(node.Key(i - 1), node.Trail(i - 1), node.Key(i), trail, length);
    // The record number sits in the low bits, the duplicate count above it and the trailing count
    // on top; the value is then written little-endian in n bytes.
    uint64_t v = node.Recno(i) | static_cast<uint64_t>(dup) << record_bits |
                 static_cast<uint64_t>(trail) << (record_bits + count_bits);
    for (int b = 0; b < n; ++b) entry[b] = static_cast<uint8_t>(v >> (8 * b));
    entry += n;
    int stored = length - dup - trail;
    // Only the bytes not shared with the previous key and not trailing are stored, placed just
    // below the previous key's bytes.
    key_end -= stored;
    std::memcpy(page + key_end, node.Key(i) + dup, static_cast<size_t>(stored));
  }
}

bool DecodeNode(const uint8_t* page, CdxNode* node, std::string* error) {
  auto fail = [&](const std::string& why) {
    char where[32];
    std::snprintf(where, sizeof where, "node at 0x%X: ", node->offset);
    *error = where + why;
    return false;
  };
  uint16_t attributes = LoadLe16(page + kNodeAttributes);
  node->leaf = (attributes & kAttributeLeaf) != 0;
  node->root = (attributes & kAttributeRoot) != 0;
  node->count = LoadLe16(page + kNodeCount);
  node->left = LoadLe32(page + kNodeLeft);
  node->right = LoadLe32(page + kNodeRight);
  // Zero on disk means no sibling; it is turned into kNoPage before the alignment checks.
  if (node->left == 0) node->left = kNoPage;
  if (node->right == 0) node->right = kNoPage;
  node->dirty = false;
  int length = node->key_length;
  size_t s = static_cast<size_t>(node->stride());
  if (node->left != kNoPage && node->left % kPageSize != 0) return fail("bad left sibling");
  if (node->right != kNoPage && node->right % kPageSize != 0) return fail("bad right sibling");
  if (!node->leaf) {
    if (node->count == 0) return fail("interior node without entries");
    if (node->count * (length + 8) > kInteriorSpace) return fail("too many entries");
    node->data.resize(static_cast<size_t>(node->count) * s);
    const uint8_t* in = page + kInteriorEntries;
    for (int i = 0; i < node->count; ++i) {
      std::memcpy(node->Key(i), in, static_cast<size_t>(length));
      node->SetRecno(i, LoadBe32(in + length));
      uint32_t child = LoadBe32(in + length + 4);
      if (child == 0 || child % kPageSize != 0) return fail("bad child offset");
      node->SetChild(i, child);
      in += length + 8;
    }
    node->Recount();
    return true;
  }
  int n = page[kLeafEntryBytes];
  int record_bits = page[kLeafRecordBits];
  int dup_bits = page[kLeafDupBits];
  int trail_bits = page[kLeafTrailBits];
  // Entries of 1 to 8 bytes keep v within 64 bits, and the three fields must exactly fill the
  // entry.
  if (n < 1 || n > 8 || record_bits < 1 || record_bits > 32 || dup_bits > 8 || trail_bits > 8 ||
      record_bits + dup_bits + trail_bits != 8 * n) {
    return fail("nonsense bit widths");
  }
  // 32 bits is handled on its own because shifting 1u by 32 is undefined.
  uint32_t record_mask = record_bits == 32 ? 0xFFFFFFFFu : (1u << record_bits) - 1;
  if (LoadLe32(page + kLeafRecordMask) != record_mask ||
      page[kLeafDupMask] != (1u << dup_bits) - 1 || page[kLeafTrailMask] != (1u << trail_bits) - 1) {
    return fail("masks do not match the bit widths");
  }
  // The entry table must fit the leaf area before any entry is read.
  if (node->count * n > kLeafSpace) return fail("entries overrun the page");
  node->data.resize(static_cast<size_t>(node->count) * s);
  const uint8_t* entry = page + kLeafEntries;
  // The end of the entry table; key bytes, counted down from the end of the page, must never go
  // below it.
  int key_floor = kLeafEntries + node->count * n;
  int key_end = static_cast<int>(kPageSize);
  for (int i = 0; i < node->count; ++i) {
    uint64_t v = 0;
    for (int b = 0; b < n; ++b) v |= static_cast<uint64_t>(entry[b]) << (8 * b);
    entry += n;
    uint32_t recno = static_cast<uint32_t>(v & record_mask);
    int dup = static_cast<int>((v >> record_bits) & ((1u << dup_bits) - 1));
    int trail = static_cast<int>((v >> (record_bits + dup_bits)) & ((1u << trail_bits) - 1));
    // The first entry has no predecessor to share a prefix with, so any stored duplicate count is
    // ignored.
    if (i == 0) dup = 0;
    if (dup + trail > length) return fail("duplicate and trailing counts exceed the key length");
    int stored = length - dup - trail;
    key_end -= stored;
    if (key_end < key_floor) return fail("key bytes overrun the entries");
    uint8_t* key = node->Key(i);
    if (dup) std::memcpy(key, node->Key(i - 1), static_cast<size_t>(dup));
    std::memcpy(key + dup, page + key_end, static_cast<size_t>(stored));
    std::memset(key + dup + stored, node->trail_byte, static_cast<size_t>(trail));
    node->SetRecno(i, recno);
    // The trailing count is taken again from the rebuilt key, so trail bytes that were stored
    // explicitly are counted as trail.
    node->SetTrail(i, TrailCount(key, length, node->trail_byte));
  }
  // Blanks stored explicitly recount smaller; but a page written with fewer
  // than three bytes per entry may not fit once written back with three.
  // Such a page is refused rather than risk writing it over its bounds.
  node->Recount();
  if (node->LeafUsed() > kLeafSpace) return fail("keys do not fit the page with 3-byte entries");
  return true;
}

}  // namespace cdindex::cdx
