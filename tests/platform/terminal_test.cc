// Tests of the ncursesw back-end in a pseudo-terminal: the size check, the
// glyphs and colours sent, drawing only changed cells, and key decoding.
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "tui/keys.h"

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
// (TERM=xterm-256color). Once the child reports "ready;", input is typed.
// Gives up (and kills the child) after about ten seconds, so it never hangs.
PtyRun RunInPty(int columns, int rows, const std::string& input,
                const std::function<void(int report_fd)>& body) {
  int report[2];
  if (pipe(report) != 0) return {};
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    close(report[0]);
    setenv("TERM", "xterm-256color", 1);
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
      if (!input.empty() && write(master, input.data(), input.size()) < 0) break;
      typed = true;
    }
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

}  // namespace
}  // namespace cdindex
