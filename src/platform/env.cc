#include "platform/env.h"

#include "platform/linux_env.h"

namespace cdindex {
namespace {
Env* current_env = nullptr;

// One FindFirst per directory, begun when the walk first asks for a step
// inside it (after the step that begins it). The path is kept as one text
// with the length it had before each level's name, so a deep walk costs no
// copy of the path per level.
class SearchTreeWalk : public TreeWalk {
 public:
  SearchTreeWalk(Env& env, std::string directory, uint8_t attribute_mask)
      : env_(env), path_(std::move(directory)), attribute_mask_(attribute_mask) {}

  bool Next(WalkStep* step) override {
    if (!started_) {
      started_ = true;
      levels_.push_back(Level{nullptr, false, path_.size()});
      step->kind = WalkStep::kEnter;
      step->entry = DirEntry();
      return true;
    }
    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (!top.searched) {
        top.searched = true;
        top.search = env_.FindFirst(path_ + "*.*", attribute_mask_);
      }
      DirEntry entry;
      while (top.search != nullptr && top.search->Next(&entry)) {
        if ((entry.attributes & kAttrDirectory) == 0) {
          step->kind = WalkStep::kFile;
          step->entry = std::move(entry);
          return true;
        }
        if (!entry.name.empty() && entry.name[0] == '.') continue;
        const size_t length = path_.size();
        path_ += entry.name;
        path_ += '\\';
        levels_.push_back(Level{nullptr, false, length});
        step->kind = WalkStep::kEnter;
        step->entry = std::move(entry);
        return true;
      }
      path_.resize(top.length);
      levels_.pop_back();
      step->kind = WalkStep::kLeave;
      step->entry = DirEntry();
      return true;
    }
    return false;
  }

 private:
  struct Level {
    std::unique_ptr<DirSearch> search;
    bool searched;
    size_t length;  // of path_ before this level's name
  };
  Env& env_;
  std::string path_;  // the directory of the deepest level, with its backslash
  uint8_t attribute_mask_;
  bool started_ = false;
  std::vector<Level> levels_;
};

}  // namespace

std::unique_ptr<TreeWalk> SearchWalk(Env& env, const std::string& directory,
                                     uint8_t attribute_mask) {
  return std::make_unique<SearchTreeWalk>(env, directory, attribute_mask);
}

Env& TheEnv() {
  if (current_env == nullptr) current_env = &DefaultLinuxEnv();
  return *current_env;
}

Env* SetEnv(Env* env) {
  Env* previous = current_env;
  current_env = env;
  return previous;
}

}  // namespace cdindex
