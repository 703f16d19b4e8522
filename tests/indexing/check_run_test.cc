// The check run on the fake Env: report lines, registration, the index
// tables' contents, the changer command and the failure paths.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "console/run_end.h"
#include "indexing/index_table.h"
#include "indexing/indexer_job.h"
#include "indexing/root_listing.h"
#include "platform/file.h"
#include "check_fixture.h"
#include "tui/screen.h"

namespace cdindex {
namespace {

// Every run's output begins with this header, even when the changer table is empty, so each
// expected output below is kHeader followed by the lines for each changer row.
const std::string kHeader = "\n\nChecking disk changers...";
// The packed date and time shared by the small disk's entries. DosDate(1995, 3, 7) appears in a
// root listing as "03/07/95" and in a DATE field as "19950307".
const uint16_t kDay = DosDate(1995, 3, 7);
const uint16_t kTime = DosTime(14, 5, 30);

// A.TXT in the root and B.TXT in \SUB\, SUB listed first.
std::vector<FakeNode> SmallDisk(uint16_t a_time = DosTime(14, 5, 30)) {
  // SUB comes before A.TXT, so both the listing and the depth-first walk follow that order. a_time
  // shifts only the root file's time, which changes the root listing without changing anything
  // below the root.
  return {FakeDir("SUB", {FakeFile("B.TXT", 20, kDay, kTime)}, kDay, kTime),
          FakeFile("A.TXT", 100, kDay, a_time)};
}

// The root listing that identifies a disk. Each visible root entry gives one line: its name, then
// its size (files only), then MM/DD/YY and HH:MM:SS, ended by CR LF. SUB has no size; A.TXT's 100
// follows its name directly. Entries inside subdirectories play no part.
const std::string kSmallListing =
    "SUB03/07/9514:05:30\r\n"
    "A.TXT10003/07/9514:05:30\r\n";

// A new IndexerJob is built for each run, so any state carried from one run to the next lives only
// in the control tables and in DISKINFO.
void RunCheck() {
  IndexerJob job(TheEnv());
  job.CheckAndIndex();
}

// A check run that ends the program: how it ended (none: it returned). The
// engine is then started afresh, its tables closed, for the checks after.
std::optional<EndMode> RunCheckToItsEnd() {
  // Left empty when CheckAndIndex returns normally, so a test can tell a run that returned from
  // one that ended with a given EndMode.
  std::optional<EndMode> ended;
  try {
    RunCheck();
  } catch (const RunEnded& end) {
    ended = end.mode;
  }
  // The interrupted run may still hold tables open. Undoing and re-initialising the engine gives
  // Registered(), ChangerNames() and Highndx() a fresh engine to open the control tables with.
  code4initUndo(&GlobalCode4());
  code4init(&GlobalCode4(), TheEnv());
  return ended;
}

TEST_F(CheckRunTest, EmptyChangerTableWritesOnlyTheHeader) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  RunCheck();
  EXPECT_EQ(env_->output, kHeader);
  // DISKINFO is made even though no row is checked, so the run creates it before it reads the
  // changer rows.
  EXPECT_EQ(env_->directories_made, std::vector<std::string>{"DISKINFO"});
  EXPECT_TRUE(env_->commands.empty());
  EXPECT_TRUE(env_->searches.empty());
  EXPECT_EQ(Highndx(), 0);
  EXPECT_TRUE(Registered().empty());
}

TEST_F(CheckRunTest, NewDiskIsRegisteredThenIndexed) {
  // HIGHNDX 17 names the new disk's table CD000017.DBF, and 18 is written back. Disk number 0 runs
  // no changer command.
  Install("CHANGER %DRIVE%: %DISKNUM%", 17);
  AddChanger("E", 0);
  env_->SetDisk('E', SmallDisk());
  RunCheck();
  // "Checking drive E:" carries no "Disk n" because the number is 0. One "Indexing" line follows
  // for each directory visited, the root first.
  EXPECT_EQ(env_->output, kHeader + "\nChecking drive E:\nIndexing E:\\\nIndexing E:\\SUB\\");
  EXPECT_EQ(Highndx(), 18);
  using Row = std::pair<std::string, std::string>;
  // The register pairs the disk's root listing with its table name, and the changer row gets the
  // same name in NDXFILE.
  EXPECT_EQ(Registered(), (std::vector<Row>{{kSmallListing, "CD000017.DBF"}}));
  EXPECT_EQ(ChangerNames(), std::vector<std::string>{"CD000017.DBF"});
  // Nothing but the table and its index: no temporary left behind.
  EXPECT_EQ(IndexFolder(), (std::vector<std::string>{"CD000017.CDX", "CD000017.DBF"}));
  // Depth-first: SUB stands before A.TXT in the root, so B.TXT comes first.
  EXPECT_EQ(IndexRecords("CD000017.DBF"),
            (std::vector<IndexRecord>{Rec("B.TXT", "\\SUB\\", "20", "19950307"),
                                      Rec("A.TXT", "\\", "100", "19950307")}));
  EXPECT_TRUE(env_->commands.empty());
}

TEST_F(CheckRunTest, FieldValuesAndWalkOrder) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 41);
  AddChanger("E", 0);
  const uint16_t d1999 = DosDate(1999, 12, 31), d2000 = DosDate(2000, 1, 1);
  std::vector<FakeNode> deep = {FakeFile("DEEP.TXT", 1)};
  // The loop wraps from the inside out, so LONGDIR1.EXT ends up outermost and DEEP.TXT sits four
  // levels down.
  for (const char* name : {"LONGDIR4.EXT", "LONGDIR3.EXT", "LONGDIR2.EXT", "LONGDIR1.EXT"})
    deep = {FakeDir(name, deep)};
  std::vector<FakeNode> root = {
      FakeFile("MAX.DAT", 99999999, d1999),
      FakeFile("HUGE.DAT", 100000000, d2000),
      FakeFile("ZERO", 0),
      FakeFile("ISO.IMG", 4294967295u),
      FakeDir("A", {FakeDir("B", {FakeFile("INNER.TXT", 5)}), FakeFile("MID.TXT", 6)}),
      FakeDir("EMPTY"),
      FakeFile("SECRET.TXT", 7, kDay, kTime, kAttrHidden | kAttrArchive),
      FakeDir("HIDDEN", {FakeFile("NOTSEEN.TXT", 8)}, kDay, kTime, kAttrDirectory | kAttrHidden),
      FakeFile("SYSTEM.SYS", 9, kDay, kTime, kAttrSystem),
      FakeFile("RO.TXT", 10, kDay, kTime, kAttrReadOnly),
  };
  // The deep chain goes after the other root entries and LAST.TXT after it. LAST.TXT's record then
  // shows that the walk goes back to the root once it returns from the chain.
  root.insert(root.end(), deep.begin(), deep.end());
  root.push_back(FakeFile("LAST.TXT", 11));
  env_->SetDisk('E', root);
  RunCheck();

  // HIDDEN gets no "Indexing" line because a hidden directory is not entered. EMPTY gets a line
  // even though it yields no record.
  EXPECT_EQ(env_->output, kHeader +
                              "\nChecking drive E:"
                              "\nIndexing E:\\"
                              "\nIndexing E:\\A\\"
                              "\nIndexing E:\\A\\B\\"
                              "\nIndexing E:\\EMPTY\\"
                              "\nIndexing E:\\LONGDIR1.EXT\\"
                              "\nIndexing E:\\LONGDIR1.EXT\\LONGDIR2.EXT\\"
                              "\nIndexing E:\\LONGDIR1.EXT\\LONGDIR2.EXT\\LONGDIR3.EXT\\"
                              "\nIndexing E:\\LONGDIR1.EXT\\LONGDIR2.EXT\\LONGDIR3.EXT\\LONGDIR4.EXT\\");
  // The path is 1 + 4 × 13 = 53 characters. The assertion makes sure it really exceeds the
  // 45-character PATH field, so DEEP.TXT's record tests the cut to the first 45 characters.
  const std::string long_path = "\\LONGDIR1.EXT\\LONGDIR2.EXT\\LONGDIR3.EXT\\LONGDIR4.EXT\\";
  ASSERT_GT(long_path.size(), 45u);
  const std::string d95 = "19950307";
  const std::string d03 = "20030307";  // the fake disks' default date
  // 99999999 fits the eight-character SIZE field; 100000000 and 4294967295 do not and are stored
  // as eight asterisks. The hidden SECRET.TXT, the system file SYSTEM.SYS and NOTSEEN.TXT inside
  // HIDDEN are absent, while the read-only RO.TXT is kept. INNER.TXT comes before MID.TXT because
  // B is listed before MID.TXT inside A.
  EXPECT_EQ(IndexRecords("CD000041.DBF"),
            (std::vector<IndexRecord>{
                Rec("MAX.DAT", "\\", "99999999", "19991231"),
                Rec("HUGE.DAT", "\\", "********", "20000101"),
                Rec("ZERO", "\\", "0", d03),
                Rec("ISO.IMG", "\\", "********", d03),
                Rec("INNER.TXT", "\\A\\B\\", "5", d03),
                Rec("MID.TXT", "\\A\\", "6", d03),
                Rec("RO.TXT", "\\", "10", d95),
                Rec("DEEP.TXT", long_path.substr(0, 45), "1", d03),
                Rec("LAST.TXT", "\\", "11", d03),
            }));
  // Number 41 was used by this disk, so the next one, 42, is stored.
  EXPECT_EQ(Highndx(), 42);
  EXPECT_EQ(IndexFolder(), (std::vector<std::string>{"CD000041.CDX", "CD000041.DBF"}));
}

