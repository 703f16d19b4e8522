// Check-run memory benchmark: a whole check run (IndexerJob::CheckAndIndex,
// with its temporary table, syncs and renames) over a generated folder tree of
// N files, without a tree on disk: drive E's walk comes from a generator run
// ahead on its own thread as a real folder walk is. Prints the time and the
// peak memory of the run, so the bound can be seen at 10,000,000 files
// without making ten million files.
//
// Usage: check_memory_bench [N ...]   (default: 1000000 10000000)
// N files in N/50 folders below the root; each folder holds every N/50-th
// name, so the keys of the FILENAME tag arrive spread over their whole range
// as in a real tree. Each N runs in its own child process (its own peak), in
// a scratch folder under /tmp that is removed afterwards. Not a test.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/status_console.h"
#include "indexing/indexer_job.h"
#include "platform/env.h"
#include "platform/host_walk.h"
#include "platform/linux_env.h"
#include "tables/code4.h"
#include "tables/control_tables.h"
#include "tables/database.h"

namespace cdindex {
namespace {

// Root: folders D0000001... (they sort before the files), then its own files.
class GeneratedWalk : public TreeWalk {
 public:
  GeneratedWalk(long files, long folders) : files_(files), folders_(folders) {}
  bool Next(WalkStep* step) override {
    for (;;) {
      switch (state_) {
        case kStart:
          state_ = kFolder;
          folder_ = 1;
          return Enter(step, "");
        case kFolder:
          if (folder_ >= folders_) {
            state_ = kRootFiles;
            next_file_ = 0;
            continue;
          }
          state_ = kFolderFiles;
          next_file_ = folder_;
          char name[32];
          std::snprintf(name, sizeof name, "D%07ld", folder_ % 10000000);
          return Enter(step, name);
        case kFolderFiles:
          if (next_file_ < files_) return File(step, folders_);
          state_ = kFolder;
          ++folder_;
          step->kind = WalkStep::kLeave;
          step->entry = DirEntry();
          return true;
        case kRootFiles:
          if (next_file_ < files_) return File(step, folders_);
          state_ = kEnd;
          step->kind = WalkStep::kLeave;
          step->entry = DirEntry();
          return true;
        case kEnd:
          return false;
      }
    }
  }

 private:
  enum State { kStart, kFolder, kFolderFiles, kRootFiles, kEnd };
  bool Enter(WalkStep* step, const char* name) {
    step->kind = WalkStep::kEnter;
    step->entry = DirEntry();
    step->entry.name = name;
    step->entry.attributes = kAttrDirectory;
    return true;
  }
  bool File(WalkStep* step, long stride) {
    const long n = next_file_;
    next_file_ += stride;
    char name[32];
    std::snprintf(name, sizeof name, "F%07ld.%s", n % 10000000, kExtensions[n % 4]);
    step->kind = WalkStep::kFile;
    step->entry.name = name;
    step->entry.attributes = kAttrArchive;
    step->entry.size = static_cast<uint32_t>((n * 7919) % 200000);
    step->entry.date = static_cast<uint16_t>(((5 + n % 40) << 9) | ((1 + n % 12) << 5) | (1 + n % 28));
    step->entry.time = static_cast<uint16_t>(n % 0xBF7F);
    return true;
  }
  static constexpr const char* kExtensions[] = {"TXT", "DAT", "EXE", "DOC"};
  long files_;
  long folders_;
  State state_ = kStart;
  long folder_ = 0;
  long next_file_ = 0;
};

// The real Env for everything but drive E, which holds the generated tree.
class GeneratedTreeEnv : public Env {
 public:
  GeneratedTreeEnv(Env& real, long files) : real_(real), files_(files) {}
  std::string HostPath(const std::string& p) override { return real_.HostPath(p); }
  bool FileExists(const std::string& p) override { return real_.FileExists(p); }
  void MakeDirectory(const std::string& p) override { real_.MakeDirectory(p); }
  std::unique_ptr<DirSearch> FindFirst(const std::string& pattern, uint8_t) override {
    if (pattern != "E:\\*.*") return nullptr;
    DirEntry folder;
    folder.name = "D0000001";
    folder.attributes = kAttrDirectory;
    return std::make_unique<EntryListSearch>(std::vector<DirEntry>{folder});
  }
  std::unique_ptr<TreeWalk> WalkTree(const std::string& directory, uint8_t) override {
    if (directory != "E:\\") return SearchWalk(*this, directory, 0);
    return RunAhead(std::make_unique<GeneratedWalk>(files_, std::max(2L, files_ / 50)));
  }
  int RunCommand(const std::string& c) override { return real_.RunCommand(c); }
  void Sleep(int ms) override { real_.Sleep(ms); }
  CalendarDate Today() override { return real_.Today(); }
  std::optional<int> PollKey() override { return std::nullopt; }
  bool InputClosed() override { return true; }
  void ShowScreen(const uint8_t*, int, int, uint16_t) override {}
  void WriteOutput(const std::string&) override {}
  void WriteOutputText(const std::string&) override {}
  void ReleaseTerminal() override {}

