// CdxFile: the CdxIndex of one compound index file.
//
// Relies on File for the bytes, cdx_page for the node layout and
// key_expression for keys. Nodes are decoded into a bounded cache (least
// recently used pages are written back and dropped when it is over budget);
// changed pages reach the file on Flush. New pages always go at the end of the
// file: pages of removed nodes are left unreferenced, there is no free list.
// Rebuild rewrites the whole file by a bulk build. No locking here: the table
// serialises access to its index.
//
// An update of the file (the page writes from one complete Flush to the next,
// cache evictions in between included) is undoable: before a page that the
// file held when the update began is overwritten, its former contents go to
// the journal beside the index (layout in cdx_page.h), and the journal is
// removed only once every page of the update is written. A process killed in
// between leaves the journal; whoever opens the index next, or takes the
// table's lock next, writes the former pages back and cuts the file to its
// former length, so the index is as the last complete Flush left it. Pages
// beyond the former end need no journal: the cut takes them away. The journal
// reaches the disk (fsync) only in durable mode; against a kill the order of
// the writes is enough.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <unordered_set>

#include "tables/cdx.h"
#include "tables/cdx_page.h"

namespace cdindex {

int g_cdx_max_node_entries = 0;
int g_cdx_writes_before_stop = -1;

namespace {

using namespace cdx;

constexpr size_t kDefaultCacheLimit = size_t{32} << 20;
// Every open index holds a shared lock on this byte (far beyond any page) for
// as long as it is open, so that a writer can tell whether anyone else may be
// caching pages of the file.
constexpr uint64_t kPresenceByte = 0x7FFFFFF0;
// Held exclusively by the process whose update of the file is under way (its
// journal is live): a journal whose byte can be locked was left by a process
// that died, and may be undone.
constexpr uint64_t kJournalByte = 0x7FFFFFF1;
// Held exclusively while a journal is undone (shared by a read-only opener
// looking at it), so that a second opener waits for the undoing to end
// instead of reading a half-restored file.
constexpr uint64_t kUndoByte = 0x7FFFFFF2;
constexpr int kMaxDepth = 64;  // far deeper than any tree of 2^32 keys
constexpr size_t kNodeOverhead = sizeof(CdxNode) + 48;  // node plus its map slot

int MaxEntriesOverride() {
  return g_cdx_max_node_entries > 0 ? std::max(g_cdx_max_node_entries, 3) : 0;
}

int InteriorCapacity(int key_length) {
  int capacity = kInteriorSpace / (key_length + 8);
  int limit = MaxEntriesOverride();
  return limit > 0 ? std::min(capacity, limit) : capacity;
}

bool LeafFits(const CdxNode& node) {
  int limit = MaxEntriesOverride();
  return node.LeafUsed() <= kLeafSpace && (limit == 0 || node.count <= limit);
}

bool Fits(const CdxNode& node) {
  return node.leaf ? LeafFits(node) : node.count <= InteriorCapacity(node.key_length);
}

std::string UpperName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Hex(uint64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(v));
  return buffer;
}

struct Tag {
  TagSpec def;
  uint32_t header = 0;
  uint32_t root = 0;
  int key_length = 0;
  uint8_t trail_byte = ' ';
  std::unique_ptr<KeyExpression> key;
  std::unique_ptr<FilterExpression> filter;
  bool root_dirty = false;
};

// The nodes from a tag's root down to one leaf, and the entry taken in each
// interior node.
struct Path {
  std::vector<CdxNode*> nodes;
  std::vector<int> index;
};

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
  void Sort(bool unique) {
    order.resize(recnos.size());
    std::iota(order.begin(), order.end(), 0u);
    size_t length = static_cast<size_t>(key_length);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return CompareEntry(keys.data() + a * length, recnos[a], keys.data() + b * length,
                          recnos[b], key_length) < 0;
    });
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
// sets *end to the offset after the last page.
bool BulkBuild(const SortedKeys& keys, uint8_t trail_byte, uint32_t first_page,
               PageWriter* writer, uint32_t* root, uint32_t* end) {
  int length = keys.key_length;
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
  size_t total = keys.size();
  auto emit_leaf = [&](bool last) {
    leaf.offset = next;
    leaf.left = previous;
    leaf.right = last ? kNoPage : next + kPageSize;
    leaf.root = last && previous == kNoPage;
    EncodeNode(leaf, page);
    if (!writer->Put(next, page)) return false;
    if (leaf.count > 0) {
      upper.InsertInteriorEntry(upper.count, leaf.Key(leaf.count - 1),
                                leaf.Recno(leaf.count - 1), next);
    }
    previous = next;
    next += kPageSize;
    leaf.count = 0;
    leaf.data.clear();
    leaf.Recount();
    return true;
  };
  for (size_t i = 0; i < total; ++i) {
    leaf.InsertLeafEntry(leaf.count, keys.Key(i), keys.Recno(i));
    if (!LeafFits(leaf) && leaf.count > 1) {
      leaf.RemoveEntry(leaf.count - 1);
      if (!emit_leaf(false)) return false;
      leaf.InsertLeafEntry(0, keys.Key(i), keys.Recno(i));
    }
  }
  if (!emit_leaf(true)) return false;
  if (upper.count <= 1) {
    *root = previous;  // a single leaf is the root
    *end = next;
    return true;
  }
  int capacity = InteriorCapacity(length);
  while (true) {
    CdxNode level = std::move(upper);
    upper = CdxNode();
    upper.leaf = false;
    upper.key_length = length;
    int nodes = (level.count + capacity - 1) / capacity;
    uint32_t level_start = next;
    for (int n = 0; n < nodes; ++n) {
      CdxNode node;
      node.leaf = false;
      node.key_length = length;
      node.offset = level_start + static_cast<uint32_t>(n) * kPageSize;
      node.left = n == 0 ? kNoPage : node.offset - kPageSize;
      node.right = n == nodes - 1 ? kNoPage : node.offset + kPageSize;
      node.root = nodes == 1;
      int from = n * capacity;
      int to = std::min(level.count, from + capacity);
      for (int i = from; i < to; ++i) {
        node.InsertInteriorEntry(node.count, level.Key(i), level.Recno(i), level.Child(i));
      }
      EncodeNode(node, page);
      if (!writer->Put(node.offset, page)) return false;
      upper.InsertInteriorEntry(upper.count, node.Key(node.count - 1), node.Recno(node.count - 1),
                                node.offset);
    }
    next = level_start + static_cast<uint32_t>(nodes) * kPageSize;
    if (nodes == 1) {
      *root = level_start;
      *end = next;
      return true;
    }
  }
}

