// Several processes on one table: appends never interleave or get lost,
// d4lock_all makes "read a number, write it back advanced" one step, and a
// pack waits while another process has the table open.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tables/code4.h"
#include "tables/dbf_table.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

class SharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_->input_closed_when_empty = true;
    code4init(&code_, TheEnv());
    code_.safety = false;
  }
  void TearDown() override { code4initUndo(&code_); }

  void CreateIndexTable(const char* name) {
    Field4info fields[] = {{"FILENAME", 'C', 12, 0}, {"SIZE", 'N', 8, 0}};
    Tag4info tag = {"FILENAME", "FILENAME", nullptr, 0, 0};
    DATA4* d = d4create(&code_, name, fields, 2, &tag, 1);
    ASSERT_NE(d, nullptr);
    d4close(d);
  }

  // Runs body in a child process; returns its pid.
  template <typename Body>
  pid_t Spawn(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      std::_Exit(0);
    }
    return pid;
  }

  static void WaitAll(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
  }

  ScratchDir scratch_;
  ScopedFakeEnv env_;
  CODE4 code_;
};

TEST_F(SharingTest, AppendsOfTwoProcessesNeverInterleave) {
  CreateIndexTable("S.DBF");
  constexpr int per_process = 1500;
  std::vector<pid_t> pids;
  for (char who : {'A', 'B'}) {
    pids.push_back(Spawn([who] {
      ScopedStderrEnv errors;  // a report in the child shows on standard error
      CODE4 code;
      code4init(&code, TheEnv());
      DATA4* d = d4open(&code, "S.DBF");
      if (d == nullptr) std::_Exit(3);
      for (int i = 1; i <= per_process; ++i) {
        d4append_start(d, 0);
        char name[16];
        std::snprintf(name, sizeof name, "%c%011d", who, i);
        std::memcpy(f4ptr(d4field(d, "FILENAME")), name, 12);
        char size[16];
        std::snprintf(size, sizeof size, "%8d", i);
        std::memcpy(f4ptr(d4field(d, "SIZE")), size, 8);
        if (d4append(d) != 0) std::_Exit(4);
      }
      d4close(d);
      code4initUndo(&code);
    }));
  }
  WaitAll(pids);

  std::unique_ptr<DbfTable> table;
  ASSERT_TRUE(DbfTable::Open(TheEnv(), "S.DBF", &table).ok());
  uint32_t count = 0;
  ASSERT_TRUE(table->RecordCount(&count).ok());
  ASSERT_EQ(count, 2u * per_process);
  std::map<char, int> last;
  for (uint32_t r = 1; r <= count; ++r) {
    ASSERT_TRUE(table->Go(r).ok());
    std::string name(reinterpret_cast<char*>(table->FieldBytes(0)), 12);
    std::string size(reinterpret_cast<char*>(table->FieldBytes(1)), 8);
    int seq = std::atoi(name.c_str() + 1);
    ASSERT_EQ(std::atoi(size.c_str()), seq) << "record " << r << " is mixed: " << name << size;
    ASSERT_EQ(seq, last[name[0]] + 1) << "record " << r << " out of order: " << name;
    last[name[0]] = seq;
  }
  ASSERT_NE(table->index(), nullptr);
  EXPECT_EQ(table->index()->Check(), "");
  EXPECT_EQ(table->index()->Walk("FILENAME").size(), count);
  table->Close();
}

