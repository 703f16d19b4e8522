// ncursesw back-end of the 80x25 screen.
//
// Keys: standard input is read raw, bytes and not the terminal library's
// keys, and decoded by the KeyDecoder (key_map.h) with the terminal's own key
// sequences added from its description. The keypad is put in application
// mode, as the description's key sequences assume; the decoder takes both
// forms anyway.
//
// Cursor: shown with the description's "normal" cursor, hidden with its
// "invisible" one. Its shape is set with DECSCUSR (CSI n SP q) where the
// description offers it (Ss) or the terminal type is one known to take it;
// on a terminal whose "very visible" cursor is a block of its own (the Linux
// console) with that. Other terminals show their own cursor in both edit
// modes.
//
// Signals: while the terminal is taken, SIGHUP, SIGTERM and SIGINT are only
// recorded; the key reader ends the run at its next wait, so no table is left
// in the middle of a write.
//
// Colours: the PC palette numbers 0-7 are blue/red swapped against the
// terminal's (PC 1 blue, 4 red; ANSI 1 red, 4 blue). A colour pair per
// foreground/background combination; pair 0, fixed by the library, is made
// light grey on black and that combination uses it. Bright foregrounds are
// colours 8-15 where the terminal has 16 colours and enough pairs, else the
// base colour in bold. Bit 7 of the attribute is blink.
#include "platform/terminal.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <term.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"
#include "platform/keys.h"

namespace cdindex {
namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
// How long the rest of a sequence may take after its start has arrived: Esc
// alone is Esc once this has passed without more bytes.
constexpr int kBurstWaitMs = 25;

constexpr short kDosToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Pair number of a foreground (0-15, or 0-7 without sixteen colours) and a
// background (0-7); light grey on black is pair 0.
short PairOf(int foreground, int background, int foregrounds) {
  const int index = foreground + background * foregrounds;
  if (index == 7) return 0;
  if (index == 0) return 7;
  return static_cast<short>(index);
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (strcmp(codeset, "UTF-8") == 0 || strcmp(codeset, "utf8") == 0);
}

// A capability string of the terminal's description, or null when it has none.
const char* Capability(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<char*>(-1) || *value == '\0') return nullptr;
  return value;
}

