// Kill safety: a child process appends records and reports each completed
// append on a pipe; it is killed with SIGKILL at an arbitrary moment. The
// table must then open and hold every record whose append had completed, all
// of them whole, and never a count beyond the file's size.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>
#include <string>

#include "tables/code4.h"
#include "tables/dbf_table.h"
#include "tables/engine_error.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

enum class Appender {
  kEachLocked,  // opens the table; every append takes the lock
  kLockAll,     // opens the table and holds d4lock_all
  kCreator,     // creates the table and appends under the creator's lock
                // (through a mapping of the file)
};

struct KillCase {
  const char* what;
  Appender appender;
  bool with_tag;   // a production index kept current
  int kill_after;  // completed appends before the kill
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.what; }

std::string NameFor(uint32_t recno) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "F%07u.TXT", recno);
  return buf;
}

DATA4* CreateTable(CODE4* code, bool with_tag) {
  Field4info fields[] = {{"FILENAME", 'C', 12, 0}, {"PATH", 'C', 45, 0}, {"SIZE", 'N', 8, 0}, {"DATE", 'D', 8, 0}};
  Tag4info tag = {"FILENAME", "FILENAME", nullptr, 0, 0};
  return d4create(code, "K.DBF", fields, 4, with_tag ? &tag : nullptr, with_tag ? 1 : 0);
}

[[noreturn]] void AppendForever(int report_fd, Appender appender, bool with_tag) {
  CODE4 code;
  code4init(&code, TheEnv());
  code.safety = false;
  DATA4* d = appender == Appender::kCreator ? CreateTable(&code, with_tag) : d4open(&code, "K.DBF");
  if (d == nullptr) std::_Exit(3);
  if (appender == Appender::kLockAll) d4lock_all(d);
  FIELD4* name = d4field(d, "FILENAME");
  FIELD4* size = d4field(d, "SIZE");
  for (;;) {
    d4append_start(d, 0);
    uint32_t next = static_cast<uint32_t>(d4reccount(d)) + 1;
    std::string n = NameFor(next);
    std::memcpy(f4ptr(name), n.data(), 12);
    std::string s = std::to_string(next);
    s = std::string(8 - s.size(), ' ') + s;
    std::memcpy(f4ptr(size), s.data(), 8);
    if (d4append(d) != 0) std::_Exit(4);
    if (write(report_fd, &next, sizeof next) != sizeof next) std::_Exit(5);
  }
}

class KillTest : public ::testing::TestWithParam<KillCase> {
 protected:
  ScratchDir scratch_;
  ScopedFakeEnv env_;
};

TEST_P(KillTest, KilledAppenderLeavesEveryCompletedRecord) {
  const KillCase& c = GetParam();
  env_->input_closed_when_empty = true;
  CODE4 code;
  code4init(&code, TheEnv());
  code.safety = false;
  if (c.appender != Appender::kCreator) {
    DATA4* made = CreateTable(&code, c.with_tag);
    ASSERT_NE(made, nullptr);
    d4close(made);
  }

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    AppendForever(pipe_fds[1], c.appender, c.with_tag);
  }
  close(pipe_fds[1]);
  uint32_t last = 0, value = 0;
  while (last < static_cast<uint32_t>(c.kill_after) && read(pipe_fds[0], &value, sizeof value) == sizeof value) {
    last = value;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  while (read(pipe_fds[0], &value, sizeof value) == sizeof value) last = value;
  close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the appender ended by itself, status " << status;

  // The table file itself, read byte by byte: the header's count covers only
  // whole records, and every completed append is among them.
  std::string bytes = ReadBytes("K.DBF");
  ASSERT_GE(bytes.size(), 161u);
  uint32_t count = static_cast<unsigned char>(bytes[4]) | (static_cast<unsigned char>(bytes[5]) << 8) |
                   (static_cast<unsigned char>(bytes[6]) << 16) | (static_cast<uint32_t>(static_cast<unsigned char>(bytes[7])) << 24);
  EXPECT_GE(count, last) << "completed appends lost";
  ASSERT_LE(161 + uint64_t{count} * 74, bytes.size()) << "count beyond the file";
  for (uint32_t r = 1; r <= count; ++r) {
    std::string s = std::to_string(r);
    ASSERT_EQ(bytes.substr(161 + (r - 1) * 74, 13), " " + NameFor(r)) << "record " << r;
    ASSERT_EQ(bytes.substr(161 + (r - 1) * 74 + 58, 8), std::string(8 - s.size(), ' ') + s) << "record " << r;
  }

  // Through the engine. The index file is written page by page when an
  // append's changes are flushed; a kill in the middle of that is rolled back
  // from the index's journal when the table is opened again, so the table
  // opens, without a report, whatever moment the kill came at.
  std::vector<std::string> reports;
  SetEngineReportHook([&](int number, const std::string& text) {
    reports.push_back(std::to_string(number) + ": " + text);
  });
  DATA4* d = d4open(&code, "K.DBF");
  SetEngineReportHook(nullptr);
  ASSERT_NE(d, nullptr) << "the table did not open after the kill: " << (reports.empty() ? "" : reports[0]);
  EXPECT_TRUE(reports.empty()) << reports[0];
  EXPECT_EQ(static_cast<uint32_t>(d4reccount(d)), count);
  for (uint32_t r = 1; r <= count; r += 97) {
    ASSERT_EQ(d4go(d, static_cast<int32_t>(r)), 0);
    ASSERT_EQ(std::string(f4ptr(d4field(d, "FILENAME")), 12), NameFor(r)) << "record " << r;
  }
  d4close(d);
  code4initUndo(&code);

  // The index is not behind the table: the open above rebuilt it if the kill
  // came between the records and the index's flush. One key per record, in
  // order, sound.
  if (c.with_tag) {
    std::unique_ptr<DbfTable> table;
    ASSERT_TRUE(DbfTable::Open(TheEnv(), "K.DBF", &table).ok());
    std::vector<std::pair<std::string, uint32_t>> keys = table->index()->Walk("FILENAME");
    ASSERT_EQ(keys.size(), count) << "keys of the tag against records";
    for (uint32_t r = 1; r <= count; ++r) {
      ASSERT_EQ(keys[r - 1], std::make_pair(NameFor(r), r)) << "key " << r;
    }
    EXPECT_EQ(table->index()->Check(), "");
    EXPECT_TRUE(table->Close().ok());
  }
}