// Encodes a 1024-byte header page.
void EncodeHeader(uint32_t root, int key_length, uint8_t options, bool descending,
                  const std::string& expression, const std::string& filter, uint8_t* header) {
  std::memset(header, 0, kHeaderSize);
  Put32(header + kHeaderRoot, root);
  Put16(header + kHeaderKeyLength, static_cast<uint16_t>(key_length));
  header[kHeaderOptions] = options;
  header[kHeaderSignature] = kSignature;
  Put16(header + kHeaderOrder, descending ? 1 : 0);
  Put16(header + kHeaderKeyOffset, 0);
  Put16(header + kHeaderKeyExprLength, static_cast<uint16_t>(expression.size() + 1));
  Put16(header + kHeaderForOffset, static_cast<uint16_t>(expression.size() + 1));
  Put16(header + kHeaderForLength, static_cast<uint16_t>(filter.size() + 1));
  std::memcpy(header + kHeaderPool, expression.data(), expression.size());
  std::memcpy(header + kHeaderPool + expression.size() + 1, filter.data(), filter.size());
}

class CdxFile : public CdxIndex {
 public:
  CdxFile(std::string path, std::vector<FieldLayout> fields, bool read_only)
      : path_(std::move(path)),
        journal_path_(JournalPath(path_)),
        fields_(std::move(fields)),
        read_only_(read_only) {}

  bool OpenFile(std::string* error);
  bool CreateFile(const std::vector<TagSpec>& tags, std::string* error);

  bool Append(uint32_t recno, const uint8_t* record) override;
  bool Update(uint32_t recno, const uint8_t* old_record, const uint8_t* new_record) override;
  bool Rebuild(uint32_t count,
               const std::function<const uint8_t*(uint32_t recno)>& record) override;
  bool Flush() override;
  void Invalidate() override;
  std::vector<TagSpec> Tags() const override;
  std::vector<std::pair<std::string, uint32_t>> Walk(const std::string& tag) override;
  std::string Check() override;
  uint32_t KeyCount(const std::string& tag) override;
  uint32_t HighestRecno(const std::string& tag) override;
  std::string LastError() const override { return error_; }
  void SetCacheLimit(size_t bytes) override { cache_limit_ = bytes; }
  void SetDurable(bool on) override { durable_ = on; }
  bool BeginUpdate() override { return !durable_ || updating_ || Preserve({}, true); }
  bool MayLagRecords() const override { return may_lag_; }
  void Moved(const std::string& host_path) override {
    assert(!updating_);
    path_ = host_path;
    journal_path_ = JournalPath(host_path);
  }
  void SetRecordReader(std::function<uint32_t()> count,
                       std::function<const uint8_t*(uint32_t recno)> record) override {
    reader_count_ = std::move(count);
    reader_record_ = std::move(record);
  }

 private:
  bool Fail(const std::string& why) {
    error_ = path_ + ": " + why;
    return false;
  }
  bool Writable() {
    if (read_only_ || file_.read_only()) return Fail("the index is open read-only");
    return true;
  }

