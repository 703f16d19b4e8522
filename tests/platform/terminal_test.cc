// Tests of the ncursesw back-end in a pseudo-terminal: the size check, the
// glyphs and colours sent, drawing only changed cells, and key decoding.
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/env.h"
#include "platform/keys.h"
#include "platform/linux_env.h"

namespace cdindex {
namespace {

struct PtyRun {
  std::string screen;  // what the child sent to the terminal
  std::string report;  // what the child reported on its pipe
};

void Report(int fd, const std::string& text) {
  if (write(fd, text.data(), text.size()) < 0) _exit(3);
}

// Runs body in a child whose terminal is a pseudo-terminal of the given size
// and type. Once the child reports "ready;", on_ready runs (by default it
// types input). Gives up (and kills the child) after about ten seconds, so it
// never hangs.
PtyRun RunInPty(int columns, int rows, const std::string& input,
                const std::function<void(int report_fd)>& body,
                const char* term = "xterm-256color",
                const std::function<void(int master, pid_t child)>& on_ready = nullptr) {
  int report[2];
  if (pipe(report) != 0) return {};
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    close(report[0]);
    setenv("TERM", term, 1);
    body(report[1]);
    _exit(0);
  }
  close(report[1]);
  PtyRun run;
  bool typed = false;
  bool report_open = true;
  for (int round = 0; round < 200 && report_open; ++round) {
    pollfd fds[2] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}};
    poll(fds, 2, 50);
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) run.screen.append(buffer, static_cast<size_t>(n));
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(report[0], buffer, sizeof buffer);
      if (n > 0)
        run.report.append(buffer, static_cast<size_t>(n));
      else
        report_open = false;
    }
    if (!typed && run.report.find("ready;") != std::string::npos) {
      if (on_ready) on_ready(master, pid);
      else if (!input.empty() && write(master, input.data(), input.size()) < 0) break;
      typed = true;
    }
  }
  // What the child sent last (its release) may still wait in the terminal.
  for (int round = 0; round < 10; ++round) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 20) <= 0 || (fd.revents & POLLIN) == 0) break;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.screen.append(buffer, static_cast<size_t>(n));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  close(report[0]);
  return run;
}

TEST(TerminalTest, RefusesATerminalSmallerThan80x25) {
  const std::pair<int, int> sizes[] = {{79, 25}, {80, 24}, {40, 10}};
  for (const auto& [columns, rows] : sizes) {
    const PtyRun run = RunInPty(columns, rows, "", [](int fd) {
      Terminal terminal;
      std::string reason;
      Report(fd, terminal.Take(&reason) ? "taken;" : "refused:" + reason + ";");
    });
    EXPECT_NE(run.report.find("refused:"), std::string::npos) << columns << "x" << rows;
    EXPECT_NE(run.report.find("80"), std::string::npos) << run.report;
    EXPECT_EQ(run.screen.find("\x1b["), std::string::npos) << "nothing sent to the terminal";
  }
}

// A screen of blanks with a frame corner, a line and a shade in row 1.
std::vector<uint8_t> SampleCells() {
  std::vector<uint8_t> cells(4000);
  for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
  const uint8_t text[] = {0xC9, 0xCD, 0xCD, 0xBB, 0xB0, 0xAF, 'O', 'K'};
  for (size_t i = 0; i < sizeof text; ++i) cells[2 * i] = text[i], cells[2 * i + 1] = 0x1E;
  return cells;
}

TEST(TerminalTest, ShowsGlyphsAndRedrawsOnlyChangedCells) {
  const PtyRun run = RunInPty(80, 25, "", [](int fd) {
    Terminal terminal;
    std::string reason;
    if (!terminal.Take(&reason)) return Report(fd, "refused:" + reason + ";");
    std::vector<uint8_t> cells = SampleCells();
    terminal.Show(cells.data(), 1, 1, 0x2000);
    Report(fd, "first;");
    terminal.Show(cells.data(), 1, 1, 0x2000);  // nothing changed
    Report(fd, "second;");
    cells[2 * 6] = 'Q';  // one cell: "OK" becomes "QK"
    terminal.Show(cells.data(), 1, 1, 0x2000);
    terminal.Release();
    terminal.Release();  // twice is harmless
    Report(fd, "released;");
  });
  ASSERT_NE(run.report.find("released;"), std::string::npos) << run.report;
  // ╔══╗░» sent as UTF-8.
  EXPECT_NE(run.screen.find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\xE2\x96\x91\xC2\xBB"),
            std::string::npos);
  EXPECT_NE(run.screen.find("OK"), std::string::npos);
  EXPECT_NE(run.screen.find("Q"), std::string::npos);
  EXPECT_EQ(run.screen.find("QK"), std::string::npos) << "only the changed cell is sent";
}

