// The installer, vd2-dos: sets up and shows the product's working directory
// from the shell.
//
// Run in the product's working directory it creates CTL\ with the three
// control tables (_GSET with one record and HIGHNDX 0, _CDNDX with its memo
// file, an empty _MDC), DISKINFO\ and dosdevices\; a table that exists already
// is kept byte for byte. A new table is made complete under a temporary name
// ("CTL\~_GSET.DBF"), synced and renamed into place, so a crash or a power cut
// never leaves a table in place that is not whole; a file in a table's place
// that does not open as a table is refused, never kept nor replaced. Options then change exactly what they name: the
// changer command (XDISK_CMD of _GSET's first record), rows of _MDC (drive
// letter and disk number, as the changer list screen adds them), and the
// drive links of dosdevices/. --list shows all of it and changes nothing.
//
// Every request is checked before anything is written: a bad letter, a
// target that does not exist, a table another program made whose fields
// cannot hold the value, or a file that may not be written ends the run with
// a message and exit status 2, with nothing changed. It never creates index
// tables and never touches DISKINFO's contents or the register of disks.
//
// Relies on the Env for DOS paths, the table engine for the tables and the
// platform's drive-link helpers (platform/drive_map.h) for dosdevices/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace cdindex {

class Database;
struct Field4info;

// Exit statuses.
inline constexpr int kInstallerDone = 0;
inline constexpr int kInstallerFailed = 1;   // a write failed part way
inline constexpr int kInstallerRefused = 2;  // bad request; nothing changed

// A row of CTL\_MDC.DBF: drive letter (upper case) and disk number.
struct DiskRow {
  char letter = 'A';
  int32_t number = 0;
  bool operator==(const DiskRow&) const = default;
};

// --drive LETTER=TARGET: the letter (upper case) and the target as typed;
// an empty target removes the drive's links.
struct DriveRequest {
  char letter = 'A';
  std::string target;
};

struct InstallerOptions {
  bool help = false;
  bool version = false;
  bool list = false;
  bool has_changer = false;
  std::string changer;
  std::vector<DiskRow> add_disks;     // in order, each once
  std::vector<DiskRow> remove_disks;  // in order, each once
  std::vector<DriveRequest> drives;   // one per letter

  // True unless the only request is --list: a run with no option at all
  // installs what is missing.
  bool Installs() const {
    return !list || has_changer || !add_disks.empty() || !remove_disks.empty() || !drives.empty();
  }
};

// Parses the arguments after the program name. False with the reason in
// *error (a usage error, exit status 2). "--opt VALUE" and "--opt=VALUE" are
// the same. A row given twice is kept once; a row both added and removed, a
// letter given to --drive twice or a changer command that cannot be stored
// (longer than 254 characters, more than one line) is an error.
bool ParseInstallerOptions(const std::vector<std::string>& args, InstallerOptions* options,
                           std::string* error);

// "E" -> E disk 0, "e:3" -> E disk 3. False when text is not a letter A-Z
// (either case), optionally followed by ":" and a disk number of 1 to 9
// decimal digits.
bool ParseDiskRow(const std::string& text, DiskRow* row);

class Installer {
 public:
  // Receives text as it is produced, whole lines with their "\n".
  using Sink = std::function<void(const std::string&)>;

  // out: what was done and the listing; err: messages of refusals and
  // failures, each beginning "vd2-dos: ".
  Installer(Env& env, Sink out, Sink err);

  // Carries out the parsed options in the working directory. Returns
  // kInstallerDone, kInstallerRefused (nothing was changed) or
  // kInstallerFailed (a write failed after the checks had passed).
  int Run(const InstallerOptions& options);

 private:
  struct Plan;

  bool Check(const InstallerOptions& options, Plan* plan);
  bool CheckSettings(const InstallerOptions& options, Plan* plan);
  bool CheckChangerTable(const InstallerOptions& options, Plan* plan);
  bool CheckDrives(const InstallerOptions& options, Plan* plan);
  bool CheckFolder(const char* dos_name);
  bool CheckWritable(const std::string& dos_path, const char* what);
  bool CheckTable(const char* name);

  bool Apply(const InstallerOptions& options, const Plan& plan);
  bool MakeFolder(const char* dos_name, bool* made);
  void RemoveTemporaries();
  bool CreateTable(const std::string& name, const Field4info* fields, size_t count,
                   const std::function<void(Database&)>& fill);
  bool InstallSettings(const InstallerOptions& options);
  bool InstallEmptyTable(const char* name, bool with_memo);
  bool ChangeRows(const InstallerOptions& options);
  bool ChangeDrives(const Plan& plan);

  void List();
  void ListSettings();
  void ListDrives();
  void ListRows();
  // Says "<heading> (<name>):" and opens the table; false, having said why,
  // when it is missing or cannot be opened.
  bool OpenListedTable(const std::string& heading, Database& table);

  bool Refuse(const std::string& message);
  void Say(const std::string& line);

  Env& env_;
  Sink out_;
  Sink err_;
};

// The usage text of --help.
const char* InstallerUsage();

// vd2-dos's main routine: parses the arguments, runs the installer on the Env
// of the run and prints on standard output and standard error. Returns the
// exit status.
int RunInstaller(int argc, char** argv);

}  // namespace cdindex
