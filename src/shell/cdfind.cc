// The command line and the output formats of cdfind (see cdfind.h).
#include "shell/cdfind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "indexing/file_search.h"
#include "platform/cp437.h"
#include "platform/host_directory.h"
#include "platform/upper_case.h"

namespace cdindex {
namespace {

// Printed as it stands by --help; the options, formats and exit statuses it names are the ones
// ParseOptions accepts and RunCdfind returns.
constexpr const char* kUsage =
    "Usage: cdfind [OPTION]... PATTERN...\n"
    "       cdfind [OPTION]... --path PATTERN...\n"
    "Finds which disk holds a file: searches every index table in DISKINFO/ of\n"
    "the product's working directory and prints, for each file found, the index\n"
    "table, the drives that held its disk (E: a drive, E:3 disk 3 of a changer),\n"
    "its size, its date and its path.\n"
    "\n"
    "PATTERN is matched against the stored 8.3 name, in any case: * matches any\n"
    "characters, ? any one character. Several patterns are alternatives.\n"
    "\n"
    "  -C DIR             run in DIR instead of the current directory\n"
    "  --path PATTERN     match PATTERN against the whole path, e.g. '\\GAMES\\*.EXE'\n"
    "                     (/ may stand for \\; * also matches \\); with name\n"
    "                     patterns, a file must match both kinds\n"
    "  --disk CDnnnnnn    search only this index table (may be repeated)\n"
    "  --drive E, E:3     search only tables of disks checked in drive E (disk 3)\n"
    "  --format FORMAT    aligned (the default), tsv, csv or json (JSON Lines);\n"
    "                     fields: table, drives, path, name, size, date\n"
    "  --count            print only the number of files found\n"
    "  --limit N          stop after N files\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "\n"
    "Exit status: 0 something found, 1 nothing found, 2 an error (a table that\n"
    "could not be searched is named on standard error; the others are searched).\n";

// The output formats --format chooses from; kAligned applies when the option is not given.
enum class Format { kAligned, kTsv, kCsv, kJson };

// Everything the command line sets: request carries the patterns, the table and drive filters and
// the limit to FileSearch, while the other fields steer only RunCdfind.
struct Options {
  SearchRequest request;
  std::string directory;
  Format format = Format::kAligned;
  bool count = false;
  bool help = false;
  bool version = false;
};

// Writes the message and a pointer to --help on err and returns kFindError, so that ParseOptions
// can hand it back at once as the exit status.
int UsageError(std::ostream& err, const std::string& message) {
  err << "cdfind: " << message << "\nTry 'cdfind --help'.\n";
  return kFindError;
}

// True only for a non-empty run of ASCII digits: "" is false, so an empty table number, disk
// number, limit, size or date is refused.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "CD000017" or "cd000017.dbf" -> "CD000017"; empty when it is no table name.
std::string TableLabel(const std::string& text) {
  // Upper-cased first so that "cd000017.dbf" and "CD000017.DBF" both give CD000017; the .DBF
  // ending is cut only when something comes before it.
  std::string upper = UpperAscii(text);
  if (upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".DBF") == 0) upper.resize(upper.size() - 4);
  // At least one digit must follow CD: "CD" alone and "CDX1" give "", which ParseOptions reports
  // as a usage error.
  if (upper.size() < 3 || upper.compare(0, 2, "CD") != 0 || !AllDigits(upper.substr(2))) return "";
  return upper;
}

// "E", "E:", "E:3" (any case).
bool ParseDrive(const std::string& text, DriveChoice* choice) {
  // The cast to unsigned char keeps std::isalpha defined for bytes above 0x7F.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  choice->letter = UpperAscii(text[0]);
  // No number means any disk of that drive: both "E" and "E:" leave kAnyDisk.
  choice->disk = DriveChoice::kAnyDisk;
  if (text.size() == 1) return true;
  if (text[1] != ':') return false;
  if (text.size() == 2) return true;
  std::string number = text.substr(2);
  // At most nine digits, so atoi stays within an int: "E:3" and "E:0003" both give disk 3,
  // "E:1234567890" is refused.
  if (!AllDigits(number) || number.size() > 9) return false;
  choice->disk = std::atoi(number.c_str());
  return true;
}

// Parses the arguments; returns -1 to go on, otherwise the exit status.
int ParseOptions(int argc, char** argv, Options* o, std::ostream& err) {
  // Set by "--": every later argument is a pattern, even one that begins with '-'.
  bool patterns_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An empty argument and a lone "-" count as patterns, not options.
    if (patterns_only || arg.empty() || arg[0] != '-' || arg == "-") {
      o->request.names.push_back(arg);
      continue;
    }
    if (arg == "--") {
      patterns_only = true;
      continue;
    }
    std::string name = arg, value;
    bool inline_value = false;
    // Long options may carry their value after '=' ("--limit=5"); only -C may carry it glued on
    // ("-CDIR"); any other short form stays whole and ends as an unknown option.
    if (arg.compare(0, 2, "--") == 0) {
      size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        inline_value = true;
      }
    } else if (arg.size() > 2 && arg.compare(0, 2, "-C") == 0) {
      name = "-C";
      value = arg.substr(2);
      inline_value = true;
    }
    // An option that wants a value takes the next argument when none was attached, so "--limit 5"
    // equals "--limit=5"; a flag with an attached value, such as "--count=1", is refused.
    const bool takes_value = name == "-C" || name == "--path" || name == "--disk" ||
                             name == "--drive" || name == "--format" || name == "--limit";
    if (takes_value && !inline_value) {
      if (i + 1 >= argc) return UsageError(err, "option " + name + " needs a value");
      value = argv[++i];
    } else if (!takes_value && inline_value) {
      return UsageError(err, "option " + name + " takes no value");
    }
    if (name == "--help") {
      o->help = true;
    } else if (name == "--version") {
      o->version = true;
    } else if (name == "--count") {
      o->count = true;
    } else if (name == "-C") {
      o->directory = value;
    } else if (name == "--path") {
      o->request.paths.push_back(value);
    } else if (name == "--disk") {
      std::string label = TableLabel(value);
      if (label.empty()) return UsageError(err, "not an index table name: '" + value + "' (e.g. CD000017)");
      o->request.tables.push_back(label);
    } else if (name == "--drive") {
      DriveChoice choice;
      if (!ParseDrive(value, &choice)) return UsageError(err, "not a drive: '" + value + "' (e.g. E or E:3)");
      o->request.drives.push_back(choice);
    } else if (name == "--format") {
      if (value == "aligned") o->format = Format::kAligned;
      else if (value == "tsv") o->format = Format::kTsv;
      else if (value == "csv") o->format = Format::kCsv;
      else if (value == "json") o->format = Format::kJson;
      else return UsageError(err, "unknown format '" + value + "' (aligned, tsv, csv or json)");
    } else if (name == "--limit") {
      // Eighteen digits always fit in 64 bits, since 10^18 is below 2^64; the strtoull test
      // refuses 0 and runs of zeros such as "000".
      if (!AllDigits(value) || value.size() > 18 || std::strtoull(value.c_str(), nullptr, 10) == 0) {
        return UsageError(err, "--limit needs a number of 1 or more, not '" + value + "'");
      }
      o->request.limit = std::strtoull(value.c_str(), nullptr, 10);
    } else {
      return UsageError(err, "unknown option " + name);
    }
  }
  // --help and --version need no pattern; every argument has still been parsed, so a bad one after
  // them is still reported.
  if (o->help || o->version) return -1;
  // A search needs at least one name pattern or one --path pattern.
  if (o->request.names.empty() && o->request.paths.empty()) {
    return UsageError(err, "no pattern given");
  }
  // -1 tells RunCdfind to go on, since every exit status is 0 or more.
  return -1;
}

