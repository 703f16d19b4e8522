// Append benchmark: N records of the index-table layout (FILENAME C 12,
// PATH C 45, SIZE N 8, DATE D) with random 8.3 names, the FILENAME tag
// updated at each append, as the directory walk writes a new index table.
// Prints appends per second and the peak memory of the run.
//
// Usage: append_bench [--no-index] [N ...]   (default: 100000 1000000)
// --no-index leaves the tag out, to show the table side's share.
// Each N runs in its own child process so that its peak memory is its own.
// Relies on the real Env and a scratch folder under /tmp; not a test.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "random_names.h"
#include "tables/code4.h"
#include "tables/database.h"

namespace {

bool g_with_index = true;

int RunOne(long count) {
  char tmpl[] = "/tmp/append-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::filesystem::current_path(tmpl);
  // Names come from a fast generator as the records are made: a list of a
  // million names would weigh more than the engine itself.
  std::minstd_rand random(42);
  auto start = std::chrono::steady_clock::now();
  cdindex::Database db("CD000001.DBF");
  db.addField("FILENAME", 'C', 12, 0);
  db.addField("PATH", 'C', 45, 0);
  db.addField("SIZE", 'N', 8, 0);
  db.addField("DATE", 'D', 1, 0);
  if (g_with_index) db.addTag("FILENAME", "FILENAME", nullptr, false, false);
  if (!db.create()) {
    std::fprintf(stderr, "cannot create the table\n");
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    d4append_start(db.handle(), 0);
    db.field("FILENAME").assign(RandomName(random));
    db.field("PATH").assign("\\GAMES\\DATA\\");
    db.field("SIZE").assignInteger(static_cast<int32_t>(i));
    db.field("DATE").assign("19950307");
    d4append(db.handle());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Closing writes the index's cached pages and syncs the new files to disk:
  // timed on its own, as it depends on the disk more than on the engine.
  auto close_start = std::chrono::steady_clock::now();
  db.close();
  double close_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - close_start).count();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  uintmax_t dbf = std::filesystem::file_size("CD000001.DBF");
  std::error_code no_index;
  uintmax_t cdx = std::filesystem::file_size("CD000001.CDX", no_index);
  if (no_index) cdx = 0;
  std::printf(
      "N=%ld: appends %.3f s = %.0f appends/s; close %.3f s (%.0f/s with close); peak memory %.1f MB; "
      "table %.1f MB, index %.1f MB\n",
      count, seconds, count / seconds, close_seconds, count / (seconds + close_seconds), usage.ru_maxrss / 1024.0,
      dbf / 1048576.0, cdx / 1048576.0);
  std::fflush(stdout);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-index") {
      g_with_index = false;
    } else {
      counts.push_back(std::atol(argv[i]));
    }
  }
  if (counts.empty()) counts = {100000, 1000000};
  int failures = 0;
  for (long n : counts) {
    pid_t child = fork();
    if (child == 0) std::_Exit(RunOne(n));
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
