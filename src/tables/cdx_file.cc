// CdxFile's page cache and its life with the file: opening, creating,
// flushing, noticing other openers' changes. Layout of the class in
// cdx_file.h.
#include "tables/cdx_file.h"

namespace cdindex::cdx {

// ---------------------------------------------------------------------------
// Cache

void CdxFile::Account(CdxNode* node) {
  // Each node is accounted to the slot for its page, offset / kPageSize. memory_ changes only by
  // the difference from what was charged before, so calling Account again after the data grew
  // charges only the growth.
  pages_[node->offset / kPageSize].data = node->data.data();
  size_t now = kNodeOverhead + node->data.capacity();
  memory_ = memory_ + now - node->accounted;
  node->accounted = now;
}

// On a hit, the page must belong to tag t. On a miss, the offset must be page-aligned, past the
// compound header, inside file_end_ and not a tag header page before it is read, decoded and kept.
// It never evicts: callers call MaybeEvict at points where the nodes they hold are no longer
// needed.
CdxNode* CdxFile::GetNode(int t, uint32_t offset) {
  if (CdxNode* node = Cached(offset)) {
    if (node->tag != t) {
      Fail("page " + Hex(offset) + " belongs to two tags");
      return nullptr;
    }
    // clock_ orders the nodes by last use for MaybeEvict.
    node->last_used = ++clock_;
    return node;
  }
  if (offset % kPageSize != 0 || offset < kHeaderSize || offset + uint64_t{kPageSize} > file_end_ ||
      header_pages_.count(offset)) {
    Fail("page offset " + Hex(offset) + " is outside the file or not a node");
    return nullptr;
  }
  uint8_t page[kPageSize];
  if (!file_.ReadAt(offset, page, kPageSize)) {
    Fail("cannot read the page at " + Hex(offset));
    return nullptr;
  }
  auto node = std::make_unique<CdxNode>();
  node->offset = offset;
  node->tag = t;
  node->key_length = tags_[t].key_length;
  node->trail_byte = tags_[t].trail_byte;
  std::string why;
  if (!DecodeNode(page, node.get(), &why)) {
    Fail(why);
    return nullptr;
  }
  node->last_used = ++clock_;
  CdxNode* raw = node.get();
  Keep(std::move(node));
  Account(raw);
  return raw;
}

CdxNode* CdxFile::NewNode(int t, bool leaf) {
  auto node = std::make_unique<CdxNode>();
  // The new page lies past file_end_ and exists only in the cache, marked dirty, until a flush or
  // eviction writes it.
  node->offset = static_cast<uint32_t>(file_end_);
  file_end_ += kPageSize;
  node->tag = t;
  node->leaf = leaf;
  node->key_length = tags_[t].key_length;
  node->trail_byte = tags_[t].trail_byte;
  node->last_used = ++clock_;
  CdxNode* raw = node.get();
  Keep(std::move(node));
  MarkDirty(raw);
  return raw;
}

void CdxFile::DropNode(CdxNode* node) {
  memory_ -= node->accounted;
  --cached_;
  // Assigning an empty Slot releases the node held there, so the pointer must not be used
  // afterwards.
  pages_[node->offset / kPageSize] = Slot();
}

bool CdxFile::WriteNode(CdxNode* node) {
  uint8_t page[kPageSize];
  EncodeNode(*node, page);
  if (!WritePages(node->offset, page, kPageSize)) {
    return Fail("cannot write the page at " + Hex(node->offset));
  }
  node->dirty = false;
  return true;
}

bool CdxFile::MaybeEvict() {
  // Eviction stops at three quarters of the limit. Example: with a limit of 4 MiB it evicts down
  // to 3 MiB, so the calls that follow find room without evicting again.
  if (memory_ <= options_.cache_limit) return true;
  std::vector<CdxNode*> nodes;
  nodes.reserve(cached_);
  for (Slot& slot : pages_) {
    if (slot.node) nodes.push_back(slot.node.get());
  }
  std::sort(nodes.begin(), nodes.end(),
            [](const CdxNode* a, const CdxNode* b) { return a->last_used < b->last_used; });
  size_t target = options_.cache_limit / 4 * 3;
  // The victims' former pages go to the journal in one write before any of
  // them is written back.
  std::vector<CdxNode*> victims;
  std::vector<uint32_t> pages;
  size_t memory = memory_;
  for (CdxNode* node : nodes) {
    if (memory <= target) break;
    victims.push_back(node);
    if (node->dirty) pages.push_back(node->offset);
    memory -= node->accounted;
  }
  // The dirty victims' former contents reach the journal before any of them is overwritten,
  // keeping the update undoable.
  if (!Preserve(pages)) return false;
  bool ok = true;
  for (CdxNode* node : victims) {
    // A node whose write failed stays cached and dirty; the rest are still dropped.
    if (node->dirty && !WriteNode(node)) {
      ok = false;
      continue;
    }
    DropNode(node);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Opening and creating

bool CdxFile::ReadHeader(int t, uint32_t offset, bool tag_of_tags) {
  // The tag of tags' header is the one at offset 0; any other header must lie past it.
  if (offset % kPageSize != 0 || offset + uint64_t{kHeaderSize} > file_end_ ||
      (!tag_of_tags && offset < kHeaderSize)) {
    return Fail("tag header offset " + Hex(offset) + " is outside the file");
  }
  // header_pages_ also keeps GetNode from reading a header as a node.
  if (!tag_of_tags && (header_pages_.count(offset) || header_pages_.count(offset + kPageSize))) {
    return Fail("two tags share the header at " + Hex(offset));
  }
  uint8_t header[kHeaderSize];
  if (!file_.ReadAt(offset, header, kHeaderSize)) {
    return Fail("cannot read the tag header at " + Hex(offset));
  }
  header_pages_.insert(offset);
  header_pages_.insert(offset + kPageSize);
  Tag& tag = tags_[t];
  tag.header = offset;
  tag.root = LoadLe32(header + kHeaderRoot);
  tag.key_length = LoadLe16(header + kHeaderKeyLength);
  std::string which = tag_of_tags ? std::string("the tag of tags") : "tag " + tag.def.name;
  // Offset 0 holds the compound header, so it can never be a root.
  if (tag.root == 0 || tag.root % kPageSize != 0 || tag.root + uint64_t{kPageSize} > file_end_) {
    return Fail("root offset " + Hex(tag.root) + " of " + which + " is outside the file");
  }
  if (tag.key_length < 1 || tag.key_length > kMaxKeyLength) {
    return Fail("key length " + std::to_string(tag.key_length) + " of " + which +
                " is not 1 to " + std::to_string(kMaxKeyLength));
  }
  int key_offset = LoadLe16(header + kHeaderKeyOffset);
  int key_size = LoadLe16(header + kHeaderKeyExprLength);
  int for_offset = LoadLe16(header + kHeaderForOffset);
  int for_size = LoadLe16(header + kHeaderForLength);
  // Checked before text() reads the pool, so a corrupt length cannot read past the header buffer.
  if (key_offset + key_size > kPoolSize || for_offset + for_size > kPoolSize) {
    return Fail("expression lengths of " + which + " do not fit the header");
  }
  // Stops at the first NUL or after size bytes, so a stored length that counts the terminator
  // yields the text without it.
  auto text = [&](int at, int size) {
    const char* start = reinterpret_cast<const char*>(header + kHeaderPool + at);
    size_t n = 0;
    while (n < static_cast<size_t>(size) && start[n] != '\0') ++n;
    return std::string(start, n);
  };
  uint8_t options = header[kHeaderOptions];
  // The tag of tags has no expression: only its root, key length and the change counter are taken.
  if (tag_of_tags) {
    tag.trail_byte = ' ';
    change_counter_ = LoadBe32(header + kHeaderChangeCounter);
    return true;
  }
  tag.def.expression = text(key_offset, key_size);
  tag.def.filter = text(for_offset, for_size);
  tag.def.unique = (options & kOptionUnique) != 0;
  tag.def.descending = LoadLe16(header + kHeaderOrder) == 1;
  std::string why;
  tag.key = KeyExpression::Compile(tag.def.expression, fields_, &why);
  if (!tag.key) return Fail(which + ": " + why);
  // The stored key length must be the length the compiled expression produces.
  if (tag.key->length() != tag.key_length) {
    return Fail(which + ": key length " + std::to_string(tag.key_length) +
                " does not suit the index expression \"" + tag.def.expression + "\" (" +
                std::to_string(tag.key->length()) + ")");
  }
  tag.trail_byte = tag.key->trail_byte();
  if (!tag.def.filter.empty()) {
    tag.filter = FilterExpression::Compile(tag.def.filter, fields_, &why);
    if (!tag.filter) return Fail(which + ": " + why);
  }
  return true;
}

bool CdxFile::OpenFile(std::string* error) {
  auto fail = [&]() {
    *error = error_;
    return false;
  };
  if (!file_.Open(path_)) {
    Fail("cannot open the index file");
    return fail();
  }
  // Presence is announced before undoing, and undoing comes before any size or header is read: the
  // file's contents can only be trusted after an interrupted update is undone.
  AnnouncePresence();
  bool undone = false;
  if (!UndoInterrupted(&undone)) return fail();
  int64_t size = file_.Size();
  if (size < static_cast<int64_t>(kHeaderSize + kPageSize)) {
    Fail("the index file is too short (" + std::to_string(size) + " bytes)");
    return fail();
  }
  if (size > 0xFFFFFE00LL) {
    Fail("the index file is too large");
    return fail();
  }
  // Rounded up to a whole page. Example: a size of 3 * kPageSize + 1 gives file_end_ = 4 *
  // kPageSize.
  file_end_ = (static_cast<uint64_t>(size) + kPageSize - 1) / kPageSize * kPageSize;
  disk_size_ = committed_size_ = static_cast<uint64_t>(size);
  tags_.resize(1);
  tags_[0].def.name = "";
  if (!ReadHeader(0, 0, true)) return fail();
  // The tag of tags lists each tag's name and header offset.
  std::vector<std::pair<std::string, uint32_t>> names;
  {
    CdxNode* node = GetNode(0, tags_[0].root);
    int depth = 0;
    while (node && !node->leaf) {
      if (++depth > kMaxDepth) {
        Fail("the tag of tags loops");
        return fail();
      }
      node = GetNode(0, node->Child(0));
    }
    size_t pages = file_end_ / kPageSize;
    size_t visited = 0;
    while (node) {
      if (++visited > pages) {
        Fail("the tag of tags' leaves are linked in a loop");
        return fail();
      }
      for (int i = 0; i < node->count; ++i) {
        std::string name(reinterpret_cast<const char*>(node->Key(i)),
                         static_cast<size_t>(node->key_length));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
        names.emplace_back(name, node->Recno(i));
      }
      if (node->right == kNoPage) break;
      node = GetNode(0, node->right);
    }
    // GetNode returned null, and it already set error_.
    if (!node) return fail();
  }
  for (auto& [name, offset] : names) {
    Tag tag;
    tag.def.name = name;
    tags_.push_back(std::move(tag));
    if (!ReadHeader(static_cast<int>(tags_.size()) - 1, offset, false)) return fail();
  }
  // Check reads every page of every tag, so structural damage fails the open instead of surfacing
  // later.
  std::string problem = Check();
  if (!problem.empty()) {
    error_ = problem;
    return fail();
  }
  return true;
}

// All specs are checked before the disk is touched. Names are upper-cased, and a duplicate is
// detected through FindTag's case-insensitive comparison. Rebuild(0, nullptr) then writes the
// headers and the empty trees; with count 0 the null record reader is never called.
bool CdxFile::CreateFile(const std::vector<TagSpec>& defs, std::string* error) {
  tags_.resize(1);
  tags_[0].key_length = kTagOfTagsKeyLength;
  tags_[0].trail_byte = ' ';
  for (const TagSpec& def : defs) {
    Tag tag;
    tag.def = def;
    tag.def.name = UpperAscii(def.name);
    if (tag.def.name.empty() || tag.def.name.size() > 10) {
      Fail("tag name \"" + def.name + "\" is not 1 to 10 characters");
      *error = error_;
      return false;
    }
    if (FindTag(tag.def.name) >= 0) {
      Fail("tag " + tag.def.name + " is given twice");
      *error = error_;
      return false;
    }
    std::string why;
    tag.key = KeyExpression::Compile(def.expression, fields_, &why);
    if (tag.key && !def.filter.empty()) {
      tag.filter = FilterExpression::Compile(def.filter, fields_, &why);
      // Dropping the key sends a filter that failed to compile down the same error path, with why
      // naming the filter's problem.
      if (!tag.filter) tag.key.reset();
    }
    if (!tag.key) {
      Fail("tag " + tag.def.name + ": " + why);
      *error = error_;
      return false;
    }
    tag.key_length = tag.key->length();
    tag.trail_byte = tag.key->trail_byte();
    tags_.push_back(std::move(tag));
  }
  // A journal left beside an index of that name belongs to the old file.
  RemoveFile(journal_path_);
  if (!file_.Create(path_)) {
    Fail("cannot create the index file");
    *error = error_;
    return false;
  }
  AnnouncePresence();
  if (!Rebuild(0, nullptr)) {
    *error = error_;
    return false;
  }
  return true;
}

int CdxFile::FindTag(const std::string& name) const {
  std::string wanted = UpperAscii(name);
  // Starts at 1, so the tag of tags is never found by name.
  for (size_t t = 1; t < tags_.size(); ++t) {
    if (UpperAscii(tags_[t].def.name) == wanted) return static_cast<int>(t);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Flushing, and the other openers of the file

bool CdxFile::OthersOpen() {
  if (!present_) return true;  // without locks, assume the worst
  // The exclusive lock succeeds only if no other opener holds its shared lock. In that case this
  // process goes back to the shared lock that marks its own presence.
  if (!file_.TryLockExclusive(kPresenceByte, 1)) return true;
  file_.LockShared(kPresenceByte, 1);
  return false;
}

// Tells other openers that pages changed: the counter in the compound header
// goes up when anyone else has the file open (alone, nobody needs telling, so
// an index written by one process keeps the counter it was created with).
bool CdxFile::BumpChangeCounter(bool others) {
  if (!others) return true;
  uint8_t bytes[4];
  // Counting on from the file's value, not only this index's, keeps the
  // counter moving past whatever any other opener last saw.
  if (file_.ReadAt(kHeaderChangeCounter, bytes, 4)) {
    // A failed read leaves the counter to count on from this index's own value.
    change_counter_ = std::max(change_counter_, LoadBe32(bytes));
  }
  ++change_counter_;
  StoreBe32(bytes, change_counter_);
  if (!WritePages(kHeaderChangeCounter, bytes, 4)) return Fail("cannot write the index file");
  return true;
}

// The order makes the update undoable: the former contents of every page it
// overwrites reach the journal first, then the pages are written, then the
// journal goes (Commit).
bool CdxFile::Flush() {
  if (loading_ && !FinishLoad()) return false;
  std::vector<CdxNode*> dirty;
  for (uint32_t offset : dirty_) {
    CdxNode* node = Cached(offset);
    if (node && node->dirty) dirty.push_back(node);
  }
  bool roots = false;
  for (const Tag& tag : tags_) roots = roots || tag.root_dirty;
  // Nothing is dirty and no update is under way: the file holds exactly the committed state.
  if (dirty.empty() && !roots && !updating_) {
    dirty_.clear();
    committed_size_ = disk_size_;  // the file holds no half-made update
    if (options_.durable && !read_only_ && !file_.read_only() && !file_.Sync()) {
      return Fail("cannot write the index file to the disk");
    }
    return true;
  }
  if (!Writable()) return false;
  // After a failed write, the journal must stay as it is; flushing on would mix new pages with a
  // half-written update.
  if (torn_) return Fail("an earlier write of the index failed; the update is undone at the next lock or open");
  std::sort(dirty.begin(), dirty.end(),
            [](const CdxNode* a, const CdxNode* b) { return a->offset < b->offset; });
  // The pointers were sorted by offset, so duplicates from dirty_ are adjacent and removed here.
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  bool others = OthersOpen();
  std::vector<uint32_t> pages;
  pages.reserve(dirty.size() + tags_.size() + 1);
  for (CdxNode* node : dirty) pages.push_back(node->offset);
  for (const Tag& tag : tags_) {
    if (tag.root_dirty) pages.push_back(tag.header);
  }
  // Page 0 joins the journal because the change counter is about to be overwritten.
  if (others) pages.push_back(0);  // the change counter
  if (!Preserve(pages)) return false;
  dirty_.clear();
  PageWriter writer(Writer());
  uint8_t page[kPageSize];
  for (CdxNode* node : dirty) {
    EncodeNode(*node, page);
    // Cleared before the write; on failure torn_ marks the update as one to undo rather than
    // retry.
    node->dirty = false;
    if (!writer.Put(node->offset, page)) {
      torn_ = true;
      return Fail("cannot write the index file");
    }
  }
  if (!writer.Drain()) {
    torn_ = true;
    return Fail("cannot write the index file");
  }
  for (Tag& tag : tags_) {
    if (!tag.root_dirty) continue;
    uint8_t bytes[4];
    StoreLe32(bytes, tag.root);
    // Only the root field of each changed tag's header is written, in place.
    if (!WritePages(tag.header + kHeaderRoot, bytes, 4)) {
      return Fail("cannot write the index file");
    }
    tag.root_dirty = false;
  }
  return BumpChangeCounter(others) && Commit();
}

// Cached pages stay valid while the change counter is what this index last
// saw or wrote; otherwise everything is read again, tag headers included (a
// rebuild elsewhere may have moved them).
// An update that another process left unfinished (it died holding the lock)
// is undone here, before anything of the file is trusted.
void CdxFile::Invalidate() {
  // The results are not looked at here. Flushing first means dropping the cache below loses none
  // of this index's changes. Undoing is only possible when the file is writable.
  if (loading_) FinishLoad();
  Flush();
  bool undone = false;
  if (!read_only_ && !file_.read_only()) UndoInterrupted(&undone);
  uint8_t bytes[4];
  // An undone update forces a reload even when the counter matches, since the pages went back to
  // older contents.
  if (!undone && file_.ReadAt(kHeaderChangeCounter, bytes, 4) && LoadBe32(bytes) == change_counter_) {
    return;
  }
  DropAll();
  ReloadHeaders();
}

// Re-reads the sizes, the tag of tags and each tag's header offset and root. The compiled
// expressions are kept, so the file must still list the same tag names.
bool CdxFile::ReloadHeaders() {
  int64_t size = file_.Size();
  if (size < static_cast<int64_t>(kHeaderSize + kPageSize)) return Fail("the index file is too short");
  file_end_ = (static_cast<uint64_t>(size) + kPageSize - 1) / kPageSize * kPageSize;
  disk_size_ = committed_size_ = static_cast<uint64_t>(size);
  uint8_t header[kHeaderSize];
  if (!file_.ReadAt(0, header, kHeaderSize)) return Fail("cannot read the index file");
  change_counter_ = LoadBe32(header + kHeaderChangeCounter);
  tags_[0].root = LoadLe32(header + kHeaderRoot);
  header_pages_.clear();
  header_pages_.insert(0);
  header_pages_.insert(kPageSize);
  // The tag of tags gives each tag's header.
  CdxNode* node = GetNode(0, tags_[0].root);
  for (int depth = 0; node && !node->leaf; ++depth) {
    if (depth > kMaxDepth) return Fail("the tag of tags loops");
    node = GetNode(0, node->Child(0));
  }
  size_t pages = file_end_ / kPageSize;
  for (size_t visited = 0; node; ++visited) {
    if (visited > pages) return Fail("the tag of tags' leaves are linked in a loop");
    for (int i = 0; i < node->count; ++i) {
      std::string name(reinterpret_cast<const char*>(node->Key(i)),
                       static_cast<size_t>(node->key_length));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
      int t = FindTag(name);
      uint32_t offset = node->Recno(i);
      if (t < 0 || offset % kPageSize != 0 || offset < kHeaderSize ||
          offset + uint64_t{kHeaderSize} > file_end_ || !file_.ReadAt(offset, bytes4_, 4)) {
        return Fail("the tags changed under the index");
      }
      tags_[t].header = offset;
      tags_[t].root = LoadLe32(bytes4_);
      header_pages_.insert(offset);
      header_pages_.insert(offset + kPageSize);
    }
    if (node->right == kNoPage) break;
    node = GetNode(0, node->right);
  }
  return node != nullptr;
}

std::vector<TagSpec> CdxFile::Tags() const {
  std::vector<TagSpec> out;
  for (size_t t = 1; t < tags_.size(); ++t) out.push_back(tags_[t].def);
  return out;
}

}  // namespace cdindex::cdx

namespace cdindex {

std::unique_ptr<CdxIndex> CdxIndex::Open(const std::string& host_path,
                                         const std::vector<FieldLayout>& fields, bool read_only,
                                         std::string* error, const CdxOptions& options) {
  auto index = std::make_unique<cdx::CdxFile>(host_path, fields, read_only, options);
  std::string ignored;
  // A null error is allowed: the message then goes to a local string that is discarded.
  if (!index->OpenFile(error ? error : &ignored)) return nullptr;
  return index;
}

std::unique_ptr<CdxIndex> CdxIndex::Create(const std::string& host_path,
                                           const std::vector<FieldLayout>& fields,
                                           const std::vector<TagSpec>& tags, std::string* error,
                                           const CdxOptions& options) {
  auto index = std::make_unique<cdx::CdxFile>(host_path, fields, false, options);
  std::string ignored;
  // Creation follows the same rule for a null error as Open.
  if (!index->CreateFile(tags, error ? error : &ignored)) return nullptr;
  return index;
}

}  // namespace cdindex

