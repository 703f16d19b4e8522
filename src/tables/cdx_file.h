// CdxFile: the CdxIndex of one compound index file. Internal to the table
// engine: only the cdx_*.cc files include this.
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
// the journal beside the index (layout in cdx_journal.h), and the journal is
// removed only once every page of the update is written. A process killed in
// between leaves the journal; whoever opens the index next, or takes the
// table's lock next, writes the former pages back and cuts the file to its
// former length, so the index is as the last complete Flush left it. Pages
// beyond the former end need no journal: the cut takes them away. The journal
// reaches the disk (fsync) only in durable mode; against a kill the order of
// the writes is enough.
//
// The class is spread over files of one purpose each: cdx_file.cc (the page
// cache, opening, creating, flushing), cdx_journal.cc (the rollback journal),
// cdx_bulk_build.cc (whole-file rewrites), cdx_check.cc (walks and the
// structural check) and cdx_index.cc (the B-tree updates).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/upper_case.h"
#include "tables/cdx.h"
#include "tables/cdx_bulk_build.h"
#include "tables/cdx_journal.h"
#include "tables/cdx_page.h"

namespace cdindex::cdx {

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

// Node capacities: the page's room, or fewer entries when max_entries (the
// options' test hook max_node_entries) is above 0 (at least 3 then).
int InteriorCapacity(int key_length, int max_entries);
bool LeafFits(const CdxNode& node, int max_entries);
bool Fits(const CdxNode& node, int max_entries);

inline std::string Hex(uint64_t v) {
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

class CdxFile : public CdxIndex {
 public:
  CdxFile(std::string path, std::vector<FieldLayout> fields, bool read_only,
          const CdxOptions& options)
      : path_(std::move(path)),
        journal_path_(JournalPath(path_)),
        fields_(std::move(fields)),
        read_only_(read_only),
        options_(options) {}

  bool OpenFile(std::string* error);
  bool CreateFile(const std::vector<TagSpec>& tags, std::string* error);

  bool Append(uint32_t recno, const uint8_t* record) override;
  bool Update(uint32_t recno, const uint8_t* old_record, const uint8_t* new_record) override;
  bool Rebuild(uint32_t count,
               const std::function<const uint8_t*(uint32_t recno)>& record) override;
  bool Flush() override;
  File& file() override { return file_; }
  void Invalidate() override;
  std::vector<TagSpec> Tags() const override;
  std::vector<std::pair<std::string, uint32_t>> Walk(const std::string& tag) override;
  std::string Check() override;
  uint32_t KeyCount(const std::string& tag) override;
  uint32_t HighestRecno(const std::string& tag) override;
  std::string LastError() const override { return error_; }
  bool BeginUpdate() override { return !options_.durable || updating_ || Preserve({}, true); }
  bool MayLagRecords() const override { return may_lag_; }
  void Moved(const std::string& host_path) override {
    if (loading_) FinishLoad();
    assert(!updating_);
    path_ = host_path;
    journal_path_ = JournalPath(host_path);
  }
  void BeginLoad() override;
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
  // The same from a sorted stream of entries per tag ([0] unused).
  bool WriteAll(const std::vector<EntrySource>& sources);

  // Loading (BeginLoad): the keys gathered per tag since the last spill, and
  // the sorted runs already in the scratch file (offset, entries).
  struct TagLoad {
    std::vector<uint8_t> keys;
    std::vector<uint32_t> recnos;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
  };
  bool LoadAppend(uint32_t recno, const uint8_t* record);
  // Writes the gathered keys of every tag as one sorted run each.
  bool SpillLoad();
  // Ends loading: builds every tag from its gathered keys and runs.
  bool FinishLoad();
  bool loading_ = false;
  std::vector<TagLoad> load_;
  size_t load_bytes_ = 0;
  File scratch_;
  uint64_t scratch_end_ = 0;
  bool scratch_failed_ = false;  // a run could not be read back while merging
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
  CdxOptions options_;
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
  // A Flush failed while writing its pages: they are marked written, so no
  // later Flush may end the update as complete. Only undoing it (the next
  // Open, or Invalidate) clears this.
  bool torn_ = false;
  bool may_lag_ = false;  // an update cut short was undone since the last Rebuild
};

}  // namespace cdindex::cdx
