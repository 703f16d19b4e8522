// FileSearch: finds which disk holds a file, by searching every index table
// in DISKINFO\ through its FILENAME tag, and says in which drive (and changer
// disk) each table's disk was last checked.
//
// Relies on TableReader and TagCursor (read-only, under the engine's shared
// locks: a table being appended to or packed is waited for) and on the
// changer table CTL\_MDC.DBF for the drives. Only tables named "CD" + digits
// + ".DBF" are searched, never the temporary tables a check run builds under
// other names; a check run renames a finished table into place (index file
// first), so a table is either in the listing taken at the start, whole, or
// not searched. Prints nothing: matches and problems go to the caller.
//
// How a pattern is searched: a name pattern with a literal start seeks the
// tag to that start and walks while keys begin with it; a pattern that begins
// with a wildcard walks every key. A record is read only for a key that
// matches. Names are stored in upper case, and the seek assumes they are.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cdindex {

// A drive given to restrict the search: a letter, and a changer disk number
// or kAnyDisk.
struct DriveChoice {
  static constexpr int kAnyDisk = -1;
  char letter = 'A';
  int disk = kAnyDisk;
};

struct SearchRequest {
  std::vector<std::string> names;  // patterns on FILENAME (alternatives)
  std::vector<std::string> paths;  // patterns on PATH + FILENAME (alternatives)
  std::vector<std::string> tables; // "CD000017": only these tables (upper case)
  std::vector<DriveChoice> drives; // only tables checked in one of these drives
  uint64_t limit = 0;              // at most this many matches; 0: all
};

// One match. Text fields are code page 437 bytes as stored, trailing blanks
// removed.
struct FoundFile {
  std::string table;                // "CD000017"
  std::vector<std::string> drives;  // "E:", "E:3", in changer-table order
  std::string path;                 // "\GAMES\SPACE\"
  std::string name;                 // "SPACE.EXE"
  std::string size;                 // "120000"; "********" when it did not fit
  std::string date;                 // "19921111"; empty when blank
};

class FileSearch {
 public:
  using FoundFunction = std::function<void(const FoundFile&)>;
  using ProblemFunction = std::function<void(const std::string&)>;

  // REQUIRES: request has at least one name or path pattern.
  explicit FileSearch(SearchRequest request);

  // Lists the index tables and reads the drives from the changer table.
  // Problems (no DISKINFO folder, an unreadable changer table) go to problem.
  void Prepare(const ProblemFunction& problem);
  // The drives of a table ("E:", "E:3"), from every changer-table row (not
  // marked for deletion) whose NDXFILE names it. Valid after Prepare.
  const std::vector<std::string>& DrivesOf(const std::string& table) const;
  // The longest text of the drives of any table, joined by ",". After Prepare.
  size_t LongestDrives() const;

  // Searches the tables in name order; found receives the matches of each
  // table ordered by name, then path; a table that cannot be searched (missing
  // index, damaged table or index) goes to problem naming its file, and the
  // search goes on with the next. Returns the number of matches.
  uint64_t Run(const FoundFunction& found, const ProblemFunction& problem);

 private:
  struct Table {
    std::string label;      // "CD000017"
    std::string host_path;  // the table file
    std::string shown;      // "DISKINFO/CD000017.DBF", for messages
    std::string index_host_path;
  };
  bool Wanted(const Table& table) const;
  // Searches one table; false after a problem (reported).
  bool SearchTable(const Table& table, uint64_t remaining, std::vector<FoundFile>* found,
                   const ProblemFunction& problem);

  SearchRequest request_;
  std::vector<Table> tables_;
  std::map<std::string, std::vector<std::string>> drives_;  // table label -> drives
  std::map<std::string, std::vector<std::pair<char, int>>> rows_;  // label -> (letter, disk)
};

}  // namespace cdindex
