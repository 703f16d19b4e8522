// Power cuts at every file operation (or a sample) of the check run, the
// changer list screen, the installer and the table engine's index updates,
// each followed by
// a reboot onto what the disk kept and the next normal run. After each: every
// table opens and passes the engine's structural check; no disk is registered
// twice, no number is given twice, no index table is in place that lacks
// files of its disk or that a later disk could be given; a sample passes the
// independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/changer_list_screen.h"
#include "config/config_test_support.h"
#include "indexing/check_fixture.h"
#include "indexing/indexer_job.h"
#include "platform/drive_map.h"
#include "platform/keys.h"
#include "power_loss/power_loss_sweep.h"
#include "shell/installer.h"
#include "tables/code4.h"
#include "tables/dbf_table.h"
#include "tables/table_test_util.h"
#include "tui/line_editor.h"

namespace cdindex {
namespace {

namespace fs = std::filesystem;

// A disk of a few dozen files in two folders; `n` makes its root listing and
// names its own.
std::vector<FakeNode> Disk(int n) {
  std::vector<FakeNode> sub;
  for (int i = 0; i < 30; ++i) sub.push_back(FakeFile("F" + std::to_string(n) + "_" + std::to_string(i) + ".DAT", 1000 * i + n));
  std::vector<FakeNode> root = {FakeDir("DATA" + std::to_string(n), sub)};
  for (int i = 0; i < 12; ++i) root.push_back(FakeFile("R" + std::to_string(i) + ".TXT", 7 * i + n));
  return root;
}

class PowerLossTest : public CheckRunTest {
 protected:
  void SetUp() override {
    CheckRunTest::SetUp();
    env_->input_closed_when_empty = true;
  }

  static void RunCheck() {
    IndexerJob job(TheEnv());
    job.CheckAndIndex();
  }

  // Every table of the folders opens and passes the engine's check.
  static std::string TablesOpen() {
    for (const char* folder : {"CTL", "DISKINFO", "."}) {
      if (!fs::is_directory(folder)) continue;
      for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.size() < 5 || name[0] == '~' || name.substr(name.size() - 4) != ".DBF") continue;
        std::string dos = std::string(folder) == "." ? name : std::string(folder) + "\\" + name;
        std::unique_ptr<DbfTable> table;
        EngineStatus s = DbfTable::Open(TheEnv(), dos, &table);
        if (!s.ok()) return dos + " does not open: " + s.text;
        if (table->index() != nullptr) {
          std::string why = table->index()->Check();
          if (!why.empty()) return dos + ": index: " + why;
        }
        s = table->Close();
        if (!s.ok()) return dos + " does not close: " + s.text;
      }
    }
    return "";
  }

  // The catalogue's promises, against the reference catalogue made without
  // a cut.
  std::string CheckCatalogue(const std::map<std::string, std::vector<std::string>>& expected,
                             bool readers) {
    std::string problem = TablesOpen();
    if (!problem.empty()) return problem;
    int32_t high = Highndx();
    std::set<std::string> listings, names;
    std::map<std::string, std::string> listing_of;
    for (const auto& [listing, name] : Registered()) {
      if (!listings.insert(listing).second) return "a disk is registered twice (as " + name + ")";
      if (!names.insert(name).second) return "number " + name + " is given twice";
      if (name.size() != 12 || std::stoi(name.substr(2, 6)) >= high)
        return name + " is registered but HIGHNDX is " + std::to_string(high);
      listing_of[name] = listing;
    }
    for (const auto& entry : fs::directory_iterator("DISKINFO")) {
      std::string name = entry.path().filename().string();
      if (name.size() != 12 || name.compare(0, 2, "CD") != 0 || name.substr(8) != ".DBF") continue;
      auto registered = listing_of.find(name);
      if (registered == listing_of.end()) {
        if (std::stoi(name.substr(2, 6)) >= high)
          return name + " is in place unregistered, and HIGHNDX " + std::to_string(high) + " would give it out";
        continue;
      }
      auto want = expected.find(registered->second);
      if (want == expected.end()) return name + " is in place for a disk not in any changer";
      std::vector<std::string> records;
      for (const IndexRecord& r : IndexRecords(name)) records.push_back(Joined(r));
      std::sort(records.begin(), records.end());
      if (records != want->second)
        return name + " is in place with " + std::to_string(records.size()) + " records, its disk has " +
               std::to_string(want->second.size());
    }
    for (const std::string& name : ChangerNames()) {
      if (name.empty() || !fs::exists("DISKINFO/" + name))
        return "after the normal run a changer row names '" + name + "', not a table in place";
    }
    return readers ? IndependentReaders() : "";
  }