// Both rows present the same disk. The second row finds the root listing already registered, so it
// reports " - verified.", takes no number and is not walked again, yet its NDXFILE is still set to
// CD000003.DBF.
TEST_F(CheckRunTest, SecondRowForTheSameDiskIsVerified) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 3);
  AddChanger("E", 0);
  AddChanger("E", 0);
  env_->SetDisk('E', SmallDisk());
  RunCheck();
  EXPECT_EQ(env_->output, kHeader +
                              "\nChecking drive E:\nIndexing E:\\\nIndexing E:\\SUB\\"
                              "\nChecking drive E: - verified.");
  EXPECT_EQ(Highndx(), 4);
  EXPECT_EQ(Registered().size(), 1u);
  EXPECT_EQ(ChangerNames(), (std::vector<std::string>{"CD000003.DBF", "CD000003.DBF"}));
}

TEST_F(CheckRunTest, RootTwoSecondsOffIsANewDisk) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  AddChanger("E", 0);
  env_->SetDisk('E', SmallDisk());
  RunCheck();
  // A.TXT now reads two seconds later, which changes the root listing. The disk therefore counts
  // as new: it gets CD000001, the first registration stays, and the changer row is overwritten
  // with the newer name.
  env_->SetDisk('E', SmallDisk(DosTime(14, 5, 32)));
  env_->output.clear();
  RunCheck();
  EXPECT_EQ(env_->output, kHeader + "\nChecking drive E:\nIndexing E:\\\nIndexing E:\\SUB\\");
  auto rows = Registered();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, kSmallListing);
  EXPECT_EQ(rows[0].second, "CD000000.DBF");
  EXPECT_EQ(rows[1].first, "SUB03/07/9514:05:30\r\nA.TXT10003/07/9514:05:32\r\n");
  EXPECT_EQ(rows[1].second, "CD000001.DBF");
  EXPECT_EQ(ChangerNames(), std::vector<std::string>{"CD000001.DBF"});
  EXPECT_EQ(Highndx(), 2);
}

