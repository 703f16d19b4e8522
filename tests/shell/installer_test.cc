// The installer on the fake environment: option parsing as tables of cases,
// a fresh installation, rows and drive links added and removed, tables made
// by other programs whose fields are narrower or of another type, requests
// refused with nothing changed, and the listing.
#include "shell/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "tables/code4.h"
#include "tables/database.h"

namespace cdindex {
namespace {

namespace fs = std::filesystem;

// Outcome of one installer run: the status from Installer::Run, or -1 when the arguments were
// refused by the parser and the installer never ran; out and err hold everything the installer
// wrote to each stream.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Parses first, so a parse error comes back as status -1 with the parser's message in err and
// nothing touched on disk; otherwise every text the installer emits is appended to the matching
// string of the result.
Result Install(Env& env, const std::vector<std::string>& args) {
  InstallerOptions options;
  std::string error;
  if (!ParseInstallerOptions(args, &options, &error)) return {-1, "", error};
  Result result{0, "", ""};
  // The two callbacks capture result by reference; the installer is destroyed at the end of this
  // function, so the callbacks never outlive result.
  Installer installer(
      env, [&](const std::string& text) { result.out += text; },
      [&](const std::string& text) { result.err += text; });
  result.status = installer.Run(options);
  return result;
}

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string rather
// than an error.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file under the working directory with its bytes (links as "-> text").
std::map<std::string, std::string> Snapshot() {
  // Keys are paths as the iterator spells them, such as "./CTL/_GSET.DBF"; the map keeps them
  // sorted, so two snapshots compare equal regardless of directory listing order.
  std::map<std::string, std::string> files;
  if (!fs::exists(".")) return files;
  // The recursive iterator does not descend through directory symlinks by default, so a link into
  // a folder is recorded only by its text, not by what it points at.
  for (const auto& e : fs::recursive_directory_iterator(".")) {
    const std::string path = e.path().string();
    // Tested before is_regular_file, which follows links: a link to an image file would otherwise
    // be read as the image's bytes and a change of link target would go unseen.
    if (e.is_symlink()) {
      files[path] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      files[path] = FileBytes(path);
    } else {
      // Folders, fifos and devices all land here, so the fifo "pipe" made by a test is compared
      // only by its presence.
      files[path] = "(folder)";
    }
  }
  return files;
}

// The rows of a table as "field=value|field=value", values stripped on the
// right; a deleted record begins with "*".
std::vector<std::string> Rows(const char* name) {
  std::vector<std::string> rows;
  // Opened straight through the global engine rather than a Database, so memo fields and deleted
  // records are seen as stored.
  DATA4* data = d4open(&GlobalCode4(), name);
  if (data == nullptr) return {"(cannot open)"};
  // The walk stops at the first nonzero return code from d4top or d4skip; an empty table therefore
  // gives no rows.
  for (int rc = d4top(data); rc == 0; rc = d4skip(data, 1)) {
    std::string row = d4deleted(data) ? "*" : "";
    for (int j = 1; j <= d4num_fields(data); ++j) {
      FIELD4* f = d4field_j(data, j);
      // Memo fields are skipped, so the ROOTDIR memo of _CDNDX never shows in a row.
      if (f4type(f) == 'M') continue;
      // The value is the raw field width from the record buffer, so numbers keep their right
      // alignment: DISKNUM N 3 holding 2 reads "  2", HIGHNDX N 8 holding 0 reads "       0"; only
      // trailing blanks are removed.
      std::string value(f4ptr(f), static_cast<size_t>(f4len(f)));
      value.erase(value.find_last_not_of(' ') + 1);
      row += std::string(j > 1 ? "|" : "") + f4name(f) + "=" + value;
    }
    rows.push_back(row);
  }
  d4close(data);
  return rows;
}

// The layout of a table: "NAME:T:width" per field.
std::string Layout(const char* name) {
  // Example result for the settings table: "XDISK_CMD:C:254 HIGHNDX:N:8".
  DATA4* data = d4open(&GlobalCode4(), name);
  if (data == nullptr) return "(cannot open)";
  std::string layout;
  for (int j = 1; j <= d4num_fields(data); ++j) {
    FIELD4* f = d4field_j(data, j);
    layout += std::string(j > 1 ? " " : "") + f4name(f) + ":" + f4type(f) + ":" +
              std::to_string(f4len(f));
  }
  d4close(data);
  return layout;
}

// Makes a table of another program's layout with the given rows (each a list
// of field texts in order).
void MakeTable(const char* name, const std::vector<Field4info>& fields,
               const std::vector<std::vector<std::string>>& rows) {
  // The control tables live under CTL, so the folder must exist before the table can be created.
  fs::create_directories("CTL");
  Database table(name);
  for (const Field4info& f : fields) table.addField(f.name, f.type, f.len, f.dec);
  // An ASSERT in a void helper returns from this helper only; the calling test goes on and fails
  // later on the missing table.
  ASSERT_TRUE(table.create()) << name;
  // Each row gives texts in field order; a row shorter than the field list leaves the remaining
  // fields blank.
  for (const auto& row : rows) {
    d4append_start(table.handle(), 0);
    for (size_t i = 0; i < row.size(); ++i) {
      if (fields[i].type == 'N') {
        // Numeric fields take the text through std::stoi, so "3" is stored as the integer 3 and
        // right-aligned by the engine.
        table.field(fields[i].name).assignInteger(std::stoi(row[i]));
      } else if (fields[i].type != 'M') {
        table.field(fields[i].name).assign(row[i]);
      }
    }
    d4append(table.handle());
  }
  table.close();
}

// The default single byte makes a non-empty placeholder; parent folders are made first and an
// existing file is truncated and overwritten.
void MakeFile(const std::string& path, const std::string& bytes = "x") {
  if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string LinkText(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling link still reports its text; the
  // error_code form keeps a missing path from throwing and gives "(none)".
  return fs::is_symlink(fs::symlink_status(path, ec)) ? fs::read_symlink(path).string() : "(none)";
}

class InstallerTest : public ::testing::Test {
 protected:
  // Declared before env_, so the scratch folder is set up first and torn down last.
  ScratchDir dir_;
  ScopedFakeEnv env_;
};

// --- Parsing -------------------------------------------------------------------

TEST(InstallerParseTest, DiskRows) {
  struct Case {
    const char* text;
    bool ok;
    char letter;
    int number;
  };
  // Entries with ok false leave letter and number at 0, which are never compared.
  const Case cases[] = {
      // A letter alone is disk 0; a number follows a colon.
      {"E", true, 'E', 0},        {"e", true, 'E', 0},         {"E:3", true, 'E', 3},
      {"z:0", true, 'Z', 0},      {"E:007", true, 'E', 7},     {"E:999", true, 'E', 999},
      {"E:123456789", true, 'E', 123456789},
      // Only letters name drives; the number is decimal digits only.
      {"", false, 0, 0},          {"1", false, 0, 0},          {";", false, 0, 0},
      {"E:", false, 0, 0},        {"E3", false, 0, 0},         {"E:-1", false, 0, 0},
      {"E:3a", false, 0, 0},      {"E: 3", false, 0, 0},       {"EF", false, 0, 0},
      {"E:1234567890", false, 0, 0}, {"\xc4:1", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Preset to values no parse yields, so a case passes only if the parser overwrote both fields.
    DiskRow row{'?', -5};
    EXPECT_EQ(ParseDiskRow(c.text, &row), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      // Lower-case letters come back upper-case: "e" parses to {'E', 0}.
      EXPECT_EQ(row, (DiskRow{c.letter, c.number})) << "'" << c.text << "'";
    }
  }
}

TEST(InstallerParseTest, OptionsAccepted) {
  InstallerOptions o;
  std::string error;
  ASSERT_TRUE(ParseInstallerOptions({"--disk", "E", "--disk=e:3", "--disk", "E:3", "--remove-disk",
                                     "F:2", "--drive", "g=/srv/cd", "--drive=H=", "--changer=x %DRIVE%",
                                     "--list"},
                                    &o, &error))
      << error;
  // "--disk E:3" after "--disk=e:3" names the same row, so it is kept once.
  EXPECT_EQ(o.add_disks, (std::vector<DiskRow>{{'E', 0}, {'E', 3}}));  // E:3 once
  EXPECT_EQ(o.remove_disks, (std::vector<DiskRow>{{'F', 2}}));
  ASSERT_EQ(o.drives.size(), 2u);
  EXPECT_EQ(o.drives[0].letter, 'G');
  EXPECT_EQ(o.drives[0].target, "/srv/cd");
  EXPECT_EQ(o.drives[1].letter, 'H');
  // "--drive=H=" parses with an empty target, which the installer treats as removing drive H.
  EXPECT_EQ(o.drives[1].target, "");
  EXPECT_TRUE(o.has_changer);
  EXPECT_EQ(o.changer, "x %DRIVE%");
  EXPECT_TRUE(o.list);
  // Any changing option besides --list makes the run an installing one.
  EXPECT_TRUE(o.Installs());

  InstallerOptions list_only;
  ASSERT_TRUE(ParseInstallerOptions({"--list"}, &list_only, &error));
  EXPECT_FALSE(list_only.Installs());
  InstallerOptions none;
  ASSERT_TRUE(ParseInstallerOptions({}, &none, &error));
  // With no options at all the run still installs, creating or keeping the tables.
  EXPECT_TRUE(none.Installs());
}

TEST(InstallerParseTest, OptionsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown argument '--bogus'"},
      {{"list"}, "unknown argument 'list'"},
      {{"--list=1"}, "--list takes no value"},
      {{"--disk"}, "--disk needs a value"},
      {{"--disk", "1"}, "--disk wants a drive letter A-Z"},
      {{"--remove-disk", "E:x"}, "--remove-disk wants a drive letter A-Z"},
      {{"--drive", "E"}, "--drive wants LETTER=TARGET"},
      {{"--drive", "1=/x"}, "--drive wants LETTER=TARGET"},
      {{"--drive", "EF=/x"}, "--drive wants LETTER=TARGET"},
      {{"--drive", "E=/a", "--drive", "e=/b"}, "--drive names drive E: twice"},
      {{"--disk", "E:3", "--remove-disk", "e:3"}, "drive E: disk 3 is both added and removed"},
      {{"--changer"}, "--changer needs a value"},
      {{"--changer", std::string(255, 'x')}, "longer than 254 characters"},
      {{"--changer", "a\nb"}, "must be one line"},
  };
  for (const Case& c : cases) {
    InstallerOptions o;
    std::string error;
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_FALSE(ParseInstallerOptions(c.args, &o, &error)) << shown;
    // Messages are matched as substrings, so each case names only the telling part of the error.
    EXPECT_NE(error.find(c.message), std::string::npos) << shown << "-> " << error;
  }
}

// --- Installation ------------------------------------------------------------------

TEST_F(InstallerTest, FreshInstallationAndSecondRunKeepsEverything) {
  Result r = Install(env_.env(), {"--changer", "sh changer.sh %DRIVE%: %DISKNUM%"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The tables are reported in this fixed order: settings, index list, changers.
  EXPECT_EQ(r.out,
            "Created CTL\\_GSET.DBF\nCreated CTL\\_CDNDX.DBF\nCreated CTL\\_MDC.DBF\n");
  EXPECT_EQ(r.err, "");
  for (const char* folder : {"CTL", "DISKINFO", "dosdevices"}) EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Layout("CTL\\_GSET.DBF"), "XDISK_CMD:C:254 HIGHNDX:N:8");
  EXPECT_EQ(Layout("CTL\\_CDNDX.DBF"), "ROOTDIR:M:10 NDXFILE:C:12");
  EXPECT_EQ(Layout("CTL\\_MDC.DBF"), "DRIVELTR:C:1 DISKNUM:N:3 NDXFILE:C:12");
  EXPECT_EQ(Rows("CTL\\_GSET.DBF"),
            std::vector<std::string>{"XDISK_CMD=sh changer.sh %DRIVE%: %DISKNUM%|HIGHNDX=       0"});
  // The memo file exists because _CDNDX has the memo field ROOTDIR.
  EXPECT_TRUE(fs::exists("CTL/_CDNDX.FPT"));

  const auto before = Snapshot();
  r = Install(env_.env(), {});
  EXPECT_EQ(r.status, 0) << r.err;
  // A second run with no options reports each table as kept and, by the snapshot, writes no byte.
  EXPECT_EQ(r.out, "Kept CTL\\_GSET.DBF\nKept CTL\\_CDNDX.DBF\nKept CTL\\_MDC.DBF\n");
  EXPECT_EQ(Snapshot(), before);
}

// What a run cut short can leave in a table's place: the installer keeps
// none of it and changes nothing (it may be the only copy of the register);
// what it left under the temporary names is cleared by the next run.
TEST_F(InstallerTest, AFileInATablesPlaceThatIsNotAWholeTableIsRefused) {
  ASSERT_EQ(Install(env_.env(), {"--disk", "E:1"}).status, 0);
  const std::string gset = FileBytes("CTL/_GSET.DBF");
  struct Case {
    const char* file;
    // Empty text writes an empty file; "(gone)" is the marker for deleting the file instead.
    std::string bytes;  // written in its place; "(gone)" removes it
    const char* message;
  };
  // Four damaged states: an empty file, only the first 40 bytes of a good header, a table whose
  // memo file is missing, and 700 zero bytes.
  const Case cases[] = {
      {"CTL/_GSET.DBF", "", "CTL\\_GSET.DBF exists but cannot be used as a table"},
      {"CTL/_GSET.DBF", gset.substr(0, 40), "CTL\\_GSET.DBF exists but cannot be used as a table"},
      {"CTL/_CDNDX.FPT", "(gone)", "CTL\\_CDNDX.DBF exists but cannot be used as a table"},
      {"CTL/_MDC.DBF", std::string(700, '\0'), "CTL\\_MDC.DBF exists but cannot be used as a table"},
  };
  for (const Case& c : cases) {
    // The good bytes are saved before damage and put back after the case, so each case starts from
    // the same whole installation.
    const std::string kept = FileBytes(c.file);
    if (c.bytes == "(gone)") {
      fs::remove(c.file);
    } else {
      MakeFile(c.file, c.bytes);
    }
    const auto before = Snapshot();
    Result r = Install(env_.env(), {"--changer", "new"});
    EXPECT_EQ(r.status, kInstallerRefused) << c.file;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // No "Kept" may appear, since a refused run reports nothing as kept.
    EXPECT_EQ(r.out.find("Kept"), std::string::npos) << r.out;
    EXPECT_EQ(Snapshot(), before) << c.file;
    MakeFile(c.file, kept);
  }
  // Files under the "~" temporary names, as a cut-short run leaves them, must be removed by the
  // next plain run.
  MakeFile("CTL/~_GSET.DBF", "half made");
  MakeFile("CTL/~_CDNDX.FPT", "half made");
  Result r = Install(env_.env(), {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists("CTL/~_GSET.DBF"));
  EXPECT_FALSE(fs::exists("CTL/~_CDNDX.FPT"));
}

// A row marked for removal by a run cut short before its pack is removed by
// the next run that removes it.
TEST_F(InstallerTest, ARowMarkedAlreadyIsPackedAway) {
  ASSERT_EQ(Install(env_.env(), {"--disk", "E:1", "--disk", "E:2"}).status, 0);
  {
    Database table("CTL\\_MDC.DBF");
    ASSERT_TRUE(table.open());
    // Marks the E:1 row deleted without packing, as a run cut off between marking and packing
    // would leave it.
    d4go(table.handle(), 1);
    d4delete(table.handle());
    table.close();
  }
  ASSERT_EQ(Rows("CTL\\_MDC.DBF").front().substr(0, 1), "*");
  Result r = Install(env_.env(), {"--remove-disk", "E:1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The already marked row still counts as the row to remove, so the run does not report "No row".
  EXPECT_EQ(r.out.find("No row"), std::string::npos) << r.out;
  // After the pack only the E:2 row remains, with its record number closed up.
  EXPECT_EQ(Rows("CTL\\_MDC.DBF"), std::vector<std::string>{"DRIVELTR=E|DISKNUM=  2|NDXFILE="});
}

TEST_F(InstallerTest, DisksAreAddedOnceAndRemoved) {
  // "E" is disk 0 and "e:3" is stored under the upper-case letter E.
  Result r = Install(env_.env(), {"--disk", "E", "--disk", "e:3", "--disk", "F:12"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Added drive E: disk 3 to CTL\\_MDC.DBF\n"), std::string::npos) << r.out;
  EXPECT_EQ(Rows("CTL\\_MDC.DBF"),
            (std::vector<std::string>{"DRIVELTR=E|DISKNUM=  0|NDXFILE=", "DRIVELTR=E|DISKNUM=  3|NDXFILE=",
                                      "DRIVELTR=F|DISKNUM= 12|NDXFILE="}));

  // Again, with one new row: the others are kept, not added twice.
  r = Install(env_.env(), {"--disk", "E:3", "--disk", "G:1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Kept drive E: disk 3 in CTL\\_MDC.DBF (there already)\n"), std::string::npos);
  // E:3 is kept, G:1 added: E:0, E:3, F:12 and G:1 make four rows.
  EXPECT_EQ(Rows("CTL\\_MDC.DBF").size(), 4u);

  // Removed: marked and packed away; a row that is not there is only reported.
  r = Install(env_.env(), {"--remove-disk", "E:3", "--remove-disk", "Q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Removed drive E: disk 3 from CTL\\_MDC.DBF\n"), std::string::npos);
  EXPECT_NE(r.out.find("No row drive Q: disk 0 in CTL\\_MDC.DBF (nothing to remove)\n"),
            std::string::npos);
  EXPECT_EQ(Rows("CTL\\_MDC.DBF"),
            (std::vector<std::string>{"DRIVELTR=E|DISKNUM=  0|NDXFILE=", "DRIVELTR=F|DISKNUM= 12|NDXFILE=",
                                      "DRIVELTR=G|DISKNUM=  1|NDXFILE="}));
}

TEST_F(InstallerTest, RowsOfOtherWritersAreMatchedAndKept) {
  // Rows as the interactive screen or another program left them: lower case,
  // a duplicate, a row marked for deletion, an index table name.
  MakeTable("CTL\\_MDC.DBF", {{"DRIVELTR", 'C', 1, 0}, {"DISKNUM", 'N', 3, 0}, {"NDXFILE", 'C', 12, 0}},
            {{"e", "3", "CD000004.DBF"}, {"E", "3", ""}, {"F", "1", ""}});
  DATA4* data = d4open(&GlobalCode4(), "CTL\\_MDC.DBF");
  ASSERT_NE(data, nullptr);
  // Record 3, the F:1 row, is marked for deletion before the installer sees it.
  d4go(data, 3);
  d4delete(data);
  d4close(data);

  // E:3 matches both existing rows regardless of the letter's case, so nothing is added for it;
  // F:1 has only a marked row, so a new live row is appended.
  Result r = Install(env_.env(), {"--disk", "E:3", "--disk", "F:1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // E:3 exists (twice); F:1 is marked for deletion, so a live row is added.
  EXPECT_EQ(Rows("CTL\\_MDC.DBF"),
            (std::vector<std::string>{"DRIVELTR=e|DISKNUM=  3|NDXFILE=CD000004.DBF",
                                      "DRIVELTR=E|DISKNUM=  3|NDXFILE=", "*DRIVELTR=F|DISKNUM=  1|NDXFILE=",
                                      "DRIVELTR=F|DISKNUM=  1|NDXFILE="}));
  // Removing E:3 removes every live row of it; the pack also drops the mark.
  r = Install(env_.env(), {"--remove-disk", "E:3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both E:3 rows go, including the lower-case one with its index table name, and the pack also
  // drops the marked F:1 row.
  EXPECT_EQ(Rows("CTL\\_MDC.DBF"), (std::vector<std::string>{"DRIVELTR=F|DISKNUM=  1|NDXFILE="}));
}

// --- Tables of other programs ------------------------------------------------------

TEST_F(InstallerTest, ChangerCommandMustFitTheExistingField) {
  struct Case {
    const char* what;
    std::vector<Field4info> fields;
    std::vector<std::vector<std::string>> rows;
    std::string command;
    const char* message;  // null: accepted
  };
  // This command has 57 characters, too many for a 20-character XDISK_CMD.
  const std::string long_command = "sh /usr/local/share/cdindex/changer.sh %DRIVE%: %DISKNUM%";
  const Case cases[] = {
      {"narrow field", {{"XDISK_CMD", 'C', 20, 0}, {"HIGHNDX", 'N', 8, 0}}, {{"old", "5"}},
       long_command, "it has 57 characters and XDISK_CMD of CTL\\_GSET.DBF holds 20"},
      {"narrow field, no record", {{"XDISK_CMD", 'C', 20, 0}, {"HIGHNDX", 'N', 8, 0}}, {},
       long_command, "holds 20"},
      {"exactly the width", {{"XDISK_CMD", 'C', 20, 0}, {"HIGHNDX", 'N', 8, 0}}, {{"old", "5"}},
       std::string(20, 'c'), nullptr},
      {"memo field", {{"XDISK_CMD", 'M', 10, 0}, {"HIGHNDX", 'N', 8, 0}}, {{"", "5"}}, "x",
       "XDISK_CMD of CTL\\_GSET.DBF is not a character field (type M)"},
      {"no such field", {{"CMD", 'C', 254, 0}, {"HIGHNDX", 'N', 8, 0}}, {{"old", "5"}}, "x",
       "CTL\\_GSET.DBF has no field XDISK_CMD"},
  };
  for (const Case& c : cases) {
    // A fresh scratch folder per case, so each case's table is the only thing there.
    ScratchDir dir;
    MakeTable("CTL\\_GSET.DBF", c.fields, c.rows);
    const auto before = Snapshot();
    Result r = Install(env_.env(), {"--changer", c.command});
    if (c.message == nullptr) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(Rows("CTL\\_GSET.DBF"),
                std::vector<std::string>{"XDISK_CMD=" + c.command + "|HIGHNDX=       5"})
          << c.what;
      continue;
    }
    EXPECT_EQ(r.status, kInstallerRefused) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // A refusal says so explicitly, and the snapshot below checks that it is true.
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(Snapshot(), before) << c.what;  // not even DISKINFO/ or the other tables
  }
}

TEST_F(InstallerTest, AnEmptySettingsTableGetsItsFirstRecord) {
  // A settings table with no record at all, 60 characters wide for the command.
  MakeTable("CTL\\_GSET.DBF", {{"XDISK_CMD", 'C', 60, 0}, {"HIGHNDX", 'N', 8, 0}}, {});
  Result r = Install(env_.env(), {"--changer", "cmd %DRIVE%"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first record is appended with the command and HIGHNDX 0.
  EXPECT_EQ(Rows("CTL\\_GSET.DBF"), std::vector<std::string>{"XDISK_CMD=cmd %DRIVE%|HIGHNDX=       0"});
}

TEST_F(InstallerTest, DiskNumbersMustFitTheExistingField) {
  struct Case {
    const char* what;
    Field4info disknum;
    std::string disk;
    const char* message;  // null: accepted, stored as `stored`
    const char* stored;
  };
  // A two-digit N field takes 99 but not 100; a logical field stores disk 1 as Y and disk 0 as N
  // and refuses any other number; a date field is refused outright.
  const Case cases[] = {
      {"N 2, two digits", {"DISKNUM", 'N', 2, 0}, "E:99", nullptr, "99"},
      {"N 2, three digits", {"DISKNUM", 'N', 2, 0}, "E:100", "it holds 2 digits", nullptr},
      {"logical, 1", {"DISKNUM", 'L', 1, 0}, "E:1", nullptr, "Y"},
      {"logical, 0", {"DISKNUM", 'L', 1, 0}, "E", nullptr, "N"},
      {"logical, 3", {"DISKNUM", 'L', 1, 0}, "E:3", "logical field (Y/N)", nullptr},
      {"date", {"DISKNUM", 'D', 8, 0}, "E:3", "it is of type D", nullptr},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // The changer table has only DRIVELTR and the DISKNUM under test, so NDXFILE does not appear
    // in the rows.
    MakeTable("CTL\\_MDC.DBF", {{"DRIVELTR", 'C', 1, 0}, c.disknum}, {});
    const auto before = Snapshot();
    Result r = Install(env_.env(), {"--disk", c.disk});
    if (c.message == nullptr) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(Rows("CTL\\_MDC.DBF"), std::vector<std::string>{std::string("DRIVELTR=E|DISKNUM=") + c.stored})
          << c.what;
      continue;
    }
    EXPECT_EQ(r.status, kInstallerRefused) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(Snapshot(), before) << c.what;
  }
  // A new table has vd2-dos's own DISKNUM N 3.
  ScratchDir dir;
  // With no table yet, the new DISKNUM is N 3, so 1000 does not fit and the refusal comes before
  // CTL is even made.
  Result r = Install(env_.env(), {"--disk", "E:1000"});
  EXPECT_EQ(r.status, kInstallerRefused);
  EXPECT_NE(r.err.find("does not fit DISKNUM"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists("CTL"));
}

TEST_F(InstallerTest, ChangerTableWithoutItsFieldsIsRefused) {
  // The letter field is named LETTER here, so DRIVELTR is missing.
  MakeTable("CTL\\_MDC.DBF", {{"LETTER", 'C', 1, 0}, {"DISKNUM", 'N', 3, 0}}, {});
  Result r = Install(env_.env(), {"--disk", "E"});
  EXPECT_EQ(r.status, kInstallerRefused);
  EXPECT_NE(r.err.find("CTL\\_MDC.DBF has no field DRIVELTR"), std::string::npos) << r.err;
  // A second scratch folder gives a clean place for the second table.
  ScratchDir dir;
  MakeTable("CTL\\_MDC.DBF", {{"DRIVELTR", 'N', 1, 0}, {"DISKNUM", 'N', 3, 0}}, {});
  // Removing a disk checks the fields as adding one does: DRIVELTR is numeric here.
  r = Install(env_.env(), {"--remove-disk", "E"});
  EXPECT_EQ(r.status, kInstallerRefused);
  EXPECT_NE(r.err.find("DRIVELTR of CTL\\_MDC.DBF is not a character field"), std::string::npos) << r.err;
}

// --- Drive links -------------------------------------------------------------------

TEST_F(InstallerTest, DriveLinkFollowsTheKindOfTarget) {
  MakeFile("discs/e.iso");
  fs::create_directories("trees/f");
  const std::string absolute_folder = fs::absolute("trees/f").string();

  // One relative image path and one absolute folder path, to see both link kinds and how each
  // target is written.
  Result r = Install(env_.env(), {"--drive", "E=discs/e.iso", "--drive", "F=" + absolute_folder});
  ASSERT_EQ(r.status, 0) << r.err;
  // An image gets the "e::" entry; the relative path is rewritten as seen from inside dosdevices,
  // hence the leading "../".
  EXPECT_EQ(LinkText("dosdevices/e::"), "../discs/e.iso");
  EXPECT_EQ(LinkText("dosdevices/e:"), "(none)");
  // An absolute target is stored unchanged.
  EXPECT_EQ(LinkText("dosdevices/f:"), absolute_folder);
  EXPECT_EQ(LinkText("dosdevices/f::"), "(none)");
  EXPECT_NE(r.out.find("Drive E:: -> ../discs/e.iso (image)\n"), std::string::npos) << r.out;

  // The other kind replaces the first link, in either case of the letter.
  fs::create_symlink("/elsewhere", "dosdevices/E:");
  r = Install(env_.env(), {"--drive", "e=trees/f"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The folder link replaces both the "e::" image link and the upper-case "E:" entry.
  EXPECT_EQ(LinkText("dosdevices/e:"), "../trees/f");
  EXPECT_EQ(LinkText("dosdevices/e::"), "(none)");
  EXPECT_EQ(LinkText("dosdevices/E:"), "(none)");

  // "E=" removes the drive.
  r = Install(env_.env(), {"--drive", "E="});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LinkText("dosdevices/e:"), "(none)");
  EXPECT_EQ(r.out.find("Drive E: removed\n") != std::string::npos, true) << r.out;
  // Removing E leaves the link of F as it was.
  EXPECT_EQ(LinkText("dosdevices/f:"), absolute_folder);  // other drives untouched
}

TEST_F(InstallerTest, BlockDeviceIsADisc) {
  std::string device;
  // The first block device found in /dev serves as the disc; the test is skipped when none is
  // found.
  for (const auto& e : fs::directory_iterator("/dev")) {
    if (e.is_block_file()) {
      device = e.path().string();
      break;
    }
  }
  if (device.empty()) GTEST_SKIP() << "no block device in /dev";
  Result r = Install(env_.env(), {"--drive", "E=" + device});
  ASSERT_EQ(r.status, 0) << r.err;
  // A device gets the "e::" entry like an image, with its absolute path kept.
  EXPECT_EQ(LinkText("dosdevices/e::"), device);
  EXPECT_NE(r.out.find("(device)"), std::string::npos) << r.out;
}

TEST_F(InstallerTest, RefusedRequestsChangeNothing) {
  // An installation with a row and a link, then requests that each fail one
  // check among good ones: the directory stays byte for byte.
  MakeFile("discs/e.iso");
  ASSERT_EQ(Install(env_.env(), {"--disk", "E", "--drive", "E=discs/e.iso"}).status, 0);
  // A fifo is neither a folder, an image nor a block device, so it is a target the installer must
  // refuse.
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case pairs one good request with a bad one, so a refusal must also hold back the good
  // part.
  const Case cases[] = {
      {{"--disk", "F:2", "--drive", "G=missing/folder"},
       "drive G: cannot point at 'missing/folder': no such file or folder"},
      {{"--changer", "new", "--drive", "G=pipe"},
       "drive G: cannot point at 'pipe': not a folder, a disc image or a block device"},
      {{"--remove-disk", "E", "--disk", "E:2000"}, "disk number 2000 does not fit DISKNUM"},
  };
  for (const Case& c : cases) {
    const auto before = Snapshot();
    Result r = Install(env_.env(), c.args);
    EXPECT_EQ(r.status, kInstallerRefused) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(), before) << c.message;
  }

  // A drive entry that is a real folder is never replaced or removed.
  fs::create_directories("dosdevices/g:");
  MakeFile("dosdevices/g:/inside");
  // Both replacing and removing that entry are refused.
  for (const char* request : {"G=discs/e.iso", "G="}) {
    const auto before = Snapshot();
    Result r = Install(env_.env(), {"--drive", request});
    EXPECT_EQ(r.status, kInstallerRefused) << request;
    EXPECT_NE(r.err.find("dosdevices/g: is not a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(), before) << request;
  }
}

TEST_F(InstallerTest, NothingIsInstalledWhenARequestIsRefused) {
  // The refused drive request stops the disk row too: the folder stays empty, without even CTL,
  // DISKINFO or dosdevices.
  Result r = Install(env_.env(), {"--disk", "E", "--drive", "E=/no/such/disc.iso"});
  EXPECT_EQ(r.status, kInstallerRefused);
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(InstallerTest, AFileWhereAFolderBelongsIsRefused) {
  // A plain file named CTL where the folder belongs.
  MakeFile("CTL");
  Result r = Install(env_.env(), {});
  EXPECT_EQ(r.status, kInstallerRefused);
  EXPECT_NE(r.err.find("CTL exists and is not a folder"), std::string::npos) << r.err;
  // The refusal comes before any folder is made.
  EXPECT_FALSE(fs::exists("DISKINFO"));
}

TEST_F(InstallerTest, UnwritableTableIsRefused) {
  // The permission check below has no effect for root, so the test only runs as another user.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file (the end-to-end test runs as nobody)";
  ASSERT_EQ(Install(env_.env(), {}).status, 0);
  // Read-only for everyone, so the installer cannot open the changer table for writing.
  fs::permissions("CTL/_MDC.DBF", fs::perms::owner_read | fs::perms::group_read);
  const auto before = Snapshot();
  Result r = Install(env_.env(), {"--disk", "E"});
  EXPECT_EQ(r.status, kInstallerRefused);
  EXPECT_NE(r.err.find("cannot write the table CTL\\_MDC.DBF"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(), before);
}

// --- The listing ---------------------------------------------------------------------

TEST_F(InstallerTest, ListShowsSettingsLinksAndRows) {
  MakeFile("discs/e.iso");
  fs::create_directories("trees/d");
  ASSERT_EQ(Install(env_.env(), {"--changer", "sh changer.sh %DRIVE%: %DISKNUM%", "--drive",
                                 "E=discs/e.iso", "--drive", "D=trees/d", "--disk", "D", "--disk",
                                 "E:1", "--disk", "E:2"})
                .status,
            0);
  // A link to a target that does not exist, listed as "(missing)".
  fs::create_symlink("../gone", "dosdevices/z:");
  // The check run's results: names in two rows, one of the tables written.
  DATA4* data = d4open(&GlobalCode4(), "CTL\\_MDC.DBF");
  ASSERT_NE(data, nullptr);
  // Writes index table names into rows 1 and 2 as a check run would; each change is made to the
  // current record before d4go moves on.
  for (int record : {1, 2}) {
    d4go(data, record);
    DataField field;
    field.bind(d4field(data, "NDXFILE"));
    field.assign(record == 1 ? "CD000000.DBF" : "CD000001.DBF");
  }
  // Row 3 is marked for deletion, which the listing must show.
  d4go(data, 3);
  d4delete(data);
  d4close(data);
  // Only the first index table exists, so row 1 lists "(exists)" and row 2 "(missing)".
  MakeFile("DISKINFO/CD000000.DBF");

  const auto before = Snapshot();
  Result r = Install(env_.env(), {"--list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Links are listed by letter in upper case, image links with the double colon; HIGHNDX is shown
  // without its padding.
  EXPECT_EQ(r.out,
            "Settings (CTL\\_GSET.DBF):\n"
            "  XDISK_CMD: sh changer.sh %DRIVE%: %DISKNUM%\n"
            "  HIGHNDX:   0\n"
            "Drive links (dosdevices/):\n"
            "  D:   ../trees/d (folder)\n"
            "  E::  ../discs/e.iso (image)\n"
            "  Z:   ../gone (missing)\n"
            "Disks (CTL\\_MDC.DBF):\n"
            "  row 1: drive D: disk 0, index table DISKINFO\\CD000000.DBF (exists)\n"
            "  row 2: drive E: disk 1, index table DISKINFO\\CD000001.DBF (missing)\n"
            "  row 3: drive E: disk 2, not indexed yet, marked for deletion\n");
  // Listing writes nothing.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallerTest, ListAloneInstallsNothing) {
  Result r = Install(env_.env(), {"--list"});
  EXPECT_EQ(r.status, 0);
  // On an empty folder the listing reports every part as missing.
  EXPECT_EQ(r.out,
            "Settings (CTL\\_GSET.DBF):\n  missing: run vd2-dos to install\n"
            "Drive links (dosdevices/):\n  none\n"
            "Disks (CTL\\_MDC.DBF):\n  missing: run vd2-dos to install\n");
  // A run with only --list creates no folder or table.
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(InstallerTest, HelpAndVersion) {
  Result r = Install(env_.env(), {"--version"});
  // The version line is "vd2-dos" and the version the build defines.
  EXPECT_EQ(r.out, std::string("vd2-dos ") + CDINDEX_VERSION + "\n");
  r = Install(env_.env(), {"--help"});
  // The help text must mention each option by name.
  for (const char* option : {"--changer", "--disk", "--remove-disk", "--drive", "--list", "--version"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  // Neither help nor version creates anything.
  EXPECT_TRUE(Snapshot().empty());
}

}  // namespace
}  // namespace cdindex
