// Cue sheet parsing. See cue_sheet.h for the format.
#include "platform/cue_sheet.h"
#include "platform/upper_case.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace cdindex {
namespace {

constexpr uint32_t kSecondsPerMinute = 60;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are trimmed; CR and LF never reach here, because ParseCueSheet splits lines
// on them first.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits off the first blank-separated word of *rest.
std::string_view NextWord(std::string_view* rest) {
  *rest = TrimBlanks(*rest);
  // Leading blanks are trimmed first, then the word runs to the next blank, which stays in *rest
  // for the next call: "  01 MODE1/2352" gives "01" and leaves " MODE1/2352".
  size_t end = 0;
  while (end < rest->size() && !IsBlank((*rest)[end])) ++end;
  std::string_view word = rest->substr(0, end);
  rest->remove_prefix(end);
  return word;
}

bool ParseNumber(std::string_view text, uint32_t* value) {
  // Six digits at most keeps the value under 1,000,000, so from_chars cannot overflow; the end
  // check rejects trailing characters such as "1a". Leading zeros ("01") are accepted.
  if (text.empty() || text.size() > 6) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// "mm:ss:ff" to a count of sectors.
bool ParseTime(std::string_view text, uint32_t* frames) {
  // The first two parts end at a colon and the third runs to the end, so "12:30:05:1" fails on
  // "05:1". "12:30:05" gives (12*60+30)*75+5 = 56255 sectors.
  uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t colon = i < 2 ? text.find(':') : text.size();
    if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), &parts[i])) return false;
    text.remove_prefix(i < 2 ? colon + 1 : colon);
  }
  // The limits bound the largest result at (9999*60+59)*75+74 = 44,999,999, well inside uint32_t.
  if (parts[1] >= kSecondsPerMinute || parts[2] >= kFramesPerSecond || parts[0] > 9999) return false;
  *frames = (parts[0] * kSecondsPerMinute + parts[1]) * kFramesPerSecond + parts[2];
  return true;
}

// Used only to decide whether the last word of an unquoted FILE line is its type.
bool IsFileType(std::string_view word) {
  std::string upper = UpperAscii(word);
  return upper == "BINARY" || upper == "MOTOROLA" || upper == "WAVE" || upper == "MP3" ||
         upper == "AIFF";
}

// The rest of a FILE line: a quoted name, or an unquoted one (which may hold
// blanks) before the file type.
bool ParseFileLine(std::string_view rest, CueFile* file) {
  rest = TrimBlanks(rest);
  // A quoted name keeps its blanks. The type is whatever word follows the closing quote, possibly
  // empty. An empty name ("") fails at the end.
  if (!rest.empty() && rest.front() == '"') {
    size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    file->name = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    file->type = UpperAscii(NextWord(&rest));
  } else {
    // "my game.bin BINARY" gives the name "my game.bin". With "my game.bin" the last word is no
    // known type, so the whole rest is the name and the type defaults to BINARY.
    size_t last_blank = rest.find_last_of(" \t");
    if (last_blank != std::string_view::npos && IsFileType(rest.substr(last_blank + 1))) {
      file->type = UpperAscii(rest.substr(last_blank + 1));
      rest = TrimBlanks(rest.substr(0, last_blank));
    } else {
      file->type = "BINARY";
    }
    file->name = std::string(rest);
  }
  return !file->name.empty();
}

}  // namespace

// ParseCueSheet keeps index numbers strictly rising, so there is at most one INDEX 01.
std::optional<uint32_t> CueTrack::Index1() const {
  for (const CueIndex& index : indexes) {
    if (index.number == 1) return index.frames;
  }
  return std::nullopt;
}

// The smallest position, which is the first index since ParseCueSheet keeps positions
// non-decreasing; 0 when the track has no index.
uint32_t CueTrack::FirstFrames() const {
  uint32_t first = UINT32_MAX;
  for (const CueIndex& index : indexes) first = std::min(first, index.frames);
  return indexes.empty() ? 0 : first;
}

