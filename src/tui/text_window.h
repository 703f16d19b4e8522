// TextWindow: a framed rectangle of the screen with a blank interior, an
// optional title centred in its top border and a shadow on its right and
// below it.
//
// The whole picture (frame, interior, shadow) is composed in memory and
// written to the screen with one RestoreRect; the shadow keeps the characters
// beneath it and only gives them the shadow attribute. Drawing never touches
// the text-output state (window, position, colours, cursor).
//
// A window does not remember what it covers: an owner that shows it for a
// while saves CoveredRect() with SaveRect before Draw and writes it back when
// done. Destroying a window changes nothing on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cdindex {

// A rectangle in screen coordinates, inclusive on all sides.
struct ScreenRect {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
};

// Frame and title characters (code page 437).
inline constexpr uint8_t kFrameTopLeft = 201;
inline constexpr uint8_t kFrameHorizontal = 205;
inline constexpr uint8_t kFrameTopRight = 187;
inline constexpr uint8_t kFrameVertical = 186;
inline constexpr uint8_t kFrameBottomLeft = 200;
inline constexpr uint8_t kFrameBottomRight = 188;
inline constexpr uint8_t kTitleOpen = 181;
inline constexpr uint8_t kTitleClose = 198;

class TextWindow {
 public:
  // Bounds (20, 8, 60, 13), yellow on blue (0x1E), shadow attribute 8, no title.
  TextWindow();

  // Stores the frame's corners and derives width, height, the shadow's width
  // (2, less when the window ends in column 79 or 80) and height (1 when the
  // window ends on row 23 or above, else 0) and the image size; replaces the
  // image buffer. A non-empty title is centred anew.
  void SetBounds(int16_t left, int16_t top, int16_t right, int16_t bottom);
  // Window attribute = background * 16 + foreground (not masked).
  void SetColors(uint8_t foreground, uint8_t background);
  // The title becomes 181, a space, the text, a space, 198, centred in the
  // top border of the current width: its offset in the border is
  // (width - 2) / 2 - (title length) / 2. A title longer than the border
  // (width - 2) is not drawn.
  void SetTitle(const std::string& text);

  // Paints frame, interior and shadow over CoveredRect() in one write.
  // Writes nothing when CoveredRect() lies partly off the screen.
  void Draw();

  // Every cell Draw writes: (left, top, right + shadow width, bottom + shadow height).
  // Its image is image_size() bytes.
  ScreenRect CoveredRect() const;
  // The cells inside the frame.
  ScreenRect Interior() const;

  int16_t left() const { return left_; }
  int16_t top() const { return top_; }
  int16_t right() const { return right_; }
  int16_t bottom() const { return bottom_; }
  uint8_t foreground() const { return foreground_; }
  uint8_t background() const { return background_; }
  uint8_t window_attribute() const { return window_attribute_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t image_size() const { return image_size_; }
  int32_t shadow_width() const { return shadow_width_; }
  int32_t shadow_height() const { return shadow_height_; }
  // The framed title (with its brackets), empty when none.
  const std::string& title() const { return title_; }
  // Border index (0 = the cell right of the top-left corner) where the title
  // begins; -1 while no title has been placed.
  int32_t title_offset() const { return title_offset_; }

  // The attribute of shadow cells; the owner may change it before Draw.
  uint8_t ShadowAttribute = 8;

 private:
  void DeriveSizes();
  void CenterTitle();
  // The composed picture: rows of (width + shadow width) cells.
  void ComposeImage(const std::vector<uint8_t>& right_shadow,
                    const std::vector<uint8_t>& bottom_shadow);

  int16_t left_ = 20;
  int16_t top_ = 8;
  int16_t right_ = 60;
  int16_t bottom_ = 13;
  uint8_t foreground_ = 14;
  uint8_t background_ = 1;
  uint8_t window_attribute_ = 0x1E;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t image_size_ = 0;
  int32_t shadow_width_ = 0;
  int32_t shadow_height_ = 0;
  std::vector<uint8_t> image_;  // image_size_ bytes once the bounds are set
  std::string title_;
  int32_t title_offset_ = -1;
};

}  // namespace cdindex
