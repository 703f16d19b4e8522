// Loading a new index (CdxIndex::BeginLoad): the keys of appended records are
// gathered per tag instead of inserted one by one, and the trees are built
// from them at once by the bulk builder when loading ends.
//
// Memory is bounded: beyond the options' load budget (4 MiB: some 260,000
// keys of a 12-byte tag) of gathered keys, each tag's
// keys are sorted and written as one run to a scratch file beside the index,
// whose name is removed from the folder as soon as it is made (the open file
// lives on; a killed process leaves nothing). Ending the load merges the runs
// of each tag, reading each through a buffer of its own, straight into the
// bulk builder. A key equal to the one before is dropped for a unique tag, as
// a sort of all the keys would drop it (the lowest record number stays).
#include <algorithm>
#include <queue>

#include "tables/cdx_file.h"

namespace cdindex::cdx {
namespace {

// The buffers of all runs being merged share this much; each has at least
// kMinRunBuffer bytes.
constexpr size_t kMergeBudget = size_t{4} << 20;
constexpr size_t kMinRunBuffer = 4096;
constexpr size_t kSpillBuffer = size_t{64} << 10;

// Merges the sorted runs of one tag from the scratch file.
class RunMerger {
 public:
  RunMerger(const File& file, int key_length, bool unique,
            const std::vector<std::pair<uint64_t, uint64_t>>& runs, bool* failed)
      : file_(file),
        key_length_(static_cast<size_t>(key_length)),
        entry_(static_cast<size_t>(key_length) + 4),
        unique_(unique),
        failed_(failed),
        current_(entry_) {
    const size_t per_run =
        std::max(kMinRunBuffer, kMergeBudget / std::max<size_t>(runs.size(), 1));
    const size_t capacity = std::max<size_t>(1, per_run / entry_);
    for (const auto& [offset, count] : runs) {
      Cursor c;
      c.offset = offset;
      c.left = count;
      c.capacity = capacity;
      cursors_.push_back(std::move(c));
    }
    for (size_t i = 0; i < cursors_.size(); ++i)
      if (Refill(&cursors_[i])) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), Later{this});
  }

  bool Next(const uint8_t** key, uint32_t* recno) {
    for (;;) {
      if (heap_.empty() || *failed_) return false;
      std::pop_heap(heap_.begin(), heap_.end(), Later{this});
      const size_t i = heap_.back();
      Cursor& c = cursors_[i];
      const uint8_t* e = Entry(c);
      const bool repeated =
          unique_ && emitted_ && std::memcmp(current_.data(), e, key_length_) == 0;
      if (!repeated) std::memcpy(current_.data(), e, entry_);
      ++c.at;
      if (c.at < c.filled || Refill(&c)) {
        std::push_heap(heap_.begin(), heap_.end(), Later{this});
      } else {
        heap_.pop_back();
      }
      if (repeated) continue;
      emitted_ = true;
      *key = current_.data();
      *recno = Load32(current_.data() + key_length_);
      return true;
    }
  }

 private:
  struct Cursor {
    uint64_t offset = 0;  // of the next entry not yet read
    uint64_t left = 0;    // entries not yet read
    size_t capacity = 0;  // entries the buffer holds
    std::vector<uint8_t> buffer;
    size_t at = 0;
    size_t filled = 0;
  };
  // Orders the heap so that the smallest entry comes out first.
  struct Later {
    const RunMerger* merger;
    bool operator()(size_t a, size_t b) const {
      const uint8_t* x = merger->Entry(merger->cursors_[a]);
      const uint8_t* y = merger->Entry(merger->cursors_[b]);
      const int length = static_cast<int>(merger->key_length_);
      return CompareEntry(x, Load32(x + length), y, Load32(y + length), length) > 0;
    }
  };

  static uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  const uint8_t* Entry(const Cursor& c) const { return c.buffer.data() + c.at * entry_; }

  // Reads the run's next entries; false when it has none left (or on error).
  bool Refill(Cursor* c) {
    if (c->left == 0) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(c->left, c->capacity));
    c->buffer.resize(n * entry_);
    if (!file_.ReadAt(c->offset, c->buffer.data(), n * entry_)) {
      *failed_ = true;
      return false;
    }
    c->offset += n * entry_;
    c->left -= n;
    c->at = 0;
    c->filled = n;
    return true;
  }

  const File& file_;
  size_t key_length_;
  size_t entry_;
  bool unique_;
  bool* failed_;
  std::vector<Cursor> cursors_;
  std::vector<size_t> heap_;
  std::vector<uint8_t> current_;  // the entry given last
  bool emitted_ = false;
};

}  // namespace