const KillCase kKillCases[] = {
    {"each append locked", Appender::kEachLocked, false, 2000},
    {"appends under d4lock_all", Appender::kLockAll, false, 20000},
    {"appends by the creator", Appender::kCreator, false, 150000},
    {"each append locked with index", Appender::kEachLocked, true, 2000},
    {"appends under d4lock_all with index", Appender::kLockAll, true, 20000},
    {"appends by the creator with index", Appender::kCreator, true, 100000},
};

INSTANTIATE_TEST_SUITE_P(Modes, KillTest, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// A pack killed at random moments: the table afterwards is either the old
// one or the packed one, whole, never with rows lost or twice.
TEST(PackKillTest, KilledPackLeavesOldOrPackedTable) {
  ScratchDir scratch;
  ScopedFakeEnv env;
  env->input_closed_when_empty = true;
  const int rows = 30000;
  CODE4 code;
  code4init(&code, TheEnv());
  code.safety = false;
  auto make_table = [&] {
    Field4info fields[] = {{"NDXFILE", 'C', 12, 0}, {"DISKNUM", 'N', 3, 0}};
    Tag4info tag = {"NDXFILE", "NDXFILE", nullptr, 0, 0};
    DATA4* d = d4create(&code, "P.DBF", fields, 2, &tag, 1);
    ASSERT_NE(d, nullptr);
    for (int i = 1; i <= rows; ++i) {
      d4append_start(d, 0);
      std::string name = NameFor(static_cast<uint32_t>(i));
      std::memcpy(f4ptr(d4field(d, "NDXFILE")), name.data(), 12);
      d4append(d);
      if (i % 3 == 0) d4delete(d);
    }
    d4close(d);
  };
  std::vector<std::string> live;
  for (int i = 1; i <= rows; ++i) {
    if (i % 3 != 0) live.push_back(NameFor(static_cast<uint32_t>(i)));
  }
  std::mt19937 random(7);
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    make_table();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CODE4 mine;
      code4init(&mine, TheEnv());
      DATA4* d = d4open(&mine, "P.DBF");
      char c = 'p';
      if (d == nullptr || write(ready[1], &c, 1) != 1) std::_Exit(3);
      d4pack(d);
      d4close(d);
      std::_Exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    // Any moment from the start of the pack to well past its end.
    usleep(static_cast<useconds_t>(random() % 60000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    DATA4* d = d4open(&code, "P.DBF");
    ASSERT_NE(d, nullptr) << env->output;
    int32_t count = d4reccount(d);
    EXPECT_TRUE(count == rows || count == static_cast<int32_t>(live.size())) << "count " << count;
    std::vector<std::string> seen;
    for (int r = d4top(d); r == 0 && !d4eof(d); r = d4skip(d, 1)) {
      if (!d4deleted(d)) seen.emplace_back(f4ptr(d4field(d, "NDXFILE")), 12);
    }
    EXPECT_TRUE(seen == live) << "live rows: " << seen.size() << " of " << live.size();
    d4close(d);
    std::unique_ptr<DbfTable> table;
    ASSERT_TRUE(DbfTable::Open(TheEnv(), "P.DBF", &table).ok());
    EXPECT_EQ(table->index()->Check(), "");
    EXPECT_EQ(table->index()->Walk("NDXFILE").size(), static_cast<size_t>(count));
    table->Close();
  }
  code4initUndo(&code);
}

}  // namespace
}  // namespace cdindex