// Sends a capability (padding applied) straight to the terminal. The
// library's own output goes out at each refresh; capabilities are sent
// between refreshes, so the two never interleave.
std::string expanded;
int AppendExpanded(int c) {
  expanded.push_back(static_cast<char>(c));
  return c;
}
void Send(const char* capability) {
  if (capability == nullptr) return;
  expanded.clear();
  tputs(capability, 1, AppendExpanded);
  std::fflush(stdout);
  size_t done = 0;
  while (done < expanded.size()) {
    const ssize_t n = write(STDOUT_FILENO, expanded.data() + done, expanded.size() - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

// Key sequences the description names, for the keys the system has codes
// for. The keypad's own digit keys (ka1, kc3 ...) are left out: the keypad
// types digits.
struct NamedKey {
  const char* capability;
  int key;
};
constexpr NamedKey kNamedKeys[] = {
    {"kcuu1", KeyUp},  {"kcud1", KeyDown}, {"kcub1", KeyLeft},  {"kcuf1", KeyRight},
    {"khome", KeyHome}, {"kend", KeyEnd},  {"kpp", KeyPgUp},    {"knp", KeyPgDn},
    {"kich1", KeyIns}, {"kdch1", KeyDel},  {"kent", KeyEnter},  {"kcbt", KeyShiftTab},
    {"kf1", KeyF1},    {"kf2", KeyF1 + 0x100}, {"kf3", KeyF1 + 0x200}, {"kf4", KeyF1 + 0x300},
    {"kf5", KeyF1 + 0x400}, {"kf6", KeyF1 + 0x500}, {"kf7", KeyF1 + 0x600},
    {"kf8", KeyF1 + 0x700}, {"kf9", KeyF1 + 0x800}, {"kf10", KeyF1 + 0x900},
    {"kf11", KeyF11},  {"kf12", KeyF12},
};

// Terminal types that take DECSCUSR although their description may not say.
bool TakesCursorShapes(const char* type) {
  static constexpr std::string_view kTypes[] = {"xterm", "tmux", "screen", "rxvt", "alacritty",
                                                "foot", "vte", "konsole", "gnome", "kitty",
                                                "wezterm", "mintty", "contour"};
  const std::string_view name = type == nullptr ? "" : type;
  for (std::string_view prefix : kTypes)
    if (name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// --- Signals that end the interactive run.
volatile sig_atomic_t ending_signal = 0;
constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGINT};
struct sigaction former_actions[3];

void RecordSignal(int signal_number) {
  if (ending_signal == 0) ending_signal = signal_number;
}

}  // namespace

// --- TerminalInput

bool TerminalInput::Read(int wait_ms) {
  if (ended_) return false;
  pollfd fd{fd_, POLLIN, 0};
  const int ready = poll(&fd, 1, wait_ms);
  if (ready <= 0) return false;
  if ((fd.revents & POLLIN) == 0) {
    if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) ended_ = true;
    return false;
  }
  char buffer[256];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
  return false;
}

std::optional<int> TerminalInput::Poll() {
  for (;;) {
    if (pending_.empty() && !Read(0)) return std::nullopt;
    DecodedKey decoded = decoder_.Decode(pending_, /*burst_ended=*/false);
    if (decoded.length == 0) {
      // The start of a sequence: its rest comes in the same burst or never.
      if (Read(kBurstWaitMs)) continue;
      decoded = decoder_.Decode(pending_, /*burst_ended=*/true);
    }
    pending_.erase(0, decoded.length);
    if (decoded.key) return decoded.key;
  }
}

// --- Terminal

Terminal::~Terminal() { Release(); }

bool Terminal::Take(std::string* reason) {
  if (taken_) return true;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    *reason = "standard input and output must be a terminal";
    return false;
  }
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < kColumns ||
      size.ws_row < kRows) {
    *reason = "the terminal must have at least 80 columns and 25 rows (it has " +
              std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) + ")";
    return false;
  }
  // The type must be known and able to place the cursor and clear the
  // screen; the description is only read here, nothing is sent.
  const char* type = std::getenv("TERM");
  const std::string type_name = type == nullptr ? "" : type;
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
    *reason = "the terminal type (TERM=" + type_name + ") is not known";
    return false;
  }
  const bool usable = Capability("cup") != nullptr && Capability("clear") != nullptr;
  del_curterm(cur_term);
  if (!usable) {
    *reason = "the terminal type (TERM=" + type_name +
              ") cannot place the cursor or clear the screen";
    return false;
  }
  setlocale(LC_ALL, "");
  if (!LocaleIsUtf8()) setlocale(LC_CTYPE, "C.UTF-8");  // the glyphs are sent as UTF-8

  struct sigaction current[3];
  for (int i = 0; i < 3; ++i) sigaction(kEndingSignals[i], nullptr, &current[i]);
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    *reason = "the terminal type (TERM=" + type_name + ") is not known";
    return false;
  }
  set_term(screen);
  if (LINES < kRows || COLS < kColumns) {
    endwin();
    delscreen(screen);
    *reason = "the terminal must have at least 80 columns and 25 rows";
    return false;
  }
  screen_ = screen;
  taken_ = true;
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);  // keys are read and decoded here, not by the library
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  typeahead(-1);  // never break off a screen update because input waits
  ReadCapabilities();
  SetUpColours();
  refresh();  // the library's start-up output first
  Send(Capability("smkx"));
  have_last_ = false;
  cursor_state_ = -1;
  rows_ = LINES;
  columns_ = COLS;
  clearok(curscr, TRUE);

  // The former handling (from before the library set its own) comes back at
  // the release.
  ending_signal = 0;
  for (int i = 0; i < 3; ++i) former_actions[i] = current[i];
  struct sigaction record {};
  record.sa_handler = RecordSignal;
  sigemptyset(&record.sa_mask);
  record.sa_flags = 0;  // no restart: a wait in poll or sleep returns at once
  for (int signal_number : kEndingSignals) sigaction(signal_number, &record, nullptr);
  return true;
}

void Terminal::ReadCapabilities() {
  KeyDecoder decoder;
  for (const NamedKey& named : kNamedKeys)
    if (const char* sequence = Capability(named.capability)) decoder.AddSequence(sequence, named.key);
  input_ = TerminalInput(STDIN_FILENO);
  input_.set_decoder(std::move(decoder));

  alternate_screen_ = Capability("smcup") != nullptr;
  shape_by_decscusr_ = Capability("Ss") != nullptr || TakesCursorShapes(std::getenv("TERM"));
  const char* very_visible = Capability("cvvis");
  block_by_very_visible_ = !shape_by_decscusr_ && very_visible != nullptr &&
                           std::strstr(very_visible, "\x1b[?25h") != nullptr;
  shape_set_ = false;
}

void Terminal::SetUpColours() {
  colour_ = has_colors();
  if (!colour_) return;
  start_color();
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  sixteen_colours_ = COLORS >= 16 && COLOR_PAIRS >= 16 * 8;
  const int foregrounds = sixteen_colours_ ? 16 : 8;
  if (COLOR_PAIRS < foregrounds * 8) {
    colour_ = false;
    return;
  }
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < foregrounds; ++fg) {
      const short pair = PairOf(fg, bg, foregrounds);
      if (pair == 0) continue;
      const short fg_colour = static_cast<short>(kDosToCurses[fg & 7] + (fg >= 8 ? 8 : 0));
      init_pair(pair, fg_colour, kDosToCurses[bg]);
    }
  }
}

