// Database, DataField and MemoField: names, messages, field width rules,
// integers, logical fields, memos, and the run-ending exception.

#include "tables/database.h"

#include <gtest/gtest.h>

#include <string>
#include <optional>
#include <vector>

#include "console/run_end.h"
#include "console/status_console.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

// Every test gets its own ScratchDir and ScopedFakeEnv; several tests search env_->output for the
// messages a Database prints.
class DatabaseTest : public ::testing::Test {
 protected:
  // Console echo is switched on for each test and switched off again in TearDown, so the global
  // console does not carry the setting into later tests.
  void SetUp() override { GlobalConsole().SetEcho(true); }
  void TearDown() override { GlobalConsole().SetEcho(false); }

  // A table T.DBF with one field of each kind, one record.
  void MakeTable() {
    Database db("T");
    db.addField("NAME", 'C', 12, 0);
    db.addField("NUM", 'N', 8, 0);
    db.addField("FLAG", 'L', 1, 0);
    // DAY is declared with width 1 on purpose; DateFieldPassedWithWidthOneIsStoredEightWide checks
    // that the table stores it 8 wide anyway.
    db.addField("DAY", 'D', 1, 0);
    db.addField("NOTES", 'M', 10, 0);
    // A failed ASSERT here returns only from MakeTable; the calling test goes on, and its own
    // ASSERT on open then stops it.
    ASSERT_TRUE(db.create());
    // One blank record gives each test a current record to assign into after it opens T.DBF.
    d4append_blank(db.handle());
    db.close();
  }

  ScratchDir scratch_;
  ScopedFakeEnv env_;
};

// .DBF is added only when the whole given string has no dot: "A.B\\TABLE" stays as it is because
// of the dot in its directory part, "T." keeps its trailing dot, and the empty name stays empty.
TEST_F(DatabaseTest, FileNameGetsDbfOnlyWithoutAnyDot) {
  struct Case {
    const char* given;
    const char* expected;
  } cases[] = {
      {"CTL\\_MDC", "CTL\\_MDC.DBF"},
      {"CTL\\_MDC.DBF", "CTL\\_MDC.DBF"},
      {"A.B\\TABLE", "A.B\\TABLE"},  // a dot in a directory part counts
      {"T.", "T."},
      {"DISKINFO\\CD000017", "DISKINFO\\CD000017.DBF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Database(c.given).fileName(), c.expected) << "given \"" << c.given << "\"";
  }
}

TEST_F(DatabaseTest, NameWithoutDotIsCreatedAndOpenedWithDbf) {
  Database db("T");
  db.addField("A", 'C', 3, 0);
  ASSERT_TRUE(db.create());
  db.close();
  EXPECT_TRUE(env_->FileExists("T.DBF"));
  Database again("T");
  EXPECT_TRUE(again.open());
  again.close();
}

// With an empty name, open fails, leaves the handle null and prints the message, rather than
// trying a file named ".DBF".
TEST_F(DatabaseTest, OpenWithoutNameReportsAndFails) {
  Database db("");
  EXPECT_FALSE(db.open());
  EXPECT_EQ(db.handle(), nullptr);
  EXPECT_NE(env_->output.find("Attempt to open a database without initializing filename."),
            std::string::npos)
      << env_->output;
}

// A missing file makes open fail without printing anything, but every later field or memo lookup
// prints the invalid-database message and returns an accessor whose handle is null.
TEST_F(DatabaseTest, MissingTableFailsSilentlyThenFieldReports) {
  Database db("MISSING.DBF");
  EXPECT_FALSE(db.open());
  EXPECT_EQ(db.handle(), nullptr);
  EXPECT_EQ(env_->output, "");  // open failures are not reported
  EXPECT_EQ(db.field("NAME").handle(), nullptr);
  EXPECT_NE(env_->output.find("Attempt to access invalid database."), std::string::npos);
  // Output is cleared so that the memo lookup is seen to print its own message.
  env_->output.clear();
  EXPECT_EQ(db.memo("NOTES").handle(), nullptr);
  EXPECT_NE(env_->output.find("Attempt to access invalid database."), std::string::npos);
}

// Reading through an accessor with a null handle exits the process with status 1 and Error 110;
// EXPECT_EXIT runs this in a child process so the rest of the test run carries on.
TEST_F(DatabaseTest, ReadingThroughUnboundAccessorIsSevere) {
  EXPECT_EXIT(
      {
        ScopedStderrEnv err;
        Database db("MISSING.DBF");
        db.open();
        db.field("NAME").str();
      },
      ::testing::ExitedWithCode(1), "Error 110: null field handle");
}

// The blank append leaves record 2 current; calling open again on a table that is already open
// goes back to record 1 instead of failing.
TEST_F(DatabaseTest, OpenOnOpenTableMovesToFirstRecord) {
  MakeTable();
  Database db("T.DBF");
  ASSERT_TRUE(db.open());
  d4append_blank(db.handle());
  EXPECT_EQ(d4recno(db.handle()), 2);
  EXPECT_TRUE(db.open());
  EXPECT_EQ(d4recno(db.handle()), 1);
  db.close();
}

// NAME is 12 wide: shorter text is padded with blanks to 12, longer text keeps its first 12
// characters, and empty text becomes 12 blanks.
TEST_F(DatabaseTest, CharacterAssignPadsAndCuts) {
  MakeTable();
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"ABCDE", "ABCDE       "},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKL"},
      {"", "            "},
      {"EXACTLY12CHR", "EXACTLY12CHR"},
  };
  Database db("T.DBF");
  ASSERT_TRUE(db.open());
  for (const Case& c : cases) {
    db.field("NAME").assign(c.text);
    // The lower-case "name" shows that field lookup ignores case.
    EXPECT_STREQ(db.field("name").str(), c.stored) << "assigned \"" << c.text << "\"";
  }
  db.close();
}