TEST_F(CheckRunTest, DeletedIndexTableIsRebuiltUnderItsRegisteredName) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 5);
  AddChanger("E", 0);
  env_->SetDisk('E', SmallDisk());
  RunCheck();
  // Both files are removed so the registered name points to nothing in DISKINFO.
  std::filesystem::remove("DISKINFO/CD000005.DBF");
  std::filesystem::remove("DISKINFO/CD000005.CDX");
  env_->output.clear();
  RunCheck();
  EXPECT_EQ(env_->output, kHeader + "\nChecking drive E:\nIndexing E:\\\nIndexing E:\\SUB\\");
  // HIGHNDX stays at 6 from the first run and the register keeps one row, so the rebuild reuses
  // CD000005 rather than taking a new number.
  EXPECT_EQ(Highndx(), 6);
  EXPECT_EQ(Registered().size(), 1u);
  EXPECT_EQ(IndexRecords("CD000005.DBF").size(), 2u);
}

TEST_F(CheckRunTest, EmptyDriveIsRegisteredThenVerified) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  AddChanger("E", 0);
  // No disk is set for E, so the root listing is empty text. The disk is registered under that
  // empty listing with an empty table.
  RunCheck();
  EXPECT_EQ(env_->output, kHeader + "\nChecking drive E:\nIndexing E:\\");
  using Row = std::pair<std::string, std::string>;
  EXPECT_EQ(Registered(), (std::vector<Row>{{"", "CD000000.DBF"}}));
  EXPECT_TRUE(IndexRecords("CD000000.DBF").empty());
  env_->output.clear();
  RunCheck();
  // The second run matches the empty listing against the registered one and reports verified
  // without walking.
  EXPECT_EQ(env_->output, kHeader + "\nChecking drive E: - verified.");
  EXPECT_EQ(Highndx(), 1);
}

TEST_F(CheckRunTest, DiskNumbersAboveZeroRunTheChangerCommand) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  AddChanger("E", 0);
  // A negative number behaves like 0: no "Disk" in the report and no command. It matches the first
  // row's disk and is verified.
  AddChanger("E", -1);
  AddChanger("E", 5);
  env_->SetDisk('E', SmallDisk());
  RunCheck();
  EXPECT_EQ(env_->output, kHeader +
                              "\nChecking drive E:\nIndexing E:\\\nIndexing E:\\SUB\\"
                              "\nChecking drive E: - verified."
                              "\nChecking drive E: Disk 5 - verified.");
  // The fake disk in E stays the same when the command runs, so disk 5 is verified against
  // CD000000 rather than indexed.
  EXPECT_EQ(env_->commands, std::vector<std::string>{"CHANGER E: 5 > NUL"});
}

