// TagCursor: a read-only walk of one tag of a compound index (.CDX) in key
// order, from the first key or from the first key at or after a prefix; each
// entry is a key and the number of the record that holds it.
//
// Relies on File for positioned reads and on the page layout of cdx_page.h.
// A seek reads the pages on its way down one by one; a walk along the leaves
// reads blocks of 64 pages kept in a small direct-mapped cache (at most 4 MB,
// so memory does not grow with the index, while the leaves of a table of
// usual size are read from the file once). One leaf is decoded at a time. Takes
// no lock and never writes: the caller holds the table's shared locks
// (TableReader), so that no process changes the index during the walk. Every
// number read from the file is checked before use: a damaged index gives a
// status naming the problem, never a read outside the file, a walk out of key
// order or a walk without end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tables/engine_error.h"

namespace cdindex {

class TagCursor {
 public:
  // Opens the tag named tag (any case) of the index file at host_path, a tag
  // on a character expression (keys padded with blanks);
  // index_name names the file in messages. Fails (kErrIndex) when the file
  // cannot be read, has no such tag, or an update of it was cut short (its
  // journal is there: only a writer may undo it). No entry is current until
  // First or Seek.
  // REQUIRES: nobody writes the index while the cursor is used.
  static EngineStatus Open(const std::string& host_path, const std::string& index_name,
                           const std::string& tag, std::unique_ptr<TagCursor>* cursor);

  // The tag's definition as its header holds it.
  int key_length() const { return key_length_; }
  const std::string& expression() const { return expression_; }
  const std::string& filter() const { return filter_; }
  bool descending() const { return descending_; }

  // Moves to the first entry of the tag.
  EngineStatus First() { return Seek(nullptr, 0); }
  // Moves to the first entry whose key's first n bytes are at or after
  // prefix (unsigned bytes). REQUIRES: n <= key_length().
  EngineStatus Seek(const uint8_t* prefix, int n);
  // Moves to the next entry in key order.
  EngineStatus Next();

  // True while an entry is current (false past the last one, or after an error).
  bool valid() const { return position_ < count_; }
  // The current key (key_length() bytes, trailing blanks included) and its
  // record number. REQUIRES: valid().
  const uint8_t* key() const { return keys_.data() + static_cast<size_t>(position_) * key_length_; }
  uint32_t recno() const { return recnos_[static_cast<size_t>(position_)]; }
  // The current key's length without its trailing blanks. REQUIRES: valid().
  int key_size() const { return sizes_[static_cast<size_t>(position_)]; }

 private:
  TagCursor() = default;
  EngineStatus Damaged(const std::string& why) const;
  // The 512-byte page at offset, read through the block cache; null with
  // *status set when it lies outside the file or cannot be read. At least 8
  // bytes past the page may be read (the cache pads every block).
  const uint8_t* Page(uint32_t offset, EngineStatus* status);
  // Decodes the leaf at offset into keys_ and recnos_, checking key order
  // within it and against the leaf before it (when one was walked).
  EngineStatus LoadLeaf(uint32_t offset, int key_length, uint8_t trail_byte);
  // Descends from root to the leaf holding the first key >= prefix (n bytes).
  EngineStatus Descend(uint32_t root, const uint8_t* prefix, int n, int key_length,
                       uint8_t trail_byte);
  EngineStatus ReadTagHeader(uint32_t offset, bool tag_of_tags);

  std::string index_name_;
  File file_;
  uint64_t file_size_ = 0;
  struct Block {
    uint64_t number = UINT64_MAX;  // which block of the file the slot holds
    size_t length = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<Block> blocks_;  // block b in slot b % blocks_.size()
  // A seek reads single pages (a few per tree level); only a walk along the
  // leaves reads whole blocks.
  bool walking_ = false;
  uint64_t single_offset_ = UINT64_MAX;
  std::vector<uint8_t> single_;

  uint32_t root_ = 0;
  int key_length_ = 0;
  uint8_t trail_byte_ = ' ';
  std::string expression_;
  std::string filter_;
  bool descending_ = false;

  // The current leaf, decoded.
  std::vector<uint8_t> keys_;
  std::vector<uint32_t> recnos_;
  std::vector<uint8_t> sizes_;
  int count_ = 0;
  int position_ = 0;
  uint32_t right_ = 0;
  // The last key of the leaf walked before this one (order check).
  std::vector<uint8_t> previous_last_;
  bool have_previous_ = false;
  uint64_t leaves_walked_ = 0;
};

}  // namespace cdindex
