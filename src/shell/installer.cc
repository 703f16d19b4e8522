// The installer: parsing, the checks that come before any write, the writes,
// and the listing. See installer.h for what it promises.
#include "shell/installer.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

#include "indexing/index_table.h"
#include "platform/drive_map.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "tables/code4.h"
#include "tables/control_tables.h"
#include "tables/database.h"
#include "tables/dbf_table.h"

namespace cdindex {
namespace {

// The folder of drive links, relative to the working directory; CheckDrives, ChangeDrives and
// ListDrives all work within it.
constexpr const char* kDriveFolder = "dosdevices";

// Printed by --help and returned by InstallerUsage.
const char* const kUsage =
    "Usage: vd2-dos [OPTION]...\n"
    "Installs Vandor/2 in the current directory: creates CTL/ with the control\n"
    "tables _GSET.DBF, _CDNDX.DBF (+ .FPT) and _MDC.DBF, and the folders DISKINFO/\n"
    "and dosdevices/. Tables that already exist are kept as they are; the options\n"
    "change exactly what they name. Everything is checked first: on a bad request\n"
    "nothing changes and the exit status is 2.\n"
    "\n"
    "  --changer 'TEMPLATE'  the changer command (XDISK_CMD), run through /bin/sh\n"
    "                        with %DRIVE% and %DISKNUM% filled in\n"
    "  --disk E[:N]          adds the row drive E, disk N (0 when left out: a drive\n"
    "                        holding a single disc) to CTL/_MDC.DBF; repeatable;\n"
    "                        a row that exists is not added again\n"
    "  --remove-disk E[:N]   removes that row; repeatable\n"
    "  --drive E=TARGET      drive E is TARGET: a disc image or a block device\n"
    "                        (link dosdevices/e::) or a folder (link dosdevices/e:);\n"
    "                        the other link of E is removed; a relative TARGET is\n"
    "                        taken from the current directory\n"
    "  --drive E=            removes drive E's links\n"
    "  --list                shows the settings, the drive links and the rows with\n"
    "                        their index tables (alone: changes nothing)\n"
    "  --help                this text\n"
    "  --version             the version\n"
    "\n"
    "Example: vd2-dos --drive E=/dev/sr0 --disk E   then   cdindex /C\n";

// Only a-z change; every other byte stays as it is.
char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Example: letter E and number 3 give "drive E: disk 3", the wording of every message about a row.
std::string RowText(const DiskRow& row) {
  return "drive " + std::string(1, row.letter) + ": disk " + std::to_string(row.number);
}

// The field of that name (any case), or null: no engine report when missing.
FIELD4* FindField(DATA4* data, const char* name) {
  // Field numbers run from 1 to the count inclusive; both names are upper-cased before comparing,
  // so "xdisk_cmd" finds XDISK_CMD.
  const int count = d4num_fields(data);
  for (int j = 1; j <= count; ++j) {
    FIELD4* field = d4field_j(data, j);
    const char* stored = f4name(field);
    std::string a = stored, b = name;
    for (char& c : a) c = UpperLetter(c);
    for (char& c : b) c = UpperLetter(c);
    if (a == b) return field;
  }
  return nullptr;
}

std::string Stripped(const char* text) {
  std::string s = text;
  // Empty or all-blank text gives ""; otherwise leading and trailing spaces go: "  ABC  " gives
  // "ABC".
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

int DecimalDigits(int32_t number) {
  int digits = 1;
  // Counted in 64 bits so dividing never overflows: 0 and 9 give 1, 999 gives 3, 1000 gives 4; a
  // negative number gives 1.
  for (int64_t n = number; n >= 10; n /= 10) ++digits;
  return digits;
}

// Why the field cannot hold a disk number (empty when it can).
std::string DiskNumberMisfit(FIELD4* field, int32_t number) {
  // A logical field takes only 0 and 1; numeric and character fields take a number whose digits
  // fit their width; any other type is refused: 1234 in an N field of width 3 gives "it holds 3
  // digits".
  const char type = f4type(field);
  if (type == 'L') {
    return number <= 1 ? "" : "it is a logical field (Y/N), which holds disk numbers 0 and 1 only";
  }
  if (type != 'N' && type != 'F' && type != 'C') return std::string("it is of type ") + type;
  const int width = f4len(field);
  if (DecimalDigits(number) > width) return "it holds " + std::to_string(width) + " digits";
  return "";
}

// "CTL\\_GSET.DBF" -> "CTL\\~_GSET.DBF": where a new table is made before it
// is renamed into place.
std::string TemporaryName(const std::string& dos_name) {
  // Put together rather than inserted into: GCC 12 at -O3 takes the insert
  // for an overlapping copy (-Wrestrict).
  const size_t slash = dos_name.rfind('\\');
  // No backslash puts the tilde in front of the whole name: "_GSET.DBF" gives "~_GSET.DBF".
  const size_t at = slash == std::string::npos ? 0 : slash + 1;
  return dos_name.substr(0, at) + "~" + dos_name.substr(at);
}

// The memo file beside a table: "CTL\\_CDNDX.DBF" -> "CTL\\_CDNDX.FPT".
std::string MemoName(const std::string& dos_name) {
  // Everything from the last dot is replaced, so MemoName(TemporaryName(x)) names the temporary
  // memo: "CTL\\~_CDNDX.DBF" gives "CTL\\~_CDNDX.FPT".
  return dos_name.substr(0, dos_name.rfind('.')) + ".FPT";
}

}  // namespace

const char* InstallerUsage() { return kUsage; }

// The letter is upper-cased; after it comes nothing, or a colon and one to nine digits (length at
// most 11), so the number never passes 999999999 and fits int32_t; "E:" and "E:x" are refused.
bool ParseDiskRow(const std::string& text, DiskRow* row) {
  if (text.empty() || !IsLetter(text[0])) return false;
  DiskRow parsed;
  parsed.letter = UpperLetter(text[0]);
  if (text.size() > 1) {
    if (text[1] != ':' || text.size() == 2 || text.size() > 11) return false;
    int64_t number = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      number = number * 10 + (text[i] - '0');
    }
    parsed.number = static_cast<int32_t>(number);
  }
  *row = parsed;
  return true;
}

bool ParseInstallerOptions(const std::vector<std::string>& args, InstallerOptions* options,
                           std::string* error) {
  InstallerOptions parsed;
  // Repeats within --disk, or within --remove-disk, collapse to one: "--disk E:1 --disk e:1" adds
  // one row.
  auto add_once = [](std::vector<DiskRow>* rows, const DiskRow& row) {
    for (const DiskRow& r : *rows)
      if (r == row) return;
    rows->push_back(row);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    // Only options beginning with "--" split at '='; "-h=1" stays whole and ends as an unknown
    // argument.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      has_value = true;
    }
    const bool takes_value =
        arg == "--changer" || arg == "--disk" || arg == "--remove-disk" || arg == "--drive";
    // Flags refuse an attached value: "--list=yes" is an error.
    if (!takes_value) {
      if (has_value) {
        *error = arg + " takes no value";
        return false;
      }
      if (arg == "--help" || arg == "-h") {
        parsed.help = true;
      } else if (arg == "--version") {
        parsed.version = true;
      } else if (arg == "--list") {
        parsed.list = true;
      } else {
        *error = "unknown argument '" + args[i] + "'";
        return false;
      }
      continue;
    }
    // The next argument is the value even when it starts with "--", so "--disk --list" is refused
    // by ParseDiskRow rather than read as two options.
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (arg == "--changer") {
      // Length in bytes against kChangerCommandWidth; an existing _GSET may have a narrower
      // XDISK_CMD, which CheckSettings tests later.
      if (value.size() > static_cast<size_t>(kChangerCommandWidth)) {
        *error = "the changer command is longer than " + std::to_string(kChangerCommandWidth) +
                 " characters";
        return false;
      }
      // A carriage return or line feed anywhere in the command refuses it.
      if (value.find_first_of("\r\n") != std::string::npos) {
        *error = "the changer command must be one line";
        return false;
      }
      parsed.has_changer = true;
      parsed.changer = value;
    } else if (arg == "--disk" || arg == "--remove-disk") {
      DiskRow row;
      if (!ParseDiskRow(value, &row)) {
        *error = arg + " wants a drive letter A-Z and a disk number, e.g. E or E:3, not '" + value +
                 "'";
        return false;
      }
      add_once(arg == "--disk" ? &parsed.add_disks : &parsed.remove_disks, row);
    } else {  // --drive
      // "E=" with an empty target is allowed and means removal; "E", "E:x" and "1=x" are refused.
      if (value.size() < 2 || !IsLetter(value[0]) || value[1] != '=') {
        *error = "--drive wants LETTER=TARGET (a letter A-Z), e.g. E=/dev/sr0, or E= to remove, not '" +
                 value + "'";
        return false;
      }
      DriveRequest drive{UpperLetter(value[0]), value.substr(2)};
      // Each letter once per run, whether set or removed, so two requests never compete for one
      // drive.
      for (const DriveRequest& d : parsed.drives) {
        if (d.letter == drive.letter) {
          *error = "--drive names drive " + std::string(1, drive.letter) + ": twice";
          return false;
        }
      }
      parsed.drives.push_back(std::move(drive));
    }
  }
  // Checked after all arguments so their order does not matter: "--disk E:1 --remove-disk e:1" is
  // refused.
  for (const DiskRow& row : parsed.add_disks) {
    for (const DiskRow& removed : parsed.remove_disks) {
      if (row == removed) {
        *error = RowText(row) + " is both added and removed";
        return false;
      }
    }
  }
  *options = std::move(parsed);
  return true;
}