TEST_F(CheckRunTest, ChangerCommandPresentsEachDisk) {
  // The blanks around the template do not reach the commands below, so the loaded template is
  // stripped before it is filled.
  Install("  XCHG /D:%DRIVE% /N:%DISKNUM%  ", 10);
  AddChanger("F", 2);
  AddChanger("F", 1);
  AddChanger("F", 2);
  // Stands in for a changer: each command puts the disk named by its /N: number into F.
  env_->on_command = [this](const std::string& line) {
    // The filled line is "XCHG /D:F /N:1 > NUL", so the trailing blank in "/N:1 " matches disk 1
    // only.
    int disk = line.find("/N:1 ") != std::string::npos ? 1 : 2;
    env_->SetDisk('F', {FakeFile(disk == 1 ? "ONE.TXT" : "TWO.TXT", disk)});
    return 0;
  };
  RunCheck();
  EXPECT_EQ(env_->commands, (std::vector<std::string>{"XCHG /D:F /N:2 > NUL", "XCHG /D:F /N:1 > NUL",
                                                      "XCHG /D:F /N:2 > NUL"}));
  // Disk 2 is presented twice. The second time its root listing is already registered under
  // CD000010, so it is verified.
  EXPECT_EQ(env_->output, kHeader +
                              "\nChecking drive F: Disk 2\nIndexing F:\\"
                              "\nChecking drive F: Disk 1\nIndexing F:\\"
                              "\nChecking drive F: Disk 2 - verified.");
  EXPECT_EQ(ChangerNames(),
            (std::vector<std::string>{"CD000010.DBF", "CD000011.DBF", "CD000010.DBF"}));
  EXPECT_EQ(IndexRecords("CD000011.DBF"),
            std::vector<IndexRecord>{Rec("ONE.TXT", "\\", "1", "20030307")});
}

TEST_F(CheckRunTest, InvalidDriveLettersRunAndWriteNothing) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  // None of these is a letter. Each row prints "invalid drive letter", runs no command, searches
  // nothing and leaves NDXFILE blank. The blank drive shows as two spaces before the colon.
  for (const char* drive : {" ", "1", ";", "&"}) AddChanger(drive, 3);
  AddChanger(";", 0);
  AddChanger("E", 0);
  env_->SetDisk('E', {FakeFile("A.TXT", 1)});
  RunCheck();
  EXPECT_EQ(env_->output, kHeader +
                              "\nChecking drive  : Disk 3 - invalid drive letter."
                              "\nChecking drive 1: Disk 3 - invalid drive letter."
                              "\nChecking drive ;: Disk 3 - invalid drive letter."
                              "\nChecking drive &: Disk 3 - invalid drive letter."
                              "\nChecking drive ;: - invalid drive letter."
                              "\nChecking drive E:\nIndexing E:\\");
  EXPECT_TRUE(env_->commands.empty());
  // Both searches belong to the single valid row, E.
  EXPECT_EQ(env_->searches, (std::vector<std::string>{"E:\\*.*", "E:\\*.*"}));
  EXPECT_EQ(ChangerNames(), (std::vector<std::string>{"", "", "", "", "", "CD000000.DBF"}));
  EXPECT_EQ(Registered().size(), 1u);
  EXPECT_EQ(Highndx(), 1);
}

TEST_F(CheckRunTest, LowerCaseLetterIsADrive) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  AddChanger("e", 3);
  env_->SetDisk('E', {FakeFile("A.TXT", 1)});
  RunCheck();
  // The letter keeps its case in the report and in the command, yet the disk set under 'E' is read
  // for row 'e'.
  EXPECT_EQ(env_->output, kHeader + "\nChecking drive e: Disk 3\nIndexing e:\\");
  EXPECT_EQ(env_->commands, std::vector<std::string>{"CHANGER e: 3 > NUL"});
  EXPECT_EQ(IndexRecords("CD000000.DBF").size(), 1u);
}

// d4delete only marks a row, and the run checks marked rows like any other. F has no disk, so it
// gets an empty table, CD000001.
TEST_F(CheckRunTest, RowsMarkedForDeletionAreChecked) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  AddChanger("E", 0, /*deleted=*/true);
  AddChanger("F", 0, /*deleted=*/true);
  env_->SetDisk('E', {FakeFile("A.TXT", 1)});
  RunCheck();
  EXPECT_EQ(env_->output,
            kHeader + "\nChecking drive E:\nIndexing E:\\\nChecking drive F:\nIndexing F:\\");
  EXPECT_EQ(ChangerNames(), (std::vector<std::string>{"CD000000.DBF", "CD000001.DBF"}));
}

TEST_F(CheckRunTest, LogicalDiskNumberAndOtherWidths) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 7, 'N', 12, 'L', 1);
  // A logical DISKNUM of "T" reads as disk 1 and runs the command; "F" reads as 0 and runs none. A
  // 12-wide HIGHNDX still counts 7, 8 and then stores 9.
  AddChanger("E", "T");
  AddChanger("F", "F");
  env_->SetDisk('E', {FakeFile("A.TXT", 1)});
  RunCheck();
  EXPECT_EQ(env_->output,
            kHeader + "\nChecking drive E: Disk 1\nIndexing E:\\\nChecking drive F:\nIndexing F:\\");
  EXPECT_EQ(env_->commands, std::vector<std::string>{"CHANGER E: 1 > NUL"});
  EXPECT_EQ(ChangerNames(), (std::vector<std::string>{"CD000007.DBF", "CD000008.DBF"}));
  EXPECT_EQ(Highndx(), 9);
}

