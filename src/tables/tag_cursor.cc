// The read-only tag walk (see tag_cursor.h). The page layouts are those of
// cdx_page.h; this file reads them straight from the pages it needs, with the
// same checks as the engine's own decoder, without building a node cache.
#include "tables/tag_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/upper_case.h"
#include "tables/cdx_journal.h"
#include "tables/cdx_page.h"

namespace cdindex {

using namespace cdx;

namespace {

// Pages are cached in blocks of 64 consecutive pages, read with one call while the cursor walks
// leaves from left to right.
constexpr size_t kBlockSize = 64 * kPageSize;
// Slots are chosen by block number modulo the slot count, so a block evicts whichever block held
// its slot before it.
constexpr size_t kBlockSlots = 128;  // 4 MB of blocks at most
constexpr size_t kBlockPadding = 8;  // leaf entries are read 8 bytes at a time
// Descend counts the interior levels it passes and reports a loop once it passes more than this.
constexpr int kMaxDepth = 64;        // far deeper than any tree of 2^32 keys

// 24 bytes hold "0x", sixteen hex digits and the NUL of the largest 64-bit value.
std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// Text of the expression pool of a tag header, up to its NUL.
std::string PoolText(const uint8_t* header, int at, int size) {
  // The read is bounded by size as well as by the NUL, so a pool without a terminator cannot run
  // past its field.
  const char* start = reinterpret_cast<const char*>(header + kHeaderPool + at);
  size_t n = 0;
  while (n < static_cast<size_t>(size) && start[n] != '\0') ++n;
  return std::string(start, n);
}

}  // namespace

EngineStatus TagCursor::Damaged(const std::string& why) const {
  return {kErrIndex, "index " + index_name_ + " is damaged: " + why};
}

// Finds the tag in two passes: walk the tag of tags in order, comparing names, then read the found
// tag's header. The cursor comes back positioned nowhere; a Seek must come before key(), recno()
// or Next().
EngineStatus TagCursor::Open(const std::string& host_path, const std::string& index_name,
                             const std::string& tag, std::unique_ptr<TagCursor>* out) {
  std::unique_ptr<TagCursor> c(new TagCursor());
  c->index_name_ = index_name;
  if (!c->file_.Open(host_path)) return {kErrIndex, "cannot open the index " + index_name};
  int64_t size = c->file_.Size();
  if (size < 0) return {kErrIndex, "cannot read the index " + index_name};
  if (size < static_cast<int64_t>(kHeaderSize + kPageSize)) {
    return c->Damaged("the file is too short (" + std::to_string(size) + " bytes)");
  }
  // Above this size a page offset would not fit the 32-bit offsets the tree stores.
  if (size > 0xFFFFFE00LL) return c->Damaged("the file is too large");
  c->file_size_ = static_cast<uint64_t>(size);
  // A journal beside the index means an update was cut short: the pages may
  // be half old, half new until a writer undoes it. A journal torn while it
  // was being started means nothing was touched yet.
  const std::string journal_path = JournalPath(host_path);
  // A journal that cannot be opened is ignored. One that can be opened blocks the walk if its size
  // or bytes cannot be read, or if it parses as valid. A torn journal that does not parse lets the
  // open go on.
  if (HostFileExists(journal_path)) {
    File journal;
    if (journal.Open(journal_path)) {
      int64_t journal_size = journal.Size();
      std::vector<uint8_t> bytes(journal_size > 0 ? static_cast<size_t>(journal_size) : 0);
      if (journal_size < 0 || (!bytes.empty() && !journal.ReadAt(0, bytes.data(), bytes.size())) ||
          ParseJournal(bytes).valid) {
        return {kErrIndex, "an update of the index " + index_name +
                               " was cut short; open the table for writing to undo it"};
      }
    }
  }
  const uint64_t file_blocks = (c->file_size_ + kBlockSize - 1) / kBlockSize;
  // A small file gets one slot per block, e.g. a file of 3 blocks gets 3 slots, so its blocks
  // never evict each other.
  c->blocks_.resize(static_cast<size_t>(std::min<uint64_t>(file_blocks, kBlockSlots)));

  // The tag of tags lists each tag's name with its header offset as the
  // record number.
  EngineStatus s = c->ReadTagHeader(0, true);
  if (!s.ok()) return s;
  const int names_length = c->key_length_;
  // n of 0 means no prefix, so the descent takes the leftmost child at every level and lands on
  // the first name.
  s = c->Descend(c->root_, nullptr, 0, names_length, ' ');
  const std::string wanted = UpperAscii(tag);
  uint32_t header = 0;
  bool found = false;
  while (s.ok() && c->valid()) {
    std::string name(reinterpret_cast<const char*>(c->key()), static_cast<size_t>(names_length));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    if (UpperAscii(name) == wanted) {
      // In the tag of tags the record number field holds the tag header's byte offset, not a
      // record.
      header = c->recno();
      found = true;
      break;
    }
    s = c->Next();
  }
  if (!s.ok()) return s;
  if (!found) return {kErrIndex, "index " + index_name + " has no tag " + wanted};
  s = c->ReadTagHeader(header, false);
  if (!s.ok()) return s;
  // Clears the position left by the name walk, so valid() is false until the caller seeks.
  c->count_ = c->position_ = 0;
  c->have_previous_ = false;
  *out = std::move(c);
  return EngineStatus::Ok();
}

EngineStatus TagCursor::ReadTagHeader(uint32_t offset, bool tag_of_tags) {
  // Only the tag of tags may sit at offset 0; any other tag header must lie past the file header.
  if (offset % kPageSize != 0 || offset + uint64_t{kHeaderSize} > file_size_ ||
      (!tag_of_tags && offset < kHeaderSize)) {
    return Damaged("tag header offset " + Hex(offset) + " is outside the file");
  }
  uint8_t h[kHeaderSize];
  if (!file_.ReadAt(offset, h, kHeaderSize)) return {kErrIndex, "cannot read the index " + index_name_};
  const std::string which = tag_of_tags ? "the tag of tags" : "the tag at " + Hex(offset);
  root_ = LoadLe32(h + kHeaderRoot);
  key_length_ = LoadLe16(h + kHeaderKeyLength);
  if (root_ == 0 || root_ % kPageSize != 0 || root_ + uint64_t{kPageSize} > file_size_) {
    return Damaged("root offset " + Hex(root_) + " of " + which + " is outside the file");
  }
  // 240 is the same bound as kMaxKeyLength, the longest key a tag may have.
  if (key_length_ < 1 || key_length_ > 240) {
    return Damaged("key length " + std::to_string(key_length_) + " of " + which);
  }
  int key_offset = LoadLe16(h + kHeaderKeyOffset);
  int key_size = LoadLe16(h + kHeaderKeyExprLength);
  int for_offset = LoadLe16(h + kHeaderForOffset);
  int for_size = LoadLe16(h + kHeaderForLength);
  if (key_offset + key_size > kPoolSize || for_offset + for_size > kPoolSize) {
    return Damaged("expression lengths of " + which + " do not fit the header");
  }
  if (!tag_of_tags) {
    expression_ = PoolText(h, key_offset, key_size);
    filter_ = PoolText(h, for_offset, for_size);
    descending_ = LoadLe16(h + kHeaderOrder) == 1;
    // Character keys are padded with blanks, the others with zeros.
    trail_byte_ = ' ';
  }
  return EngineStatus::Ok();
}

// Outside a leaf walk, an uncached page is read alone into single_, so the random pages of a
// descent do not fill the block slots. During a walk, the whole block around the page is read and
// kept. Both buffers carry kBlockPadding spare bytes for the 8-byte entry reads in LoadLeaf.
const uint8_t* TagCursor::Page(uint32_t offset, EngineStatus* status) {
  if (offset % kPageSize != 0 || offset + uint64_t{kPageSize} > file_size_) {
    *status = Damaged("page offset " + Hex(offset) + " is outside the file");
    return nullptr;
  }
  const uint64_t number = offset / kBlockSize;
  Block& block = blocks_[static_cast<size_t>(number % blocks_.size())];
  if (block.number != number && !walking_) {
    if (single_offset_ != offset) {
      single_.resize(kPageSize + kBlockPadding);
      if (!file_.ReadAt(offset, single_.data(), kPageSize)) {
        single_offset_ = UINT64_MAX;
        *status = {kErrIndex, "cannot read the index " + index_name_};
        return nullptr;
      }
      single_offset_ = offset;
    }
    return single_.data();
  }
  if (block.number != number) {
    block.bytes.resize(kBlockSize + kBlockPadding);
    // Near the file's end the read may return less than a block, so length records what actually
    // arrived.
    long got = file_.ReadSome(number * kBlockSize, block.bytes.data(), kBlockSize);
    if (got < 0) {
      block.number = UINT64_MAX;
      *status = {kErrIndex, "cannot read the index " + index_name_};
      return nullptr;
    }
    block.number = number;
    block.length = static_cast<size_t>(got);
  }
  const size_t at = static_cast<size_t>(offset - number * kBlockSize);
  // This catches a page that the short read at the end of the file did not fully bring in.
  if (at + kPageSize > block.length) {
    *status = {kErrIndex, "cannot read the index " + index_name_};
    return nullptr;
  }
  return block.bytes.data() + at;
}

EngineStatus TagCursor::LoadLeaf(uint32_t offset, int length, uint8_t trail_byte) {
  EngineStatus s;
  // A chain with more leaves than the file has pages must revisit one of them.
  if (++leaves_walked_ > file_size_ / kPageSize) return Damaged("the leaves are linked in a loop");
  const uint8_t* page = Page(offset, &s);
  if (!page) return s;
  auto fail = [&](const char* why) { return Damaged("node at " + Hex(offset) + ": " + why); };
  if ((LoadLe16(page + kNodeAttributes) & kAttributeLeaf) == 0) return fail("a leaf was expected");
  const int count = LoadLe16(page + kNodeCount);
  uint32_t right = LoadLe32(page + kNodeRight);
  if (right == 0) right = kNoPage;
  if (right != kNoPage && right % kPageSize != 0) return fail("bad right sibling");
  const int n = page[kLeafEntryBytes];
  const int record_bits = page[kLeafRecordBits];
  const int dup_bits = page[kLeafDupBits];
  const int trail_bits = page[kLeafTrailBits];
  // The three fields must fill exactly n bytes, e.g. n 4 with 16 record bits, 8 duplicate bits and
  // 8 trailing bits.
  if (n < 1 || n > 8 || record_bits < 1 || record_bits > 32 || dup_bits > 8 || trail_bits > 8 ||
      record_bits + dup_bits + trail_bits != 8 * n) {
    return fail("nonsense bit widths");
  }
  if (count * n > kLeafSpace) return fail("entries overrun the page");
  const uint64_t record_mask = (uint64_t{1} << record_bits) - 1;
  const uint64_t entry_mask = n == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
  const uint32_t dup_mask = (1u << dup_bits) - 1;
  const uint32_t trail_mask = (1u << trail_bits) - 1;
  const size_t key_size = static_cast<size_t>(length);
  keys_.resize(static_cast<size_t>(count) * key_size);
  recnos_.resize(static_cast<size_t>(count));
  sizes_.resize(static_cast<size_t>(count));
  const uint8_t* entry = page + kLeafEntries;
  // Entries grow from the front of the page and key bytes from its end, each key stored just below
  // the one before it; the two regions must not cross.
  const int key_floor = kLeafEntries + count * n;
  int key_end = static_cast<int>(kPageSize);
  uint8_t* key = keys_.data();
  for (int i = 0; i < count; ++i, key += key_size, entry += n) {
    uint64_t v;
    std::memcpy(&v, entry, 8);  // little-endian host; the bytes past N are masked off
    recnos_[static_cast<size_t>(i)] = static_cast<uint32_t>(v & record_mask);
    v &= entry_mask;
    // The first key has no key before it, so any duplicate count stored in its entry is ignored.
    int dup = i == 0 ? 0 : static_cast<int>((v >> record_bits) & dup_mask);
    int trail = static_cast<int>((v >> (record_bits + dup_bits)) & trail_mask);
    if (dup + trail > length) return fail("duplicate and trailing counts exceed the key length");
    // With a key length of 10, 3 duplicate and 4 trailing bytes, 3 bytes come from the page,
    // giving 3 copied + 3 stored + 4 padding.
    int stored = length - dup - trail;
    key_end -= stored;
    if (key_end < key_floor) return fail("key bytes overrun the entries");
    // Byte loops: the runs are a few bytes long, shorter than a call to memcpy.
    const uint8_t* previous = key - key_size;
    for (int j = 0; j < dup; ++j) key[j] = previous[j];
    const uint8_t* from = page + key_end;
    for (int j = 0; j < stored; ++j) key[dup + j] = from[j];
    for (int j = dup + stored; j < length; ++j) key[j] = trail_byte;
    // The trailing count covers the blanks at the end (a writer may store
    // some of them as key bytes all the same).
    int size = dup + stored;
    while (size > 0 && key[size - 1] == trail_byte) --size;
    sizes_[static_cast<size_t>(i)] = static_cast<uint8_t>(size);
    // Only bytes after the shared duplicate prefix can differ, so the comparison starts there.
    if (i > 0 && CompareKeys(key - key_size + dup, key + dup, length - dup) > 0) {
      return fail("keys out of order");
    }
  }
  // previous_last_ carries the last key of the leaf before, so order is checked across leaf
  // boundaries too.
  if (count > 0 && have_previous_ && CompareKeys(previous_last_.data(), keys_.data(), length) > 0) {
    return fail("keys out of order with the leaf before it");
  }
  if (count > 0) {
    previous_last_.assign(keys_.end() - static_cast<long>(key_size), keys_.end());
    have_previous_ = true;
  }
  count_ = count;
  position_ = 0;
  right_ = right;
  return EngineStatus::Ok();
}

EngineStatus TagCursor::Descend(uint32_t root, const uint8_t* prefix, int n, int length,
                                uint8_t trail_byte) {
  // Resets the walk state: the leaf loop counter, the order check, and walking_, so the interior
  // pages below are read one by one.
  count_ = position_ = 0;
  have_previous_ = false;
  leaves_walked_ = 0;
  walking_ = false;
  uint32_t offset = root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) return Damaged("the tree loops");
    EngineStatus s;
    const uint8_t* page = Page(offset, &s);
    if (!page) return s;
    if (LoadLe16(page + kNodeAttributes) & kAttributeLeaf) break;
    const int count = LoadLe16(page + kNodeCount);
    // Each interior entry is the key followed by 8 bytes; the child offset is the big-endian word
    // in the last 4.
    const int stride = length + 8;
    if (count == 0 || count * stride > kInteriorSpace) {
      return Damaged("node at " + Hex(offset) + ": bad entry count");
    }
    // Entry i holds the highest key below child i: the first whose prefix is
    // at or after the one sought leads to the first key sought.
    const uint8_t* entry = page + kInteriorEntries;
    int i = 0;
    while (i < count && n > 0 && CompareKeys(entry + i * stride, prefix, n) < 0) ++i;
    // count_ is still 0 here, so the cursor ends invalid without error.
    if (i == count) return EngineStatus::Ok();  // every key is before the prefix
    uint32_t child = LoadBe32(entry + i * stride + length + 4);
    if (child == 0 || child % kPageSize != 0) return Damaged("node at " + Hex(offset) + ": bad child offset");
    offset = child;
  }
  EngineStatus s = LoadLeaf(offset, length, trail_byte);
  if (!s.ok()) return s;
  while (true) {
    while (position_ < count_ && n > 0 && CompareKeys(key(), prefix, n) < 0) ++position_;
    if (position_ < count_ || right_ == kNoPage) return EngineStatus::Ok();
    // From here on, pages are read in whole blocks, since the next leaves are likely nearby.
    walking_ = true;
    s = LoadLeaf(right_, length, trail_byte);
    if (!s.ok()) return s;
  }
}

EngineStatus TagCursor::Seek(const uint8_t* prefix, int n) {
  EngineStatus s = Descend(root_, prefix, n, key_length_, trail_byte_);
  // A failed seek leaves the cursor invalid rather than on a partly loaded leaf.
  if (!s.ok()) count_ = position_ = 0;
  return s;
}

EngineStatus TagCursor::Next() {
  // Past the end, Next does nothing, so calling it again stays at the end.
  if (position_ >= count_) return EngineStatus::Ok();
  if (++position_ < count_) return EngineStatus::Ok();
  walking_ = true;
  while (right_ != kNoPage) {
    EngineStatus s = LoadLeaf(right_, key_length_, trail_byte_);
    if (!s.ok()) {
      count_ = position_ = 0;
      return s;
    }
    // Empty leaves are skipped; if the chain ends first, position_ equals count_ and the cursor
    // becomes invalid.
    if (count_ > 0) return EngineStatus::Ok();
  }
  return EngineStatus::Ok();
}

}  // namespace cdindex