  // Sweeps a check-run scenario: `prepare` then the check run, cut and
  // followed by a normal check run.
  void SweepCheckRun(const std::string& name, const std::function<void()>& prepare) {
    std::map<std::string, std::vector<std::string>> expected;
    {
      ScratchDir dir;
      prepare();
      RunCheck();
      expected = Catalogue();
    }
    ASSERT_FALSE(expected.empty());
    int sample = 0;
    PowerScenario scenario{name, prepare, [] { RunCheck(); }, [] { RunCheck(); },
                           [&] { return CheckCatalogue(expected, ++sample % 25 == 1); }};
    SweepReport report = RunPowerSweep(env_.env(), scenario);
    EXPECT_GT(report.operations, 20u);
    for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
  }
};

TEST_F(PowerLossTest, CheckRunOfANewDisk) {
  env_->SetDisk('E', Disk(1));
  SweepCheckRun("check run, new disk", [this] {
    fs::create_directory("CTL");
    Install("CHANGER %DRIVE%: %DISKNUM%", 17);
    AddChanger("E", 0);
  });
}

TEST_F(PowerLossTest, CheckRunOfAChangerWithThreeDisks) {
  env_->on_command = [this](const std::string& line) {
    int disk = line[line.find(':') + 2] - '0';
    env_->SetDisk('E', Disk(disk));
    return 0;
  };
  SweepCheckRun("check run, changer with three disks", [this] {
    fs::create_directory("CTL");
    Install("CHANGER %DRIVE%: %DISKNUM%", 5);
    for (int disk = 1; disk <= 3; ++disk) AddChanger("E", disk);
  });
}

TEST_F(PowerLossTest, CheckRunOfARegisteredDiskWhoseTableWasDeleted) {
  env_->SetDisk('E', Disk(2));
  SweepCheckRun("check run, registered disk without its table", [this] {
    fs::create_directory("CTL");
    Install("CHANGER %DRIVE%: %DISKNUM%", 17);
    AddChanger("E", 0);
    RunCheck();
    fs::remove("DISKINFO/CD000017.DBF");
  });
}

// The installer, run through the Env of the test; its output lines and exit
// status.
struct InstallerRun {
  int status = -1;
  std::vector<std::string> lines;
};

InstallerRun RunInstallerWith(const std::vector<std::string>& args) {
  InstallerRun run;
  InstallerOptions options;
  std::string error;
  if (!ParseInstallerOptions(args, &options, &error)) return run;
  std::string out;
  Installer installer(TheEnv(), [&](const std::string& text) { out += text; },
                      [&](const std::string& text) { out += text; });
  run.status = installer.Run(options);
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    run.lines.push_back(out.substr(at, end - at));
  return run;
}

// The changer rows as "E:1", in record order; a row marked for deletion
// begins with "*".
std::vector<std::string> ChangerRows() {
  std::vector<std::string> rows;
  Database changers("CTL\\_MDC.DBF");
  if (!changers.open()) return {"(cannot open)"};
  for (int rc = d4top(changers.handle()); rc == 0 && !d4eof(changers.handle()); rc = d4skip(changers.handle(), 1)) {
    rows.push_back(std::string(d4deleted(changers.handle()) ? "*" : "") +
                   std::string(changers.field("DRIVELTR").str()).substr(0, 1) + ":" +
                   std::to_string(changers.field("DISKNUM").integer()));
  }
  changers.close();
  return rows;
}

std::string ChangerCommand() {
  Database settings("CTL\\_GSET.DBF");
  if (!settings.open()) return "(cannot open)";
  std::string command = d4reccount(settings.handle()) == 0 ? "(no record)" : settings.field("XDISK_CMD").str();
  settings.close();
  command.erase(command.find_last_not_of(' ') + 1);
  return command;
}

class InstallerPowerLossTest : public PowerLossTest {
 protected:
  void SetUp() override {
    PowerLossTest::SetUp();
    // The changer command "... E: n" puts disk n behind drive E.
    env_->on_command = [this](const std::string& line) {
      int disk = line[line.find(':') + 2] - '0';
      env_->SetDisk('E', Disk(disk));
      return 0;
    };
  }