TEST_F(CheckRunTest, LogicalHighndxReadsAsZeroOrOne) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0, 'L', 1);
  AddChanger("E", 0);
  env_->SetDisk('E', {FakeFile("A.TXT", 1)});
  RunCheck();
  // "N" reads as 0; 0 + 1 is written back as "Y".
  EXPECT_EQ(ChangerNames(), std::vector<std::string>{"CD000000.DBF"});
  // A logical HIGHNDX still reads back as a number, here 1.
  EXPECT_EQ(Highndx(), 1);
}

// HIGHNDX values that cannot name a table "CD" + six digits end the run
// before anything is registered, with a message naming the settings table;
// neither disk gets a number, a table or a name in its changer row.
TEST_F(CheckRunTest, HighndxOutsideTheNameRangeEndsTheRunBeforeRegistering) {
  // One bad HIGHNDX setup per case. The message is the text expected after "Aborting: ".
  struct Case {
    const char* what;
    const char* high_text;  // stored in HIGHNDX as written; null: no settings record
    int high_width;
    const char* message;
  } cases[] = {
      {"negative", "-1", 8, "HIGHNDX in CTL/_GSET.DBF is -1: index table numbers run from 0 to 999999"},
      {"seven digits", "1000000", 8,
       "HIGHNDX in CTL/_GSET.DBF is 1000000: index table numbers run from 0 to 999999"},
      {"overflowed field", "******", 6, "HIGHNDX in CTL/_GSET.DBF does not hold a number (\"******\")"},
      {"no settings record", nullptr, 8, "CTL/_GSET.DBF holds no settings record: HIGHNDX is missing"},
  };
  // SetUp runs once for the whole loop, so each case rebuilds CTL and DISKINFO and clears the
  // output itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("CTL");
    std::filesystem::remove_all("DISKINFO");
    std::filesystem::create_directory("CTL");
    env_->output.clear();
    Install("CHANGER %DRIVE%: %DISKNUM%", 0, 'N', c.high_width);
    {
      Database settings("CTL\\_GSET.DBF");
      ASSERT_TRUE(settings.open());
      // Deleting and packing removes the only settings record, leaving HIGHNDX without any value.
      if (c.high_text == nullptr) {
        d4delete(settings.handle());
        d4pack(settings.handle());
      } else {
        // assign stores the text as written, so "-1", "1000000" or six asterisks reach the field
        // without integer formatting.
        settings.field("HIGHNDX").assign(c.high_text);
      }
      settings.close();
    }
    AddChanger("E", 0);
    AddChanger("F", 0);
    env_->SetDisk('E', {FakeFile("A.TXT", 1)});
    env_->SetDisk('F', {FakeFile("B.TXT", 2)});
    const std::optional<EndMode> caught = RunCheckToItsEnd();
    EXPECT_EQ(caught, EndMode::kFailed);
    // "Checking drive E:" is printed before the abort, so HIGHNDX is checked when the first new
    // disk needs a number, not when the run starts.
    EXPECT_EQ(env_->output, kHeader + "\nChecking drive E:\nAborting: " + c.message);
    EXPECT_TRUE(Registered().empty());
    // DISKINFO is left empty: neither a final table nor a temporary one was made.
    EXPECT_TRUE(IndexFolder().empty());
    EXPECT_EQ(ChangerNames(), (std::vector<std::string>{"", ""}));
  }
}

// The last number is 999999: the disk that takes it is indexed, the next new
// disk ends the run (HIGHNDX then holds 1000000); nothing shares a number.
TEST_F(CheckRunTest, LastNumberIsGivenOnceThenTheRunEnds) {
  // 999999 is the last number that fits "CD" plus six digits. E takes it and HIGHNDX becomes
  // 1000000; F's request then ends the run with the range message.
  Install("CHANGER %DRIVE%: %DISKNUM%", 999999);
  AddChanger("E", 0);
  AddChanger("F", 0);
  env_->SetDisk('E', {FakeFile("A.TXT", 1)});
  env_->SetDisk('F', {FakeFile("B.TXT", 2)});
  const std::optional<EndMode> caught = RunCheckToItsEnd();
  EXPECT_EQ(caught, EndMode::kFailed);
  EXPECT_EQ(env_->output, kHeader +
                              "\nChecking drive E:\nIndexing E:\\\nChecking drive F:\nAborting: HIGHNDX in "
                              "CTL/_GSET.DBF is 1000000: index table numbers run from 0 to 999999");
  EXPECT_EQ(Registered().size(), 1u);
  EXPECT_EQ(IndexFolder(), (std::vector<std::string>{"CD999999.CDX", "CD999999.DBF"}));
  EXPECT_EQ(ChangerNames(), (std::vector<std::string>{"CD999999.DBF", ""}));
  EXPECT_EQ(Highndx(), 1000000);
}

