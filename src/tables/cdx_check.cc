// CdxFile's reading of whole tags: walks in tag order, key counts and the
// structural check that every open runs (cdx_file.h).
#include "tables/cdx_file.h"

namespace cdindex::cdx {

// Descends through first children to the leftmost leaf, then follows the right links. Depth is
// bounded by kMaxDepth and leaf hops by the file's page count, so a corrupt file's cycles end in a
// failure instead of looping. The tree is kept ascending, so a descending tag's list is reversed
// at the end.
std::vector<std::pair<std::string, uint32_t>> CdxFile::Walk(const std::string& name) {
  // Keys gathered by a load are built into trees first; otherwise the walk would see the empty
  // trees.
  if (loading_ && !FinishLoad()) return {};
  std::vector<std::pair<std::string, uint32_t>> out;
  int t = FindTag(name);
  if (t < 0) {
    Fail("no tag " + name);
    return out;
  }
  CdxNode* node = GetNode(t, tags_[t].root);
  for (int depth = 0; node && !node->leaf; ++depth) {
    if (depth > kMaxDepth) {
      Fail("the tree of tag " + tags_[t].def.name + " loops");
      return out;
    }
    node = GetNode(t, node->Child(0));
  }
  size_t pages = file_end_ / kPageSize;
  for (size_t visited = 0; node; ++visited) {
    if (visited > pages) {
      Fail("the leaves of tag " + tags_[t].def.name + " are linked in a loop");
      return out;
    }
    // The right link is saved because MaybeEvict below may drop node.
    uint32_t right = node->right;
    for (int i = 0; i < node->count; ++i) {
      out.emplace_back(std::string(reinterpret_cast<const char*>(node->Key(i)),
                                   static_cast<size_t>(node->key_length)),
                       node->Recno(i));
    }
    if (right == kNoPage) break;
    MaybeEvict();
    node = GetNode(t, right);
  }
  if (tags_[t].def.descending) std::reverse(out.begin(), out.end());
  return out;
}

// Follows the same path as Walk but hands each leaf to visit. Returns true after the rightmost
// leaf, and false for an unknown tag, a loop, or a page GetNode could not give.
bool CdxFile::ForEachLeaf(const std::string& name,
                          const std::function<void(const CdxNode&)>& visit) {
  if (loading_ && !FinishLoad()) return false;
  int t = FindTag(name);
  if (t < 0) return Fail("no tag " + name);
  CdxNode* node = GetNode(t, tags_[t].root);
  for (int depth = 0; node && !node->leaf; ++depth) {
    if (depth > kMaxDepth) return Fail("the tree of tag " + tags_[t].def.name + " loops");
    node = GetNode(t, node->Child(0));
  }
  size_t pages = file_end_ / kPageSize;
  for (size_t visited = 0; node; ++visited) {
    if (visited > pages) return Fail("the leaves of tag " + tags_[t].def.name + " are linked in a loop");
    visit(*node);
    if (node->right == kNoPage) return true;
    // Copied before MaybeEvict, which may free the node.
    uint32_t right = node->right;
    MaybeEvict();
    node = GetNode(t, right);
  }
  return false;
}

uint32_t CdxFile::KeyCount(const std::string& tag) {
  uint64_t keys = 0;
  ForEachLeaf(tag, [&](const CdxNode& leaf) { keys += static_cast<uint64_t>(leaf.count); });
  // Clamped so a count past the range of uint32_t reads as its maximum.
  return static_cast<uint32_t>(std::min<uint64_t>(keys, 0xFFFFFFFFu));
}

// A leaf keeps the highest record number of its entries (it sizes their
// record number bits), so no entry needs decoding here.
uint32_t CdxFile::HighestRecno(const std::string& tag) {
  uint32_t highest = 0;
  ForEachLeaf(tag, [&](const CdxNode& leaf) { highest = std::max(highest, leaf.max_recno); });
  return highest;
}

// Walks one tag level by level from the root: every page once, one kind per
// level, sibling links matching the order, keys strictly ascending across the
// level, every interior entry equal to the last entry of its child.
std::string CdxFile::CheckTag(int t) {
  const Tag& tag = tags_[t];
  std::string which = t == 0 ? std::string("tag of tags") : "tag " + tag.def.name;
  auto problem = [&](const std::string& what, uint32_t offset) {
    return path_ + ": " + which + ", node at " + Hex(offset) + ": " + what;
  };
  size_t length = static_cast<size_t>(tag.key_length);
  // level holds the offsets of one depth, left to right. expected holds, per node, the parent
  // entry: length key bytes and then a 4-byte record number.
  std::vector<uint32_t> level{tag.root};
  std::vector<uint8_t> expected;  // per node of the level: last key, recno
  std::unordered_set<uint32_t> seen;
  for (int depth = 0; !level.empty(); ++depth) {
    if (depth > kMaxDepth) return problem("the tree is too deep", tag.root);
    std::vector<uint32_t> next;
    std::vector<uint8_t> next_expected;
    std::vector<uint8_t> previous;  // last key and recno seen on this level
    bool leaf_level = false;
    for (size_t j = 0; j < level.size(); ++j) {
      uint32_t offset = level[j];
      // seen spans all levels, so a page shared by two parents or reached again at a deeper level
      // is caught.
      if (!seen.insert(offset).second) return problem("page reached twice", offset);
      CdxNode* node = GetNode(t, offset);
      if (!node) return error_;
      if (j == 0) leaf_level = node->leaf;
      if (node->leaf != leaf_level) return problem("leaf and interior nodes on one level", offset);
      if (node->root != (depth == 0)) return problem("root mark is wrong", offset);
      uint32_t want_left = j == 0 ? kNoPage : level[j - 1];
      uint32_t want_right = j + 1 == level.size() ? kNoPage : level[j + 1];
      if (node->left != want_left) return problem("left sibling is wrong", offset);
      if (node->right != want_right) return problem("right sibling is wrong", offset);
      // Only an empty tag's root leaf may have no entries.
      if (node->count == 0 && !(depth == 0 && node->leaf)) return problem("empty node", offset);
      if (node->leaf && node->LeafUsed() > kLeafSpace && node->dirty) {
        return problem("leaf overflows", offset);
      }
      for (int i = 0; i < node->count; ++i) {
        const uint8_t* key = node->Key(i);
        uint32_t recno = node->Recno(i);
        if (node->leaf && recno == 0) return problem("record number 0", offset);
        if (!previous.empty()) {
          uint32_t previous_recno;
          std::memcpy(&previous_recno, previous.data() + length, 4);
          int c = CompareEntry(previous.data(), previous_recno, key, recno, tag.key_length);
          // Equal entries give 0 and are rejected too, so entries must rise strictly across the
          // whole level, not just within a node.
          if (c >= 0) return problem("keys out of order", offset);
          // For unique tags, equal keys with different record numbers are also rejected, but only
          // in leaves.
          if (tag.def.unique && node->leaf && std::memcmp(previous.data(), key, length) == 0) {
            return problem("a key twice in a unique tag", offset);
          }
        }
        previous.assign(key, key + length);
        previous.resize(length + 4);
        std::memcpy(previous.data() + length, &recno, 4);
        if (!node->leaf) {
          next.push_back(node->Child(i));
          next_expected.insert(next_expected.end(), previous.begin(), previous.end());
        }
      }
      // Node j's parent entry sits at j * (length + 4) in expected and must equal the node's own
      // last entry.
      if (!expected.empty() && node->count > 0 &&
          std::memcmp(expected.data() + j * (length + 4), previous.data(), length + 4) != 0) {
        return problem("its parent entry is not its last key", offset);
      }
      // node is not used after this, so eviction cannot leave it dangling.
      MaybeEvict();
    }
    // Leaves end the walk; their entries have no children.
    if (leaf_level) break;
    level = std::move(next);
    expected = std::move(next_expected);
  }
  return "";
}

// Returns the first problem found, starting with the tag of tags.
std::string CdxFile::Check() {
  if (loading_ && !FinishLoad()) return error_;
  for (size_t t = 0; t < tags_.size(); ++t) {
    std::string problem = CheckTag(static_cast<int>(t));
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace cdindex::cdx