  // `prepare`, then the installer with `args` cut at every operation; after
  // the reboot the user runs the same installer command again and then a
  // check run. Afterwards: the installer ran through (it refuses a file in a
  // table's place that is not a whole table, so nothing it says "Kept" for
  // is damaged), every table opens and passes the structural check, the
  // changer command and the rows are as asked, and the catalogue keeps its
  // promises (against a run without a cut).
  void SweepInstaller(const std::string& name, const std::function<void()>& prepare,
                      const std::vector<std::string>& args, const std::string& command,
                      const std::vector<std::string>& rows) {
    std::map<std::string, std::vector<std::string>> expected;
    {
      ScratchDir dir;
      prepare();
      ASSERT_EQ(RunInstallerWith(args).status, kInstallerDone);
      ASSERT_EQ(ChangerCommand(), command);
      ASSERT_EQ(ChangerRows(), rows);
      RunCheck();
      expected = Catalogue();
    }
    ASSERT_FALSE(expected.empty());
    int sample = 0;
    InstallerRun again;
    PowerScenario scenario{
        name, prepare, [&] { RunInstallerWith(args); },
        [&] {
          again = RunInstallerWith(args);
          if (again.status == kInstallerDone) RunCheck();
        },
        [&]() -> std::string {
          if (again.status != kInstallerDone) {
            std::string said;
            for (const std::string& line : again.lines) said += " | " + line;
            return "the installer run after the reboot ends with status " + std::to_string(again.status) + said;
          }
          for (const std::string& line : again.lines) {
            if (line.rfind("Kept CTL", 0) != 0) continue;
            std::unique_ptr<DbfTable> table;
            EngineStatus s = DbfTable::Open(TheEnv(), line.substr(5), &table);
            if (!s.ok()) return "'" + line + "' for a table that does not open: " + s.text;
            table->Close();
          }
          if (ChangerCommand() != command) return "the changer command is '" + ChangerCommand() + "'";
          std::vector<std::string> got = ChangerRows();
          if (got != rows) {
            std::string text;
            for (const std::string& row : got) text += " " + row;
            return "the changer rows are" + text;
          }
          return CheckCatalogue(expected, ++sample % 25 == 1);
        }};
    SweepReport report = RunPowerSweep(env_.env(), scenario);
    EXPECT_GT(report.operations, 10u);
    for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
  }
};

TEST_F(InstallerPowerLossTest, FreshInstallation) {
  SweepInstaller("installer, fresh installation", [] {},
                 {"--changer", "CHANGER %DRIVE%: %DISKNUM%", "--disk", "E:1", "--disk", "E:2", "--disk", "E:3"},
                 "CHANGER %DRIVE%: %DISKNUM%", {"E:1", "E:2", "E:3"});
}

// An installation in use (three disks registered) gets a new changer command,
// a new row and loses one (marked and packed).
TEST_F(InstallerPowerLossTest, ChangesToAnInstallationInUse) {
  SweepInstaller(
      "installer, changes to an installation in use",
      [] {
        RunInstallerWith({"--changer", "OLD %DRIVE%: %DISKNUM%", "--disk", "E:1", "--disk", "E:2", "--disk", "E:4"});
        RunCheck();
      },
      {"--changer", "CHANGER %DRIVE%: %DISKNUM%", "--disk", "E:3", "--remove-disk", "E:2"},
      "CHANGER %DRIVE%: %DISKNUM%", {"E:1", "E:4", "E:3"});
}

// Drive links changed: E from a folder to a disc image (e: -> e::), F the
// other way, G removed. Right after the reboot E and F each still have a
// link, the old or the new one (a letter never loses its drive to a cut);
// after the same command again, the links are exactly as asked.
TEST_F(InstallerPowerLossTest, DriveLinks) {
  const std::vector<std::string> change = {"--drive", "E=discs/two.iso", "--drive", "F=discs/one", "--drive", "G="};
  auto links = [] {
    std::string text;
    for (const DriveLink& link : ListDriveLinks(TheEnv().HostPath("dosdevices")))
      text += link.entry + "->" + link.target + " ";
    return text;
  };
  std::string after_reboot;
  InstallerRun again;
  PowerScenario scenario{
      "installer, drive links",
      [] {
        fs::create_directories("discs/one");
        WriteBytes("discs/two.iso", std::string(4096, 'i'));
        RunInstallerWith({"--drive", "E=discs/one", "--drive", "F=discs/two.iso", "--drive", "G=discs/one"});
      },
      [&] { RunInstallerWith(change); },
      [&] {
        after_reboot = links();
        again = RunInstallerWith(change);
      },
      [&]() -> std::string {
        for (const char* letter : {"e:", "f:"}) {
          if (after_reboot.find(std::string(letter) + ":->") == std::string::npos &&
              after_reboot.find(std::string(letter) + "->") == std::string::npos)
            return std::string("after the reboot drive ") + letter + " has no link: " + after_reboot;
        }
        if (again.status != kInstallerDone) return "the installer run after the reboot ends with status " + std::to_string(again.status);
        if (links() != "e::->../discs/two.iso f:->../discs/one ") return "the links are " + links();
        return TablesOpen();
      }};
  SweepReport report = RunPowerSweep(env_.env(), scenario);
  EXPECT_GT(report.operations, 5u);
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
}