// A number whose name is registered already (HIGHNDX set back by hand) or
// whose table lies in DISKINFO is passed over: two disks never share a
// number, and a new disk is never " - verified." against another's table.
TEST_F(CheckRunTest, NumbersInUseArePassedOver) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 5);
  AddChanger("E", 0);
  env_->SetDisk('E', {FakeFile("A.TXT", 1)});
  RunCheck();  // E takes 5
  // HIGHNDX is set back to E's number, and a stray file occupies number 6. A new disk (B.TXT) must
  // skip 5, which is registered, and 6, which is on disk, so it takes 7 and HIGHNDX becomes 8.
  SetHighndx(5);
  std::ofstream("DISKINFO/CD000006.DBF") << "a table from elsewhere";
  env_->SetDisk('E', {FakeFile("B.TXT", 2)});
  env_->output.clear();
  RunCheck();
  EXPECT_EQ(env_->output, kHeader + "\nChecking drive E:\nIndexing E:\\");
  auto rows = Registered();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].second, "CD000005.DBF");
  EXPECT_EQ(rows[1].second, "CD000007.DBF");
  EXPECT_EQ(Highndx(), 8);
  EXPECT_EQ(IndexRecords("CD000007.DBF").size(), 1u);
}

TEST_F(CheckRunTest, IndexTableThatCannotBeCreatedEndsTheRun) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 3);
  AddChanger("E", 0);
  AddChanger("F", 0);
  env_->SetDisk('E', {FakeFile("A.TXT", 1)});
  // A file where the folder should be: no table can be made inside it.
  std::ofstream("DISKINFO") << "not a folder";
  const std::optional<EndMode> caught = RunCheckToItsEnd();
  // This failure ends with kKeepText after a 3000 ms pause. The message names the final path,
  // CD000003.DBF.
  EXPECT_EQ(caught, EndMode::kKeepText);
  EXPECT_EQ(env_->slept_ms, 3000);
  EXPECT_EQ(env_->output,
            kHeader + "\nChecking drive E:\nAborting: cannot create DISKINFO\\CD000003.DBF");
  // The table is begun before the disk is registered: a run that cannot
  // make it leaves the register, HIGHNDX and the changer rows as they were.
  EXPECT_EQ(Highndx(), 3);
  EXPECT_EQ(Registered().size(), 0u);
  EXPECT_EQ(ChangerNames(), (std::vector<std::string>{"", ""}));
}

// Looks, whenever the walk reads a subdirectory, whether the final index
// table is already visible.
class ProbingEnv : public FakeEnv {
 public:
  // The root search is left out, so only reads of subdirectories are counted. Each one checks
  // whether the final table or its index already exists.
  std::unique_ptr<DirSearch> FindFirst(const std::string& pattern, uint8_t mask) override {
    if (pattern != "E:\\*.*") {
      ++probes;
      if (FileExists("DISKINFO\\CD000000.DBF") || FileExists("DISKINFO\\CD000000.CDX"))
        ++visible;
    }
    return FakeEnv::FindFirst(pattern, mask);
  }
  int probes = 0;
  int visible = 0;
};

TEST_F(CheckRunTest, IndexTableAppearsOnlyWhenComplete) {
  ProbingEnv probing;
  // Install, the run and its file checks all go through the probing Env, and the previous Env is
  // put back before the checks.
  Env* previous = SetEnv(&probing);
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  AddChanger("E", 0);
  probing.SetDisk('E', {FakeDir("A", {FakeFile("X", 1)}), FakeDir("B", {FakeFile("Y", 2)})});
  RunCheck();
  SetEnv(previous);
  // The disk has two subdirectories, A and B, so there are two probes. A visible count of 0 shows
  // that the final names appear only after the walk ends.
  EXPECT_EQ(probing.probes, 2);
  EXPECT_EQ(probing.visible, 0);
  EXPECT_EQ(IndexFolder(), (std::vector<std::string>{"CD000000.CDX", "CD000000.DBF"}));
  EXPECT_EQ(IndexRecords("CD000000.DBF").size(), 2u);
}

TEST_F(CheckRunTest, RunCommandKeepsTheScreen) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  IndexerJob job(TheEnv());
  SetTextPosition(3, 4);
  WriteText("before the command");
  // Snapshot of the whole text screen, to compare with after the command has written over it.
  std::vector<uint8_t> before(ScreenBytes(), ScreenBytes() + kScreenBytes);
  env_->on_command = [](const std::string&) {
    SetTextWindow(1, 1, 80, 25);
    SetTextPosition(1, 1);
    for (int i = 0; i < 30; ++i) WriteText("the command scribbles over the screen\n");
    return 7;
  };
  // RunCommand returns the command's result, 7 here, and adds " > NUL" to the line it runs.
  EXPECT_EQ(job.RunCommand("X"), 7);
  EXPECT_EQ(std::vector<uint8_t>(ScreenBytes(), ScreenBytes() + kScreenBytes), before);
  EXPECT_EQ(env_->commands, std::vector<std::string>{"X > NUL"});
}