// Stored text (code page 437) as UTF-8 for output: every byte as the PC
// screen shows it, so that no control character reaches the output.
std::string Shown(const std::string& cp437) {
  // Printable ASCII passes as it is; every other byte, control bytes and bytes above 0x7E alike,
  // becomes the UTF-8 of its code page 437 glyph, so the result may be longer than the reserved
  // size.
  std::string out;
  out.reserve(cp437.size());
  for (char ch : cp437) {
    auto b = static_cast<uint8_t>(ch);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(ch);
    } else {
      AppendUtf8(Cp437Glyph(b), &out);
    }
  }
  return out;
}

std::string JoinedDrives(const std::vector<std::string>& drives) {
  std::string text;
  // Comma-separated without spaces: {"E:3", "F"} gives "E:3,F"; no drives give "".
  for (const std::string& d : drives) text += (text.empty() ? "" : ",") + d;
  return text;
}

// "19921111" -> "1992-11-11"; anything else is no date.
std::string ShownDate(const std::string& stored) {
  // Only exactly eight digits make a date; anything else, a blank field included, prints as an
  // empty date in every format.
  if (stored.size() != 8 || !AllDigits(stored)) return "";
  return stored.substr(0, 4) + "-" + stored.substr(4, 2) + "-" + stored.substr(6, 2);
}

// A size that is not all digits prints empty; the JSON output then writes null for it.
std::string ShownSize(const std::string& stored) { return AllDigits(stored) ? stored : ""; }