// What the checks found out, for the writes.
struct Installer::Plan {
  // One per --drive, in command-line order: CheckDrives fills it after testing the target, and
  // ChangeDrives carries it out without looking at the target again.
  struct Drive {
    char letter;
    bool remove;
    bool disc;              // link "x::" rather than "x:"
    std::string link_text;  // what the link will name
    TargetKind kind;
  };
  std::vector<Drive> drives;
};

// out gets the progress lines, err the refusals and failures; every message passes through one of
// the two.
Installer::Installer(Env& env, Sink out, Sink err)
    : env_(env), out_(std::move(out)), err_(std::move(err)) {}

// Returns false so that each check can end with return Refuse(...).
bool Installer::Refuse(const std::string& message) {
  err_("vd2-dos: " + message + "\n");
  return false;
}

void Installer::Say(const std::string& line) { out_(line + "\n"); }

// --help and --version answer before anything is locked or read; changes run the read-only Check
// first, which fills the plan, then Apply; --list comes last, so it shows the state after the
// changes.
int Installer::Run(const InstallerOptions& options) {
  if (options.help) {
    out_(kUsage);
    return kInstallerDone;
  }
  if (options.version) {
    Say(std::string("vd2-dos ") + CDINDEX_VERSION);
    return kInstallerDone;
  }
  if (options.Installs()) {
    // One vd2-dos at a time in a folder, from its checks to its last change:
    // two making the same table at once would each remove or overwrite the
    // other's temporary file. (Should the folder not lock, the checks say
    // why it cannot be used.)
    FolderLock one_at_a_time;
    one_at_a_time.Lock(ParentFolder(env_.HostPath(kControlFolder)));
    Plan plan;
    // A refusal returns before Apply, so nothing has been written; a failing write returns a
    // different status, and what Apply wrote before it stays.
    if (!Check(options, &plan)) return kInstallerRefused;
    if (!Apply(options, plan)) return kInstallerFailed;
  }
  if (options.list) List();
  return kInstallerDone;
}