std::optional<CueSheet> ParseCueSheet(std::string_view text) {
  // A NUL byte means binary data, such as an image file that was probed as a cue sheet.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte-order mark
  CueSheet sheet;
  while (!text.empty()) {
    // A CRLF pair yields an empty line between CR and LF. Its keyword is empty, so it is skipped
    // like any unknown line.
    size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    std::string_view rest = line;
    std::string keyword = UpperAscii(NextWord(&rest));
    if (keyword == "FILE") {
      CueFile file;
      if (!ParseFileLine(rest, &file)) return std::nullopt;
      sheet.files.push_back(std::move(file));
    } else if (keyword == "TRACK") {
      CueTrack track;
      uint32_t number = 0;
      // A TRACK belongs to the most recent FILE line; numbers above 99 are rejected.
      if (sheet.files.empty() || !ParseNumber(NextWord(&rest), &number) || number > 99) {
        return std::nullopt;
      }
      track.number = static_cast<int>(number);
      track.mode = UpperAscii(NextWord(&rest));
      if (track.mode.empty()) return std::nullopt;
      track.file = sheet.files.size() - 1;
      sheet.tracks.push_back(std::move(track));
    } else if (keyword == "INDEX") {
      CueIndex index;
      uint32_t number = 0;
      // A FILE line after the last TRACK makes its file differ from the newest one, so an INDEX
      // there has no track of the current FILE.
      if (sheet.tracks.empty() || sheet.tracks.back().file != sheet.files.size() - 1 ||
          !ParseNumber(NextWord(&rest), &number) || number > 99 ||
          !ParseTime(NextWord(&rest), &index.frames)) {
        return std::nullopt;
      }
      index.number = static_cast<int>(number);
      std::vector<CueIndex>& indexes = sheet.tracks.back().indexes;
      // Indexes of a track come in order, each at or after the one before.
      if (!indexes.empty() && (index.number <= indexes.back().number || index.frames < indexes.back().frames)) {
        return std::nullopt;
      }
      indexes.push_back(index);
    }
    // REM, TITLE, PERFORMER, FLAGS, PREGAP, POSTGAP, CATALOG, ISRC ...: nothing stored.
  }
  // Without at least one FILE and one TRACK the text is not taken as a cue sheet.
  if (sheet.files.empty() || sheet.tracks.empty()) return std::nullopt;
  return sheet;
}

std::optional<CueTrackFormat> CueModeFormat(std::string_view mode) {
  std::string upper = UpperAscii(mode);
  // A trailing "/2048" as some tools add ("MODE2/2352/2048") names the user data size.
  size_t second_slash = upper.find('/', upper.find('/') + 1);
  if (upper.find('/') != std::string::npos && second_slash != std::string::npos) {
    upper.resize(second_slash);
  }
  struct Row {
    const char* mode;
    CueTrackFormat format;
  };
  // Each row gives whether the track holds 2048-byte user data, how its sectors are laid out, and
  // the bytes stored per sector.
  static const Row kModes[] = {
      {"AUDIO", {false, SectorLayout::kRaw, kRawSectorSize}},
      {"CDG", {false, SectorLayout::kRaw, kRawSectorSize + kSubchannelSize}},
      {"MODE1/2048", {true, SectorLayout::kCooked, kSectorSize}},
      {"MODE1/2352", {true, SectorLayout::kRaw, kRawSectorSize}},
      {"MODE1/2448", {true, SectorLayout::kRaw, kRawSectorSize + kSubchannelSize}},
      {"MODE2/2048", {true, SectorLayout::kCooked, kSectorSize}},
      {"MODE2/2324", {false, SectorLayout::kCooked, 2324}},  // Form 2 only: no 2048-byte data
      {"MODE2/2336", {true, SectorLayout::kFormless, kMode2FormlessSize}},
      {"MODE2/2352", {true, SectorLayout::kRaw, kRawSectorSize}},
      {"MODE2/2448", {true, SectorLayout::kRaw, kRawSectorSize + kSubchannelSize}},
      {"CDI/2336", {true, SectorLayout::kFormless, kMode2FormlessSize}},
      {"CDI/2352", {true, SectorLayout::kRaw, kRawSectorSize}},
  };
  // The match must be exact after the cut; any mode not in the table gives nullopt.
  for (const Row& row : kModes) {
    if (upper == row.mode) return row.format;
  }
  return std::nullopt;
}

}  // namespace cdindex