std::string CsvField(const std::string& text) {
  // Quotes only when needed: a field with a comma, a quote or a line break is wrapped in quotes
  // with each inner quote doubled, so a"b,c becomes "a""b,c".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      // c is below 0x20 here and so not negative: the escape is always six characters plus the
      // terminator, within the eight-byte buffer.
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Padded(const std::string& text, size_t width, bool right) {
  // Widths count characters: the shown text is UTF-8.
  size_t characters = 0;
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), one per character: "É",
  // bytes C3 89, counts as 1.
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  // Text at or over the width is never cut; it pushes the later columns of its line to the right.
  if (characters >= width) return text;
  std::string pad(width - characters, ' ');
  // right pads on the left, which right-aligns the size column; the other columns are
  // left-aligned.
  return right ? pad + text : text + pad;
}

}  // namespace

// Parses, answers --help or --version, enters -C's directory, prepares the search, writes the tsv
// or csv header, then runs the search with one callback per file found; with --count only the
// total is printed at the end.
int RunCdfind(int argc, char** argv, std::ostream& out, std::ostream& err) {
  Options o;
  int status = ParseOptions(argc, argv, &o, err);
  // ParseOptions gives either the exit status of a usage error or -1 to carry on.
  if (status >= 0) return status;
  if (o.help) {
    out << kUsage;
    return kFindMatched;
  }
  if (o.version) {
    out << "cdfind " << CDINDEX_VERSION << "\n";
    return kFindMatched;
  }
  // The directory is changed before the search, so DISKINFO/ is looked up under it.
  if (!o.directory.empty() && !ChangeWorkingDirectory(o.directory)) {
    err << "cdfind: cannot enter the directory " << o.directory << "\n";
    return kFindError;
  }

  bool problems = false;
  // Flushes out before each message so that results printed earlier come first when both streams
  // go to one place; any problem makes the exit status 2 even when files were found.
  auto problem = [&](const std::string& text) {
    out.flush();
    err << "cdfind: " << text << "\n";
    err.flush();
    problems = true;
  };
  FileSearch search(o.request);
  // Prepare comes before LongestDrives is read and before Run: the aligned drives column needs its
  // width before the first line is printed.
  search.Prepare(problem);
  // At least 1, room for the "-" printed when a file has no drive.
  const size_t drives_width = std::max<size_t>(1, search.LongestDrives());

  // Only tsv and csv get a header line, and not with --count; aligned output and JSON Lines have
  // none.
  switch (o.format) {
    case Format::kTsv:
      if (!o.count) out << "table\tdrives\tpath\tname\tsize\tdate\n";
      break;
    case Format::kCsv:
      if (!o.count) out << "table,drives,path,name,size,date\n";
      break;
    default: break;
  }
  auto found = [&](const FoundFile& f) {
    // With --count nothing is printed per file; Run still returns the total printed afterwards.
    if (o.count) return;
    const std::string drives = JoinedDrives(f.drives);
    switch (o.format) {
      case Format::kAligned:
        // Table padded to 8, drives to the widest list, size right-aligned in 8 as stored, date in
        // 10; path and name come last, joined, so spaces in them never shift a column.
        out << Padded(f.table, 8, false) << "  " << Padded(drives.empty() ? "-" : drives, drives_width, false)
            << "  " << Padded(f.size, 8, true) << "  " << Padded(ShownDate(f.date), 10, false) << "  "
            << Shown(f.path + f.name) << "\n";
        break;
      case Format::kTsv:
        // Fields are not quoted; path and name pass through Shown, which turns tabs and line
        // breaks into glyphs, so they cannot split a row.
        out << f.table << '\t' << drives << '\t' << Shown(f.path) << '\t' << Shown(f.name) << '\t'
            << ShownSize(f.size) << '\t' << ShownDate(f.date) << '\n';
        break;
      case Format::kCsv:
        out << f.table << ',' << CsvField(drives) << ',' << CsvField(Shown(f.path)) << ','
            << CsvField(Shown(f.name)) << ',' << ShownSize(f.size) << ',' << ShownDate(f.date) << '\n';
        break;
      case Format::kJson: {
        // The size is a bare JSON number, or null when it is not all digits; every other field is
        // a string.
        const std::string size = ShownSize(f.size);
        out << "{\"table\":" << JsonString(f.table) << ",\"drives\":" << JsonString(drives)
            << ",\"path\":" << JsonString(Shown(f.path)) << ",\"name\":" << JsonString(Shown(f.name))
            << ",\"size\":" << (size.empty() ? "null" : size) << ",\"date\":" << JsonString(ShownDate(f.date))
            << "}\n";
        break;
      }
    }
  };
  // Run calls found for each match, up to the limit, and problem for each table it cannot search.
  uint64_t total = search.Run(found, problem);
  if (o.count) out << total << "\n";
  out.flush();
  // A problem outranks a match: the status is 2 even when files were printed.
  if (problems) return kFindError;
  return total > 0 ? kFindMatched : kFindNothing;
}

}  // namespace cdindex