// The changer list screen: the first row edited, the second deleted, the
// pack on Esc. Afterwards the rows not touched are all there, in order; the
// edited row is as it was or as typed; the deleted one there or gone.
TEST_F(PowerLossTest, ChangerListEditDeleteAndPack) {
  const std::vector<std::pair<std::string, int>> rows = {{"E", 2}, {"F", 0}, {"G", 1}, {"H", 4}, {"I", 5}, {"J", 6}};
  auto screen = [this](const std::vector<int>& keys) {
    config_test::ResetGlobalEditor();
    Database table(config_test::kChangerTable);
    table.open();
    {
      ChangerListScreen list(table);
      env_->QueueKeys(keys);
      list.Run();
    }
    table.close();
  };
  using config_test::ChangerRow;
  const ChangerRow before{"E", "  2", false}, edited{"F", "  3", false}, doomed{"F", "  0", false};
  const std::vector<ChangerRow> kept = {{"G", "  1", false}, {"H", "  4", false}, {"I", "  5", false}, {"J", "  6", false}};
  PowerScenario scenario{
      "changer list: edit, delete, pack",
      [&] { config_test::MakeChangerTable(rows); },
      [&] { screen({'E', 'f', KeyEnter, '3', KeyEnter, KeyDown, 'D', KeyEsc}); },
      [&] { screen({KeyEsc}); },
      [&]() -> std::string {
        std::string problem = TablesOpen();
        if (!problem.empty()) return problem;
        std::vector<ChangerRow> got = config_test::ReadChangerRows();
        size_t at = 0;
        if (at < got.size() && (got[at] == before || got[at] == edited)) ++at;
        else return "the first row is neither as it was nor as edited";
        if (at < got.size() && got[at].drive == doomed.drive && got[at].disk == doomed.disk) ++at;
        std::vector<ChangerRow> rest(got.begin() + static_cast<long>(at), got.end());
        if (rest != kept) return "the rows not touched are not all there (" + std::to_string(got.size()) + " rows)";
        return "";
      }};
  SweepReport report = RunPowerSweep(env_.env(), scenario);
  EXPECT_GT(report.operations, 5u);
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
}

// The engine's index updates of a table with a production index, as a
// control table with a tag would take them: appends and key changes, each
// in its own locked step. Afterwards the table opens, its index passes the
// structural check and holds exactly one key per record, the record's own.
TEST_F(PowerLossTest, IndexUpdatesOfATable) {
  auto name_of = [](int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "K%07d", (i * 7919) % 100000);
    return std::string(buffer);
  };
  PowerScenario scenario{
      "engine: index updates",
      [&] {
        Database table("T.DBF");
        table.addField("NAME", 'C', 8, 0);
        table.addField("NOTE", 'C', 20, 0);
        table.addTag("NAME", "NAME", nullptr, false, false);
        ASSERT_TRUE(table.create());
        for (int i = 0; i < 80; ++i) {
          d4append_start(table.handle(), 0);
          table.field("NAME").assign(name_of(i));
          table.field("NOTE").assign("first");
          d4append(table.handle());
        }
        table.close();
      },
      [&] {
        Database table("T.DBF");
        if (!table.open()) return;
        for (int i = 80; i < 100; ++i) {
          d4append_start(table.handle(), 0);
          table.field("NAME").assign(name_of(i));
          table.field("NOTE").assign("added");
          d4append(table.handle());
        }
        for (int r = 1; r <= 60; r += 3) {
          d4go(table.handle(), r);
          table.field("NAME").assign(name_of(1000 + r));
        }
        table.close();
      },
      [&] {
        Database table("T.DBF");
        if (table.open()) table.close();
      },
      [&]() -> std::string {
        std::string problem = TablesOpen();
        if (!problem.empty()) return problem;
        std::vector<std::pair<std::string, uint32_t>> keys;
        {
          Database table("T.DBF");
          if (!table.open()) return "T.DBF does not open";
          for (int r = d4top(table.handle()); r == 0 && !d4eof(table.handle()); r = d4skip(table.handle(), 1)) {
            keys.emplace_back(table.field("NAME").str(), static_cast<uint32_t>(d4recno(table.handle())));
          }
          table.close();
        }
        std::sort(keys.begin(), keys.end());
        std::unique_ptr<DbfTable> table;
        if (!DbfTable::Open(TheEnv(), "T.DBF", &table).ok()) return "T.DBF does not open";
        auto walk = table->index()->Walk("NAME");
        table->Close();
        if (keys.size() < 80) return "records the table had before were lost (" + std::to_string(keys.size()) + ")";
        if (walk != keys) return "the index does not hold one key per record";
        return "";
      }};
  SweepReport report = RunPowerSweep(env_.env(), scenario);
  EXPECT_GT(report.operations, 20u);
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace cdindex