TEST_F(CheckRunTest, LoadedTemplateIsStripped) {
  Install("   CHANGER %DRIVE%: %DISKNUM%   ", 0);
  IndexerJob job(TheEnv());
  // The template is stripped when it is loaded, not only when it is used.
  EXPECT_EQ(job.changer_command(), "CHANGER %DRIVE%: %DISKNUM%");
  job.SelectDisk('E', 3);
  EXPECT_EQ(env_->commands, std::vector<std::string>{"CHANGER E: 3 > NUL"});
}

TEST_F(CheckRunTest, RootListingSkipsDotNamesAndHiddenEntries) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  IndexerJob job(TheEnv());
  env_->SetDisk('E', {FakeDir("."), FakeDir(".."), FakeFile(".PROFILE", 3),
                      FakeFile("README.TXT", 1234, DosDate(1995, 3, 7), DosTime(14, 5, 30)),
                      FakeFile("HIDDEN.TXT", 1, kDay, kTime, kAttrHidden),
                      FakeFile("VOLUME", 0, kDay, kTime, kAttrVolume),
                      FakeDir("DATA", {}, DosDate(1996, 12, 31), DosTime(23, 59, 58)),
                      FakeFile("NEW.TXT", 1, DosDate(2001, 1, 2), DosTime(8, 0, 0))});
  // The dot entries, the hidden file and the volume label are left out. DATA shows no size. A date
  // before 2000 gets a two-digit year ("03/07/95"), while 2001 shows as "01/02/2001". Drive G
  // holds no disk, so its listing is empty. Disk number 0 runs no command.
  EXPECT_EQ(job.BuildRootListing('E', 0),
            "README.TXT123403/07/9514:05:30\r\nDATA12/31/9623:59:58\r\nNEW.TXT101/02/200108:00:00\r\n");
  EXPECT_EQ(job.BuildRootListing('G', 0), "");
  EXPECT_TRUE(env_->commands.empty());
}

// A random disk: up to four levels, hidden and system entries, names that
// begin with a dot, sizes across the SIZE field's limit.
std::vector<FakeNode> RandomLevel(std::mt19937* random, int depth, int* counter) {
  std::vector<FakeNode> level;
  // Each level holds 0 to 6 entries.
  int entries = static_cast<int>((*random)() % 7);
  for (int i = 0; i < entries; ++i) {
    // The counter changes the extension from one entry to the next, while the random part changes
    // the base name.
    std::string name = "N" + std::to_string((*random)() % 100000) + "." + std::to_string(++*counter % 1000);
    // About one entry in six is hidden; of the rest, about one in nine is a system entry.
    uint8_t special = (*random)() % 6 == 0 ? kAttrHidden : ((*random)() % 9 == 0 ? kAttrSystem : 0);
    // Years 1980 to 2039, days 1 to 28, so every date is a valid one.
    uint16_t date = DosDate(1980 + static_cast<int>((*random)() % 60), 1 + (*random)() % 12, 1 + (*random)() % 28);
    // Directories are made only while depth is below 4, about one entry in three, which bounds how
    // deep the tree goes.
    if (depth < 4 && (*random)() % 3 == 0) {
      level.push_back(FakeDir(name, RandomLevel(random, depth + 1, counter), date, 0,
                              static_cast<uint8_t>(kAttrDirectory | special)));
    } else {
      // About a quarter of the files get a full 32-bit size, most of which overflow SIZE. The rest
      // stay below 1000.
      uint32_t size = (*random)() % 4 == 0 ? (*random)() : (*random)() % 1000;
      level.push_back(FakeFile(name, size, date, 0, static_cast<uint8_t>(kAttrArchive | special)));
    }
  }
  // A "." directory is sometimes added, which the walk must not enter.
  if ((*random)() % 5 == 0) level.push_back(FakeDir(".", {}, 0, 0));
  return level;
}

// What the walk must give for a disk, computed from the tree itself: the
// "Indexing " lines and the records, depth-first in the disk's order.
void ModelWalk(const std::vector<FakeNode>& level, const std::string& directory,
               std::string* lines, std::vector<IndexRecord>* records) {
  *lines += "\nIndexing " + directory;
  for (const FakeNode& node : level) {
    // Hidden and system entries are skipped, whether files or directories.
    if (node.entry.attributes & (kAttrHidden | kAttrSystem)) continue;
    if (node.entry.attributes & kAttrDirectory) {
      // Directories whose names begin with a dot get no line and are not entered.
      if (node.entry.name[0] != '.') ModelWalk(node.children, directory + node.entry.name + "\\", lines, records);
      continue;
    }
    uint32_t size = node.entry.size;
    // substr(2) drops the "E:" prefix, leaving the PATH text, for example "\A\". Sizes of
    // 100000000 or more become the overflow text.
    records->push_back(Rec(node.entry.name, directory.substr(2),
                           size >= 100000000 ? "********" : std::to_string(size),
                           IndexDateText(node.entry.date)));
  }
}

