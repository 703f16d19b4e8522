/*
 * Passes file operations under one root through to the host while keeping a model of each file's
 * and folder's current and durable state. Scan fills the model from the disk, and the modelled
 * operations change the current state and queue pending changes, which Sync and SyncDirectory move
 * into the durable state. Step numbers each modelled operation. At the chosen number it calls
 * Freeze, which builds the image a power cut leaves by replaying pending changes at random from
 * the seed. From then on the model no longer follows. Reboot writes that image over the root and
 * rescans it, so a test can go on from what survived.
 */
#include "support/power_loss_fs.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace cdindex {

namespace fs = std::filesystem;

namespace {

// The granularity Freeze uses for unsynced writes: each write survives or is lost per 4096-byte
// page, and a torn page keeps or loses each 512-byte sector separately.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kSector = 512;

// Reads the file as raw bytes through stream iterators; a file that cannot be opened gives an
// empty vector.
std::vector<uint8_t> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// canonical makes root absolute and resolves its links, so the prefix test in Relative can match;
// Scan("") then records the root folder under the empty key.
PowerLossFileSystem::PowerLossFileSystem(const std::string& root)
    : root_(fs::canonical(root).string()), host_(HostFileSystem()) {
  Scan("");
}

// The duplicated descriptors of mappings still held at destruction are closed here.
PowerLossFileSystem::~PowerLossFileSystem() {
  for (auto& [data, mapping] : mappings_) ::close(mapping.fd);
}

// operator[] records the folder even when it is empty. The symlink test comes first because
// is_directory follows links, so a link to a folder stays a link and is not scanned. Other entry
// kinds are skipped, and iteration errors go to error, so an unreadable folder just looks empty.
// Every file found starts with current equal to durable and no pending changes.
void PowerLossFileSystem::Scan(const std::string& relative) {
  Folder& folder = folders_[relative];
  fs::path here = relative.empty() ? fs::path(root_) : fs::path(root_) / relative;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(here, error)) {
    std::string name = entry.path().filename().string();
    std::string child = relative.empty() ? name : relative + "/" + name;
    if (entry.is_symlink(error)) {
      int id = next_node_++;
      Node& node = nodes_[id];
      node.is_link = true;
      node.link = fs::read_symlink(entry.path(), error).string();
      folder.current[name] = id;
      folder.durable[name] = id;
    } else if (entry.is_directory(error)) {
      Scan(child);
    } else if (entry.is_regular_file(error)) {
      int id = next_node_++;
      Node& node = nodes_[id];
      node.current = ReadWhole(entry.path());
      node.durable = node.current;
      folder.current[name] = id;
      folder.durable[name] = id;
    }
  }
}

// at is compared with the running operation count, which Reboot does not reset.
void PowerLossFileSystem::CutPowerBefore(uint64_t at, uint32_t seed) {
  cut_before_ = at;
  seed_ = seed;
}

// Normalises lexically, without resolving links. With root "/t/s", "/t/s/CTL/A" gives "CTL/A" and
// "/t/s" gives "". "/t/sx/A" is rejected because the character after the prefix is not '/'.
bool PowerLossFileSystem::Relative(const std::string& path, std::string* relative) const {
  fs::path absolute = fs::absolute(path).lexically_normal();
  std::string text = absolute.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text == root_) {
    relative->clear();
    return true;
  }
  if (text.compare(0, root_.size(), root_) != 0 || text.size() <= root_.size() || text[root_.size()] != '/')
    return false;
  *relative = text.substr(root_.size() + 1);
  return true;
}

// "CTL/_MDC.DBF" gives folder "CTL" and name "_MDC.DBF"; "A.DBF" gives the root folder "" and name
// "A.DBF".
void PowerLossFileSystem::Split(const std::string& relative, std::string* folder, std::string* name) {
  std::string::size_type slash = relative.rfind('/');
  if (slash == std::string::npos) {
    folder->clear();
    *name = relative;
  } else {
    *folder = relative.substr(0, slash);
    *name = relative.substr(slash + 1);
  }
}

// The count goes on after the cut. The operation whose number equals cut_before_ freezes the
// model, and it and every later one are neither modelled nor logged. A cut_before_ of 0 never
// matches, because the first operation is number 1.
bool PowerLossFileSystem::Step(const std::string& what) {
  ++operations_;
  if (frozen_) return false;
  if (operations_ == cut_before_) {
    Freeze();
    return false;
  }
  log_.push_back(what);
  return true;
}

