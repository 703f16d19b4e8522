// The title screen: a backdrop of light-shade cells over rows 1-24 and the
// title line on row 25, painted once when the interactive mode starts.
//
// Composed as one 4000-byte image and written with a single RestoreRect; it
// does not touch the text-output state (window, position, colours, cursor)
// and opens no window of its own.
#pragma once

#include <string>
#include <string_view>

namespace cdindex {

// The notice of the product's maker that follows the title on row 25.
// Exactly 51 characters, the first a space.
inline constexpr std::string_view kTitleBanner =
    " Vandor/2 CD-ROM indexer - (c) The Vandor/2 authors";

// The 80 characters of row 25: a space and the title, together cut to their
// first 28 characters, then the banner, then blanks to 80.
std::string TitleLine(const std::string& title);

// Paints the backdrop (character 176 in 0x79) on rows 1-24 and the title line
// (in 0x74) on row 25.
void ShowTitleScreen(const std::string& title);

}  // namespace cdindex