TEST_F(CheckRunTest, RandomDisksAgainstAModelWalk) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  // Twelve rows with disk numbers 1 to 12, so each row runs the changer command.
  for (int disk = 1; disk <= 12; ++disk) AddChanger("E", disk);
  // The fixed seed gives the same twelve trees on every run.
  std::mt19937 random(1995);
  int counter = 0;
  std::vector<std::vector<FakeNode>> disks;
  for (int disk = 1; disk <= 12; ++disk) disks.push_back(RandomLevel(&random, 0, &counter));
  env_->on_command = [this, &disks](const std::string& line) {
    // The line is "CHANGER E: n > NUL". The blank found from index 9 is the one after "E:", so
    // stoi parses n from "n > NUL".
    int disk = std::stoi(line.substr(line.find(' ', 9) + 1));
    env_->SetDisk('E', disks[disk - 1]);
    return 0;
  };
  RunCheck();
  std::string expected_output = kHeader;
  size_t indexed_records = 0;
  std::vector<std::string> names = ChangerNames();
  ASSERT_EQ(names.size(), 12u);
  for (int disk = 1; disk <= 12; ++disk) {
    std::string lines;
    std::vector<IndexRecord> records;
    ModelWalk(disks[disk - 1], "E:\\", &lines, &records);
    expected_output += "\nChecking drive E: Disk " + std::to_string(disk);
    // A disk whose root equals an earlier one's (both empty, say) is verified.
    auto first = std::find(names.begin(), names.end(), names[disk - 1]);
    if (first - names.begin() < disk - 1) {
      expected_output += " - verified.";
      continue;
    }
    expected_output += lines;
    EXPECT_EQ(IndexRecords(names[disk - 1]), records) << "disk " << disk;
    indexed_records += records.size();
  }
  EXPECT_EQ(env_->output, expected_output);
  EXPECT_GT(indexed_records, 40u);  // the seed gives real trees, not empty disks
}

// Makes an empty file in DISKINFO/ written the given number of seconds ago.
void MakeOldFile(const std::string& name, int seconds_ago) {
  // Creates DISKINFO first, because the files are made before any run has created it.
  std::filesystem::create_directory("DISKINFO");
  std::ofstream("DISKINFO/" + name) << "x";
  // Backdates the file so the run sees it as old enough to judge.
  std::filesystem::last_write_time(
      "DISKINFO/" + name,
      std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST_F(CheckRunTest, StaleTemporariesAreRemovedAtTheStart) {
  Install("CHANGER %DRIVE%: %DISKNUM%", 0);
  const struct {
    std::string name;
    int age;
    bool locked;
    bool kept;
  } cases[] = {
      {"~000000000000000A.DBF", 3600, false, false},  // killed builder: table ...
      {"~000000000000000A.CDX", 3600, false, false},  // ... and its index
      {"~000000000000000B.CDX", 3600, false, false},  // index without its table
      {"~000000000000000C.DBF", 3600, true, true},    // a builder still holds it
      {"~000000000000000C.CDX", 3600, true, true},
      {"~000000000000000D.DBF", 1, false, true},      // too young to judge
      {"CD000001.DBF", 3600, false, true},            // never a temporary
      {"CD000001.CDX", 3600, false, true},
  };
  // Each file's age is set before the lock is taken.
  for (const auto& c : cases) MakeOldFile(c.name, c.age);
  File builder;  // stands for a live run building table C
  // A shared lock on kBuilderLockByte marks table C as being built. Its CDX is expected to stay
  // too, even though only the DBF is locked.
  ASSERT_TRUE(builder.Open("DISKINFO/~000000000000000C.DBF"));
  ASSERT_TRUE(builder.LockShared(kBuilderLockByte, 1));
  RunCheck();
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists("DISKINFO/" + c.name), c.kept) << c.name;
  }
}

TEST(IndexTableTest, Names) {
  const struct {
    int32_t number;
    std::string name;
  } cases[] = {{0, "CD000000.DBF"}, {17, "CD000017.DBF"}, {41, "CD000041.DBF"},
               {999999, "CD999999.DBF"}, {123456, "CD123456.DBF"}};
  for (const auto& c : cases) EXPECT_EQ(IndexTableName(c.number), c.name) << c.number;
  EXPECT_EQ(IndexTablePath("CD000017.DBF"), "DISKINFO\\CD000017.DBF");
  EXPECT_EQ(IndexFilePath("DISKINFO\\CD000017.DBF"), "DISKINFO\\CD000017.CDX");
  std::string temporary = TemporaryIndexTablePath();
  EXPECT_EQ(temporary.substr(0, 10), "DISKINFO\\~");
  EXPECT_EQ(temporary.substr(temporary.size() - 4), ".DBF");
  // A second call returns the same path, so a process has one temporary table name.
  EXPECT_EQ(TemporaryIndexTablePath(), temporary);  // one per process
}

}  // namespace
}  // namespace cdindex
