// vd2-dos: the product's installer. Run in the product's working directory,
// it creates CTL\ with the three control tables (_GSET, _CDNDX with its memo
// file, _MDC), DISKINFO\ and dosdevices\, and points drive letters at disc
// images, devices or folders.
//
// Relies on the table engine (Database) and the Env for DOS paths. A table
// that already exists is kept byte for byte; the one exception is an explicit
// --changer, which rewrites only XDISK_CMD of _GSET's first record.
// It never creates index tables and never touches DISKINFO's contents.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "tables/code4.h"
#include "tables/control_tables.h"
#include "tables/database.h"

namespace cdindex {
namespace {

constexpr const char* kVersion = "1.0.0";
constexpr int kStatusFailure = 1;
constexpr int kStatusUsage = 2;

constexpr const char* kUsage =
    "Usage: vd2-dos [--changer 'TEMPLATE'] [--drive E=PATH ...]\n"
    "Installs Vandor/2 in the current directory: creates CTL/ with the control\n"
    "tables _GSET.DBF, _CDNDX.DBF (+ .FPT) and _MDC.DBF, and the folders DISKINFO/\n"
    "and dosdevices/. Tables that already exist are kept as they are.\n"
    "\n"
    "  --changer 'TEMPLATE'  the changer command (XDISK_CMD), run through /bin/sh\n"
    "                        with %DRIVE% and %DISKNUM% filled in; on an existing\n"
    "                        installation it replaces only this value\n"
    "  --drive E=PATH        drive E is PATH: a folder, an ISO-9660 image or a\n"
    "                        block device (makes the link dosdevices/e:; a\n"
    "                        relative PATH is taken from the current directory)\n"
    "  --help                this text\n"
    "  --version             the version\n";

struct Options {
  bool has_changer = false;
  std::string changer;
  std::vector<std::pair<char, std::string>> drives;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vd2-dos: %s\nTry 'vd2-dos --help'.\n", message.c_str());
  return kStatusUsage;
}

// Parses the arguments; returns -1 to go on, otherwise the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("vd2-dos %s\n", kVersion);
      return 0;
    }
    if (arg == "--changer" || arg == "--drive") {
      if (!has_value) {
        if (i + 1 >= argc) return UsageError(arg + " needs a value");
        value = argv[++i];
      }
      if (arg == "--changer") {
        if (value.size() > static_cast<size_t>(kChangerCommandWidth)) {
          return UsageError("the changer command is longer than " +
                            std::to_string(kChangerCommandWidth) + " characters");
        }
        if (value.find_first_of("\r\n") != std::string::npos) {
          return UsageError("the changer command must be one line");
        }
        options->has_changer = true;
        options->changer = value;
      } else {
        if (value.size() < 3 || !std::isalpha(static_cast<unsigned char>(value[0])) || value[1] != '=') {
          return UsageError("--drive wants LETTER=PATH, e.g. E=/dev/sr0, not '" + value + "'");
        }
        options->drives.emplace_back(static_cast<char>(std::tolower(static_cast<unsigned char>(value[0]))),
                                     value.substr(2));
      }
      continue;
    }
    return UsageError("unknown argument '" + std::string(argv[i]) + "'");
  }
  return -1;
}

bool Fail(const std::string& message) {
  std::fprintf(stderr, "vd2-dos: %s\n", message.c_str());
  return false;
}

