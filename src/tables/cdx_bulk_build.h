// The bulk builder of a compound index: a whole tree written from sorted keys
// in one pass, leaves left to right and then each level of interior nodes.
// Used by CdxFile to create and rebuild an index file (after a pack).
//
// Relies on cdx_page for the node layout. Does not touch the file itself:
// pages go out through a PageWriter, which batches consecutive pages.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <algorithm>
#include <string>
#include <vector>

#include "tables/cdx_page.h"

namespace cdindex::cdx {

// Collects pages and writes runs of consecutive pages at once through write
// (none: sizing only).
class PageWriter {
 public:
  using WriteFunction = std::function<bool(uint64_t offset, const uint8_t* data, size_t length)>;
  explicit PageWriter(WriteFunction write) : write_(std::move(write)) {}
  bool Put(uint32_t offset, const uint8_t* page) {
    if (!write_) return true;  // sizing only
    if (!buffer_.empty() && offset != start_ + buffer_.size()) {
      if (!Drain()) return false;
    }
    if (buffer_.empty()) start_ = offset;
    buffer_.insert(buffer_.end(), page, page + kPageSize);
    return buffer_.size() < (size_t{64} << 10) || Drain();
  }
  bool Drain() {
    bool ok = buffer_.empty() || write_(start_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

 private:
  WriteFunction write_;
  uint64_t start_ = 0;
  std::vector<uint8_t> buffer_;
};

// Sorted (key, recno) entries of one tag for a bulk build.
struct SortedKeys {
  int key_length = 0;
  std::vector<uint8_t> keys;  // key_length bytes each, in input order
  std::vector<uint32_t> recnos;
  std::vector<uint32_t> order;  // indexes into keys/recnos, sorted
  const uint8_t* Key(size_t i) const { return keys.data() + order[i] * static_cast<size_t>(key_length); }
  uint32_t Recno(size_t i) const { return recnos[order[i]]; }
  size_t size() const { return order.size(); }
  // Sorts by key, then record number. Through each key's first eight bytes
  // as one integer beside its index, so that most comparisons touch neither
  // the keys nor the record numbers.
  void Sort(bool unique) {
    const size_t length = static_cast<size_t>(key_length);
    const size_t count = recnos.size();
    struct Item {
      uint64_t prefix;
      uint32_t index;
    };
    std::vector<Item> items(count);
    const size_t head = std::min<size_t>(length, 8);
    for (size_t i = 0; i < count; ++i) {
      uint64_t prefix = 0;
      const uint8_t* key = keys.data() + i * length;
      for (size_t b = 0; b < 8; ++b) prefix = prefix << 8 | (b < head ? key[b] : 0);
      items[i] = Item{prefix, static_cast<uint32_t>(i)};
    }
    const int rest = key_length - static_cast<int>(head);
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return CompareEntry(keys.data() + a.index * length + head, recnos[a.index],
                          keys.data() + b.index * length + head, recnos[b.index], rest) < 0;
    });
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = items[i].index;
    if (unique) {
      size_t out = 0;
      for (size_t i = 0; i < order.size(); ++i) {
        if (out > 0 && std::memcmp(keys.data() + order[out - 1] * length,
                                   keys.data() + order[i] * length, length) == 0) {
          continue;
        }
        order[out++] = order[i];
      }
      order.resize(out);
    }
  }
};

// Writes a tree holding keys in pages from first_page on: the leaves left to
// right, each filled until the next entry does not fit, then each level of
// interior nodes, filled full, up to one root. Returns the root's offset and
// sets *end to the offset after the last page. max_entries: as for
// InteriorCapacity (cdx_file.h), 0 for the page's room.
bool BulkBuild(const SortedKeys& keys, uint8_t trail_byte, uint32_t first_page, int max_entries,
               PageWriter* writer, uint32_t* root, uint32_t* end);

// Gives the entries of one tag in order, one per call: *key (key_length
// bytes, valid until the next call) and *recno; false after the last.
using EntrySource = std::function<bool(const uint8_t** key, uint32_t* recno)>;
// The same tree written from a stream of sorted entries: nothing but the
// leaf being filled and the level above is held in memory.
bool BulkBuild(const EntrySource& next_entry, int key_length, uint8_t trail_byte,
               uint32_t first_page, int max_entries, PageWriter* writer, uint32_t* root,
               uint32_t* end);

// Encodes a 1024-byte header page.
void EncodeHeader(uint32_t root, int key_length, uint8_t options, bool descending,
                  const std::string& expression, const std::string& filter, uint8_t* header);

}  // namespace cdindex::cdx