  bool ReadHeader(int t, uint32_t offset, bool tag_of_tags);
  CdxNode* GetNode(int t, uint32_t offset);
  CdxNode* NewNode(int t, bool leaf);
  void Account(CdxNode* node);
  void MarkDirty(CdxNode* node) {
    if (!node->dirty) dirty_.push_back(node->offset);
    node->dirty = true;
    Account(node);
  }
  CdxNode* Cached(uint32_t offset) const {
    size_t page = offset / kPageSize;
    return page < pages_.size() ? pages_[page].node.get() : nullptr;
  }
  void Keep(std::unique_ptr<CdxNode> node) {
    size_t page = node->offset / kPageSize;
    if (page >= pages_.size()) pages_.resize(std::max(page + 1, pages_.size() * 5 / 4 + 64));
    pages_[page].data = node->data.data();
    pages_[page].node = std::move(node);
    ++cached_;
  }
  void DropAll() {
    pages_.clear();
    dirty_.clear();
    cached_ = 0;
    memory_ = 0;
  }
  void DropNode(CdxNode* node);
  bool WriteNode(CdxNode* node);
  bool MaybeEvict();

  // The update journal. WritePages is the only way bytes reach the file
  // outside a bulk rewrite's truncation; Preserve saves the former contents
  // of the given pages (those the file held when the update began and not
  // saved yet) before they are overwritten; Commit ends the update once all
  // its pages are written; UndoInterrupted undoes an update whose process
  // died (*undone: the file changed).
  bool WritePages(uint64_t offset, const uint8_t* data, size_t length);
  // start: begin the journal even with no page to save.
  bool Preserve(const std::vector<uint32_t>& pages, bool start = false);
  bool Commit();
  bool UndoInterrupted(bool* undone);
  PageWriter::WriteFunction Writer() {
    return [this](uint64_t offset, const uint8_t* data, size_t length) {
      return WritePages(offset, data, length);
    };
  }

  bool Descend(int t, const uint8_t* key, uint32_t recno, Path* path);
  bool Insert(int t, const uint8_t* key, uint32_t recno);
  // Removes (key, recno) when the tag holds it; *removed tells whether it did.
  bool Remove(int t, const uint8_t* key, uint32_t recno, bool* removed = nullptr);
  bool Settle(int t, Path* path, int changed);
  void PropagateLast(Path* path, int level);
  CdxNode* Split(int t, CdxNode* node, int changed);
  bool InsertUnique(int t, const uint8_t* key, uint32_t recno);
  bool RefillUnique(int t, const uint8_t* key, uint32_t skip);

  bool WriteAll(const std::vector<SortedKeys>& keys);
  void AnnouncePresence() { present_ = file_.LockShared(kPresenceByte, 1); }
  bool OthersOpen();
  bool BumpChangeCounter(bool others);
  bool ReloadHeaders();
  std::string CheckTag(int t);
  // Visits every leaf of the tag from left to right; false (with the error
  // set) when a node cannot be read or the tree loops.
  bool ForEachLeaf(const std::string& name, const std::function<void(const CdxNode&)>& visit);
  int FindTag(const std::string& name) const;

  File file_;
  std::string path_;
  std::string journal_path_;
  std::vector<FieldLayout> fields_;
  bool read_only_ = false;
  std::vector<Tag> tags_;  // [0] is the tag of tags
  // Cached nodes by page number (offset / 512), and the offsets of nodes
  // that changed since they were last written (some may since be clean or gone).
  struct Slot {
    std::unique_ptr<CdxNode> node;
    const uint8_t* data = nullptr;  // where the node's entries were last seen (a hint)
  };
  std::vector<Slot> pages_;
  std::vector<uint32_t> dirty_;
  size_t cached_ = 0;
  std::unordered_set<uint32_t> header_pages_;
  uint64_t file_end_ = 0;
  uint64_t clock_ = 0;
  size_t memory_ = 0;
  size_t cache_limit_ = kDefaultCacheLimit;
  std::string error_;
  std::vector<uint8_t> old_key_;
  std::vector<uint8_t> new_key_;
  uint8_t bytes4_[4];
  bool present_ = false;      // the presence lock is held
  uint32_t change_counter_ = 0;  // the compound header's counter as last seen or written
  std::function<uint32_t()> reader_count_;
  std::function<const uint8_t*(uint32_t)> reader_record_;
  // The update under way, when updating_: its journal (open, with the
  // journal lock held), where the next record goes, its nonce, and the pages
  // already saved in it.
  File journal_;
  bool updating_ = false;
  uint64_t journal_end_ = 0;
  uint32_t nonce_ = 0;
  std::unordered_set<uint32_t> journaled_;
  uint64_t committed_size_ = 0;  // file length when the last update ended
  uint64_t disk_size_ = 0;       // file length as written so far
  bool durable_ = false;
  // A Flush failed while writing its pages: they are marked written, so no
  // later Flush may end the update as complete. Only undoing it (the next
  // Open, or Invalidate) clears this.
  bool torn_ = false;
  bool may_lag_ = false;  // an update cut short was undone since the last Rebuild
};