// --- The checks: read only ---------------------------------------------------

bool Installer::CheckWritable(const std::string& dos_path, const char* what) {
  // The DOS path is turned into the host's path; HostPathWritable decides.
  if (HostPathWritable(env_.HostPath(dos_path))) return true;
  return Refuse(std::string("cannot write ") + what + " " + dos_path +
                " (no permission or a read-only file system); nothing was changed");
}

bool Installer::CheckFolder(const char* dos_name) {
  // A file named like the folder is refused rather than replaced; a missing folder is checked for
  // writability because Apply makes it.
  if (env_.FileExists(dos_name) && !IsHostFolder(env_.HostPath(dos_name))) {
    return Refuse(std::string(dos_name) + " exists and is not a folder; nothing was changed");
  }
  if (!env_.FileExists(dos_name)) return CheckWritable(dos_name, "the folder");
  return true;
}

bool Installer::Check(const InstallerOptions& options, Plan* plan) {
  // Folders first, then room for the missing tables, then the shape of the existing tables, then
  // each option's request; the first refusal ends the checks with nothing written.
  if (!CheckFolder(kControlFolder) || !CheckFolder(kIndexFolder) || !CheckFolder(kDriveFolder)) return false;
  // Tables to be made go into CTL\.
  for (const char* table : {kSettingsTable, kRegisterTable, kChangerTable}) {
    // Only when CTL exists and a table is missing; a missing CTL was already tested by CheckFolder
    // above.
    if (!env_.FileExists(table) && env_.FileExists(kControlFolder) && !CheckWritable(kControlFolder, "the folder")) {
      return false;
    }
  }
  for (const char* table : {kSettingsTable, kRegisterTable, kChangerTable}) {
    if (!CheckTable(table)) return false;
  }
  return CheckSettings(options, plan) && CheckChangerTable(options, plan) &&
         CheckDrives(options, plan);
}

