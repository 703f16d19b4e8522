// The title screen (see title_screen.h).
//
// Relies on the cell layer only: the whole screen is one image written by
// RestoreRect, so the backdrop appears at once.
#include "tui/title_screen.h"

#include <cstdint>
#include <vector>

#include "tui/screen.h"

namespace cdindex {
namespace {

constexpr uint8_t kBackdropCharacter = 176;  // light shade
constexpr uint8_t kBackdropAttribute = 0x79;  // light blue on light grey
constexpr uint8_t kTitleAttribute = 0x74;     // red on light grey
// With at most 28 characters before the 51 of the banner the line stays
// within 80 columns.
constexpr size_t kTitleCut = 28;

static_assert(kTitleBanner.size() == 51 && kTitleBanner[0] == ' ');
static_assert(kTitleCut + kTitleBanner.size() <= static_cast<size_t>(kScreenColumns));

}  // namespace

std::string TitleLine(const std::string& title) {
  std::string line = " " + title;
  if (line.size() > kTitleCut) line.resize(kTitleCut);
  line += kTitleBanner;
  line.resize(kScreenColumns, ' ');
  return line;
}

void ShowTitleScreen(const std::string& title) {
  std::vector<uint8_t> image(kScreenBytes);
  const int title_row_start = (kScreenRows - 1) * kScreenColumns * 2;  // byte 3840
  for (int i = 0; i < title_row_start; i += 2) {
    image[i] = kBackdropCharacter;
    image[i + 1] = kBackdropAttribute;
  }
  const std::string line = TitleLine(title);
  for (int c = 0; c < kScreenColumns; ++c) {
    image[title_row_start + c * 2] = static_cast<uint8_t>(line[c]);
    image[title_row_start + c * 2 + 1] = kTitleAttribute;
  }
  RestoreRect(1, 1, kScreenColumns, kScreenRows, image.data());
}

}  // namespace cdindex