// NUM is 8 wide and values are right-aligned. A value needing more than 8 characters, sign
// included, is stored as 8 stars and reads back as 0: 123456789 has 9 digits and -12345678 has 9
// characters, while -1234567 uses exactly 8 and fits.
TEST_F(DatabaseTest, IntegersAreRightAlignedWithStarOverflow) {
  MakeTable();
  struct Case {
    int32_t value;
    const char* stored;
    int32_t read_back;
  } cases[] = {
      {1234, "    1234", 1234},      {-5, "      -5", -5},
      {123456789, "********", 0},    {0, "       0", 0},
      {99999999, "99999999", 99999999}, {-1234567, "-1234567", -1234567},
      {-12345678, "********", 0},
  };
  Database db("T.DBF");
  ASSERT_TRUE(db.open());
  for (const Case& c : cases) {
    DataField& f = db.field("NUM");
    f.assignInteger(c.value);
    EXPECT_STREQ(f.str(), c.stored) << "value " << c.value;
    EXPECT_EQ(f.integer(), c.read_back) << "value " << c.value;
  }
  db.close();
}

// integer() skips leading blanks, takes an optional minus and digits, and stops at the first other
// character: "12AB" gives 12, while "AB12" and all blanks give 0.
TEST_F(DatabaseTest, IntegerReadsLeadingBlanksAndStopsAtText) {
  MakeTable();
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"      17", 17}, {"17      ", 17}, {"  -3", -3}, {"        ", 0}, {"12AB", 12}, {"AB12", 0},
  };
  Database db("T.DBF");
  ASSERT_TRUE(db.open());
  for (const Case& c : cases) {
    db.field("NUM").assign(c.text);
    EXPECT_EQ(db.field("NUM").integer(), c.value) << "text \"" << c.text << "\"";
  }
  db.close();
}

// On reading, t, T, y and Y count as 1, and every other character, blank included, gives 0. On
// writing, any nonzero integer (7 here) stores "Y" and zero stores "N".
TEST_F(DatabaseTest, LogicalFieldsReadAndWrite) {
  MakeTable();
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"t", 1}, {"T", 1}, {"Y", 1}, {"y", 1}, {"N", 0}, {"F", 0}, {" ", 0}, {"?", 0}};
  Database db("T.DBF");
  ASSERT_TRUE(db.open());
  for (const Case& c : cases) {
    db.field("FLAG").assign(c.text);
    EXPECT_EQ(db.field("FLAG").integer(), c.value) << "text \"" << c.text << "\"";
  }
  db.field("FLAG").assignInteger(7);
  EXPECT_STREQ(db.field("FLAG").str(), "Y");
  db.field("FLAG").assignInteger(0);
  EXPECT_STREQ(db.field("FLAG").str(), "N");
  EXPECT_EQ(db.field("FLAG").firstChar(), 'N');
  db.close();
}

TEST_F(DatabaseTest, DateFieldPassedWithWidthOneIsStoredEightWide) {
  MakeTable();
  std::string bytes = ReadBytes("T.DBF");
  // Fourth descriptor (DAY): width byte at 32 + 3*32 + 16.
  EXPECT_EQ(static_cast<unsigned char>(bytes[32 + 3 * 32 + 16]), 8u);
  Database db("T.DBF");
  ASSERT_TRUE(db.open());
  // The opened field also reports a length of 8, so the width of 1 given to addField for a 'D'
  // field was not kept.
  EXPECT_EQ(db.field("DAY").len(), 8);
  db.field("DAY").assign("19950307");
  // Skipping off the record writes the assigned date back to the file; the following open returns
  // to record 1, so str() reads the stored date, not the edit buffer.
  d4skip(db.handle(), 1);
  db.open();
  EXPECT_STREQ(db.field("DAY").str(), "19950307");
  db.close();
}