// A table that exists is kept only when it is one: its header, records and
// memo file agree and its index (if it has one) passes the structural check.
// Anything else is left alone for the user to look at: it may hold the only
// copy of the register.
bool Installer::CheckTable(const char* name) {
  // A missing table passes: Apply creates it.
  if (!env_.FileExists(name)) return true;
  std::unique_ptr<DbfTable> table;
  EngineStatus status = DbfTable::Open(env_, name, &table);
  std::string problem = status.text;
  // The index check runs only when the open succeeded; its text, empty when the index is sound,
  // becomes the problem.
  if (status.ok() && table->index() != nullptr) problem = table->index()->Check();
  // The table is closed even after a failed check; a failing close counts only when nothing went
  // wrong before it.
  if (table != nullptr) {
    EngineStatus closed = table->Close();
    if (problem.empty() && !closed.ok()) problem = closed.text;
  }
  if (problem.empty()) return true;
  return Refuse(std::string(name) + " exists but cannot be used as a table (" + problem +
                "); move it away and run vd2-dos again to create a new one; nothing was changed");
}

bool Installer::CheckSettings(const InstallerOptions& options, Plan*) {
  // Only an existing _GSET with a --changer request needs this; a new one is made from
  // kSettingsFields.
  if (!options.has_changer || !env_.FileExists(kSettingsTable)) return true;
  const std::string name = kSettingsTable;
  if (!CheckWritable(name, "the table")) return false;
  Database table(name);
  if (!table.open()) return Refuse("cannot open " + name + "; nothing was changed");
  DATA4* data = table.handle();
  FIELD4* field = FindField(data, kFieldChangerCommand);
  std::string problem;
  if (field == nullptr) {
    problem = name + " has no field XDISK_CMD";
  } else if (f4type(field) != 'C') {
    problem = "XDISK_CMD of " + name + " is not a character field (type " +
              std::string(1, f4type(field)) + ")";
  } else if (options.changer.size() > static_cast<size_t>(f4len(field))) {
    problem = "the changer command does not fit: it has " + std::to_string(options.changer.size()) +
              " characters and XDISK_CMD of " + name + " holds " + std::to_string(f4len(field)) +
              " (shorten the command, e.g. by putting it in a script)";
  }
  // Closed before any refusal, so no check leaves the table open.
  table.close();
  if (!problem.empty()) return Refuse(problem + "; nothing was changed");
  return true;
}

bool Installer::CheckChangerTable(const InstallerOptions& options, Plan*) {
  const std::string name = kChangerTable;
  // Both additions and removals write to _MDC, so both need it checked.
  std::vector<DiskRow> rows = options.add_disks;
  rows.insert(rows.end(), options.remove_disks.begin(), options.remove_disks.end());
  if (rows.empty()) return true;
  // A table that does not exist yet is made from kChangerFields, so the numbers to add are
  // measured against its DISKNUM width.
  if (!env_.FileExists(name)) {
    // A new table gets vd2-dos's own DISKNUM N 3.
    for (const DiskRow& row : options.add_disks) {
      if (DecimalDigits(row.number) > kChangerFields[1].len) {
        return Refuse("disk number " + std::to_string(row.number) + " does not fit DISKNUM of " +
                      name + " (" + std::to_string(kChangerFields[1].len) +
                      " digits); nothing was changed");
      }
    }
    return true;
  }
  // Both the table and CTL must be writable before any row changes.
  if (!CheckWritable(name, "the table") || !CheckWritable(kControlFolder, "the folder")) return false;
  Database table(name);
  if (!table.open()) return Refuse("cannot open " + name + "; nothing was changed");
  DATA4* data = table.handle();
  FIELD4* letter = FindField(data, kFieldDriveLetter);
  FIELD4* number = FindField(data, kFieldDiskNumber);
  std::string problem;
  if (letter == nullptr || number == nullptr) {
    // Names the first missing field, DRIVELTR before DISKNUM.
    problem = name + " has no field " + (letter == nullptr ? "DRIVELTR" : "DISKNUM");
  } else if (f4type(letter) != 'C') {
    problem = "DRIVELTR of " + name + " is not a character field (type " +
              std::string(1, f4type(letter)) + ")";
  } else {
    // Only numbers to add are checked: a number to remove that could not be stored simply finds no
    // row.
    for (const DiskRow& row : options.add_disks) {
      const std::string misfit = DiskNumberMisfit(number, row.number);
      if (!misfit.empty()) {
        problem = "disk number " + std::to_string(row.number) + " does not fit DISKNUM of " + name +
                  ": " + misfit;
        break;
      }
    }
  }
  table.close();
  if (!problem.empty()) return Refuse(problem + "; nothing was changed");
  return true;
}

