// The limits of a compound index, given when it is opened or created: the
// memory its page cache may hold, whether updates must survive a loss of
// power, and two test hooks (small nodes, a stop after so many writes).
// The table engine keeps one set per engine context (CODE4::index_options)
// and passes it to every index it opens, so that nothing of this is global.
#pragma once

#include <cstddef>

namespace cdindex {

struct CdxOptions {
  // Bounds the memory of cached pages; pages used least recently are written
  // back and dropped beyond it. The default bounds a check run's peak.
  size_t cache_limit = size_t{12} << 20;  // 12 MiB
  // Updates survive a loss of power too: the journal is synced before any
  // page is overwritten, the index before the journal is removed. A kill
  // alone never needs this: it cannot lose what was written, and the order
  // of the writes is what undoing relies on.
  bool durable = false;
  // Bytes of gathered keys a loading index (CdxIndex::BeginLoad) holds
  // before it writes them to its scratch file as a sorted run.
  size_t load_budget = size_t{4} << 20;  // 4 MiB
  // Test hook: when above 0, interior and leaf nodes hold at most this many
  // entries (at least 3), so that a few keys already split pages.
  int max_node_entries = 0;
  // Test hook: when set and the counter is 0 or more, writes to the index
  // file fail once that many more pages (or 4-byte header fields) were
  // written, each counted down there, as if the process had died there: the
  // update's journal is left as it is. Several indexes may share a counter.
  int* writes_before_stop = nullptr;
};

}  // namespace cdindex
