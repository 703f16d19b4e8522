// The bulk builder (cdx_bulk_build.h), and the CdxFile calls that rewrite
// the whole file with it: Rebuild and the file's first write on Create.
#include <algorithm>
#include <numeric>

#include "tables/cdx_bulk_build.h"
#include "platform/system_error.h"
#include "tables/cdx_file.h"

namespace cdindex::cdx {

// Adapts a SortedKeys to the streaming builder. Entries come out through order, so after a unique
// Sort the dropped duplicates are never seen, and returning false once i reaches size() ends the
// leaf loop of the builder below.
bool BulkBuild(const SortedKeys& keys, uint8_t trail_byte, uint32_t first_page, int max_entries,
               PageWriter* writer, uint32_t* root, uint32_t* end) {
  size_t i = 0;
  const EntrySource next_entry = [&](const uint8_t** key, uint32_t* recno) {
    if (i == keys.size()) return false;
    *key = keys.Key(i);
    *recno = keys.Recno(i);
    ++i;
    return true;
  };
  return BulkBuild(next_entry, keys.key_length, trail_byte, first_page, max_entries, writer, root,
                   end);
}

// Pages are numbered consecutively from first_page: the leaves first, then each interior level
// right after the level below it. Because of this, every sibling link is known before its
// neighbour is written. The result for an empty source is a single empty root leaf at first_page.
bool BulkBuild(const EntrySource& next_entry, int key_length, uint8_t trail_byte,
               uint32_t first_page, int max_entries, PageWriter* writer, uint32_t* root,
               uint32_t* end) {
  int length = key_length;
  uint8_t page[kPageSize];
  uint32_t next = first_page;
  // Entries of the level being built above: last key, recno, child.
  CdxNode upper;
  upper.leaf = false;
  upper.key_length = length;

  CdxNode leaf;
  leaf.key_length = length;
  leaf.trail_byte = trail_byte;
  uint32_t previous = kNoPage;
  // Writes the current leaf at next. Its right link is set to the following page, because the next
  // leaf is always written there. It is marked root only when it is both the last leaf and the
  // first one, i.e. the tree has a single leaf.
  auto emit_leaf = [&](bool last) {
    leaf.offset = next;
    leaf.left = previous;
    leaf.right = last ? kNoPage : next + kPageSize;
    leaf.root = last && previous == kNoPage;
    EncodeNode(leaf, page);
    if (!writer->Put(next, page)) return false;
    // An empty leaf (no entries at all, as on Create) is still written but gets no parent entry.
    // So upper.count stays 0 and the single-leaf branch below makes it the root.
    if (leaf.count > 0) {
      upper.InsertInteriorEntry(upper.count, leaf.Key(leaf.count - 1),
                                leaf.Recno(leaf.count - 1), next);
    }
    previous = next;
    next += kPageSize;
    leaf.count = 0;
    leaf.data.clear();
    // The leaf is reused for the next page, so its bookkeeping must be reset along with its data.
    leaf.Recount();
    return true;
  };
  const uint8_t* key = nullptr;
  uint32_t recno = 0;
  while (next_entry(&key, &recno)) {
    leaf.InsertLeafEntry(leaf.count, key, recno);
    // Adds first, then tests: an entry that makes the leaf overflow is taken back out and starts
    // the next leaf. The count > 1 guard keeps an entry that alone does not fit from emitting an
    // empty leaf before it.
    if (!LeafFits(leaf, max_entries) && leaf.count > 1) {
      leaf.RemoveEntry(leaf.count - 1);
      if (!emit_leaf(false)) return false;
      leaf.InsertLeafEntry(0, key, recno);
    }
  }
  // The final leaf is always emitted, even when empty, so every tree has at least one page.
  if (!emit_leaf(true)) return false;
  // Example: three leaves leave upper.count at 3 and the interior levels follow. A single leaf
  // leaves it at 1 (or at 0 when empty), and that leaf, at previous, is the root.
  if (upper.count <= 1) {
    *root = previous;  // a single leaf is the root
    *end = next;
    return true;
  }
  // Example with capacity 100 and 250 leaves: the first interior level has ceil(250/100) = 3
  // nodes, holding 100, 100 and 50 entries. The next level is one node with 3 entries, which is
  // the root and ends the loop.
  int capacity = InteriorCapacity(length, max_entries);
  while (true) {
    CdxNode level = std::move(upper);
    upper = CdxNode();
    upper.leaf = false;
    upper.key_length = length;
    // Ceiling division, so a partly filled last node is counted.
    int nodes = (level.count + capacity - 1) / capacity;
    uint32_t level_start = next;
    for (int n = 0; n < nodes; ++n) {
      CdxNode node;
      node.leaf = false;
      node.key_length = length;
      node.offset = level_start + static_cast<uint32_t>(n) * kPageSize;
      node.left = n == 0 ? kNoPage : node.offset - kPageSize;
      node.right = n == nodes - 1 ? kNoPage : node.offset + kPageSize;
      // Only a level of one node holds the root; reaching it is also the loop's exit.
      node.root = nodes == 1;
      int from = n * capacity;
      int to = std::min(level.count, from + capacity);
      for (int i = from; i < to; ++i) {
        node.InsertInteriorEntry(node.count, level.Key(i), level.Recno(i), level.Child(i));
      }
      EncodeNode(node, page);
      if (!writer->Put(node.offset, page)) return false;
      // A node's parent entry is its last key and record number, the rule CheckTag verifies for
      // every interior entry.
      upper.InsertInteriorEntry(upper.count, node.Key(node.count - 1), node.Recno(node.count - 1),
                                node.offset);
    }
    // Moves past this level so the next level's pages follow it directly.
    next = level_start + static_cast<uint32_t>(nodes) * kPageSize;
    if (nodes == 1) {
      *root = level_start;
      *end = next;
      return true;
    }
  }
}

void EncodeHeader(uint32_t root, int key_length, uint8_t options, bool descending,
                  const std::string& expression, const std::string& filter, uint8_t* header) {
  // Zeroing the whole header leaves each expression NUL-terminated. That is why the stored lengths
  // count one byte more than the text: "NAME" is stored with length 5, and its filter then starts
  // at pool offset 5. An empty filter gets length 1.
  std::memset(header, 0, kHeaderSize);
  StoreLe32(header + kHeaderRoot, root);
  StoreLe16(header + kHeaderKeyLength, static_cast<uint16_t>(key_length));
  header[kHeaderOptions] = options;
  header[kHeaderSignature] = kSignature;
  StoreLe16(header + kHeaderOrder, descending ? 1 : 0);
  StoreLe16(header + kHeaderKeyOffset, 0);
  StoreLe16(header + kHeaderKeyExprLength, static_cast<uint16_t>(expression.size() + 1));
  StoreLe16(header + kHeaderForOffset, static_cast<uint16_t>(expression.size() + 1));
  StoreLe16(header + kHeaderForLength, static_cast<uint16_t>(filter.size() + 1));
  std::memcpy(header + kHeaderPool, expression.data(), expression.size());
  std::memcpy(header + kHeaderPool + expression.size() + 1, filter.data(), filter.size());
}

// Tag 0 is the tag of tags and gets no keys here. For every other tag, each record 1..count is
// read and filtered, and its key is evaluated into the flat keys buffer. The keys are then sorted,
// and deduplicated for unique tags. All tags' keys are held in memory at once. With count 0, as
// from CreateFile, record is never called and every tree comes out empty.
bool CdxFile::Rebuild(uint32_t count,
                      const std::function<const uint8_t*(uint32_t recno)>& record) {
  // Everything is rebuilt from the records: keys being gathered are moot.
  loading_ = false;
  load_ = {};
  scratch_.Close();
  if (!Writable()) return false;
  // The rebuilt tags match the records exactly, so MayLagRecords turns false here even if an
  // undone update had set it.
  may_lag_ = false;
  std::vector<SortedKeys> keys(tags_.size());
  for (size_t t = 1; t < tags_.size(); ++t) {
    Tag& tag = tags_[t];
    SortedKeys& sorted = keys[t];
    sorted.key_length = tag.key_length;
    for (uint32_t r = 1; r <= count; ++r) {
      const uint8_t* bytes = record(r);
      // A record that cannot be read fails the rebuild before anything of the file is touched.
      if (!bytes) return Fail("cannot read record " + std::to_string(r));
      if (tag.filter && !tag.filter->Matches(bytes)) continue;
      size_t at = sorted.keys.size();
      sorted.keys.resize(at + static_cast<size_t>(tag.key_length));
      tag.key->Evaluate(bytes, sorted.keys.data() + at);
      sorted.recnos.push_back(r);
    }
    sorted.Sort(tag.def.unique);
  }
  if (WriteAll(keys)) return true;
  // The cached pages are gone and the file may be cut short: only undoing
  // the update can make the index whole again.
  if (updating_) torn_ = true;
  return false;
}

// Writes the whole file: compound header, the tag of tags' pages, then per
// tag its header and its tree.
bool CdxFile::WriteAll(const std::vector<SortedKeys>& keys) {
  // Each tag's SortedKeys becomes an EntrySource. The lambdas refer to keys and at by reference,
  // so they are only valid for the duration of this call. sources[0] stays empty, because the tag
  // of tags is built from names instead.
  std::vector<EntrySource> sources(tags_.size());
  std::vector<size_t> at(tags_.size(), 0);
  for (size_t t = 1; t < tags_.size(); ++t) {
    sources[t] = [&keys, &at, t](const uint8_t** key, uint32_t* recno) {
      if (at[t] == keys[t].size()) return false;
      *key = keys[t].Key(at[t]);
      *recno = keys[t].Recno(at[t]);
      ++at[t];
      return true;
    };
  }
  return WriteAll(sources);
}

bool CdxFile::WriteAll(const std::vector<EntrySource>& sources) {
  // Every page gets a new offset, so nothing cached stays valid.
  DropAll();
  header_pages_.clear();
  // Tag names in name order, with room for header offsets of any size.
  std::vector<size_t> by_name(tags_.size() - 1);
  std::iota(by_name.begin(), by_name.end(), size_t{1});
  std::sort(by_name.begin(), by_name.end(),
            [&](size_t a, size_t b) { return tags_[a].def.name < tags_[b].def.name; });
  SortedKeys names;
  names.key_length = kTagOfTagsKeyLength;
  for (size_t t : by_name) {
    std::string padded = tags_[t].def.name;
    padded.resize(kTagOfTagsKeyLength, ' ');
    names.keys.insert(names.keys.end(), padded.begin(), padded.end());
    // The 0xFFFFFFFF placeholders are replaced by the real header offsets further down, which are
    // only known once every tag is laid out.
    names.recnos.push_back(0xFFFFFFFFu);
  }
  names.Sort(false);
  // A writer without a write function only counts: this pass yields end, the first offset after
  // the tag of tags' pages, where the first tag header goes.
  PageWriter sizing(nullptr);
  uint32_t root = 0;
  uint32_t end = 0;
  BulkBuild(names, ' ', kHeaderSize, options_.max_node_entries, &sizing, &root, &end);
  uint32_t next = end;

  uint8_t counter[4];
  // The counter is read before the file is truncated, so it keeps counting on from the file's
  // value. A failed read with no system error is taken as a newly created, empty file.
  if (file_.ReadAt(kHeaderChangeCounter, counter, 4)) {
    change_counter_ = std::max(change_counter_, LoadBe32(counter));
  } else if (LastSystemError() != 0) {
    return Fail("cannot read the index file");  // not just a new, empty file
  }
  // The whole file is rewritten: all of it goes to the journal first.
  bool others = OthersOpen();
  std::vector<uint32_t> all;
  // Every page of the committed file goes to the journal, so the whole former file can be
  // restored.
  for (uint64_t page = 0; page < committed_size_; page += kPageSize) {
    all.push_back(static_cast<uint32_t>(page));
  }
  if (!Preserve(all)) return false;
  if (!file_.Truncate(0)) return Fail("cannot truncate the index file");
  disk_size_ = 0;
  PageWriter writer(Writer());
  uint8_t header[kHeaderSize];
  for (size_t t = 1; t < tags_.size(); ++t) {
    Tag& tag = tags_[t];
    // Each tag header takes two pages (next and next + kPageSize), and the tag's tree starts right
    // after them.
    tag.header = next;
    header_pages_.insert(next);
    header_pages_.insert(next + kPageSize);
    if (!BulkBuild(sources[t], tag.key_length, tag.trail_byte, next + kHeaderSize,
                   options_.max_node_entries, &writer,
                   &tag.root, &end)) {
      return Fail("cannot write the index file");
    }
    uint8_t options = kOptionCompact | kOptionCompound;
    if (tag.def.unique) options |= kOptionUnique;
    if (!tag.def.filter.empty()) options |= kOptionFor;
    EncodeHeader(tag.root, tag.key_length, options, tag.def.descending, tag.def.expression,
                 tag.def.filter, header);
    if (!writer.Put(next, header) || !writer.Put(next + kPageSize, header + kPageSize)) {
      return Fail("cannot write the index file");
    }
    // The header just written already holds this root, so Flush has no root to write.
    tag.root_dirty = false;
    next = end;
  }
  // recnos stays in input order (Sort only fills order), so entry i belongs to tag by_name[i]
  // whatever the sorted order is.
  for (size_t i = 0; i < by_name.size(); ++i) names.recnos[i] = tags_[by_name[i]].header;
  // The tag of tags is built from kHeaderSize again, the same first page as in the sizing pass.
  if (!BulkBuild(names, ' ', kHeaderSize, options_.max_node_entries, &writer, &tags_[0].root,
                 &end)) {
    return Fail("cannot write the index file");
  }
  tags_[0].header = 0;
  tags_[0].key_length = kTagOfTagsKeyLength;
  header_pages_.insert(0);
  header_pages_.insert(kPageSize);
  EncodeHeader(tags_[0].root, kTagOfTagsKeyLength,
               kOptionCompact | kOptionCompound | kOptionTagOfTags, false, "", "", header);
  // The change counter is stored big-endian, unlike the other header fields.
  StoreBe32(header + kHeaderChangeCounter, change_counter_);
  // Drain writes the batched tail, which Put alone may still hold.
  if (!writer.Put(0, header) || !writer.Put(kPageSize, header + kPageSize) || !writer.Drain()) {
    return Fail("cannot write the index file");
  }
  file_end_ = next;
  const int64_t size = file_.Size();
  if (size < 0) return Fail("cannot read the index file");
  // Grows the file to next when the writes ended short of it.
  if (size < static_cast<int64_t>(next) && !file_.Truncate(next)) {
    return Fail("cannot extend the index file");
  }
  disk_size_ = std::max<uint64_t>(disk_size_, next);
  // A run of a load that could not be read back: the trees are short, and
  // the update is left unfinished so that it is undone.
  if (scratch_failed_) return Fail("cannot read the index's scratch file");
  // The counter is raised only after every page is written. Commit then removes the journal and
  // completes the update.
  return BumpChangeCounter(others) && Commit();
}

}  // namespace cdindex::cdx
