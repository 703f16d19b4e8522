// CdxFile's B-tree updates: keys inserted and removed one at a time as the
// table's records change, splitting a node that outgrows its page (the class
// and the crash-safety argument are in cdx_file.h).
#include "tables/cdx_file.h"

namespace cdindex::cdx {

namespace {

// Returns 0 when there is no override (max_entries of 0 or below); otherwise at least 3. For
// example, 1 gives 3 and 5 gives 5.
int MaxEntriesOverride(int max_entries) {
  return max_entries > 0 ? std::max(max_entries, 3) : 0;
}

}  // namespace

int InteriorCapacity(int key_length, int max_entries) {
  // Interior entries have a fixed width, the key plus 8 bytes, so the count alone bounds them. The
  // override can only lower this: a room of 40 entries with a limit of 3 gives 3.
  int capacity = kInteriorSpace / (key_length + 8);
  int limit = MaxEntriesOverride(max_entries);
  return limit > 0 ? std::min(capacity, limit) : capacity;
}

bool LeafFits(const CdxNode& node, int max_entries) {
  int limit = MaxEntriesOverride(max_entries);
  // A leaf must meet both bounds: its encoded entries fit the leaf's space, and, under an
  // override, its entry count is within the limit.
  return node.LeafUsed() <= kLeafSpace && (limit == 0 || node.count <= limit);
}

bool Fits(const CdxNode& node, int max_entries) {
  return node.leaf ? LeafFits(node, max_entries)
                   : node.count <= InteriorCapacity(node.key_length, max_entries);
}

// ---------------------------------------------------------------------------
// Changing a tree

// Asks the processor for all of a node's entries at once: the binary search
// then waits for memory once instead of once per probe (large trees do not
// fit the processor's caches).
void PrefetchEntries(const CdxNode* node) {
  const uint8_t* p = node->data.data();
  size_t bytes = std::min<size_t>(node->data.size(), 1024);
  // Touches one address per 64-byte step over at most the first 1024 bytes of entries, so at most
  // 16 prefetches per node.
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
}

// Fills path from the tag's root down to a leaf, with one fewer index than nodes. Returns false
// when a node cannot be read (GetNode gives null) or when an interior level beyond kMaxDepth is
// reached.
bool CdxFile::Descend(int t, const uint8_t* key, uint32_t recno, Path* path) {
  path->nodes.clear();
  path->index.clear();
  CdxNode* node = GetNode(t, tags_[t].root);
  for (int depth = 0; node; ++depth) {
    PrefetchEntries(node);
    path->nodes.push_back(node);
    if (node->leaf) return true;
    if (depth > kMaxDepth) return Fail("the tree of tag " + tags_[t].def.name + " loops");
    int i = node->LowerBound(key, recno);
    // Each interior entry carries its child's last key and recno (PropagateLast keeps this so). A
    // key above all of them therefore belongs at the end of the last child.
    if (i == node->count) i = node->count - 1;  // beyond every key: the last child grows
    path->index.push_back(i);
    uint32_t child = node->Child(i);
    // Only pages inside the cache table are prefetched. slot.data is just where the entries were
    // last seen.
    if (child / kPageSize < pages_.size()) {
      // Fetch the child and its entries together rather than one after the other.
      const Slot& slot = pages_[child / kPageSize];
      const char* n = reinterpret_cast<const char*>(slot.node.get());
      __builtin_prefetch(n);
      __builtin_prefetch(n + 64);
      if (slot.data) {
        for (int line = 0; line < 8; ++line) __builtin_prefetch(slot.data + 64 * line);
      }
    }
    node = GetNode(t, child);
  }
  return false;
}

// Copies each child's last entry into its parent's entry, working upwards from level. It stops
// when the parent already matches, or when the child is empty. It also stops when the parent entry
// is not the parent's last, since the parent's own last entry, and so every level above, is then
// unchanged.
void CdxFile::PropagateLast(Path* path, int level) {
  for (int l = level; l > 0; --l) {
    CdxNode* child = path->nodes[static_cast<size_t>(l)];
    CdxNode* parent = path->nodes[static_cast<size_t>(l - 1)];
    int i = path->index[static_cast<size_t>(l - 1)];
    if (child->count == 0) return;
    const uint8_t* last = child->Key(child->count - 1);
    uint32_t recno = child->Recno(child->count - 1);
    if (std::memcmp(parent->Key(i), last, static_cast<size_t>(child->key_length)) == 0 &&
        parent->Recno(i) == recno) {
      return;
    }
    std::memcpy(parent->Key(i), last, static_cast<size_t>(child->key_length));
    parent->SetRecno(i, recno);
    MarkDirty(parent);
    if (i != parent->count - 1) return;
  }
}

// Picks a split point k and moves entries k onwards into a new right node linked into the sibling
// chain. Returns that node, or null when no split fits or the right neighbour cannot be read.
CdxNode* CdxFile::Split(int t, CdxNode* node, int changed) {
  int count = node->count;
  int k = -1;
  if (changed == count - 1) {
    // With count 5 and entry 4 changed, the left keeps 0..3 and the new right node holds only
    // entry 4.
    k = count - 1;  // growing at the end (appends in key order): keep the left node full
  } else if (!node->leaf) {
    k = count / 2;
  } else {
    // The most even split by encoded size where both halves fit.
    int length = node->key_length;
    std::vector<int> stored(static_cast<size_t>(count));
    // max_left[i] is the highest recno among entries 0..i-1, and max_right[i] is the highest among
    // entries i..count-1. The widest recno on each side sets that side's per-entry width through
    // LeafEntryBytes.
    std::vector<uint32_t> max_left(static_cast<size_t>(count) + 1, 0);
    std::vector<uint32_t> max_right(static_cast<size_t>(count) + 1, 0);
    int total = 0;
    for (int i = 0; i < count; ++i) {
      stored[static_cast<size_t>(i)] = node->StoredBytes(i);
      total += stored[static_cast<size_t>(i)];
      max_left[static_cast<size_t>(i) + 1] = std::max(max_left[static_cast<size_t>(i)], node->Recno(i));
    }
    for (int i = count - 1; i >= 0; --i) {
      max_right[static_cast<size_t>(i)] = std::max(max_right[static_cast<size_t>(i) + 1], node->Recno(i));
    }
    int limit = MaxEntriesOverride(options_.max_node_entries);
    int best = -1;
    int left_bytes = 0;
    for (int i = 1; i < count; ++i) {
      left_bytes += stored[static_cast<size_t>(i) - 1];
      // Entry i becomes the first of the right half, so it is counted at length - Trail(i) bytes
      // instead of its stored size in the node.
      int right_bytes = total - left_bytes + (length - node->Trail(i) - stored[static_cast<size_t>(i)]);
      int left = i * LeafEntryBytes(max_left[static_cast<size_t>(i)], length) + left_bytes;
      int right = (count - i) * LeafEntryBytes(max_right[static_cast<size_t>(i)], length) + right_bytes;
      if (left > kLeafSpace || right > kLeafSpace) continue;
      if (limit > 0 && (i > limit || count - i > limit)) continue;
      int balance = std::abs(left - right);
      // The smallest size difference wins; on a tie the earlier split point is kept.
      if (best < 0 || balance < best) {
        best = balance;
        k = i;
      }
    }
    if (k < 0) {
      Fail("a leaf of tag " + tags_[t].def.name + " cannot be split");
      return nullptr;
    }
  }
  // The neighbour is read before any node is created or moved, so a failed read leaves the tree as
  // it was.
  CdxNode* neighbour = nullptr;
  if (node->right != kNoPage) {
    neighbour = GetNode(t, node->right);
    if (!neighbour) return nullptr;
  }
  CdxNode* right = NewNode(t, node->leaf);
  node->MoveTail(k, right);
  right->left = node->offset;
  right->right = node->right;
  node->right = right->offset;
  if (neighbour) {
    neighbour->left = right->offset;
    MarkDirty(neighbour);
  }
  MarkDirty(node);
  MarkDirty(right);
  return right;
}

// Walks up from the leaf after the entry at changed was inserted. A node that fits ends the walk,
// carrying a new last entry upwards. A node that does not fit is split, and the walk continues at
// its parent with the new right node's entry.
bool CdxFile::Settle(int t, Path* path, int changed) {
  int level = static_cast<int>(path->nodes.size()) - 1;
  while (true) {
    CdxNode* node = path->nodes[static_cast<size_t>(level)];
    MarkDirty(node);
    if (Fits(*node, options_.max_node_entries)) {
      if (changed == node->count - 1) PropagateLast(path, level);
      return true;
    }
    CdxNode* right = Split(t, node, changed);
    if (!right) return false;
    // Splitting the root makes a new interior root with one entry per half, and the tag's header
    // must then be rewritten.
    if (level == 0) {
      CdxNode* root = NewNode(t, false);
      root->root = true;
      node->root = false;
      root->InsertInteriorEntry(0, node->Key(node->count - 1), node->Recno(node->count - 1),
                                node->offset);
      root->InsertInteriorEntry(1, right->Key(right->count - 1), right->Recno(right->count - 1),
                                right->offset);
      Account(root);
      tags_[t].root = root->offset;
      tags_[t].root_dirty = true;
      return true;
    }
    CdxNode* parent = path->nodes[static_cast<size_t>(level - 1)];
    int i = path->index[static_cast<size_t>(level - 1)];
    // After the split the node's last entry has changed, so its parent entry is rewritten. The
    // right node's entry then goes just after it.
    std::memcpy(parent->Key(i), node->Key(node->count - 1), static_cast<size_t>(node->key_length));
    parent->SetRecno(i, node->Recno(node->count - 1));
    parent->InsertInteriorEntry(i + 1, right->Key(right->count - 1),
                                right->Recno(right->count - 1), right->offset);
    changed = i + 1;
    --level;
  }
}

bool CdxFile::Insert(int t, const uint8_t* key, uint32_t recno) {
  // Unique tags keep one entry per key and take a path of their own. Here an identical (key,
  // recno) pair is ignored.
  if (tags_[t].def.unique) return InsertUnique(t, key, recno);
  Path path;
  if (!Descend(t, key, recno, &path)) return false;
  CdxNode* leaf = path.nodes.back();
  int pos = leaf->LowerBound(key, recno);
  if (pos < leaf->count && leaf->Recno(pos) == recno &&
      std::memcmp(leaf->Key(pos), key, static_cast<size_t>(leaf->key_length)) == 0) {
    return true;  // already there
  }
  leaf->InsertLeafEntry(pos, key, recno);
  return Settle(t, &path, pos);
}

bool CdxFile::InsertUnique(int t, const uint8_t* key, uint32_t recno) {
  Path path;
  // Descending with recno 0 lands on the first entry of this key, if there is one. A unique key is
  // held by its lowest recno: with a holder of 7, inserting 3 replaces it, while inserting 9
  // leaves the tag unchanged.
  if (!Descend(t, key, 0, &path)) return false;
  CdxNode* leaf = path.nodes.back();
  int pos = leaf->LowerBound(key, 0);
  if (pos < leaf->count && std::memcmp(leaf->Key(pos), key, static_cast<size_t>(leaf->key_length)) == 0) {
    uint32_t holder = leaf->Recno(pos);
    if (holder <= recno) return true;  // a lower record already holds the key
    if (!Remove(t, key, holder)) return false;
    // Remove may split off or drop nodes of the old path, so the descent is redone before
    // inserting.
    if (!Descend(t, key, recno, &path)) return false;
    leaf = path.nodes.back();
    pos = leaf->LowerBound(key, recno);
  }
  leaf->InsertLeafEntry(pos, key, recno);
  return Settle(t, &path, pos);
}

// Removes the entry, then walks up. An emptied non-root node is unlinked and dropped, and its
// parent entry is removed in turn. Removing a node's last entry carries the new last entry
// upwards.
bool CdxFile::Remove(int t, const uint8_t* key, uint32_t recno, bool* removed_entry) {
  if (removed_entry) *removed_entry = false;
  Path path;
  if (!Descend(t, key, recno, &path)) return false;
  CdxNode* leaf = path.nodes.back();
  int pos = leaf->LowerBound(key, recno);
  if (pos == leaf->count || leaf->Recno(pos) != recno ||
      std::memcmp(leaf->Key(pos), key, static_cast<size_t>(leaf->key_length)) != 0) {
    return true;  // not in the tag (filtered out, or not the holder of a unique key)
  }
  leaf->RemoveEntry(pos);
  if (removed_entry) *removed_entry = true;
  int level = static_cast<int>(path.nodes.size()) - 1;
  int removed = pos;
  while (true) {
    CdxNode* node = path.nodes[static_cast<size_t>(level)];
    MarkDirty(node);
    if (node->count == 0 && level > 0) {
      // An empty node leaves the tree: unlink it and drop its parent entry.
      CdxNode* left = node->left == kNoPage ? nullptr : GetNode(t, node->left);
      CdxNode* right = node->right == kNoPage ? nullptr : GetNode(t, node->right);
      if ((node->left != kNoPage && !left) || (node->right != kNoPage && !right)) return false;
      if (left) {
        left->right = node->right;
        MarkDirty(left);
      }
      if (right) {
        right->left = node->left;
        MarkDirty(right);
      }
      DropNode(node);
      CdxNode* parent = path.nodes[static_cast<size_t>(level - 1)];
      removed = path.index[static_cast<size_t>(level - 1)];
      parent->RemoveEntry(removed);
      --level;
      continue;
    }
    // Only the root can reach this point empty. It becomes an empty leaf, whatever it was before.
    if (node->count == 0) {
      node->leaf = true;  // the last key went: the root becomes an empty leaf
      node->data.clear();
      node->Recount();
      MarkDirty(node);
      return true;
    }
    if (removed == node->count) PropagateLast(&path, level);
    return true;
  }
}

// After the holder of a unique key is removed, scans records 1..count in order, skipping the one
// that lost the key. The key goes to the first record whose key matches, which is the lowest
// recno. Without a record reader nothing is refilled.
bool CdxFile::RefillUnique(int t, const uint8_t* key, uint32_t skip) {
  if (!reader_count_ || !reader_record_) return true;
  const Tag& tag = tags_[t];
  std::vector<uint8_t> candidate(static_cast<size_t>(tag.key_length));
  uint32_t count = reader_count_();
  for (uint32_t r = 1; r <= count; ++r) {
    if (r == skip) continue;
    const uint8_t* record = reader_record_(r);
    if (!record) return Fail("cannot read record " + std::to_string(r));
    if (tag.filter && !tag.filter->Matches(record)) continue;
    tag.key->Evaluate(record, candidate.data());
    if (std::memcmp(candidate.data(), key, candidate.size()) == 0) {
      return InsertUnique(t, key, r);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The table's calls

bool CdxFile::Append(uint32_t recno, const uint8_t* record) {
  if (!Writable()) return false;
  if (loading_) return LoadAppend(recno, record);
  // Tag 0 is the tag of tags and holds no record keys. A tag's filter decides whether the record
  // is indexed there.
  for (size_t t = 1; t < tags_.size(); ++t) {
    Tag& tag = tags_[t];
    if (tag.filter && !tag.filter->Matches(record)) continue;
    new_key_.resize(static_cast<size_t>(tag.key_length));
    tag.key->Evaluate(record, new_key_.data());
    if (!Insert(static_cast<int>(t), new_key_.data(), recno)) return false;
  }
  // The cache may have grown by several nodes per tag, so eviction is checked once after every tag
  // is updated.
  return MaybeEvict();
}

bool CdxFile::Update(uint32_t recno, const uint8_t* old_record, const uint8_t* new_record) {
  if (!Writable()) return false;
  // Loading gathers keys without building trees. Any update ends loading first, so the trees exist
  // to change one entry at a time.
  if (loading_ && !FinishLoad()) return false;
  for (size_t t = 1; t < tags_.size(); ++t) {
    Tag& tag = tags_[t];
    int ti = static_cast<int>(t);
    // With no filter, every record belongs to the tag.
    bool was_in = !tag.filter || tag.filter->Matches(old_record);
    bool now_in = !tag.filter || tag.filter->Matches(new_record);
    size_t length = static_cast<size_t>(tag.key_length);
    old_key_.resize(length);
    new_key_.resize(length);
    tag.key->Evaluate(old_record, old_key_.data());
    tag.key->Evaluate(new_record, new_key_.data());
    // A record that stays in the tag with the same key needs no change.
    if (was_in && now_in && std::memcmp(old_key_.data(), new_key_.data(), length) == 0) continue;
    if (was_in) {
      bool removed = false;
      if (!Remove(ti, old_key_.data(), recno, &removed)) return false;
      // A unique key that this record held must pass to the next record with the same key, before
      // the record's new key is inserted.
      if (removed && tag.def.unique && !RefillUnique(ti, old_key_.data(), recno)) return false;
    }
    if (now_in && !Insert(ti, new_key_.data(), recno)) return false;
  }
  return MaybeEvict();
}

}  // namespace cdindex::cdx