// A write past the end fills the gap with zeros, as the host file reads back. The bytes are copied
// into pending so Freeze can replay them later.
void PowerLossFileSystem::ModelWrite(int id, uint64_t offset, const uint8_t* data, size_t length) {
  Node& node = nodes_[id];
  if (node.current.size() < offset + length) node.current.resize(offset + length, 0);
  std::memcpy(node.current.data() + offset, data, length);
  node.pending.push_back(Change{false, offset, std::vector<uint8_t>(data, data + length)});
}

// Grows with zeros or shrinks; the pending change keeps the new length in offset.
void PowerLossFileSystem::ModelTruncate(int id, uint64_t length) {
  Node& node = nodes_[id];
  node.current.resize(length, 0);
  node.pending.push_back(Change{true, length, {}});
}

// What survives: the synced state of every file and folder, and a random
// part of what was not synced.
void PowerLossFileSystem::Freeze() {
  frozen_ = true;
  // Seeded from seed_, so the same seed and the same operations give the same image.
  std::mt19937 random(seed_);
  auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
  std::map<int, std::vector<uint8_t>> contents;
  // Memoised per node, so a node reachable under two surviving names gets one outcome and draws
  // its random numbers only once.
  auto content = [&](int id) -> const std::vector<uint8_t>& {
    auto known = contents.find(id);
    if (known != contents.end()) return known->second;
    const Node& node = nodes_[id];
    std::vector<uint8_t> bytes = node.durable;
    for (const Change& change : node.pending) {
      if (change.truncate) {
        // Each unsynced truncation survives with a chance of one half; a lost one leaves the
        // length as it was.
        if (chance(50)) bytes.resize(change.offset, 0);
        continue;
      }
      // The write reaches the disk page by page, each page whole, not at all,
      // or torn: some of its sectors written, the others not.
      uint64_t start = change.offset;
      uint64_t end = change.offset + change.data.size();
      while (start < end) {
        // The end of the page holding start, clipped to the write's end. For example, 200 bytes at
        // 4000 give the pieces 4000-4096 and 4096-4200.
        uint64_t piece_end = std::min(end, (start / kPage + 1) * kPage);
        // Fate below 40 loses the page (40%). From 40 to 84 writes it whole (45%). From 85 up
        // tears it (15%), and each sector is then written with a chance of one half.
        int fate = static_cast<int>(random() % 100);
        if (fate >= 40) {
          bool torn = fate >= 85;
          uint64_t at = start;
          while (at < piece_end) {
            uint64_t sector_end = std::min(piece_end, (at / kSector + 1) * kSector);
            if (!torn || chance(50)) {
              // Writing a sector past the current end pads with zeros, so a lost earlier sector
              // reads as zeros or old bytes.
              if (bytes.size() < sector_end) bytes.resize(sector_end, 0);
              std::memcpy(bytes.data() + at, change.data.data() + (at - change.offset), sector_end - at);
            }
            at = sector_end;
          }
        }
        start = piece_end;
      }
    }
    return contents[id] = std::move(bytes);
  };
  image_folders_.clear();
  image_files_.clear();
  image_links_.clear();
  for (const auto& [path, folder] : folders_) {
    image_folders_.push_back(path);
    // Starts from the names at the last sync; each pending name change then survives with a chance
    // of one half, in the order made.
    std::map<std::string, int> names = folder.durable;
    for (const NameChange& change : folder.pending) {
      if (!chance(50)) continue;
      switch (change.kind) {
        case NameChange::kLink:
          names[change.name] = change.node;
          break;
        case NameChange::kUnlink:
          names.erase(change.name);
          break;
        case NameChange::kRename: {
          auto from = names.find(change.name);
          if (from == names.end() || from->second != change.node) break;  // its creation was lost
          names.erase(from);
          names[change.to] = change.node;
          break;
        }
      }
    }
    // Every folder is kept in the image, since MakeDirectory is taken as durable at once; each
    // surviving name becomes a file or a link under it.
    for (const auto& [name, id] : names) {
      const std::string where = path.empty() ? name : path + "/" + name;
      if (nodes_[id].is_link) {
        image_links_[where] = nodes_[id].link;
      } else {
        image_files_[where] = content(id);
      }
    }
  }
}

