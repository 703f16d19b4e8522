// The index tables of the cdfind benchmark, made through the table engine
// (as the check run would make them, without walking real discs).
//
// Usage: cdfind_tables_bench DIR TABLES RECORDS PATHS
// In the product directory DIR (made by vd2-dos), writes DISKINFO/CD000000.DBF
// ... one table per disk with RECORDS records each (FILENAME tag included),
// adds a changer row per table to CTL/_MDC.DBF (drive E, disk 1, 2, ...), and
// writes every file's path to the file PATHS, one a line, as
// /CD000017/GAMES/SPACE.EXE, for plocate-build. Names are random 8.3 names
// over a few hundred directories; each table holds one SETUP.EXE. Not a test.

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

std::string Number(long n, int width) {
  std::string digits = std::to_string(n);
  return std::string(static_cast<size_t>(width) - std::min<size_t>(digits.size(), width), '0') + digits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: cdfind_tables_bench DIR TABLES RECORDS PATHS\n");
    return 2;
  }
  const long tables = std::atol(argv[2]);
  const long records = std::atol(argv[3]);
  std::FILE* paths = std::fopen(argv[4], "w");
  if (!paths) return 1;
  std::filesystem::current_path(argv[1]);
  cdindex::GlobalCode4().safety = false;
  std::minstd_rand random(42);
  std::vector<std::string> directories;
  for (int i = 0; i < 300; ++i) {
    std::string directory(1, '\\');  // (not "\\" + string: GCC 12 -O3 warns falsely, -Wrestrict)
    directory += RandomName(random) + "\\" + (i % 3 ? RandomName(random) + "\\" : "");
    directories.push_back(directory);
  }
  auto start = std::chrono::steady_clock::now();
  cdindex::Database changers("CTL\\_MDC.DBF");
  if (!changers.open()) return 1;
  for (long t = 0; t < tables; ++t) {
    const std::string label = "CD" + Number(t, 6);
    cdindex::Database db("DISKINFO\\" + label + ".DBF");
    db.addField("FILENAME", 'C', 12, 0);
    db.addField("PATH", 'C', 45, 0);
    db.addField("SIZE", 'N', 8, 0);
    db.addField("DATE", 'D', 1, 0);
    db.addTag("FILENAME", "FILENAME", nullptr, false, false);
    if (!db.create()) {
      std::fprintf(stderr, "cannot create %s\n", label.c_str());
      return 1;
    }
    const long setup = random() % records;
    for (long i = 0; i < records; ++i) {
      const std::string name = i == setup ? "SETUP.EXE" : RandomName(random);
      const std::string& dir = directories[random() % directories.size()];
      d4append_start(db.handle(), 0);
      db.field("FILENAME").assign(name);
      db.field("PATH").assign(dir);
      db.field("SIZE").assignInteger(static_cast<int32_t>(random() % 5000000));
      db.field("DATE").assign("19950307");
      d4append(db.handle());
      std::string path = "/" + label + dir + name;
      for (char& c : path) if (c == '\\') c = '/';
      std::fputs(path.c_str(), paths);
      std::fputc('\n', paths);
    }
    db.close();
    d4append_start(changers.handle(), 0);
    changers.field("DRIVELTR").assign("E");
    changers.field("DISKNUM").assignInteger(static_cast<int32_t>(t + 1));
    changers.field("NDXFILE").assign(label + ".DBF");
    d4append(changers.handle());
  }
  changers.close();
  std::fclose(paths);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("made %ld tables of %ld records in %.1f s\n", tables, records, seconds);
  return 0;
}
