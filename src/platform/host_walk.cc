// HostTreeWalk and RunAhead (see host_walk.h).
//
// A level of the walk holds its directory's listing (read whole, since the
// DOS names of a directory depend on all its names) and, while it may still
// be needed to open a subdirectory, the directory's handle. The listing of a
// directory is read when the walk first asks for a step inside it, so the
// step that begins a directory comes before the work of reading it.
#include "platform/host_walk.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/host_search.h"
#include "platform/system_error.h"

namespace cdindex {
namespace {

// A directory that cannot be opened, read or looked at for want of handles
// or memory, or because the device fails, ends the walk (a missing one or
// one without permission is left out as DOS would).
void FailOnResourceError(int error) {
  if (IsResourceError(error)) throw WalkResourceFailure{error};
}

constexpr uint8_t kSpecialAttributes = kAttrHidden | kAttrSystem | kAttrVolume;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// How long steps may wait in a chunk that is not full while the taker waits.
constexpr std::chrono::milliseconds kRunAheadPatience{10};

// Lists a directory for a walk that only goes down the tree (kEnter and
// kLeave steps, no kFile): given the directory's handle (-1 when it could not
// be opened), it hands its entries on elsewhere and gives back the
// subdirectories to walk into, in their order.
using SubdirectoryLister = std::function<void(int fd, std::vector<HostEntry>* subdirectories)>;

class HostWalk : public TreeWalk {
 public:
  HostWalk(std::optional<std::string> start, uint8_t attribute_mask,
           SubdirectoryLister lister = nullptr)
      : start_(std::move(start)), attribute_mask_(attribute_mask), lister_(std::move(lister)) {}
  ~HostWalk() override {
    for (Level& level : levels_)
      if (level.fd >= 0) close(level.fd);
  }
  HostWalk(const HostWalk&) = delete;
  HostWalk& operator=(const HostWalk&) = delete;

  bool Next(WalkStep* step) override;

 private:
  struct Level {
    int fd = -1;          // the directory's handle; -1 when closed or never opened
    bool opened = false;  // it was opened: device and inode are known
    bool listed = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<HostEntry> entries;  // in disc order, filtered by the mask
    size_t next = 0;                 // the next entry to step to
  };

  void Push(int fd);
  void List(Level* level);
  void Pop();
  void Hold(Level* level, int fd) {
    level->fd = fd;
    ++held_;
  }
  void Release(Level* level) {
    close(level->fd);
    level->fd = -1;
    --held_;
  }

