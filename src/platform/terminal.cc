// ncursesw back-end of the 80x25 screen.
//
// Colours: the PC palette numbers 0-7 are blue/red swapped against the
// terminal's (PC 1 blue, 4 red; ANSI 1 red, 4 blue). A colour pair per
// foreground/background combination; pair 0, fixed by the library, is made
// light grey on black and that combination uses it. Bright foregrounds are
// colours 8-15 where the terminal has 16 colours and enough pairs, else the
// base colour in bold. Bit 7 of the attribute is blink.
#include "platform/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

#include "platform/cp437.h"
#include "platform/key_map.h"

namespace cdindex {
namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kEscDelayMs = 25;  // Esc is taken as Esc after this, not as a sequence start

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

}  // namespace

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
  setlocale(LC_ALL, "");
  if (!LocaleIsUtf8()) setlocale(LC_CTYPE, "C.UTF-8");  // the glyphs are sent as UTF-8

  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    *reason = "the terminal type (TERM) is not known";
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
  set_escdelay(kEscDelayMs);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  DefineKeySequences();
  SetUpColours();
  have_last_ = false;
  clearok(curscr, TRUE);
  return true;
}

void Terminal::DefineKeySequences() {
  // Terminals send the cursor and editing keys in two forms, depending on
  // whether they honour the keypad mode the terminal description asks for;
  // both forms are recognised.
  static const std::pair<const char*, int> kSequences[] = {
      {"\x1b[A", KEY_UP},   {"\x1b[B", KEY_DOWN},  {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
      {"\x1bOA", KEY_UP},   {"\x1bOB", KEY_DOWN},  {"\x1bOC", KEY_RIGHT}, {"\x1bOD", KEY_LEFT},
      {"\x1b[H", KEY_HOME}, {"\x1b[F", KEY_END},   {"\x1bOH", KEY_HOME},  {"\x1bOF", KEY_END},
      {"\x1b[1~", KEY_HOME}, {"\x1b[4~", KEY_END}, {"\x1b[7~", KEY_HOME}, {"\x1b[8~", KEY_END},
      {"\x1b[2~", KEY_IC},  {"\x1b[3~", KEY_DC},   {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE},
  };
  for (const auto& [sequence, key] : kSequences) define_key(sequence, key);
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
  if (cursor_shape & 0x2000) {
    curs_set(0);
  } else if (end >= start && end - start <= 2) {
    curs_set(1);
  } else if (curs_set(2) == ERR) {
    curs_set(1);
  }
  move(cursor_row_ - 1, cursor_column_ - 1);
  refresh();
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

std::optional<int> Terminal::PollKey() {
  if (!taken_) return std::nullopt;
  for (;;) {
    wint_t c = 0;
    const int kind = get_wch(&c);
    if (kind == ERR) return std::nullopt;
    if (kind == KEY_CODE_YES) {
      if (c == KEY_RESIZE) {
        Redraw();
        continue;
      }
      if (std::optional<int> key = KeyFromFunctionKey(static_cast<int>(c))) return key;
      continue;
    }
    if (std::optional<int> key = KeyFromCharacter(static_cast<char32_t>(c))) return key;
  }
}

void Terminal::Release() {
  if (!taken_) return;
  curs_set(1);
  endwin();
  delscreen(static_cast<SCREEN*>(screen_));
  screen_ = nullptr;
  taken_ = false;
  have_last_ = false;
}

}  // namespace cdindex