bool Installer::CheckDrives(const InstallerOptions& options, Plan* plan) {
  if (options.drives.empty()) return true;
  // The links are read once; an entry for a requested letter that is not a symbolic link refuses
  // the run, for setting and removing alike.
  const std::vector<DriveLink> links = ListDriveLinks(env_.HostPath(kDriveFolder));
  for (const DriveRequest& request : options.drives) {
    const std::string drive = std::string(1, request.letter) + ":";
    for (const DriveLink& link : links) {
      if (link.letter == request.letter && !link.is_link) {
        return Refuse(std::string(kDriveFolder) + "/" + link.entry +
                      " is not a symbolic link; vd2-dos changes links only (move it away first); "
                      "nothing was changed");
      }
    }
    // An empty target means removal; kMissing is only a placeholder there, since a removal has no
    // target to inspect.
    Plan::Drive planned{request.letter, request.target.empty(), false, "", TargetKind::kMissing};
    if (!planned.remove) {
      planned.kind = KindOfTarget(request.target);
      if (planned.kind == TargetKind::kMissing) {
        return Refuse("drive " + drive + " cannot point at '" + request.target +
                      "': no such file or folder; nothing was changed");
      }
      if (planned.kind == TargetKind::kOther) {
        return Refuse("drive " + drive + " cannot point at '" + request.target +
                      "': not a folder, a disc image or a block device; nothing was changed");
      }
      // A disc image or block device gets the "x::" link, a folder the "x:" link.
      planned.disc = planned.kind != TargetKind::kFolder;
      // The link lies in dosdevices/, one level below the working directory.
      planned.link_text = request.target[0] == '/' ? request.target : "../" + request.target;
    }
    plan->drives.push_back(std::move(planned));
  }
  // dosdevices/ is tested for writability only when it exists; a missing one was tested by
  // CheckFolder.
  return env_.FileExists(kDriveFolder) ? CheckWritable(kDriveFolder, "the folder") : true;
}

// --- The writes ----------------------------------------------------------------

bool Installer::Apply(const InstallerOptions& options, const Plan& plan) {
  // Becomes true when any of the three folders had to be made.
  bool made = false;
  if (!MakeFolder(kControlFolder, &made) || !MakeFolder(kIndexFolder, &made) ||
      !MakeFolder(kDriveFolder, &made)) {
    return false;
  }
  // The new folders' names on the disk before the tables that go into them.
  if (made) SyncFolderOf(env_.HostPath(kControlFolder));
  // Leftover temporary tables go before any table is made, so CreateTable never meets an old ~
  // file under its temporary name.
  RemoveTemporaries();
  // Settings, register (with memo) and changer table first, then the rows, which need _MDC, then
  // the drive links; the first failure stops the rest, and earlier writes stay.
  return InstallSettings(options) && InstallEmptyTable(kRegisterTable, true) &&
         InstallEmptyTable(kChangerTable, false) && ChangeRows(options) &&
         ChangeDrives(plan);
}

bool Installer::MakeFolder(const char* dos_name, bool* made) {
  if (!env_.FileExists(dos_name)) {
    // Its result is not used; IsHostFolder below decides whether the folder is now there.
    env_.MakeDirectory(dos_name);
    *made = true;
  }
  if (!IsHostFolder(env_.HostPath(dos_name))) {
    err_(std::string("vd2-dos: cannot create the folder ") + dos_name + "\n");
    return false;
  }
  return true;
}

// What a run cut short (a crash, a power cut) left of a table it was making:
// never in place, so nothing relies on it; made anew when still needed.
void Installer::RemoveTemporaries() {
  for (const char* table : {kSettingsTable, kRegisterTable, kChangerTable}) {
    // Both the temporary table and its memo: "CTL\\~_GSET.DBF" and "CTL\\~_GSET.FPT".
    for (const std::string& name : {TemporaryName(table), MemoName(TemporaryName(table))}) {
      const std::string host = env_.HostPath(name);
      if (HostFileExists(host)) RemoveFile(host);
    }
  }
}