TEST(TerminalTest, KeysBecomeTheSystemsCodes) {
  // Up (normal and keypad mode), Del, Home, PgDn as xterm sends them, a
  // letter, Enter, Backspace (DEL), a UTF-8 e-acute, and a lone Esc, which
  // must not wait for more.
  const std::string typed = "\x1b[A\x1bOB\x1b[3~\x1b[H\x1b[6~x\r\x7f\xC3\xA9\x1b";
  const PtyRun run = RunInPty(80, 25, typed, [](int fd) {
    Terminal terminal;
    std::string reason;
    if (!terminal.Take(&reason)) return Report(fd, "refused:" + reason + ";");
    Report(fd, "ready;");
    int keys = 0;
    for (int round = 0; round < 500 && keys < 10; ++round) {
      if (std::optional<int> key = terminal.PollKey()) {
        Report(fd, std::to_string(*key) + ";");
        ++keys;
      } else {
        usleep(10000);
      }
    }
    terminal.Release();
    Report(fd, "done;");
  });
  const std::string expected = "ready;" + std::to_string(KeyUp) + ";" +
                               std::to_string(KeyDown) + ";" + std::to_string(KeyDel) +
                               ";" + std::to_string(KeyHome) + ";" + std::to_string(KeyPgDn) +
                               ";120;13;8;130;27;done;";
  EXPECT_EQ(run.report, expected);
}

// The keys a child read from the terminal, as "code;" each, until it has
// read count keys or a while has passed.
void ReportKeys(Terminal& terminal, int fd, int count) {
  int keys = 0;
  for (int round = 0; round < 300 && keys < count; ++round) {
    if (std::optional<int> key = terminal.PollKey()) {
      Report(fd, std::to_string(*key) + ";");
      ++keys;
    } else {
      usleep(10000);
    }
  }
}

std::string Codes(std::initializer_list<int> keys) {
  std::string text;
  for (int key : keys) text += std::to_string(key) + ";";
  return text;
}

bool HasTerminfo(const char* type) {
  const std::string command = std::string("infocmp ") + type + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(TerminalTest, KeypadAndAltKeysOnEveryTerminalType) {
  // Keypad Enter, 3 and "-" in application mode, the same keys in numeric
  // mode, Alt+a (Esc a in one burst), Up in both cursor modes, a Ctrl+Up that
  // gives nothing, then Esc alone, which must not wait for more.
  const std::string typed = "\x1bOM\x1bOs\x1bOm\r3-\x1b" "a\x1b[A\x1bOA\x1b[1;5Ax\x1b";
  const std::string expected =
      "ready;" + Codes({KeyEnter, '3', '-', KeyEnter, '3', '-', 0x1E00, KeyUp, KeyUp, 'x',
                        KeyEsc}) + "done;";
  for (const char* type : {"xterm-256color", "tmux-256color", "screen-256color", "linux", "vt220"}) {
    if (!HasTerminfo(type)) continue;
    const PtyRun run = RunInPty(80, 25, typed, [](int fd) {
      Terminal terminal;
      std::string reason;
      if (!terminal.Take(&reason)) return Report(fd, "refused:" + reason + ";");
      Report(fd, "ready;");
      ReportKeys(terminal, fd, 11);
      terminal.Release();
      Report(fd, "done;");
    }, type);
    EXPECT_EQ(run.report, expected) << type;
  }
}

TEST(TerminalTest, RefusesTerminalTypesThatCannotShowTheScreen) {
  for (const char* type : {"dumb", "no-such-terminal-type"}) {
    const PtyRun run = RunInPty(80, 25, "", [](int fd) {
      Terminal terminal;
      std::string reason;
      Report(fd, terminal.Take(&reason) ? "taken;" : "refused:" + reason + ";");
    }, type);
    EXPECT_NE(run.report.find("refused:"), std::string::npos) << type << ": " << run.report;
    EXPECT_NE(run.report.find(type), std::string::npos) << "the reason names the type";
    EXPECT_EQ(run.screen.find("\x1b"), std::string::npos) << type << ": nothing sent";
  }
}

// Shows a blank screen with the cursor as a block, then as an underline, then
// hidden, reporting between; then releases.
void ShowCursorShapes(int fd) {
  Terminal terminal;
  std::string reason;
  if (!terminal.Take(&reason)) return Report(fd, "refused:" + reason + ";");
  std::vector<uint8_t> cells = SampleCells();
  terminal.Show(cells.data(), 5, 5, 0x0007);
  terminal.Show(cells.data(), 5, 5, 0x0607);
  terminal.Show(cells.data(), 5, 5, 0x2000);
  terminal.Release();
  Report(fd, "released;");
}

TEST(TerminalTest, CursorShapesAndTheEndStatePerTerminalType) {
  struct Case {
    const char* type;
    const char* block;      // sent for the block cursor of insert mode
    const char* underline;  // sent for the underline of overwrite mode
    const char* restore;    // sent at the release: the terminal's own cursor
    bool alternate_screen;
  };
  const Case cases[] = {
      {"xterm-256color", "\x1b[?25h\x1b[1 q", "\x1b[?25h\x1b[3 q", "\x1b[0 q", true},
      {"tmux-256color", "\x1b[?25h\x1b[1 q", "\x1b[?25h\x1b[3 q", "\x1b[0 q", true},
      {"screen-256color", "\x1b[?25h\x1b[1 q", "\x1b[?25h\x1b[3 q", "\x1b[0 q", true},
      {"linux", "\x1b[?25h\x1b[?8c", "\x1b[?25h\x1b[?0c", "\x1b[?25h\x1b[?0c", false},
      {"vt220", "\x1b[?25h", "\x1b[?25h", "\x1b[?25h", false},
  };
  for (const Case& c : cases) {
    if (!HasTerminfo(c.type)) continue;
    const PtyRun run = RunInPty(80, 25, "", ShowCursorShapes, c.type);
    ASSERT_NE(run.report.find("released;"), std::string::npos) << c.type << ": " << run.report;
    const std::string& out = run.screen;
    const size_t block = out.find(c.block);
    ASSERT_NE(block, std::string::npos) << c.type << ": " << ::testing::PrintToString(out);
    const size_t underline = out.find(c.underline, block + std::strlen(c.block));
    ASSERT_NE(underline, std::string::npos) << c.type;
    const size_t hidden = out.find("\x1b[?25l", underline);
    ASSERT_NE(hidden, std::string::npos) << c.type << ": the cursor hidden after the edit";
    EXPECT_NE(out.find(c.restore, hidden), std::string::npos) << c.type << ": cursor restored " << ::testing::PrintToString(out.substr(hidden));
    if (std::strstr(c.block, " q") == nullptr) {
      EXPECT_EQ(out.find(" q"), std::string::npos) << c.type << ": no DECSCUSR where not taken";
    }
    // The end: the alternate screen left, or the screen cleared with the
    // cursor at the top-left, as the last thing sent.
    if (c.alternate_screen) {
      EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos) << c.type;
      EXPECT_NE(out.find("\x1b[?1049l", hidden), std::string::npos) << c.type;
    } else {
      EXPECT_EQ(out.find("\x1b[?1049"), std::string::npos) << c.type;
      const std::string clear = "\x1b[H\x1b[J";
      ASSERT_GE(out.size(), clear.size());
      EXPECT_EQ(out.substr(out.size() - clear.size()), clear) << c.type << ": screen cleared last";
    }
    // The keypad put in application mode is put back, where the type has one.
    if (std::string(c.type).find("256") != std::string::npos) {
      EXPECT_NE(out.find("\x1b="), std::string::npos) << c.type;
      EXPECT_NE(out.find("\x1b>", hidden), std::string::npos) << c.type;
    }
  }
}