 private:
  Env& real_;
  long files_;
};

void MakeTable(const char* path, const Field4info* fields, size_t count) {
  Database table(path);
  for (size_t i = 0; i < count; ++i)
    table.addField(fields[i].name, fields[i].type, fields[i].len, fields[i].dec);
  if (!table.create()) {
    std::fprintf(stderr, "cannot create %s\n", path);
    std::exit(1);
  }
  table.close();
}

int RunOne(long files) {
  char scratch[] = "/tmp/check-memory-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  std::filesystem::current_path(scratch);
  CODE4& code = GlobalCode4();
  code4init(&code, TheEnv());
  code.errOpen = false;
  code.safety = false;
  std::filesystem::create_directory(kControlFolder);
  MakeTable(kSettingsTable, kSettingsFields, std::size(kSettingsFields));
  MakeTable(kRegisterTable, kRegisterFields, std::size(kRegisterFields));
  MakeTable(kChangerTable, kChangerFields, std::size(kChangerFields));
  {
    Database settings(kSettingsTable);
    settings.open();
    d4append_start(settings.handle(), 0);
    settings.field(kFieldHighestIndex).assignInteger(1);
    d4append(settings.handle());
    settings.close();
    Database changers(kChangerTable);
    changers.open();
    d4append_start(changers.handle(), 0);
    changers.field(kFieldDriveLetter).assign("E");
    changers.field(kFieldDiskNumber).assignInteger(0);
    d4append(changers.handle());
    changers.close();
  }
  GeneratedTreeEnv env(DefaultLinuxEnv(), files);
  SetEnv(&env);
  const auto start = std::chrono::steady_clock::now();
  {
    IndexerJob job(env);
    job.CheckAndIndex();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SetEnv(nullptr);
  code4initUndo(&code);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // The record count in the new table's header.
  uint8_t header[8] = {};
  bool ok = false;
  if (std::FILE* f = std::fopen("DISKINFO/CD000001.DBF", "rb")) {
    ok = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
  }
  const long records = header[4] | header[5] << 8 | header[6] << 16 | long{header[7]} << 24;
  ok = ok && records == files;
  std::printf("N=%ld: check run %.2f s (%.0f files/s), peak memory %.1f MB (%ld kB), user %.2f s, sys %.2f s%s\n",
              files, seconds, files / seconds, usage.ru_maxrss / 1024.0, usage.ru_maxrss,
              usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
              usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6,
              ok ? "" : " - RECORD COUNT WRONG");
  std::fflush(stdout);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(scratch);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace cdindex

int main(int argc, char** argv) {
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atol(argv[i]));
  if (counts.empty()) counts = {1000000, 10000000};
  int failures = 0;
  for (long n : counts) {
    const pid_t child = fork();
    if (child == 0) std::_Exit(cdindex::RunOne(n));
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