// A new table is made complete under a temporary name beside its place,
// closed (which syncs a table this process made), then renamed into place:
// its name never reaches the disk before its bytes, so a power cut leaves
// either no table (the next run makes it) or a whole one (the next run keeps
// it). fill adds the first records; it may be empty.
bool Installer::CreateTable(const std::string& name, const Field4info* fields, size_t count,
                            const std::function<void(Database&)>& fill) {
  const std::string temporary = TemporaryName(name);
  Database table(temporary);
  for (size_t i = 0; i < count; ++i) table.addField(fields[i].name, fields[i].type, fields[i].len, fields[i].dec);
  bool memo = false;
  // The memo file is renamed too when any field is of type 'M'.
  for (size_t i = 0; i < count; ++i) memo = memo || fields[i].type == 'M';
  const std::string table_host = env_.HostPath(name);
  const std::string temporary_host = env_.HostPath(temporary);
  const std::string memo_host = env_.HostPath(MemoName(name));
  const std::string temporary_memo_host = env_.HostPath(MemoName(temporary));
  bool done = table.create();
  if (done) {
    if (fill) fill(table);
    // d4close returns 0 on success; only then are the renames tried.
    done = d4close(table.handle()) == 0;  // the table's and its memo's bytes synced
  }
  // The memo file first, its name synced: a table is never in place without
  // it. The folder synced after the table's rename: the table is on the
  // disk before the run says "Created".
  done = done && (!memo || (RenameFile(temporary_memo_host, memo_host) && SyncFolderOf(memo_host))) &&
         RenameFile(temporary_host, table_host) && SyncFolderOf(table_host);
  // Any failure removes the temporary names and reports the table; the run then stops at this
  // step.
  if (!done) {
    RemoveFile(temporary_host);
    if (memo) RemoveFile(temporary_memo_host);
    err_("vd2-dos: cannot create " + name + "\n");
  }
  return done;
}

// _GSET: created with one record; an existing one gets only the new command.
bool Installer::InstallSettings(const InstallerOptions& options) {
  const std::string name = kSettingsTable;
  Database table(name);
  // An existing _GSET is changed only by --changer; otherwise it is kept untouched.
  if (env_.FileExists(name)) {
    if (!options.has_changer) {
      Say("Kept " + name);
      return true;
    }
    if (!table.open()) {
      err_("vd2-dos: cannot open " + name + "\n");
      return false;
    }
    DATA4* data = table.handle();
    DataField command;
    command.bind(FindField(data, kFieldChangerCommand));  // checked: a character field wide enough
    // A table without a record gets one holding the command and, when the field exists, a highest
    // index of 0; otherwise the command is written into the record the table stands on after
    // opening.
    if (d4reccount(data) == 0) {
      d4append_start(data, 0);
      command.assign(options.changer);
      FIELD4* high = FindField(data, kFieldHighestIndex);
      if (high != nullptr) {
        DataField number;
        number.bind(high);
        number.assignInteger(0);
      }
      d4append(data);
    } else {
      command.assign(options.changer);
    }
    table.close();
    Say("Changed XDISK_CMD in " + name);
    return true;
  }
  // A new _GSET is made with exactly one record: the changer command and a highest index of 0.
  const bool created = CreateTable(name, kSettingsFields, std::size(kSettingsFields), [&](Database& made) {
    d4append_start(made.handle(), 0);
    made.field(kFieldChangerCommand).assign(options.changer);
    made.field(kFieldHighestIndex).assignInteger(0);
    d4append(made.handle());
  });
  if (created) Say("Created " + name);
  return created;
}

bool Installer::InstallEmptyTable(const char* name, bool with_memo) {
  if (env_.FileExists(name)) {
    Say(std::string("Kept ") + name);
    return true;
  }
  // with_memo picks the register's fields, which come with a memo file; otherwise the changer
  // table's; both are made without records.
  const bool created =
      with_memo ? CreateTable(name, kRegisterFields, std::size(kRegisterFields), nullptr)
                : CreateTable(name, kChangerFields, std::size(kChangerFields), nullptr);
  if (created) Say(std::string("Created ") + name);
  return created;
}