void Terminal::DrawCell(int column, int row, uint8_t character, uint8_t attribute) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  attr_t attrs = A_NORMAL;
  if (attribute & 0x80) attrs |= A_BLINK;
  short pair = 0;
  if (colour_) {
    if (sixteen_colours_) {
      pair = PairOf(fg, bg, 16);
    } else {
      pair = PairOf(fg & 7, bg, 8);
      if (fg >= 8) attrs |= A_BOLD;
    }
  } else {
    if (fg >= 8) attrs |= A_BOLD;
    if (bg != 0) attrs |= A_REVERSE;
  }
  const wchar_t text[2] = {static_cast<wchar_t>(Cp437Glyph(character)), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  // The bottom-right cell makes ncurses report an error (it cannot advance
  // past it) although the cell is drawn.
  mvadd_wch(row - 1, column - 1, &cell);
}

void Terminal::SetCursor(bool hidden, bool block) {
  const int state = hidden ? 0 : block ? 2 : 1;
  if (state == cursor_state_) return;
  cursor_state_ = state;
  if (hidden) {
    Send(Capability("civis"));
    return;
  }
  Send(Capability("cnorm"));  // shown, in the terminal's normal form
  if (shape_by_decscusr_) {
    // Blinking, as the PC's text cursor: 1 block, 3 underline.
    const int shape = block ? 1 : 3;
    if (const char* set_shape = Capability("Ss"))
      Send(tiparm(set_shape, shape));
    else
      Send(block ? "\x1b[1 q" : "\x1b[3 q");
    shape_set_ = true;
  } else if (block && block_by_very_visible_) {
    Send(Capability("cvvis"));
  }
}

void Terminal::Show(const uint8_t* cells, int column, int row, uint16_t cursor_shape) {
  if (!taken_) return;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const size_t at = static_cast<size_t>((r - 1) * kColumns + (c - 1)) * 2;
      if (have_last_ && last_[at] == cells[at] && last_[at + 1] == cells[at + 1]) continue;
      DrawCell(c, r, cells[at], cells[at + 1]);
      last_[at] = cells[at];
      last_[at + 1] = cells[at + 1];
    }
  }
  have_last_ = true;
  cursor_column_ = column < 1 ? 1 : column > kColumns ? kColumns : column;
  cursor_row_ = row < 1 ? 1 : row > kRows ? kRows : row;
  cursor_shape_ = cursor_shape;

  const int start = (cursor_shape >> 8) & 0x1F;
  const int end = cursor_shape & 0x1F;
  const bool hidden = (cursor_shape & 0x2000) != 0;
  const bool underline = end >= start && end - start <= 2;
  // Hidden before the cells change, shown once they have: the cursor never
  // flashes over a cell being drawn.
  if (hidden) SetCursor(true, false);
  move(cursor_row_ - 1, cursor_column_ - 1);
  refresh();
  if (!hidden) SetCursor(false, !underline);
}

void Terminal::Invalidate() {
  have_last_ = false;
  if (taken_) clearok(curscr, TRUE);
}

void Terminal::Redraw() {
  if (!have_last_) return;
  const std::array<uint8_t, 4000> cells = last_;
  Invalidate();
  Show(cells.data(), cursor_column_, cursor_row_, cursor_shape_);
}

void Terminal::FollowSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row == rows_ && size.ws_col == columns_) return;
  rows_ = size.ws_row;
  columns_ = size.ws_col;
  resize_term(rows_, columns_);
  Redraw();
}

std::optional<int> Terminal::PollKey() {
  if (!taken_) return std::nullopt;
  FollowSize();
  return input_.Poll();
}

void Terminal::Release() {
  if (!taken_) return;
  // DECSCUSR 0: the shape the terminal is set to show (a description's Se
  // names one fixed shape instead).
  if (shape_set_) Send("\x1b[0 q");
  Send(Capability("cnorm"));
  Send(Capability("rmkx"));
  endwin();
  // Without an alternate screen the program's screen would stay: clear it.
  if (!alternate_screen_) Send(Capability("clear"));
  delscreen(static_cast<SCREEN*>(screen_));
  screen_ = nullptr;
  taken_ = false;
  have_last_ = false;
  input_.Clear();
  for (int i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &former_actions[i], nullptr);
}

int Terminal::EndingSignal() { return ending_signal; }

}  // namespace cdindex