  std::optional<std::string> start_;
  uint8_t attribute_mask_;
  SubdirectoryLister lister_;
  bool started_ = false;
  std::vector<Level> levels_;
  size_t held_ = 0;  // levels whose fd is open
  // No level between the start (always held, so that a change deep in the
  // tree cannot cut off the start's later subdirectories) and this one holds
  // a handle.
  size_t shallowest_ = 1;
};

void HostWalk::Push(int fd) {
  levels_.emplace_back();
  Level& level = levels_.back();
  struct stat st;
  if (fd < 0) return;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    FailOnResourceError(error);
    return;
  }
  level.opened = true;
  level.device = st.st_dev;
  level.inode = st.st_ino;
  Hold(&level, fd);
  // Over the budget: the shallowest handle goes; it is opened again from
  // below when the walk comes back up to its level.
  while (held_ > kMaxHeldDirectories && shallowest_ + 1 < levels_.size()) {
    Level& old = levels_[shallowest_];
    if (old.fd >= 0) Release(&old);
    ++shallowest_;
  }
}

void HostWalk::List(Level* level) {
  level->listed = true;
  if (lister_) {
    lister_(level->fd, &level->entries);
    return;
  }
  if (level->fd < 0) return;
  errno = 0;
  std::optional<std::vector<HostEntry>> listed = ListDirectoryAt(level->fd);
  if (!listed) {
    FailOnResourceError(errno);
    return;
  }
  level->entries = std::move(*listed);
  const uint8_t unwanted = kSpecialAttributes & ~attribute_mask_;
  std::erase_if(level->entries,
                [unwanted](const HostEntry& e) { return (e.entry.attributes & unwanted) != 0; });
}

void HostWalk::Pop() {
  Level& child = levels_.back();
  if (levels_.size() >= 2) {
    Level& parent = levels_[levels_.size() - 2];
    if (parent.opened && parent.fd < 0 && child.fd >= 0) {
      const int up = openat(child.fd, "..", kDirectoryFlags | O_NOFOLLOW);
      if (up < 0) FailOnResourceError(errno);
      struct stat st;
      if (up >= 0 && fstat(up, &st) == 0 && st.st_dev == parent.device &&
          st.st_ino == parent.inode) {
        Hold(&parent, up);
        shallowest_ = std::max<size_t>(1, std::min(shallowest_, levels_.size() - 2));
      } else {
        // Moved away meanwhile: its subdirectories left cannot be reached.
        if (up >= 0) close(up);
        parent.opened = false;
      }
    }
  }
  if (child.fd >= 0) Release(&child);
  levels_.pop_back();
  shallowest_ = std::max<size_t>(1, std::min(shallowest_, levels_.size()));
}

bool HostWalk::Next(WalkStep* step) {
  if (!started_) {
    started_ = true;
    const int fd = start_ ? open(start_->c_str(), kDirectoryFlags) : -1;
    if (start_ && fd < 0) FailOnResourceError(errno);
    Push(fd);
    step->kind = WalkStep::kEnter;
    step->entry = DirEntry();
    return true;
  }
  while (!levels_.empty()) {
    Level& top = levels_.back();
    if (!top.listed) List(&top);
    while (top.next < top.entries.size()) {
      HostEntry& e = top.entries[top.next++];
      if ((e.entry.attributes & kAttrDirectory) == 0) {
        step->kind = WalkStep::kFile;
        step->entry = std::move(e.entry);
        return true;
      }
      if (!e.entry.name.empty() && e.entry.name[0] == '.') continue;
      // Not following a link put in the directory's place since it was listed.
      const int fd =
          top.fd >= 0 ? openat(top.fd, e.host_name.c_str(), kDirectoryFlags | O_NOFOLLOW) : -1;
      if (top.fd >= 0 && fd < 0) FailOnResourceError(errno);
      step->kind = WalkStep::kEnter;
      step->entry = std::move(e.entry);
      Push(fd);  // top is not used after this: the levels may move
      return true;
    }
    Pop();
    step->kind = WalkStep::kLeave;
    step->entry = DirEntry();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

class AheadWalk : public TreeWalk {
 public:
  explicit AheadWalk(std::unique_ptr<TreeWalk> source) {
    // Signals are for the thread that takes the steps: the walker blocks
    // them all (the mask is inherited by the thread).
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this, s = std::move(source)]() mutable { Produce(std::move(s)); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~AheadWalk() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    space_.notify_all();
    thread_.join();
  }
  AheadWalk(const AheadWalk&) = delete;
  AheadWalk& operator=(const AheadWalk&) = delete;

  bool Next(WalkStep* step) override {
    if (at_ == current_.size() && !Take()) return false;
    *step = std::move(current_[at_++]);
    return true;
  }

 private:
  // Waits for the next chunk; false at the end of the walk.
  bool Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    current_.clear();
    if (current_.capacity() > 0) spare_.push_back(std::move(current_));
    at_ = 0;
    if (full_.empty() && !done_) {
      taker_waiting_ = true;
      ready_.wait(lock, [this] { return !full_.empty() || done_; });
      taker_waiting_ = false;
    }
    if (full_.empty()) {
      if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
      return false;
    }
    current_ = std::move(full_.front());
    full_.pop_front();
    lock.unlock();
    space_.notify_one();
    return true;
  }

  // Hands the chunk over; false when the walk is to stop.
  bool Publish(std::vector<WalkStep>* chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [this] { return full_.size() < kRunAheadChunks || stop_; });
    if (stop_) return false;
    full_.push_back(std::move(*chunk));
    if (!spare_.empty()) {
      *chunk = std::move(spare_.back());
      spare_.pop_back();
    } else {
      *chunk = std::vector<WalkStep>();
    }
    lock.unlock();
    ready_.notify_one();
    return true;
  }

  void Produce(std::unique_ptr<TreeWalk> source) {
    std::vector<WalkStep> chunk;
    chunk.reserve(kRunAheadChunkSteps);
    std::chrono::steady_clock::time_point chunk_begun;
    bool stopped = false;
    try {
      WalkStep step;
      bool more = true;
      while (more) {
        more = source->Next(&step);
        if (more) chunk.push_back(std::move(step));
        if (chunk.size() == 1) chunk_begun = std::chrono::steady_clock::now();
        // A full chunk goes; so does a directory just begun while the taker
        // waits for steps, once the chunk has waited a moment (the taker then
        // shows the directory before its reading; handing over every
        // directory at once would cost a wake-up per directory).
        const bool hand_over =
            !more || chunk.size() >= kRunAheadChunkSteps ||
            (chunk.back().kind == WalkStep::kEnter && taker_waiting_.load() &&
             std::chrono::steady_clock::now() - chunk_begun >= kRunAheadPatience);
        if (hand_over && !chunk.empty() && !Publish(&chunk)) {
          stopped = true;
          break;
        }
        if (chunk.capacity() < kRunAheadChunkSteps) chunk.reserve(kRunAheadChunkSteps);
      }
    } catch (...) {
      // The steps taken before the failure are given first.
      std::exception_ptr error = std::current_exception();
      if (!chunk.empty()) stopped = !Publish(&chunk);
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopped) error_ = error;
    }
    source.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a chunk was handed over, or the walk ended
  std::condition_variable space_;  // a chunk was taken, or the walk is to stop
  std::deque<std::vector<WalkStep>> full_;
  std::vector<std::vector<WalkStep>> spare_;  // taken chunks, emptied, for reuse
  std::atomic<bool> taker_waiting_{false};
  bool done_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  // The taker's side only.
  std::vector<WalkStep> current_;
  size_t at_ = 0;
};


// ---------------------------------------------------------------------------
// The host walk with the status of the entries taken by several threads.
//
// A scout thread goes down the tree as HostWalk does (the same handles, the
// same order), reading each directory's names and the status of its
// subdirectories only. Each directory it begins becomes a Listing; listings
// go in batches of some hundred entries, handed over in the order of the
// walk. The status of a batch's other entries, most of the work, is taken by
// one thread: a helper thread, the scout while it may not run further ahead,
// or the taker when it comes to a batch nobody has taken yet. The taker
// (Next) goes through the listings in order and gives the same steps as
// HostWalk would. Threads meet once a batch, not once an entry or directory:
// waking a thread costs more than a directory's worth of work.

struct Listing {
  enum Kind : uint8_t {
    kPending,       // a file (or other non-directory): status not yet taken
    kFile,          // its status taken: a kFile step
    kSubdirectory,  // a kEnter step: the next listing is its own
    kLeftOut,       // gone, a link now, a directory now, or masked out
  };