// Rows of _MDC: removals mark the row (every live row equal to it) and pack
// the table, as leaving the changer list screen does; additions append
// DRIVELTR and DISKNUM with a blank NDXFILE, as its Add does. The look-up and
// the changes are one step under the table's lock.
bool Installer::ChangeRows(const InstallerOptions& options) {
  // Without row options _MDC is not opened at all.
  if (options.add_disks.empty() && options.remove_disks.empty()) return true;
  const std::string name = kChangerTable;
  Database table(name);
  if (!table.open()) {
    err_("vd2-dos: cannot open " + name + "\n");
    return false;
  }
  DATA4* data = table.handle();
  DataField letter;
  DataField number;
  letter.bind(FindField(data, kFieldDriveLetter));  // checked: both present
  number.bind(FindField(data, kFieldDiskNumber));
  // Locked before the rows are read, so the list of rows and the changes made from it see the same
  // table.
  d4lock_all(data);
  // Said once the changes are on the disk (at the unlock and the pack).
  std::vector<std::string> said;
  struct Existing {
    DiskRow row;
    int32_t record;
    bool deleted;  // on its way out already
  };
  std::vector<Existing> existing;
  // The rows as they stand before this run's changes, each with its record number and deletion
  // mark.
  for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
    existing.push_back({{UpperLetter(letter.firstChar()), number.integer()}, d4recno(data), d4deleted(data) != 0});
  }
  int marked = 0;
  for (const DiskRow& row : options.remove_disks) {
    bool found = false;
    for (const Existing& e : existing) {
      // Every matching record is marked, so duplicates of one row all go; marked also counts rows
      // already marked, so that the pack below still runs for them.
      if (!(e.row == row)) continue;
      // A row marked already (by a run cut short before its pack) is
      // removed by this run's pack.
      if (!e.deleted) {
        d4go(data, e.record);
        d4delete(data);
      }
      found = true;
      ++marked;
    }
    said.push_back(found ? "Removed " + RowText(row) + " from " + name
                         : "No row " + RowText(row) + " in " + name + " (nothing to remove)");
  }
  const int field_count = d4num_fields(data);
  for (const DiskRow& row : options.add_disks) {
    bool found = false;
    // Only a live row counts as present: a row already marked for deletion is appended again as a
    // new record.
    for (const Existing& e : existing) found = found || (!e.deleted && e.row == row);
    if (found) {
      said.push_back("Kept " + RowText(row) + " in " + name + " (there already)");
      continue;
    }
    d4append_start(data, 0);
    // Each field except memo fields is blanked first, then DRIVELTR and DISKNUM are set.
    for (int j = 1; j <= field_count; ++j) {  // every other field blank
      FIELD4* field = d4field_j(data, j);
      if (f4type(field) == 'M') continue;
      DataField blank;
      blank.bind(field);
      blank.assign("");
    }
    letter.assign(std::string(1, row.letter));
    // The width was checked by CheckChangerTable, or is kChangerFields' own for a table just made.
    number.assignInteger(row.number);
    d4append(data);
    said.push_back("Added " + RowText(row) + " to " + name);
  }
  d4unlock(data);
  // The pack comes after the unlock and only when some row was marked.
  if (marked > 0) d4pack(data);
  table.close();
  // The messages are printed only once the table is closed.
  for (const std::string& line : said) Say(line);
  return true;
}

bool Installer::ChangeDrives(const Plan& plan) {
  const std::string folder = env_.HostPath(kDriveFolder);
  for (const Plan::Drive& drive : plan.drives) {
    std::string error;
    const std::string name = std::string(1, drive.letter) + ":";
    // Removal drops the drive's links; setting passes disc so that SetDriveLink makes the "x::" or
    // the "x:" link.
    const bool changed = drive.remove ? RemoveDriveLinks(folder, drive.letter, &error)
                                      : SetDriveLink(folder, drive.letter, drive.disc, drive.link_text, &error);
    if (!changed) {
      err_("vd2-dos: " + error + "\n");
      return false;
    }
    // The change is on the disk before it is reported: a power cut leaves
    // the links as reported.
    env_.Files().SyncDirectory(folder);
    // A disc target prints "Drive E:: -> /dev/sr0 (...)", a folder "Drive E: -> ../data (...)".
    Say(drive.remove ? "Drive " + name + " removed"
                     : "Drive " + name + (drive.disc ? ": -> " : " -> ") + drive.link_text + " (" +
                           TargetKindName(drive.kind) + ")");
  }
  return true;
}

// --- The listing -----------------------------------------------------------------

void Installer::List() {
  // Each part opens and closes its own table; a missing or unopenable table is reported in its
  // place without stopping the others.
  ListSettings();
  ListDrives();
  ListRows();
}