// _GSET: created with one record; an existing one gets only the new command.
bool InstallSettings(const Options& options) {
  const char* name = kSettingsTable;
  Database table(name);
  if (TheEnv().FileExists(name)) {
    if (!options.has_changer) {
      std::printf("Kept %s\n", name);
      return true;
    }
    if (!table.open()) return Fail(std::string("cannot open ") + name);
    if (d4reccount(table.handle()) == 0) {
      d4append_start(table.handle(), 0);
      table.field(kFieldHighestIndex).assignInteger(0);
      table.field(kFieldChangerCommand).assign(options.changer);
      d4append(table.handle());
    } else {
      DataField& field = table.field(kFieldChangerCommand);
      if (field.handle() == nullptr) {
        table.close();
        return Fail(std::string(name) + " has no field XDISK_CMD");
      }
      if (options.changer.size() > static_cast<size_t>(field.len())) {
        table.close();
        return Fail("the changer command does not fit XDISK_CMD (" + std::to_string(field.len()) +
                    " characters) of " + name);
      }
      field.assign(options.changer);
    }
    table.close();
    std::printf("Changed XDISK_CMD in %s\n", name);
    return true;
  }
  for (const Field4info& f : kSettingsFields) table.addField(f.name, f.type, f.len, f.dec);
  if (!table.create()) return Fail(std::string("cannot create ") + name);
  d4append_start(table.handle(), 0);
  table.field(kFieldChangerCommand).assign(options.changer);
  table.field(kFieldHighestIndex).assignInteger(0);
  d4append(table.handle());
  table.close();
  std::printf("Created %s\n", name);
  return true;
}

bool InstallEmptyTable(const char* name, std::span<const Field4info> fields) {
  if (TheEnv().FileExists(name)) {
    std::printf("Kept %s\n", name);
    return true;
  }
  Database table(name);
  for (const Field4info& f : fields) table.addField(f.name, f.type, f.len, f.dec);
  if (!table.create()) return Fail(std::string("cannot create ") + name);
  table.close();
  std::printf("Created %s\n", name);
  return true;
}

bool MakeFolder(const char* dos_name) {
  Env& env = TheEnv();
  if (!env.FileExists(dos_name)) env.MakeDirectory(dos_name);
  std::error_code ec;
  if (!std::filesystem::is_directory(env.HostPath(dos_name), ec)) {
    return Fail(std::string("cannot create the folder ") + dos_name);
  }
  return true;
}

// dosdevices/x: becomes a link to path (made beside it and renamed over the
// old entry, so the drive never points nowhere in between). A relative path is
// taken from the working directory, as the operator typed it.
bool LinkDrive(char letter, const std::string& path) {
  namespace fs = std::filesystem;
  std::string folder = TheEnv().HostPath("dosdevices");
  std::string link = folder + "/" + std::string(1, letter) + ":";
  std::string target = fs::path(path).is_absolute() ? path : "../" + path;
  std::string temporary = link + ".new";
  std::error_code ec;
  fs::remove(temporary, ec);
  fs::create_symlink(target, temporary, ec);
  if (ec) return Fail("cannot make the link " + link + ": " + ec.message());
  fs::rename(temporary, link, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return Fail("cannot replace " + link);
  }
  // A disc link "x::" would take priority over the new target.
  std::string disc_link = link + ":";
  if (fs::is_symlink(fs::symlink_status(disc_link, ec))) fs::remove(disc_link, ec);
  std::error_code exists_ec;
  if (!fs::exists(link, exists_ec)) {
    std::printf("Drive %c: -> %s (the target does not exist yet)\n",
                std::toupper(static_cast<unsigned char>(letter)), path.c_str());
  } else {
    std::printf("Drive %c: -> %s\n", std::toupper(static_cast<unsigned char>(letter)), path.c_str());
  }
  return true;
}

int Install(const Options& options) {
  if (!MakeFolder(kControlFolder) || !MakeFolder(kIndexFolder) || !MakeFolder("dosdevices")) {
    return kStatusFailure;
  }
  if (!InstallSettings(options)) return kStatusFailure;
  if (!InstallEmptyTable(kRegisterTable, kRegisterFields)) return kStatusFailure;
  if (!InstallEmptyTable(kChangerTable, kChangerFields)) return kStatusFailure;
  for (const auto& [letter, path] : options.drives) {
    if (!LinkDrive(letter, path)) return kStatusFailure;
  }
  return 0;
}

}  // namespace
}  // namespace cdindex

int main(int argc, char** argv) {
  cdindex::Options options;
  int status = cdindex::ParseOptions(argc, argv, &options);
  if (status >= 0) return status;
  return cdindex::Install(options);
}