  Listing() = default;
  ~Listing() {
    if (fd >= 0) close(fd);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  // Takes the status of the pending entries from the directory open as at.
  void Stat(int at, uint8_t unwanted, LocalStampCache* stamps) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (kinds[i] != kPending) continue;
      HostEntry& e = entries[i];
      errno = 0;
      const bool found = StatEntryAt(at, &e, stamps);
      if (!found && IsResourceError(errno) && failure == 0) failure = errno;
      kinds[i] = found && (e.entry.attributes & (kAttrDirectory | unwanted)) == 0 ? kFile : kLeftOut;
    }
  }

  std::vector<HostEntry> entries;
  std::vector<Kind> kinds;
  int fd = -1;  // a handle of its own on the directory while statuses are to be taken
  int failure = 0;  // a status refused for want of resources: the taker throws it
};

struct Batch {
  enum State : uint8_t { kOpen, kTaken, kDone };
  std::vector<std::unique_ptr<Listing>> listings;
  size_t entries = 0;
  size_t handles = 0;  // listings holding a handle
  State state = kOpen;  // under the walk's lock
};

class SharedWalk : public TreeWalk {
 public:
  // A batch is handed over at this many entries, or this many listings
  // holding a handle; at most kMaxBatches are handed over and not yet
  // taken, and at most kMaxListingHandles listings hold a handle.
  static constexpr size_t kBatchEntries = 512;
  static constexpr size_t kBatchHandles = 16;
  static constexpr size_t kMaxBatches = 8;
  static constexpr size_t kMaxListingHandles = kMaxSharedHandles;
  // A directory of at most this many files has them taken by the scout at
  // once, without a handle of their own.
  static constexpr size_t kScoutStatuses = 8;