TEST_F(SharingTest, LockAllMakesTakingANumberOneStep) {
  Field4info fields[] = {{"HIGHNDX", 'N', 8, 0}};
  DATA4* d = d4create(&code_, "G.DBF", fields, 1, nullptr, 0);
  ASSERT_NE(d, nullptr);
  d4append_start(d, 0);
  std::memcpy(f4ptr(d4field(d, "HIGHNDX")), "       0", 8);
  d4append(d);
  d4close(d);

  const int takes = 300;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> pids;
  for (int who = 0; who < 2; ++who) {
    pids.push_back(Spawn([&] {
      close(fds[0]);
      CODE4 code;
      code4init(&code, TheEnv());
      DATA4* g = d4open(&code, "G.DBF");
      if (g == nullptr) std::_Exit(3);
      FIELD4* high = d4field(g, "HIGHNDX");
      for (int i = 0; i < takes; ++i) {
        d4lock_all(g);
        d4top(g);  // the record as it is now, under the lock
        int number = std::atoi(std::string(f4ptr(high), 8).c_str());
        char text[16];
        std::snprintf(text, sizeof text, "%8d", number + 1);
        std::memcpy(f4ptr(high), text, 8);
        f4changed(high);
        d4unlock(g);  // writes the record back, then lets the other one in
        if (write(fds[1], &number, sizeof number) != sizeof number) std::_Exit(5);
      }
      d4close(g);
    }));
  }
  close(fds[1]);
  std::multiset<int> taken;
  int number;
  while (read(fds[0], &number, sizeof number) == sizeof number) taken.insert(number);
  close(fds[0]);
  WaitAll(pids);
  EXPECT_EQ(taken.size(), 2u * takes);
  std::set<int> distinct(taken.begin(), taken.end());
  EXPECT_EQ(distinct.size(), taken.size()) << "a number was taken twice";
  d = d4open(&code_, "G.DBF");
  d4top(d);
  EXPECT_EQ(std::string(f4ptr(d4field(d, "HIGHNDX")), 8), "     600");
  d4close(d);
}

// An Env whose first sleep lets the child that holds the table open go on:
// the pack can only finish if it waited (slept) for that child to close.
class SignallingEnv : public FakeEnv {
 public:
  int release_fd = -1;
  void Sleep(int ms) override {
    FakeEnv::Sleep(ms);
    if (release_fd >= 0) {
      char go = 'g';
      if (write(release_fd, &go, 1) == 1) {
        close(release_fd);
        release_fd = -1;
      }
    }
  }
};

TEST_F(SharingTest, PackWaitsWhileAnotherProcessHasTheTableOpen) {
  // The context's environment, which the table keeps from its open on: the
  // pack's waits go through it.
  SignallingEnv signalling;
  signalling.input_closed_when_empty = true;
  code_.env = &signalling;
  CreateIndexTable("P.DBF");
  DATA4* d = d4open(&code_, "P.DBF");
  ASSERT_NE(d, nullptr);
  for (int i = 1; i <= 5; ++i) {
    d4append_start(d, 0);
    char name[16];
    std::snprintf(name, sizeof name, "NAME%d       ", i);
    std::memcpy(f4ptr(d4field(d, "FILENAME")), name, 12);
    d4append(d);
    if (i % 2 == 0) d4delete(d);
  }
  d4top(d);
  int opened[2], release[2];
  ASSERT_EQ(pipe(opened), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = Spawn([&] {
    CODE4 code;
    code4init(&code, TheEnv());
    DATA4* other = d4open(&code, "P.DBF");
    char c = other != nullptr ? 'o' : 'x';
    if (write(opened[1], &c, 1) != 1) std::_Exit(5);
    if (read(release[0], &c, 1) != 1) std::_Exit(6);
    d4close(other);
  });
  char c = 0;
  ASSERT_EQ(read(opened[0], &c, 1), 1);
  ASSERT_EQ(c, 'o');
  signalling.release_fd = release[1];
  const int64_t slept_before = signalling.slept_ms;
  EXPECT_EQ(d4pack(d), 0);
  EXPECT_GT(signalling.slept_ms, slept_before) << "the pack did not wait for the other process";
  WaitAll({child});
  EXPECT_EQ(d4reccount(d), 3);
  d4close(d);
  code_.env = &TheEnv();  // signalling goes at the end of the test
  std::unique_ptr<DbfTable> table;
  ASSERT_TRUE(DbfTable::Open(TheEnv(), "P.DBF", &table).ok());
  EXPECT_EQ(table->index()->Walk("FILENAME").size(), 3u);
  EXPECT_EQ(table->index()->Check(), "");
  table->Close();
}

}  // namespace
}  // namespace cdindex