void CdxFile::BeginLoad() {
  assert(!loading_);
  loading_ = true;
  load_.assign(tags_.size(), TagLoad());
  load_bytes_ = 0;
}

bool CdxFile::LoadAppend(uint32_t recno, const uint8_t* record) {
  for (size_t t = 1; t < tags_.size(); ++t) {
    Tag& tag = tags_[t];
    if (tag.filter && !tag.filter->Matches(record)) continue;
    TagLoad& load = load_[t];
    const size_t at = load.keys.size();
    load.keys.resize(at + static_cast<size_t>(tag.key_length));
    tag.key->Evaluate(record, load.keys.data() + at);
    load.recnos.push_back(recno);
    load_bytes_ += static_cast<size_t>(tag.key_length) + sizeof(uint32_t);
  }
  if (load_bytes_ < options_.load_budget) return true;
  if (SpillLoad()) return true;
  // No scratch file to be had: the trees are built from what is gathered,
  // and the keys still to come are inserted one by one.
  const bool no_runs = std::all_of(load_.begin(), load_.end(),
                                   [](const TagLoad& l) { return l.runs.empty(); });
  return no_runs && FinishLoad();
}

bool CdxFile::SpillLoad() {
  if (!scratch_.is_open()) {
    const std::string name = path_ + ".LDS";
    if (!scratch_.Create(name)) return Fail("cannot create the index's scratch file");
    RemoveFile(name);
    scratch_end_ = 0;
  }
  std::vector<uint8_t> out;
  out.reserve(kSpillBuffer);
  for (size_t t = 1; t < tags_.size(); ++t) {
    TagLoad& load = load_[t];
    if (load.recnos.empty()) continue;
    SortedKeys sorted;
    sorted.key_length = tags_[t].key_length;
    sorted.keys.swap(load.keys);
    sorted.recnos.swap(load.recnos);
    sorted.Sort(false);
    const uint64_t start = scratch_end_;
    const size_t length = static_cast<size_t>(sorted.key_length);
    for (size_t i = 0; i < sorted.size(); ++i) {
      const uint8_t* key = sorted.Key(i);
      const uint32_t recno = sorted.Recno(i);
      out.insert(out.end(), key, key + length);
      const uint8_t bytes[4] = {static_cast<uint8_t>(recno), static_cast<uint8_t>(recno >> 8),
                                static_cast<uint8_t>(recno >> 16),
                                static_cast<uint8_t>(recno >> 24)};
      out.insert(out.end(), bytes, bytes + 4);
      if (out.size() >= kSpillBuffer || i + 1 == sorted.size()) {
        if (!scratch_.WriteAt(scratch_end_, out.data(), out.size())) {
          return Fail("cannot write the index's scratch file");
        }
        scratch_end_ += out.size();
        out.clear();
      }
    }
    load.runs.emplace_back(start, sorted.size());
    // The buffers are kept for the next keys.
    sorted.keys.clear();
    sorted.recnos.clear();
    load.keys.swap(sorted.keys);
    load.recnos.swap(sorted.recnos);
  }
  load_bytes_ = 0;
  return true;
}

bool CdxFile::FinishLoad() {
  loading_ = false;
  const bool spilled = std::any_of(load_.begin(), load_.end(),
                                   [](const TagLoad& l) { return !l.runs.empty(); });
  bool ok = true;
  if (!spilled) {
    std::vector<SortedKeys> keys(tags_.size());
    for (size_t t = 1; t < tags_.size(); ++t) {
      keys[t].key_length = tags_[t].key_length;
      keys[t].keys.swap(load_[t].keys);
      keys[t].recnos.swap(load_[t].recnos);
      keys[t].Sort(tags_[t].def.unique);
    }
    load_ = {};
    ok = WriteAll(keys);
  } else if (!SpillLoad()) {
    ok = false;
  } else {
    scratch_failed_ = false;
    std::vector<std::unique_ptr<RunMerger>> mergers(tags_.size());
    std::vector<EntrySource> sources(tags_.size());
    for (size_t t = 1; t < tags_.size(); ++t) {
      mergers[t] = std::make_unique<RunMerger>(scratch_, tags_[t].key_length,
                                               tags_[t].def.unique, load_[t].runs,
                                               &scratch_failed_);
      RunMerger* merger = mergers[t].get();
      sources[t] = [merger](const uint8_t** key, uint32_t* recno) {
        return merger->Next(key, recno);
      };
    }
    load_ = {};
    ok = WriteAll(sources);
    scratch_failed_ = false;
  }
  load_ = {};
  scratch_.Close();
  // As after a failed Rebuild: only undoing the update makes the index whole.
  if (!ok && updating_) torn_ = true;
  return ok;
}

}  // namespace cdindex::cdx