// str() returns a pointer into one buffer shared by every field; the next str() on any field
// overwrites it, so a caller must copy the text before reading another field.
TEST_F(DatabaseTest, SharedTextIsOverwrittenByTheNextStr) {
  MakeTable();
  Database db("T.DBF");
  ASSERT_TRUE(db.open());
  db.field("NAME").assign("FIRST");
  db.field("NUM").assignInteger(42);
  const char* first = db.field("NAME").str();
  EXPECT_STREQ(first, "FIRST       ");
  db.field("NUM").str();
  EXPECT_STREQ(first, "      42");  // the same buffer now holds the other field
  db.close();
}

// A null pointer assigned to a DataField or to a MemoField prints a message and throws RunEnded
// with EndMode::kKeepText; each case is tried once.
TEST_F(DatabaseTest, NullAssignReportsAndEndsRun) {
  MakeTable();
  Database db("T.DBF");
  ASSERT_TRUE(db.open());
  db.field("NAME").assign("KEEP");
  struct Case {
    const char* message;
    bool memo;
  } cases[] = {{"Tried to assign a NULL pointer to DataField", false},
               {"Tried to assign a NULL pointer to MemoField", true}};
  for (const Case& c : cases) {
    // Output is cleared before each case so that each message is found in its own case's output.
    env_->output.clear();
    std::optional<EndMode> thrown;
    try {
      if (c.memo) {
        db.memo("NOTES").assign(nullptr, 0);
      } else {
        db.field("NAME").assign(static_cast<const char*>(nullptr));
      }
    } catch (const RunEnded& end) {
      thrown = end.mode;
    }
    EXPECT_EQ(thrown, EndMode::kKeepText) << c.message;
    EXPECT_NE(env_->output.find(c.message), std::string::npos) << env_->output;
  }
  // NAME still holds KEEP padded to 12, so the throw comes before anything is copied into the
  // field.
  EXPECT_STREQ(db.field("NAME").str(), "KEEP        ");  // nothing copied
  db.close();
}

// The second text is 1005 bytes, with a NUL before "tail", built with an explicit length so the
// NUL is kept. Each text is checked right after assignment and again after a reopen, so the memo
// length comes from the stored size, not from a terminator.
TEST_F(DatabaseTest, MemoLengthFollowsAssignedText) {
  MakeTable();
  const std::string texts[] = {"README.TXT123403/07/9514:05:30\r\nDATA12/31/9623:59:58\r\n",
                               std::string(1000, 'x') + std::string("\0tail", 5), "", "short"};
  for (const std::string& text : texts) {
    {
      Database db("T.DBF");
      ASSERT_TRUE(db.open());
      db.memo("NOTES").assign(text);
      EXPECT_EQ(db.memo("NOTES").len(), text.size());
      EXPECT_EQ(db.memo("NOTES").str(), text);
      db.close();
    }
    Database db("T.DBF");
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.memo("NOTES").str(), text) << "length " << text.size();
    db.close();
  }
}

// A create with no fields fails. A create into a missing folder fails with a null handle but keeps
// the added field, so after SUB is made the same object creates the table without another
// addField.
TEST_F(DatabaseTest, CreateWithoutFieldsFailsAndFailedCreateKeepsDefinitions) {
  Database none("NONE.DBF");
  EXPECT_FALSE(none.create());
  Database db("SUB\\T.DBF");  // the folder does not exist yet
  db.addField("A", 'C', 4, 0);
  EXPECT_FALSE(db.create());
  EXPECT_EQ(db.handle(), nullptr);
  env_->MakeDirectory("SUB");
  EXPECT_TRUE(db.create());
  db.close();
  EXPECT_TRUE(env_->FileExists("SUB\\T.DBF"));
}

// Destroying a Database without close leaves its table open, so the handle taken from it still
// answers d4reccount and must be closed by hand. A second close does nothing more, and the handle
// stays null.
TEST_F(DatabaseTest, CloseTwiceIsHarmlessAndDestructionDoesNotClose) {
  MakeTable();
  DATA4* handle = nullptr;
  {
    Database db("T.DBF");
    ASSERT_TRUE(db.open());
    handle = db.handle();
  }
  EXPECT_EQ(d4reccount(handle), 1);  // still open after the Database went
  d4close(handle);
  Database db("T.DBF");
  db.open();
  db.close();
  db.close();
  EXPECT_EQ(db.handle(), nullptr);
}

}  // namespace
}  // namespace cdindex