TEST(TerminalTest, SignalsAreRecordedWhileTakenAndHandedBackAtTheRelease) {
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
    const PtyRun run = RunInPty(80, 25, "", [](int fd) {
      Terminal terminal;
      std::string reason;
      if (!terminal.Take(&reason)) return Report(fd, "refused:" + reason + ";");
      Report(fd, "ready;");
      for (int round = 0; round < 300 && Terminal::EndingSignal() == 0; ++round) {
        terminal.PollKey();
        usleep(10000);
      }
      terminal.Release();
      struct sigaction now {};
      sigaction(Terminal::EndingSignal(), nullptr, &now);
      Report(fd, "signal " + std::to_string(Terminal::EndingSignal()) +
                     (now.sa_handler == SIG_DFL ? " default;" : " still caught;"));
    }, "xterm-256color", [signal_number](int, pid_t child) { kill(child, signal_number); });
    EXPECT_EQ(run.report, "ready;signal " + std::to_string(signal_number) + " default;");
    EXPECT_NE(run.screen.find("\x1b[?1049l"), std::string::npos) << "the terminal given back";
  }
}

TEST(TerminalTest, AKeyWaitAtATerminalTakesOneKeyWithoutEcho) {
  // Standard input is a terminal that is not taken over: during a key wait a
  // key arrives without Enter and is not echoed; afterwards the modes are
  // those of before.
  const PtyRun run = RunInPty(80, 25, "x", [](int fd) {
    Env& env = DefaultLinuxEnv();
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    std::optional<int> key;
    {
      KeyWait wait(env);
      Report(fd, "ready;");
      for (int round = 0; round < 300 && !key; ++round) {
        key = env.PollKey();
        if (!key) usleep(10000);
      }
      Report(fd, "key " + std::to_string(key.value_or(-1)) + ";");
    }
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    Report(fd, after.c_lflag == before.c_lflag ? "modes back;" : "modes changed;");
  });
  EXPECT_EQ(run.report, "ready;key 120;modes back;");
  EXPECT_EQ(run.screen.find('x'), std::string::npos) << "the key was echoed: " << run.screen;
}

}  // namespace
}  // namespace cdindex