void PowerLossFileSystem::Reboot() {
  // Open mappings would write back into files that are about to be replaced.
  assert(mappings_.empty());
  if (!frozen_) Freeze();
  // Empties the root, then rebuilds it from the image: folders first, so files and links have
  // their parents.
  for (const fs::directory_entry& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
  for (const std::string& folder : image_folders_) {
    if (!folder.empty()) fs::create_directories(fs::path(root_) / folder);
  }
  for (const auto& [path, bytes] : image_files_) {
    std::ofstream out(fs::path(root_) / path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  for (const auto& [path, target] : image_links_) fs::create_symlink(target, fs::path(root_) / path);
  // The model starts again from the rebooted disk.
  nodes_.clear();
  folders_.clear();
  open_.clear();
  frozen_ = false;
  cut_before_ = 0;
  Scan("");
}

// Paths outside the root go to the host unmodelled. Only kCreate, which truncates or creates, and
// kOpenOrCreate of a missing name are counted; opening an existing file is not an operation.
int PowerLossFileSystem::Open(const std::string& path, OpenMode mode, bool* read_only) {
  std::string relative;
  if (!Relative(path, &relative)) return host_.Open(path, mode, read_only);
  std::string folder_name, name;
  Split(relative, &folder_name, &name);
  Folder& folder = folders_[folder_name];
  auto existing = folder.current.find(name);
  bool exists = existing != folder.current.end();
  bool modelled = true;
  if (mode == OpenMode::kCreate) {
    modelled = Step((exists ? "truncate " : "create ") + relative);
  } else if (mode == OpenMode::kOpenOrCreate && !exists) {
    modelled = Step("create " + relative);
  }
  int fd = host_.Open(path, mode, read_only);
  // A descriptor opened after the cut, or a failed open, is not put in open_, so later calls on it
  // reach only the host.
  if (fd < 0 || frozen_) return fd;
  if (!modelled) return fd;
  int id;
  if (exists) {
    id = existing->second;
    // Reopening an existing file with kCreate empties it, pending until its sync.
    if (mode == OpenMode::kCreate) ModelTruncate(id, 0);
  } else if (mode == OpenMode::kExisting) {
    // A file the model never saw (put there around it): taken as on the disk.
    id = next_node_++;
    Node& node = nodes_[id];
    node.current = ReadWhole(path);
    node.durable = node.current;
    folder.current[name] = id;
    folder.durable[name] = id;
  } else {
    // A new file starts empty, and its name stays pending until the folder is synced.
    id = next_node_++;
    nodes_[id];
    folder.current[name] = id;
    folder.pending.push_back(NameChange{NameChange::kLink, name, "", id});
  }
  // Write, Truncate, Allocate, Sync and Map use this entry to find the node.
  open_[fd] = id;
  return fd;
}

// Erasing the entry keeps a reused descriptor number from being taken for the old node.
void PowerLossFileSystem::Close(int fd) {
  open_.erase(fd);
  host_.Close(fd);
}

long PowerLossFileSystem::Read(int fd, uint64_t offset, void* buffer, size_t length) {
  return host_.Read(fd, offset, buffer, length);
}

// Only a descriptor in open_ whose Step passes is modelled. If the host write then fails, the
// operation stays counted but is not modelled. Unknown descriptors, and writes after the cut,
// still reach the host through the last line.
bool PowerLossFileSystem::Write(int fd, uint64_t offset, const void* buffer, size_t length) {
  auto known = open_.find(fd);
  if (known != open_.end() &&
      Step("write #" + std::to_string(known->second) + " @" + std::to_string(offset) + "+" +
           std::to_string(length))) {
    if (!host_.Write(fd, offset, buffer, length)) return false;
    ModelWrite(known->second, offset, static_cast<const uint8_t*>(buffer), length);
    return true;
  }
  return host_.Write(fd, offset, buffer, length);
}

int64_t PowerLossFileSystem::Size(int fd) { return host_.Size(fd); }

// Counted before the host call; the host truncates even after the cut.
bool PowerLossFileSystem::Truncate(int fd, uint64_t length) {
  auto known = open_.find(fd);
  bool modelled = known != open_.end() &&
                  Step("truncate #" + std::to_string(known->second) + " to " + std::to_string(length));
  if (!host_.Truncate(fd, length)) return false;
  if (modelled) ModelTruncate(known->second, length);
  return true;
}

// Counted only when it extends the model's length, and modelled as growth with zeros. For a
// 1000-byte file, Allocate(0, 4096) counts as a truncation to 4096, while Allocate(0, 512) is not
// an operation.
bool PowerLossFileSystem::Allocate(int fd, uint64_t offset, uint64_t length) {
  auto known = open_.find(fd);
  bool grows = known != open_.end() && nodes_[known->second].current.size() < offset + length;
  bool modelled = grows && Step("allocate #" + std::to_string(known->second) + " to " +
                                std::to_string(offset + length));
  if (!host_.Allocate(fd, offset, length)) return false;
  if (modelled) ModelTruncate(known->second, offset + length);
  return true;
}

bool PowerLossFileSystem::SyncAll(const std::vector<int>& fds) {
  std::vector<int> order = fds;
  // An odd seed reverses the order, so cuts can fall between the files' syncs in either order.
  if (seed_ % 2 == 1) std::reverse(order.begin(), order.end());
  bool ok = true;
  // Sync is called before ok is tested, so every file is synced even after one fails.
  for (int fd : order) ok = Sync(fd) && ok;
  return ok;
}

// Descriptors the model does not follow go to the host. A modelled descriptor returns true even
// after the cut.
bool PowerLossFileSystem::Sync(int fd) {
  auto known = open_.find(fd);
  if (known == open_.end()) return host_.Sync(fd);
  // The host's own sync is not needed: the model is the disk that matters.
  if (Step("sync #" + std::to_string(known->second))) {
    Node& node = nodes_[known->second];
    node.durable = node.current;
    node.pending.clear();
  }
  return true;
}

bool PowerLossFileSystem::IsAt(int fd, const std::string& path) { return host_.IsAt(fd, path); }

bool PowerLossFileSystem::Lock(int fd, LockKind kind, uint64_t offset, uint64_t length, bool wait) {
  return host_.Lock(fd, kind, offset, length, wait);
}

// A mapping of a modelled file is a private copy; its stores are written to
// the file when it is unmapped, as the kernel's write-back would.
uint8_t* PowerLossFileSystem::Map(int fd, uint64_t offset, size_t length, bool writable) {
  auto known = open_.find(fd);
  if (known == open_.end()) return host_.Map(fd, offset, length, writable);
  // The private copy is filled by a host read into a zeroed buffer, so bytes past a short read are
  // zero. before keeps those bytes so Unmap can find the changed ranges. The dup keeps the file
  // reachable after it is closed. The writable flag makes no difference here.
  Mapping mapping;
  mapping.fd = ::dup(fd);
  if (mapping.fd < 0) return nullptr;
  mapping.node = known->second;
  mapping.offset = offset;
  mapping.before.assign(length, 0);
  long got = host_.Read(fd, offset, mapping.before.data(), length);
  if (got < 0) {
    ::close(mapping.fd);
    return nullptr;
  }
  uint8_t* data = new uint8_t[length];
  std::memcpy(data, mapping.before.data(), length);
  mappings_.emplace(data, std::move(mapping));
  return data;
}

void PowerLossFileSystem::Unmap(int fd, uint8_t* data, uint64_t offset, size_t length) {
  auto found = mappings_.find(data);
  if (found == mappings_.end()) {
    host_.Unmap(fd, data, offset, length);
    return;
  }
  Mapping& mapping = found->second;
  // Stores are runs of changed bytes; a run ends at 16 unchanged bytes in a row, which are left
  // out. If only bytes 10 and 20 changed, end stops at 37 and is cut back to 21, so one 11-byte
  // store at 10 covers both changes.
  size_t at = 0;
  while (at < length) {
    if (data[at] == mapping.before[at]) {
      ++at;
      continue;
    }
    size_t end = at;
    size_t same = 0;
    while (end < length && same < 16) {
      same = data[end] == mapping.before[end] ? same + 1 : 0;
      ++end;
    }
    end -= same;
    uint64_t where = mapping.offset + at;
    // Each store is one counted operation. It is written through the mapping's own descriptor even
    // after the cut, and modelled only before it.
    bool modelled = Step("store #" + std::to_string(mapping.node) + " @" + std::to_string(where) +
                         "+" + std::to_string(end - at));
    if (host_.Write(mapping.fd, where, data + at, end - at) && modelled) {
      ModelWrite(mapping.node, where, data + at, end - at);
    }
    at = end;
  }
  ::close(mapping.fd);
  mappings_.erase(found);
  delete[] data;
}

// Both paths must lie under the root for the rename to be modelled. Within one folder the rename
// is one pending change. Across folders it becomes a separate link and unlink, which survive
// independently, so the file can end up under both names or under neither.
bool PowerLossFileSystem::Rename(const std::string& from, const std::string& to) {
  std::string relative_from, relative_to;
  if (!Relative(from, &relative_from) || !Relative(to, &relative_to)) return host_.Rename(from, to);
  bool modelled = Step("rename " + relative_from + " -> " + relative_to);
  if (!host_.Rename(from, to)) return false;
  if (!modelled) return true;
  std::string from_folder, from_name, to_folder, to_name;
  Split(relative_from, &from_folder, &from_name);
  Split(relative_to, &to_folder, &to_name);
  Folder& source = folders_[from_folder];
  auto found = source.current.find(from_name);
  if (found == source.current.end()) return true;  // not a file the model follows
  int id = found->second;
  source.current.erase(found);
  if (from_folder == to_folder) {
    source.current[to_name] = id;
    source.pending.push_back(NameChange{NameChange::kRename, from_name, to_name, id});
  } else {
    Folder& target = folders_[to_folder];
    target.current[to_name] = id;
    target.pending.push_back(NameChange{NameChange::kLink, to_name, "", id});
    source.pending.push_back(NameChange{NameChange::kUnlink, from_name, "", id});
  }
  return true;
}

// The node is kept, so a lost unlink can still leave the name in the image.
bool PowerLossFileSystem::Remove(const std::string& path) {
  std::string relative;
  if (!Relative(path, &relative)) return host_.Remove(path);
  bool modelled = Step("remove " + relative);
  if (!host_.Remove(path)) return false;
  if (!modelled) return true;
  std::string folder_name, name;
  Split(relative, &folder_name, &name);
  Folder& folder = folders_[folder_name];
  auto found = folder.current.find(name);
  if (found == folder.current.end()) return true;
  int id = found->second;
  folder.current.erase(found);
  folder.pending.push_back(NameChange{NameChange::kUnlink, name, "", id});
  return true;
}

bool PowerLossFileSystem::Exists(const std::string& path) { return host_.Exists(path); }

// Creates the folder's entry, which Freeze always puts in the image.
bool PowerLossFileSystem::MakeDirectory(const std::string& path) {
  std::string relative;
  if (!Relative(path, &relative)) return host_.MakeDirectory(path);
  bool modelled = Step("mkdir " + relative);
  if (!host_.MakeDirectory(path)) return false;
  if (modelled) folders_[relative];
  return true;
}

// Each link gets its own node holding its text, pending in its folder like a new file's name.
bool PowerLossFileSystem::MakeLink(const std::string& target, const std::string& path) {
  std::string relative;
  if (!Relative(path, &relative)) return host_.MakeLink(target, path);
  bool modelled = Step("link " + relative + " -> " + target);
  if (!host_.MakeLink(target, path)) return false;
  if (!modelled) return true;
  std::string folder_name, name;
  Split(relative, &folder_name, &name);
  int id = next_node_++;
  Node& node = nodes_[id];
  node.is_link = true;
  node.link = target;
  Folder& folder = folders_[folder_name];
  folder.current[name] = id;
  folder.pending.push_back(NameChange{NameChange::kLink, name, "", id});
  return true;
}

// A path that is not a directory returns false without being counted. A successful step makes only
// this folder's names durable, not its files' contents; the root shows as "." in the log.
bool PowerLossFileSystem::SyncDirectory(const std::string& path) {
  std::string relative;
  if (!Relative(path, &relative)) return host_.SyncDirectory(path);
  if (!fs::is_directory(path)) return false;
  if (Step("sync folder " + (relative.empty() ? std::string(".") : relative))) {
    Folder& folder = folders_[relative];
    folder.durable = folder.current;
    folder.pending.clear();
  }
  return true;
}

}  // namespace cdindex
