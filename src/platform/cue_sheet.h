// Cue sheets: the text that describes the tracks of a raw disc image, as
// people write them (CRLF or LF line ends, REM and other lines ignored,
// keywords in any case, file names quoted or not).
//
//   FILE "Game (Disc 1).bin" BINARY
//     TRACK 01 MODE1/2352
//       INDEX 01 00:00:00
//     TRACK 02 AUDIO
//       INDEX 00 12:30:05        <- minutes:seconds:frames from the file's start
//       INDEX 01 12:32:05
//
// Relies on: nothing but the standard library.
// Does not: open any file. A cue sheet is outside input: this only parses,
// and the caller decides which of the named files it may open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raw_sectors.h"

namespace cdindex {

inline constexpr uint32_t kFramesPerSecond = 75;

struct CueIndex {
  int number = 0;
  uint32_t frames = 0;  // position from the start of the track's FILE, in sectors
};

struct CueTrack {
  int number = 0;
  std::string mode;      // upper case, as written: "MODE1/2352", "AUDIO" ...
  size_t file = 0;       // index into CueSheet::files
  std::vector<CueIndex> indexes;

  // The INDEX 01 position; nullopt when the track has none.
  std::optional<uint32_t> Index1() const;
  // The first position recorded (INDEX 00 when there is a pregap in the file).
  uint32_t FirstFrames() const;
};

struct CueFile {
  std::string name;  // as written, quotes removed
  std::string type;  // upper case: "BINARY", "MOTOROLA", "WAVE" ...
};

struct CueSheet {
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;  // in the order written
};

// Parses a cue sheet. Returns nullopt when the text is not one: it holds a NUL
// byte, no FILE or no TRACK line, a TRACK before any FILE, an INDEX before any
// TRACK (of the current FILE), indexes of a track out of order, or a FILE,
// TRACK or INDEX line that does not parse.
std::optional<CueSheet> ParseCueSheet(std::string_view text);

// How a track of a given cue mode is stored in its file.
struct CueTrackFormat {
  bool data = false;  // false for audio (and anything with no 2048-byte user data)
  SectorLayout layout = SectorLayout::kCooked;
  uint32_t stride = 0;  // bytes per stored sector
};

// The storage of a cue mode ("MODE1/2352" ...); nullopt for an unknown mode.
std::optional<CueTrackFormat> CueModeFormat(std::string_view mode);

}  // namespace cdindex
