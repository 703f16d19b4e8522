// The search of the index tables (see file_search.h).
//
// One plan serves every table: the patterns the keys are tested with, and
// the key ranges walked. Name patterns test the keys themselves. Path
// patterns end in the name, so each also gives a test of the key: its text
// after the last wildcard, when it holds a backslash, names the file exactly
// (a seek); otherwise the name ends with that text. Records are read only for
// keys that pass, and path patterns are then tested on the whole path.
#include "indexing/file_search.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "indexing/index_table.h"
#include "indexing/name_pattern.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/host_directory.h"
#include "platform/upper_case.h"
#include "tables/control_tables.h"
#include "tables/table_reader.h"
#include "tables/tag_cursor.h"

namespace cdindex {

namespace {

// Strips leading blanks and trailing blanks or NULs from a fixed-width field; for example the 6
// bytes "  AB  " give "AB", and an all-blank field gives the empty string.
std::string Trimmed(const uint8_t* bytes, int width) {
  const char* text = reinterpret_cast<const char*>(bytes);
  size_t start = 0, end = static_cast<size_t>(width);
  while (start < end && text[start] == ' ') ++start;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  return std::string(text + start, end - start);
}

// "CD" + digits + ".DBF" in any case: the index tables, never a temporary.
bool IsIndexTableName(const std::string& upper) {
  // Takes an upper-cased name; seven characters is the shortest with at least one character
  // between "CD" and ".DBF", so "CD.DBF" is refused by length alone.
  if (upper.size() < 7 || upper.compare(0, 2, "CD") != 0) return false;
  if (upper.compare(upper.size() - 4, 4, ".DBF") != 0) return false;
  // Every character between the "CD" and the ".DBF" must be a digit: "CD12.DBF" passes, "CDX.DBF"
  // fails.
  for (size_t i = 2; i + 4 < upper.size(); ++i) {
    if (upper[i] < '0' || upper[i] > '9') return false;
  }
  return true;
}

// An integer field as the system reads one: leading blanks skipped, then a
// decimal number; a logical field is 1 for Y or T.
int FieldInteger(const uint8_t* bytes, const FieldLayout& field) {
  // A logical field gives 1 for Y or T in either case and 0 otherwise.
  if (field.type == 'L') {
    uint8_t c = SearchUpper(bytes[0]);
    return c == 'Y' || c == 'T';
  }
  // Reads an optional minus sign and then digits up to the first non-digit, so " -42 " gives -42,
  // "12A3" gives 12, and an empty field gives 0.
  std::string text = Trimmed(bytes, field.width);
  bool negative = !text.empty() && text[0] == '-';
  long value = 0;
  for (size_t i = negative ? 1 : 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stops taking digits once the value passes one billion.
    if (value > 1000000000) break;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

FileSearch::FileSearch(SearchRequest request) : request_(std::move(request)) {
  // Paths are stored with backslashes; a slash typed on Linux means the same.
  for (std::string& p : request_.paths) std::replace(p.begin(), p.end(), '/', '\\');
}

// Must run before Run, since it fills tables_, drives_ and rows_. Each failure is reported through
// problem; a folder that cannot be read leaves tables_ empty but still goes on to read the changer
// table.
void FileSearch::Prepare(const ProblemFunction& problem) {
  Env& env = TheEnv();
  const std::string folder = env.HostPath(kIndexFolder);
  std::optional<std::vector<std::string>> names = ListHostDirectory(folder);
  if (!names) {
    problem("cannot read the folder DISKINFO: not a product's working directory?");
  } else {
    // Keyed by upper-case name, so that the .CDX beside a table is found whatever its case; two
    // names that differ only in case keep the later one listed.
    std::map<std::string, std::string> by_upper;  // upper-case name -> name
    for (const std::string& name : *names) by_upper[UpperAscii(name)] = name;
    for (const auto& [upper, name] : by_upper) {
      if (!IsIndexTableName(upper)) continue;
      Table t;
      // The label is the upper-case name without ".DBF", for example "CD12".
      t.label = upper.substr(0, upper.size() - 4);
      t.host_path = folder + "/" + name;
      t.shown = std::string(kIndexFolder) + "/" + name;
      auto index = by_upper.find(t.label + ".CDX");
      // An index renamed into place while the folder was read may be missing
      // from the listing: it is then looked for under the table's own case.
      std::string base = name.substr(0, name.size() - 4);
      // When no index is listed, the name is built from the table's own base: "cd3.dbf" gives
      // "cd3.cdx", while "CD3.DBF" or "Cd3.Dbf" gives ".CDX".
      std::string extension = name.substr(name.size() - 3) == "dbf" ? ".cdx" : ".CDX";
      t.index_host_path = folder + "/" + (index != by_upper.end() ? index->second : base + extension);
      tables_.push_back(std::move(t));
    }
    // Shorter labels come first, so CD2 sorts before CD10, as numbers do when they have no leading
    // zeros.
    std::sort(tables_.begin(), tables_.end(), [](const Table& a, const Table& b) {
      if (a.label.size() != b.label.size()) return a.label.size() < b.label.size();
      return a.label < b.label;
    });
  }

  std::unique_ptr<TableReader> changers;
  // If the changer table cannot be opened or lacks a field, the tables found stay, but no table
  // has drives and none passes a drive filter.
  EngineStatus s = TableReader::Open(env.HostPath(kChangerTable), "CTL/_MDC.DBF", &changers);
  if (!s.ok()) {
    problem(s.text);
    return;
  }
  const FieldLayout* letter = changers->Field(kFieldDriveLetter);
  const FieldLayout* disk = changers->Field(kFieldDiskNumber);
  const FieldLayout* ndxfile = changers->Field(kFieldIndexFile);
  if (!letter || !disk || !ndxfile) {
    problem("table CTL/_MDC.DBF lacks DRIVELTR, DISKNUM or NDXFILE");
    return;
  }
  for (uint32_t recno = 1; recno <= changers->record_count(); ++recno) {
    const uint8_t* record = nullptr;
    s = changers->Read(recno, &record);
    if (!s.ok()) {
      problem(s.text);
      return;
    }
    // A '*' in the first byte is the record's deletion flag.
    if (record[0] == '*') continue;  // being removed from the changer list
    // NDXFILE is trimmed, upper-cased and stripped of ".DBF", so that "cd12.dbf" becomes "CD12"
    // and compares with a table's label.
    std::string table = UpperAscii(Trimmed(record + ndxfile->offset, ndxfile->width));
    if (table.size() > 4 && table.compare(table.size() - 4, 4, ".DBF") == 0) table.resize(table.size() - 4);
    if (table.empty()) continue;
    char drive = static_cast<char>(SearchUpper(record[letter->offset]));
    int number = FieldInteger(record + disk->offset, *disk);
    // Gives text such as "E:3", or just "E:" when the disk number is zero or less. drives_ keeps
    // each distinct text once, in the order first seen, while rows_ keeps every (letter, number)
    // pair.
    std::string text = std::string(1, drive) + ":" + (number > 0 ? std::to_string(number) : "");
    std::vector<std::string>& drives = drives_[table];
    if (std::find(drives.begin(), drives.end(), text) == drives.end()) drives.push_back(text);
    rows_[table].emplace_back(drive, number);
  }
}

const std::vector<std::string>& FileSearch::DrivesOf(const std::string& table) const {
  // A table with no changer rows gets a static empty list, so the reference returned stays valid.
  static const std::vector<std::string> kNone;
  auto it = drives_.find(table);
  return it == drives_.end() ? kNone : it->second;
}

size_t FileSearch::LongestDrives() const {
  size_t longest = 0;
  for (const auto& [table, drives] : drives_) {
    size_t length = 0;
    // Measures the texts joined with one separator each: {"E:1", "F:"} measures 3 + 1 + 2 = 6. The
    // result is the largest over all tables, or 0 when there are none.
    for (const std::string& d : drives) length += d.size() + (length ? 1 : 0);
    longest = std::max(longest, length);
  }
  return longest;
}

bool FileSearch::Wanted(const Table& table) const {
  if (!request_.tables.empty() &&
      std::find(request_.tables.begin(), request_.tables.end(), table.label) == request_.tables.end()) {
    return false;
  }
  // With a drive filter, a table passes when any of its changer rows matches any choice. A table
  // with no rows never passes.
  if (request_.drives.empty()) return true;
  auto rows = rows_.find(table.label);
  if (rows == rows_.end()) return false;
  for (const DriveChoice& choice : request_.drives) {
    for (const auto& [letter, disk] : rows->second) {
      // A disk number below zero counts as 0, as it does in the drive text.
      int plain = disk > 0 ? disk : 0;
      if (letter == choice.letter && (choice.disk == DriveChoice::kAnyDisk || choice.disk == plain)) return true;
    }
  }
  return false;
}

// A limit of 0 means no limit. Tables are searched in label order. A table that fails is reported
// by SearchTable and skipped, and the search goes on with the next table.
uint64_t FileSearch::Run(const FoundFunction& found, const ProblemFunction& problem) {
  uint64_t total = 0;
  std::vector<FoundFile> matches;
  for (const Table& table : tables_) {
    if (request_.limit && total >= request_.limit) break;
    if (!Wanted(table)) continue;
    matches.clear();
    // SearchTable may return more than remaining, because equal keys are kept together; the loop
    // below cuts the output at the limit.
    uint64_t remaining = request_.limit ? request_.limit - total : 0;
    SearchTable(table, remaining, &matches, problem);
    for (const FoundFile& f : matches) {
      if (request_.limit && total >= request_.limit) break;
      found(f);
      ++total;
    }
  }
  return total;
}

bool FileSearch::SearchTable(const Table& table, uint64_t remaining, std::vector<FoundFile>* out,
                             const ProblemFunction& problem) {
  std::unique_ptr<TableReader> reader;
  EngineStatus s = TableReader::Open(table.host_path, table.shown, &reader);
  if (!s.ok()) {
    problem(s.text);
    return false;
  }
  const FieldLayout* name_field = reader->Field("FILENAME");
  const FieldLayout* path_field = reader->Field("PATH");
  const FieldLayout* size_field = reader->Field("SIZE");
  const FieldLayout* date_field = reader->Field("DATE");
  if (!name_field || !path_field || !size_field || !date_field || name_field->type != 'C') {
    problem("table " + table.shown + " is not an index table (FILENAME, PATH, SIZE, DATE)");
    return false;
  }
  // Swaps the final "DBF" of the shown name for "CDX".
  const std::string index_shown = table.shown.substr(0, table.shown.size() - 3) + "CDX";
  if (!reader->has_production_index() || !HostFileExists(table.index_host_path)) {
    problem("index " + index_shown + " of " + table.shown + " is missing");
    return false;
  }
  std::unique_ptr<TagCursor> cursor;
  s = TagCursor::Open(table.index_host_path, index_shown, "FILENAME", &cursor);
  if (!s.ok()) {
    problem(s.text);
    return false;
  }
  const int key_length = cursor->key_length();
  // The tag must be the plain ascending tag on FILENAME with keys as wide as the field. The prefix
  // seeks, the early stops and the check of the record against its key all rely on keys being the
  // field's bytes in name order.
  if (key_length != name_field->width || UpperAscii(cursor->expression()) != "FILENAME" ||
      !cursor->filter().empty() || cursor->descending()) {
    problem("index " + index_shown + ": its FILENAME tag is not the ascending tag on FILENAME");
    return false;
  }

  // The patterns keys are tested with, and the ranges walked.
  std::vector<NamePattern> key_patterns;
  // Names, when given, are the only key patterns. Paths are then tested only on the whole path.
  if (!request_.names.empty()) {
    for (const std::string& p : request_.names) key_patterns.emplace_back(p);
  } else {
    for (const std::string& p : request_.paths) {
      NamePattern whole(p);
      std::string tail = whole.suffix();
      size_t slash = tail.rfind('\\');
      if (slash != std::string::npos) {
        // A tail such as "\DOCS\README.TXT" gives the key pattern "README.TXT"; a tail such as
        // ".EXE" gives "*.EXE".
        key_patterns.emplace_back(tail.substr(slash + 1));
      } else {
        key_patterns.emplace_back("*" + tail);
      }
      if (!whole.possible()) key_patterns.pop_back();  // matches nothing
    }
  }
  std::vector<NamePattern> path_patterns;
  for (const std::string& p : request_.paths) path_patterns.emplace_back(p);
  std::vector<std::string> prefixes;
  bool walk_all = false;
  for (const NamePattern& p : key_patterns) {
    if (!p.possible()) continue;
    // A pattern with no literal prefix forces one walk of the whole tag, starting from the empty
    // prefix. Other prefixes are cut to the key length, since no key is longer.
    if (p.prefix().empty()) walk_all = true;
    prefixes.push_back(p.prefix().substr(0, static_cast<size_t>(key_length)));
  }
  if (walk_all) {
    prefixes.assign(1, std::string());
  } else {
    // A prefix that begins with a shorter one is walked with it.
    std::sort(prefixes.begin(), prefixes.end());
    // After sorting, {"ABC", "AB", "B"} becomes {"AB", "ABC", "B"}, and kept becomes {"AB", "B"}.
    // Each key is then visited at most once, so no file is found twice.
    std::vector<std::string> kept;
    for (const std::string& p : prefixes) {
      if (kept.empty() || p.compare(0, kept.back().size(), kept.back()) != 0) kept.push_back(p);
    }
    prefixes = std::move(kept);
  }

  struct Match {
    std::string key;  // the padded key: tag order
    FoundFile file;
  };
  std::vector<Match> matches;
  std::string path_text;
  for (const std::string& prefix : prefixes) {
    const auto* start = reinterpret_cast<const uint8_t*>(prefix.data());
    const int n = static_cast<int>(prefix.size());
    for (s = cursor->Seek(start, n); s.ok() && cursor->valid(); s = cursor->Next()) {
      const uint8_t* key = cursor->key();
      // Keys come in ascending order, so the first key outside the prefix ends that prefix's walk.
      if (n > 0 && std::memcmp(key, start, static_cast<size_t>(n)) != 0) break;
      // Once enough matches exist, keys equal to the last match are still taken, so every file of
      // that name is kept for the sort by path below.
      if (remaining && matches.size() >= remaining &&
          std::memcmp(key, matches.back().key.data(), static_cast<size_t>(key_length)) != 0) {
        break;  // every later key sorts after the matches already enough
      }
      // The pattern test and the file name use key_size bytes, while the comparisons of whole keys
      // use key_length.
      const auto length = static_cast<size_t>(cursor->key_size());
      bool hit = false;
      for (const NamePattern& p : key_patterns) {
        if (p.Matches(key, length)) {
          hit = true;
          break;
        }
      }
      if (!hit) continue;
      const uint8_t* record = nullptr;
      s = reader->Read(cursor->recno(), &record);
      if (!s.ok()) {
        problem("index " + index_shown + " does not match its table: " + s.text);
        return false;
      }
      if (record[0] == '*') continue;  // marked for deletion
      // A key that differs from its record's FILENAME means the index no longer describes the
      // table, and the whole table is abandoned.
      if (std::memcmp(record + name_field->offset, key, static_cast<size_t>(key_length)) != 0) {
        problem("index " + index_shown + " does not match its table at record " +
                std::to_string(cursor->recno()));
        return false;
      }
      std::string path = Trimmed(record + path_field->offset, path_field->width);
      std::string name(reinterpret_cast<const char*>(key), length);
      if (!path_patterns.empty()) {
        // The path and the name are joined as they are: the path "\DOCS\" and the name
        // "README.TXT" are tested as "\DOCS\README.TXT".
        path_text = path + name;
        bool path_hit = false;
        for (const NamePattern& p : path_patterns) {
          if (p.Matches(path_text)) {
            path_hit = true;
            break;
          }
        }
        if (!path_hit) continue;
      }
      Match m;
      m.key.assign(reinterpret_cast<const char*>(key), static_cast<size_t>(key_length));
      m.file.table = table.label;
      m.file.drives = DrivesOf(table.label);
      m.file.path = std::move(path);
      m.file.name = std::move(name);
      m.file.size = Trimmed(record + size_field->offset, size_field->width);
      m.file.date = Trimmed(record + date_field->offset, date_field->width);
      matches.push_back(std::move(m));
    }
    if (!s.ok()) {
      problem(s.text);
      return false;
    }
  }
  // Files are ordered by padded key, and files of the same name by path. Nothing reaches out
  // unless the whole walk succeeded.
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.file.path < b.file.path;
  });
  for (Match& m : matches) out->push_back(std::move(m.file));
  return true;
}

}  // namespace cdindex