// ---------------------------------------------------------------------------
// Cache

void CdxFile::Account(CdxNode* node) {
  pages_[node->offset / kPageSize].data = node->data.data();
  size_t now = kNodeOverhead + node->data.capacity();
  memory_ = memory_ + now - node->accounted;
  node->accounted = now;
}

CdxNode* CdxFile::GetNode(int t, uint32_t offset) {
  if (CdxNode* node = Cached(offset)) {
    if (node->tag != t) {
      Fail("page " + Hex(offset) + " belongs to two tags");
      return nullptr;
    }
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
  if (memory_ <= cache_limit_) return true;
  std::vector<CdxNode*> nodes;
  nodes.reserve(cached_);
  for (Slot& slot : pages_) {
    if (slot.node) nodes.push_back(slot.node.get());
  }
  std::sort(nodes.begin(), nodes.end(),
            [](const CdxNode* a, const CdxNode* b) { return a->last_used < b->last_used; });
  size_t target = cache_limit_ / 4 * 3;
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
  if (!Preserve(pages)) return false;
  bool ok = true;
  for (CdxNode* node : victims) {
    if (node->dirty && !WriteNode(node)) {
      ok = false;
      continue;
    }
    DropNode(node);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// The update journal

bool CdxFile::WritePages(uint64_t offset, const uint8_t* data, size_t length) {
  if (g_cdx_writes_before_stop >= 0) {
    // Page by page, so that the stop can fall between any two pages.
    for (size_t done = 0; done < length; done += kPageSize) {
      if (g_cdx_writes_before_stop == 0) return false;
      --g_cdx_writes_before_stop;
      size_t n = std::min<size_t>(kPageSize, length - done);
      if (!file_.WriteAt(offset + done, data + done, n)) return false;
      disk_size_ = std::max<uint64_t>(disk_size_, offset + done + n);
    }
    return true;
  }
  if (!file_.WriteAt(offset, data, length)) return false;
  disk_size_ = std::max<uint64_t>(disk_size_, offset + length);
  return true;
}

bool CdxFile::Preserve(const std::vector<uint32_t>& pages, bool start) {
  std::vector<uint32_t> wanted;
  for (uint32_t offset : pages) {
    uint32_t page = offset / kPageSize * kPageSize;
    if (page < committed_size_ && !journaled_.count(page)) wanted.push_back(page);
  }
  if (wanted.empty() && (updating_ || !start)) return true;
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<uint8_t> out;
  out.reserve(kJournalHeaderSize + wanted.size() * kJournalRecordSize);
  bool starting = !updating_;
  if (starting) {
    if (!file_.TryLockExclusive(kJournalByte, 1)) {
      return Fail("another process is in the middle of an update of the index");
    }
    // A journal left by a process that died is undone when the table's lock
    // is taken (Invalidate); overwriting it would lose the undoing.
    if (HostFileExists(journal_path_)) {
      file_.Unlock(kJournalByte, 1);
      return Fail("an update cut short is still to be undone (journal " + journal_path_ + ")");
    }
    if (!journal_.Create(journal_path_)) {
      file_.Unlock(kJournalByte, 1);
      return Fail("cannot create the journal " + journal_path_);
    }
    static uint32_t sequence = 0;
    uint8_t seed[16];
    Put32(seed, ++sequence);
    Put32(seed + 4, static_cast<uint32_t>(committed_size_));
    Put32(seed + 8, static_cast<uint32_t>(clock_));
    Put32(seed + 12, change_counter_);
    nonce_ = JournalChecksum(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), seed, sizeof seed);
    journal_end_ = 0;
    AppendJournalHeader(static_cast<uint32_t>(committed_size_), nonce_, &out);
  }
  uint8_t page[kPageSize];
  for (uint32_t offset : wanted) {
    long got = file_.ReadSome(offset, page, kPageSize);
    if (got < 0) return Fail("cannot read the page at " + Hex(offset));
    std::memset(page + got, 0, kPageSize - static_cast<size_t>(got));
    AppendJournalRecord(nonce_, offset, page, &out);
  }
  bool written = journal_.WriteAt(journal_end_, out.data(), out.size()) &&
                 (!durable_ || journal_.Sync());
  if (!written) {
    if (starting) {
      journal_.Close();
      RemoveFile(journal_path_);
      file_.Unlock(kJournalByte, 1);
    }
    return Fail("cannot write the journal " + journal_path_);
  }
  // A new journal's name is on the disk before any page it protects is
  // overwritten: else a power cut could leave torn pages and no journal.
  if (starting && durable_ && !SyncFolderOf(journal_path_)) {
    journal_.Close();
    RemoveFile(journal_path_);
    file_.Unlock(kJournalByte, 1);
    return Fail("cannot write the journal " + journal_path_);
  }
  updating_ = true;
  journal_end_ += out.size();
  journaled_.insert(wanted.begin(), wanted.end());
  return true;
}

bool CdxFile::Commit() {
  if (durable_ && !file_.Sync()) return Fail("cannot write the index file to the disk");
  committed_size_ = disk_size_;
  if (!updating_) return true;
  bool removed = RemoveFile(journal_path_);
  // The journal's removal is on the disk before later writes: a journal
  // coming back after a power cut would undo a complete update.
  if (removed && durable_) removed = SyncFolderOf(journal_path_);
  // A journal that stays must not undo a complete update: emptied, it is
  // dropped as one cut short before its header.
  if (!removed) journal_.Truncate(0);
  journal_.Close();
  file_.Unlock(kJournalByte, 1);
  updating_ = false;
  journaled_.clear();
  if (!removed) return Fail("cannot remove the journal " + journal_path_);
  return true;
}

bool CdxFile::UndoInterrupted(bool* undone) {
  *undone = false;
  if (!HostFileExists(journal_path_)) return true;  // no update was cut short
  bool writable = !read_only_ && !file_.read_only();
  if (writable) {
    file_.LockExclusive(kUndoByte, 1);
  } else {
    file_.LockShared(kUndoByte, 1);
  }
  bool journal_locked = false;
  auto done = [&](bool ok) {
    if (journal_locked) file_.Unlock(kJournalByte, 1);
    file_.Unlock(kUndoByte, 1);
    return ok;
  };
  File journal;
  if (!journal.Open(journal_path_)) return done(true);  // undone meanwhile by another opener
  if (writable) {
    // A live update of another process is that process's to finish.
    if (!file_.TryLockExclusive(kJournalByte, 1)) return done(true);
    journal_locked = true;
    // Whatever update this index itself had under way goes with the journal.
    journal_.Close();
    updating_ = false;
    journaled_.clear();
    torn_ = false;
  }
  int64_t size = journal.Size();
  if (size < 0) return done(Fail("cannot read the journal " + journal_path_));
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !journal.ReadAt(0, bytes.data(), bytes.size())) {
    return done(Fail("cannot read the journal " + journal_path_));
  }
  journal.Close();
  ParsedJournal parsed = ParseJournal(bytes);
  if (!writable) {
    if (!parsed.valid) return done(true);  // torn while being started: the index was not touched
    return done(Fail("an update of the index was cut short and cannot be undone: the index is read-only"));
  }
  if (parsed.valid) {
    uint8_t before[4];
    bool counted = file_.ReadAt(kHeaderChangeCounter, before, 4);
    bool ok = true;
    for (const auto& [offset, page] : parsed.pages) ok = ok && file_.WriteAt(offset, page, kPageSize);
    ok = ok && file_.Truncate(parsed.old_length);
    // Others may hold pages of the half-made update in their caches: the
    // counter takes a value none of them has seen.
    uint8_t after[4];
    if (ok && counted && OthersOpen() && file_.ReadAt(kHeaderChangeCounter, after, 4)) {
      Put32Be(after, std::max(Get32Be(before), Get32Be(after)) + 1);
      ok = file_.WriteAt(kHeaderChangeCounter, after, 4);
    }
    ok = ok && file_.Sync();
    if (!ok) return done(Fail("cannot undo the update that was cut short (journal " + journal_path_ + ")"));
    *undone = true;
    may_lag_ = true;
  }
  if (!RemoveFile(journal_path_)) return done(Fail("cannot remove the journal " + journal_path_));
  // The undone pages were synced above; a journal coming back would undo again
  // whatever is written after this.
  SyncFolderOf(journal_path_);
  int64_t now = file_.Size();
  if (now >= 0) disk_size_ = committed_size_ = static_cast<uint64_t>(now);
  return done(true);
}

// ---------------------------------------------------------------------------
// Opening and creating

bool CdxFile::ReadHeader(int t, uint32_t offset, bool tag_of_tags) {
  if (offset % kPageSize != 0 || offset + uint64_t{kHeaderSize} > file_end_ ||
      (!tag_of_tags && offset < kHeaderSize)) {
    return Fail("tag header offset " + Hex(offset) + " is outside the file");
  }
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
  tag.root = Get32(header + kHeaderRoot);
  tag.key_length = Get16(header + kHeaderKeyLength);
  std::string which = tag_of_tags ? std::string("the tag of tags") : "tag " + tag.def.name;
  if (tag.root == 0 || tag.root % kPageSize != 0 || tag.root + uint64_t{kPageSize} > file_end_) {
    return Fail("root offset " + Hex(tag.root) + " of " + which + " is outside the file");
  }
  if (tag.key_length < 1 || tag.key_length > kMaxKeyLength) {
    return Fail("key length " + std::to_string(tag.key_length) + " of " + which +
                " is not 1 to " + std::to_string(kMaxKeyLength));
  }
  int key_offset = Get16(header + kHeaderKeyOffset);
  int key_size = Get16(header + kHeaderKeyExprLength);
  int for_offset = Get16(header + kHeaderForOffset);
  int for_size = Get16(header + kHeaderForLength);
  if (key_offset + key_size > kPoolSize || for_offset + for_size > kPoolSize) {
    return Fail("expression lengths of " + which + " do not fit the header");
  }
  auto text = [&](int at, int size) {
    const char* start = reinterpret_cast<const char*>(header + kHeaderPool + at);
    size_t n = 0;
    while (n < static_cast<size_t>(size) && start[n] != '\0') ++n;
    return std::string(start, n);
  };
  uint8_t options = header[kHeaderOptions];
  if (tag_of_tags) {
    tag.trail_byte = ' ';
    change_counter_ = Get32Be(header + kHeaderChangeCounter);
    return true;
  }
  tag.def.expression = text(key_offset, key_size);
  tag.def.filter = text(for_offset, for_size);
  tag.def.unique = (options & kOptionUnique) != 0;
  tag.def.descending = Get16(header + kHeaderOrder) == 1;
  std::string why;
  tag.key = KeyExpression::Compile(tag.def.expression, fields_, &why);
  if (!tag.key) return Fail(which + ": " + why);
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
    if (!node) return fail();
  }
  for (auto& [name, offset] : names) {
    Tag tag;
    tag.def.name = name;
    tags_.push_back(std::move(tag));
    if (!ReadHeader(static_cast<int>(tags_.size()) - 1, offset, false)) return fail();
  }
  std::string problem = Check();
  if (!problem.empty()) {
    error_ = problem;
    return fail();
  }
  return true;
}

