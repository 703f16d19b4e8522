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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/host_search.h"

namespace cdindex {
namespace {

constexpr uint8_t kSpecialAttributes = kAttrHidden | kAttrSystem | kAttrVolume;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// How long steps may wait in a chunk that is not full while the taker waits.
constexpr std::chrono::milliseconds kRunAheadPatience{10};

class HostWalk : public TreeWalk {
 public:
  HostWalk(std::optional<std::string> start, uint8_t attribute_mask)
      : start_(std::move(start)), attribute_mask_(attribute_mask) {}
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
    close(fd);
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
  if (level->fd < 0) return;
  std::optional<std::vector<HostEntry>> listed = ListDirectoryAt(level->fd);
  if (!listed) return;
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
    Push(start_ ? open(start_->c_str(), kDirectoryFlags) : -1);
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

}  // namespace

std::unique_ptr<TreeWalk> HostTreeWalk(const std::string& host_root,
                                       const std::vector<std::string>& path,
                                       uint8_t attribute_mask) {
  return std::make_unique<HostWalk>(ResolveHostDirectory(host_root, path), attribute_mask);
}

std::unique_ptr<TreeWalk> RunAhead(std::unique_ptr<TreeWalk> source) {
  return std::make_unique<AheadWalk>(std::move(source));
}

}  // namespace cdindex