  SharedWalk(std::optional<std::string> start, uint8_t attribute_mask, int helpers)
      : unwanted_(kSpecialAttributes & ~attribute_mask) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      threads_.emplace_back([this, start = std::move(start), attribute_mask]() mutable {
        Scout(std::move(start), attribute_mask);
      });
      for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Help(); });
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      Stop();
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~SharedWalk() override { Stop(); }
  SharedWalk(const SharedWalk&) = delete;
  SharedWalk& operator=(const SharedWalk&) = delete;

  bool Next(WalkStep* step) override {
    if (!started_) {
      started_ = true;
      step->kind = WalkStep::kEnter;
      step->entry = DirEntry();
      entering_ = true;
      return true;
    }
    if (entering_) {
      entering_ = false;
      open_.push_back(Opened{TakeListing(), 0});
      if (open_.back().listing->failure != 0) throw WalkResourceFailure{open_.back().listing->failure};
    }
    while (!open_.empty()) {
      Opened& top = open_.back();
      Listing& listing = *top.listing;
      while (top.next < listing.entries.size()) {
        const size_t i = top.next++;
        switch (listing.kinds[i]) {
          case Listing::kFile:
            step->kind = WalkStep::kFile;
            step->entry = std::move(listing.entries[i].entry);
            return true;
          case Listing::kSubdirectory:
            step->kind = WalkStep::kEnter;
            step->entry = std::move(listing.entries[i].entry);
            entering_ = true;
            return true;
          default:
            break;
        }
      }
      open_.pop_back();
      step->kind = WalkStep::kLeave;
      step->entry = DirEntry();
      return true;
    }
    return false;
  }

 private:
  struct Opened {
    std::unique_ptr<Listing> listing;
    size_t next;  // the next entry to step to
  };

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Takes the statuses of the batch, taken by this thread. Called with the
  // lock held, returns with it held.
  void Work(Batch* batch, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    size_t closed = 0;
    for (std::unique_ptr<Listing>& listing : batch->listings) {
      if (listing->fd < 0) continue;
      listing->Stat(listing->fd, unwanted_, &stamps_);
      close(std::exchange(listing->fd, -1));
      ++closed;
    }
    lock.lock();
    batch->state = Batch::kDone;
    listing_handles_ -= closed;
    if (waiting_ > 0) changed_.notify_all();
  }

  // Works on the first batch nobody has taken; false when there is none.
  // Called with the lock held, returns with it held.
  bool WorkOnABatch(std::unique_lock<std::mutex>& lock) {
    for (std::unique_ptr<Batch>& batch : ready_) {
      if (batch->state != Batch::kOpen) continue;
      batch->state = Batch::kTaken;
      Work(batch.get(), lock);  // the batch stays in ready_ until the taker takes it
      return true;
    }
    return false;
  }

  // Waits for a change, counted as a waiter. Called with the lock held.
  void Wait(std::unique_lock<std::mutex>& lock) {
    ++waiting_;
    changed_.wait(lock);
    --waiting_;
  }

  // The taker: the next listing of the walk (an empty one if the scout
  // stopped short of it, which a walk that ends normally never does).
  std::unique_ptr<Listing> TakeListing() {
    while (at_ == current_.size()) {
      current_.clear();
      at_ = 0;
      std::unique_lock<std::mutex> lock(mutex_);
      taker_waiting_.store(true);
      while (ready_.empty() && !scouted_) Wait(lock);
      taker_waiting_.store(false);
      if (ready_.empty()) {
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        auto empty = std::make_unique<Listing>();
        return empty;
      }
      Batch& batch = *ready_.front();
      if (batch.state == Batch::kOpen) {
        batch.state = Batch::kTaken;
        Work(&batch, lock);
      }
      while (batch.state != Batch::kDone) {
        if (!WorkOnABatch(lock)) Wait(lock);
      }
      std::unique_ptr<Batch> taken = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      changed_.notify_all();
      current_ = std::move(taken->listings);
    }
    return std::move(current_[at_++]);
  }

  // The scout: hands the batch over once there is room (taking statuses
  // meanwhile); false when the walk is to stop.
  bool HandOver() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stop_) return false;
      if (ready_.size() < kMaxBatches && listing_handles_ + filling_->handles <= kMaxListingHandles)
        break;
      if (!WorkOnABatch(lock)) Wait(lock);
    }
    listing_handles_ += filling_->handles;
    ready_.push_back(std::move(filling_));
    lock.unlock();
    changed_.notify_all();
    filling_ = std::make_unique<Batch>();
    return true;
  }

  struct Stopped {};

  // The scout's listing of one directory; gives the subdirectories to go on
  // to.
  void ListFor(int fd, std::vector<HostEntry>* subdirectories) {
    auto listing = std::make_unique<Listing>();
    std::optional<std::vector<HostEntry>> read;
    if (fd >= 0) {
      errno = 0;
      read = ReadDirectoryAt(fd);
      if (!read) FailOnResourceError(errno);
    }
    if (read) {
      listing->entries = std::move(*read);
      listing->kinds.assign(listing->entries.size(), Listing::kPending);
      size_t pending = 0;
      for (size_t i = 0; i < listing->entries.size(); ++i) {
        HostEntry& e = listing->entries[i];
        if ((e.entry.attributes & kAttrDirectory) == 0) {
          ++pending;
          continue;
        }
        Listing::Kind& kind = listing->kinds[i];
        errno = 0;
        const bool found = StatEntryAt(fd, &e, &stamps_);
        if (!found) FailOnResourceError(errno);
        if (!found || (e.entry.attributes & unwanted_) != 0 ||
            ((e.entry.attributes & kAttrDirectory) != 0 && e.entry.name[0] == '.')) {
          kind = Listing::kLeftOut;
        } else if ((e.entry.attributes & kAttrDirectory) == 0) {
          kind = Listing::kFile;  // a file now
        } else {
          kind = Listing::kSubdirectory;
          subdirectories->push_back(HostEntry{e.host_name, e.entry});
        }
      }
      // A handle of its own for the thread that takes the statuses. (Only
      // one thread uses it: threads sharing one open directory for many
      // lookups at once slow each other down in the kernel.)
      if (pending > kScoutStatuses) listing->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (listing->fd >= 0) {
        ++filling_->handles;
      } else {  // few, or no handle left to share them out: taken here
        listing->Stat(fd, unwanted_, &stamps_);
      }
    }
    filling_->entries += listing->entries.size();
    filling_->listings.push_back(std::move(listing));
    if (filling_->listings.size() == 1) filling_begun_ = std::chrono::steady_clock::now();
    // A batch goes when full; so does one the taker waits for, once it has
    // waited a moment (handing over every directory while the taker waits
    // would cost a wake-up per directory).
    const bool hand_over =
        filling_->entries >= kBatchEntries || filling_->handles >= kBatchHandles ||
        (taker_waiting_.load() &&
         std::chrono::steady_clock::now() - filling_begun_ >= kRunAheadPatience / 10);
    if (hand_over && !HandOver()) throw Stopped{};
  }

  void Scout(std::optional<std::string> start, uint8_t attribute_mask) {
    std::exception_ptr error;
    bool stopped = false;
    try {
      filling_ = std::make_unique<Batch>();
      HostWalk walk(std::move(start), attribute_mask,
                    [this](int fd, std::vector<HostEntry>* subdirectories) {
                      ListFor(fd, subdirectories);
                    });
      WalkStep step;
      while (walk.Next(&step)) {
      }
    } catch (const Stopped&) {
      stopped = true;
    } catch (...) {
      error = std::current_exception();
    }
    // The listings made before an error are given before it.
    if (!stopped && filling_ != nullptr && !filling_->listings.empty()) {
      try {
        HandOver();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    filling_.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = error;
      scouted_ = true;
    }
    changed_.notify_all();
  }

  // A helper: takes statuses while there are any, until the walk is read
  // through or to stop.
  void Help() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (WorkOnABatch(lock)) continue;
      if (scouted_) break;
      changed_.wait(lock);
    }
  }

  const uint8_t unwanted_;
  LocalStampCache stamps_;  // the file dates of all the threads
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;  // any change of what is below
  std::deque<std::unique_ptr<Batch>> ready_;  // handed over, not yet taken
  size_t listing_handles_ = 0;
  int waiting_ = 0;  // taker or scout waiting for a batch's statuses or room
  bool scouted_ = false;  // the scout has ended
  bool stop_ = false;
  std::exception_ptr error_;
  std::atomic<bool> taker_waiting_{false};
  // The scout's side only.
  std::unique_ptr<Batch> filling_;
  std::chrono::steady_clock::time_point filling_begun_;
  // The taker's side only.
  bool started_ = false;
  bool entering_ = false;  // the next step lists the directory just begun
  std::vector<Opened> open_;
  std::vector<std::unique_ptr<Listing>> current_;  // the batch being gone through
  size_t at_ = 0;
};

}  // namespace

std::unique_ptr<TreeWalk> HostTreeWalk(const std::string& host_root,
                                       const std::vector<std::string>& path,
                                       uint8_t attribute_mask) {
  return std::make_unique<HostWalk>(ResolveHostDirectory(host_root, path), attribute_mask);
}

std::unique_ptr<TreeWalk> SharedHostTreeWalk(const std::string& host_root,
                                             const std::vector<std::string>& path,
                                             uint8_t attribute_mask, int helpers) {
  if (helpers < 0)
    helpers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1, 3);
  return std::make_unique<SharedWalk>(ResolveHostDirectory(host_root, path), attribute_mask,
                                      helpers);
}

std::unique_ptr<TreeWalk> RunAhead(std::unique_ptr<TreeWalk> source) {
  return std::make_unique<AheadWalk>(std::move(source));
}

}  // namespace cdindex