bool CdxFile::CreateFile(const std::vector<TagSpec>& defs, std::string* error) {
  tags_.resize(1);
  tags_[0].key_length = kTagOfTagsKeyLength;
  tags_[0].trail_byte = ' ';
  for (const TagSpec& def : defs) {
    Tag tag;
    tag.def = def;
    tag.def.name = UpperName(def.name);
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
  std::string wanted = UpperName(name);
  for (size_t t = 1; t < tags_.size(); ++t) {
    if (UpperName(tags_[t].def.name) == wanted) return static_cast<int>(t);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Changing a tree

// Asks the processor for all of a node's entries at once: the binary search
// then waits for memory once instead of once per probe (large trees do not
// fit the processor's caches).
void PrefetchEntries(const CdxNode* node) {
  const uint8_t* p = node->data.data();
  size_t bytes = std::min<size_t>(node->data.size(), 1024);
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
}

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
    if (i == node->count) i = node->count - 1;  // beyond every key: the last child grows
    path->index.push_back(i);
    uint32_t child = node->Child(i);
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

CdxNode* CdxFile::Split(int t, CdxNode* node, int changed) {
  int count = node->count;
  int k = -1;
  if (changed == count - 1) {
    k = count - 1;  // growing at the end (appends in key order): keep the left node full
  } else if (!node->leaf) {
    k = count / 2;
  } else {
    // The most even split by encoded size where both halves fit.
    int length = node->key_length;
    std::vector<int> stored(static_cast<size_t>(count));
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
    int limit = MaxEntriesOverride();
    int best = -1;
    int left_bytes = 0;
    for (int i = 1; i < count; ++i) {
      left_bytes += stored[static_cast<size_t>(i) - 1];
      int right_bytes = total - left_bytes + (length - node->Trail(i) - stored[static_cast<size_t>(i)]);
      int left = i * LeafEntryBytes(max_left[static_cast<size_t>(i)], length) + left_bytes;
      int right = (count - i) * LeafEntryBytes(max_right[static_cast<size_t>(i)], length) + right_bytes;
      if (left > kLeafSpace || right > kLeafSpace) continue;
      if (limit > 0 && (i > limit || count - i > limit)) continue;
      int balance = std::abs(left - right);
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

bool CdxFile::Settle(int t, Path* path, int changed) {
  int level = static_cast<int>(path->nodes.size()) - 1;
  while (true) {
    CdxNode* node = path->nodes[static_cast<size_t>(level)];
    MarkDirty(node);
    if (Fits(*node)) {
      if (changed == node->count - 1) PropagateLast(path, level);
      return true;
    }
    CdxNode* right = Split(t, node, changed);
    if (!right) return false;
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
    std::memcpy(parent->Key(i), node->Key(node->count - 1), static_cast<size_t>(node->key_length));
    parent->SetRecno(i, node->Recno(node->count - 1));
    parent->InsertInteriorEntry(i + 1, right->Key(right->count - 1),
                                right->Recno(right->count - 1), right->offset);
    changed = i + 1;
    --level;
  }
}

bool CdxFile::Insert(int t, const uint8_t* key, uint32_t recno) {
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
  if (!Descend(t, key, 0, &path)) return false;
  CdxNode* leaf = path.nodes.back();
  int pos = leaf->LowerBound(key, 0);
  if (pos < leaf->count && std::memcmp(leaf->Key(pos), key, static_cast<size_t>(leaf->key_length)) == 0) {
    uint32_t holder = leaf->Recno(pos);
    if (holder <= recno) return true;  // a lower record already holds the key
    if (!Remove(t, key, holder)) return false;
    if (!Descend(t, key, recno, &path)) return false;
    leaf = path.nodes.back();
    pos = leaf->LowerBound(key, recno);
  }
  leaf->InsertLeafEntry(pos, key, recno);
  return Settle(t, &path, pos);
}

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
  for (size_t t = 1; t < tags_.size(); ++t) {
    Tag& tag = tags_[t];
    if (tag.filter && !tag.filter->Matches(record)) continue;
    new_key_.resize(static_cast<size_t>(tag.key_length));
    tag.key->Evaluate(record, new_key_.data());
    if (!Insert(static_cast<int>(t), new_key_.data(), recno)) return false;
  }
  return MaybeEvict();
}

bool CdxFile::Update(uint32_t recno, const uint8_t* old_record, const uint8_t* new_record) {
  if (!Writable()) return false;
  for (size_t t = 1; t < tags_.size(); ++t) {
    Tag& tag = tags_[t];
    int ti = static_cast<int>(t);
    bool was_in = !tag.filter || tag.filter->Matches(old_record);
    bool now_in = !tag.filter || tag.filter->Matches(new_record);
    size_t length = static_cast<size_t>(tag.key_length);
    old_key_.resize(length);
    new_key_.resize(length);
    tag.key->Evaluate(old_record, old_key_.data());
    tag.key->Evaluate(new_record, new_key_.data());
    if (was_in && now_in && std::memcmp(old_key_.data(), new_key_.data(), length) == 0) continue;
    if (was_in) {
      bool removed = false;
      if (!Remove(ti, old_key_.data(), recno, &removed)) return false;
      if (removed && tag.def.unique && !RefillUnique(ti, old_key_.data(), recno)) return false;
    }
    if (now_in && !Insert(ti, new_key_.data(), recno)) return false;
  }
  return MaybeEvict();
}

bool CdxFile::Rebuild(uint32_t count,
                      const std::function<const uint8_t*(uint32_t recno)>& record) {
  if (!Writable()) return false;
  may_lag_ = false;
  std::vector<SortedKeys> keys(tags_.size());
  for (size_t t = 1; t < tags_.size(); ++t) {
    Tag& tag = tags_[t];
    SortedKeys& sorted = keys[t];
    sorted.key_length = tag.key_length;
    for (uint32_t r = 1; r <= count; ++r) {
      const uint8_t* bytes = record(r);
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
    names.recnos.push_back(0xFFFFFFFFu);
  }
  names.Sort(false);
  PageWriter sizing(nullptr);
  uint32_t root = 0;
  uint32_t end = 0;
  BulkBuild(names, ' ', kHeaderSize, &sizing, &root, &end);
  uint32_t next = end;

  uint8_t counter[4];
  if (file_.ReadAt(kHeaderChangeCounter, counter, 4)) {
    change_counter_ = std::max(change_counter_, Get32Be(counter));
  }
  // The whole file is rewritten: all of it goes to the journal first.
  bool others = OthersOpen();
  std::vector<uint32_t> all;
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
    tag.header = next;
    header_pages_.insert(next);
    header_pages_.insert(next + kPageSize);
    if (!BulkBuild(keys[t], tag.trail_byte, next + kHeaderSize, &writer, &tag.root, &end)) {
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
    tag.root_dirty = false;
    next = end;
  }
  for (size_t i = 0; i < by_name.size(); ++i) names.recnos[i] = tags_[by_name[i]].header;
  if (!BulkBuild(names, ' ', kHeaderSize, &writer, &tags_[0].root, &end)) {
    return Fail("cannot write the index file");
  }
  tags_[0].header = 0;
  tags_[0].key_length = kTagOfTagsKeyLength;
  header_pages_.insert(0);
  header_pages_.insert(kPageSize);
  EncodeHeader(tags_[0].root, kTagOfTagsKeyLength,
               kOptionCompact | kOptionCompound | kOptionTagOfTags, false, "", "", header);
  Put32Be(header + kHeaderChangeCounter, change_counter_);
  if (!writer.Put(0, header) || !writer.Put(kPageSize, header + kPageSize) || !writer.Drain()) {
    return Fail("cannot write the index file");
  }
  file_end_ = next;
  if (file_.Size() < static_cast<int64_t>(next) && !file_.Truncate(next)) {
    return Fail("cannot extend the index file");
  }
  disk_size_ = std::max<uint64_t>(disk_size_, next);
  return BumpChangeCounter(others) && Commit();
}

bool CdxFile::OthersOpen() {
  if (!present_) return true;  // without locks, assume the worst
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
    change_counter_ = std::max(change_counter_, Get32Be(bytes));
  }
  ++change_counter_;
  Put32Be(bytes, change_counter_);
  if (!WritePages(kHeaderChangeCounter, bytes, 4)) return Fail("cannot write the index file");
  return true;
}

// The order makes the update undoable: the former contents of every page it
// overwrites reach the journal first, then the pages are written, then the
// journal goes (Commit).
bool CdxFile::Flush() {
  std::vector<CdxNode*> dirty;
  for (uint32_t offset : dirty_) {
    CdxNode* node = Cached(offset);
    if (node && node->dirty) dirty.push_back(node);
  }
  bool roots = false;
  for (const Tag& tag : tags_) roots = roots || tag.root_dirty;
  if (dirty.empty() && !roots && !updating_) {
    dirty_.clear();
    committed_size_ = disk_size_;  // the file holds no half-made update
    if (durable_ && !read_only_ && !file_.read_only() && !file_.Sync()) {
      return Fail("cannot write the index file to the disk");
    }
    return true;
  }
  if (!Writable()) return false;
  if (torn_) return Fail("an earlier write of the index failed; the update is undone at the next lock or open");
  std::sort(dirty.begin(), dirty.end(),
            [](const CdxNode* a, const CdxNode* b) { return a->offset < b->offset; });
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  bool others = OthersOpen();
  std::vector<uint32_t> pages;
  pages.reserve(dirty.size() + tags_.size() + 1);
  for (CdxNode* node : dirty) pages.push_back(node->offset);
  for (const Tag& tag : tags_) {
    if (tag.root_dirty) pages.push_back(tag.header);
  }
  if (others) pages.push_back(0);  // the change counter
  if (!Preserve(pages)) return false;
  dirty_.clear();
  PageWriter writer(Writer());
  uint8_t page[kPageSize];
  for (CdxNode* node : dirty) {
    EncodeNode(*node, page);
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
    Put32(bytes, tag.root);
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
  Flush();
  bool undone = false;
  if (!read_only_ && !file_.read_only()) UndoInterrupted(&undone);
  uint8_t bytes[4];
  if (!undone && file_.ReadAt(kHeaderChangeCounter, bytes, 4) && Get32Be(bytes) == change_counter_) {
    return;
  }
  DropAll();
  ReloadHeaders();
}

bool CdxFile::ReloadHeaders() {
  int64_t size = file_.Size();
  if (size < static_cast<int64_t>(kHeaderSize + kPageSize)) return Fail("the index file is too short");
  file_end_ = (static_cast<uint64_t>(size) + kPageSize - 1) / kPageSize * kPageSize;
  disk_size_ = committed_size_ = static_cast<uint64_t>(size);
  uint8_t header[kHeaderSize];
  if (!file_.ReadAt(0, header, kHeaderSize)) return Fail("cannot read the index file");
  change_counter_ = Get32Be(header + kHeaderChangeCounter);
  tags_[0].root = Get32(header + kHeaderRoot);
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
      tags_[t].root = Get32(bytes4_);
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

std::vector<std::pair<std::string, uint32_t>> CdxFile::Walk(const std::string& name) {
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

bool CdxFile::ForEachLeaf(const std::string& name,
                          const std::function<void(const CdxNode&)>& visit) {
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
    uint32_t right = node->right;
    MaybeEvict();
    node = GetNode(t, right);
  }
  return false;
}

uint32_t CdxFile::KeyCount(const std::string& tag) {
  uint64_t keys = 0;
  ForEachLeaf(tag, [&](const CdxNode& leaf) { keys += static_cast<uint64_t>(leaf.count); });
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
          if (c >= 0) return problem("keys out of order", offset);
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
      if (!expected.empty() && node->count > 0 &&
          std::memcmp(expected.data() + j * (length + 4), previous.data(), length + 4) != 0) {
        return problem("its parent entry is not its last key", offset);
      }
      MaybeEvict();
    }
    if (leaf_level) break;
    level = std::move(next);
    expected = std::move(next_expected);
  }
  return "";
}

std::string CdxFile::Check() {
  for (size_t t = 0; t < tags_.size(); ++t) {
    std::string problem = CheckTag(static_cast<int>(t));
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace

std::unique_ptr<CdxIndex> CdxIndex::Open(const std::string& host_path,
                                         const std::vector<FieldLayout>& fields, bool read_only,
                                         std::string* error) {
  auto index = std::make_unique<CdxFile>(host_path, fields, read_only);
  std::string ignored;
  if (!index->OpenFile(error ? error : &ignored)) return nullptr;
  return index;
}

std::unique_ptr<CdxIndex> CdxIndex::Create(const std::string& host_path,
                                           const std::vector<FieldLayout>& fields,
                                           const std::vector<TagSpec>& tags, std::string* error) {
  auto index = std::make_unique<CdxFile>(host_path, fields, false);
  std::string ignored;
  if (!index->CreateFile(tags, error ? error : &ignored)) return nullptr;
  return index;
}

}  // namespace cdindex