bool Installer::OpenListedTable(const std::string& heading, Database& table) {
  const std::string name = table.fileName();
  Say(heading + " (" + name + "):");
  if (!env_.FileExists(name)) {
    Say("  missing: run vd2-dos to install");
    return false;
  }
  if (!table.open()) {
    Say("  cannot be opened");
    return false;
  }
  return true;
}

void Installer::ListSettings() {
  Database table(kSettingsTable);
  if (!OpenListedTable("Settings", table)) return;
  DATA4* data = table.handle();
  if (d4reccount(data) == 0) {
    Say("  no record");
  } else {
    // Each value is read as text and stripped; a field not of character type is shown as an
    // integer instead.
    for (const char* field_name : {kFieldChangerCommand, kFieldHighestIndex}) {
      FIELD4* field = FindField(data, field_name);
      std::string value = "(no such field)";
      if (field != nullptr) {
        DataField accessor;
        accessor.bind(field);
        value = Stripped(accessor.str());
        if (f4type(field) != 'C') value = std::to_string(accessor.integer());
      }
      std::string label = std::string(field_name) + ":";
      // Padded to 11 characters so that both values start in one column: "XDISK_CMD:" gets one
      // space.
      label.resize(11, ' ');
      Say("  " + label + value);
    }
  }
  table.close();
}

void Installer::ListDrives() {
  Say(std::string("Drive links (") + kDriveFolder + "/):");
  const std::vector<DriveLink> links = ListDriveLinks(env_.HostPath(kDriveFolder));
  if (links.empty()) Say("  none");
  for (const DriveLink& link : links) {
    // "E::" for a disc link, "E:" for a folder link, padded to 5 characters.
    std::string name = std::string(1, link.letter) + (link.disc ? "::" : ":");
    name.resize(5, ' ');
    const std::string target = link.is_link ? link.target : "(not a link: " + link.entry + " itself)";
    Say("  " + name + target + " (" + TargetKindName(link.kind) + ")");
  }
}

void Installer::ListRows() {
  Database table(kChangerTable);
  if (!OpenListedTable("Disks", table)) return;
  DATA4* data = table.handle();
  FIELD4* letter_field = FindField(data, kFieldDriveLetter);
  FIELD4* number_field = FindField(data, kFieldDiskNumber);
  FIELD4* index_field = FindField(data, kFieldIndexFile);
  if (d4reccount(data) == 0) Say("  none");
  // Each record is listed with its record number, and a row marked for deletion is noted as such.
  for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
    DataField accessor;
    std::string line = "  row " + std::to_string(d4recno(data)) + ": drive ";
    char letter = ' ';
    if (letter_field != nullptr) {
      accessor.bind(letter_field);
      letter = accessor.firstChar();
    }
    // A NUL first character prints as a blank.
    line += std::string(1, letter == '\0' ? ' ' : letter) + ": disk ";
    if (number_field != nullptr) {
      accessor.bind(number_field);
      line += std::to_string(accessor.integer());
    } else {
      line += "?";
    }
    std::string index_name;
    if (index_field != nullptr) {
      accessor.bind(index_field);
      index_name = Stripped(accessor.str());
    }
    if (index_name.empty()) {
      line += ", not indexed yet";
    } else if (index_name.find_first_of("\\/:") != std::string::npos) {
      line += ", index table " + index_name + " (not a table name)";
    } else {
      // A plain name is placed by IndexTablePath, and that path is looked up to tell whether the
      // table exists.
      line += ", index table " + IndexTablePath(index_name) +
              (env_.FileExists(IndexTablePath(index_name)) ? " (exists)" : " (missing)");
    }
    if (d4deleted(data)) line += ", marked for deletion";
    Say(line);
  }
  table.close();
}

// --- main ------------------------------------------------------------------------

int RunInstaller(int argc, char** argv) {
  // The program name is left out; only the options are parsed.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  InstallerOptions options;
  std::string error;
  // A bad argument ends the run with the refused status and a pointer to --help, before anything
  // is read or locked.
  if (!ParseInstallerOptions(args, &options, &error)) {
    std::fprintf(stderr, "vd2-dos: %s\nTry 'vd2-dos --help'.\n", error.c_str());
    return kInstallerRefused;
  }
  // out flushes after each message; err flushes stdout before writing, so messages keep their
  // order when both streams go to one place.
  Installer installer(
      TheEnv(),
      [](const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
      },
      [](const std::string& text) {
        std::fflush(stdout);
        std::fputs(text.c_str(), stderr);
      });
  return installer.Run(options);
}

}  // namespace cdindex
