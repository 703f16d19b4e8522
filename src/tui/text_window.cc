// TextWindow (see text_window.h): the framed window with its shadow.
//
// Relies on the cell layer of the screen model only: the cells under the
// shadow are read with SaveRect and the composed picture is written with one
// RestoreRect. Does not save or restore what the window covers; that is the
// owner's business.
#include "tui/text_window.h"

#include <algorithm>

#include "tui/screen.h"

namespace cdindex {
namespace {

constexpr int kShadowColumns = 2;
// The lowest bottom row that still gets a shadow below it: row 25 is never
// shadowed, nor row 24 as the shadow of a window ending there.
constexpr int kLastRowWithBottomShadow = 23;

}  // namespace

TextWindow::TextWindow() { DeriveSizes(); }

void TextWindow::SetBounds(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  DeriveSizes();
  image_.assign(static_cast<size_t>(image_size_), 0);
  if (!title_.empty()) CenterTitle();
}

void TextWindow::SetColors(uint8_t foreground, uint8_t background) {
  foreground_ = foreground;
  background_ = background;
  window_attribute_ = static_cast<uint8_t>(background * 16 + foreground);
}

void TextWindow::SetTitle(const std::string& text) {
  title_.clear();
  title_ += static_cast<char>(kTitleOpen);
  title_ += ' ';
  title_ += text;
  title_ += ' ';
  title_ += static_cast<char>(kTitleClose);
  CenterTitle();
}

void TextWindow::DeriveSizes() {
  width_ = right_ - left_ + 1;
  height_ = bottom_ - top_ + 1;
  // The right shadow is cut at column 80; a window past it gets none (and is
  // not shown at all, its covered rectangle being off the screen).
  shadow_width_ = std::max(0, std::min(kShadowColumns, kScreenColumns - right_));
  shadow_height_ = bottom_ <= kLastRowWithBottomShadow ? 1 : 0;
  image_size_ = (width_ > 0 && height_ > 0)
                    ? (width_ + shadow_width_) * (height_ + shadow_height_) * 2
                    : 0;
}

void TextWindow::CenterTitle() {
  // Integer division truncates, as the centring has always done.
  title_offset_ = (width_ - 2) / 2 - static_cast<int32_t>(title_.size()) / 2;
}

ScreenRect TextWindow::CoveredRect() const {
  return ScreenRect{left_, top_, static_cast<int16_t>(right_ + shadow_width_),
                    static_cast<int16_t>(bottom_ + shadow_height_)};
}

ScreenRect TextWindow::Interior() const {
  return ScreenRect{static_cast<int16_t>(left_ + 1), static_cast<int16_t>(top_ + 1),
                    static_cast<int16_t>(right_ - 1), static_cast<int16_t>(bottom_ - 1)};
}

void TextWindow::Draw() {
  if (image_size_ == 0) return;  // an inverted rectangle: nothing to show
  // Kept defaults never went through SetBounds: size the image now.
  if (image_.size() != static_cast<size_t>(image_size_)) {
    image_.assign(static_cast<size_t>(image_size_), 0);
  }

  // The cells that will lie under the shadow, read before anything is written.
  // Off-screen areas stay blank; the window is then not shown anyway.
  std::vector<uint8_t> right_shadow;
  if (shadow_width_ != 0) {
    right_shadow.assign(static_cast<size_t>(shadow_width_ * height_ * 2), 0);
    SaveRect(static_cast<int16_t>(right_ + 1), top_, static_cast<int16_t>(right_ + shadow_width_),
             bottom_, right_shadow.data());
  }
  std::vector<uint8_t> bottom_shadow;
  if (shadow_height_ == 1) {
    bottom_shadow.assign(static_cast<size_t>((width_ + shadow_width_) * 2), 0);
    SaveRect(left_, static_cast<int16_t>(bottom_ + 1), static_cast<int16_t>(right_ + shadow_width_),
             static_cast<int16_t>(bottom_ + 1), bottom_shadow.data());
  }

  ComposeImage(right_shadow, bottom_shadow);
  const ScreenRect covered = CoveredRect();
  RestoreRect(covered.left, covered.top, covered.right, covered.bottom, image_.data());
}

void TextWindow::ComposeImage(const std::vector<uint8_t>& right_shadow,
                              const std::vector<uint8_t>& bottom_shadow) {
  const int row_cells = width_ + shadow_width_;
  const int title_length = static_cast<int>(title_.size());
  const bool draw_title =
      !title_.empty() && title_offset_ >= 0 && title_length <= width_ - 2;

  uint8_t* out = image_.data();
  auto put = [&out](uint8_t character, uint8_t attribute) {
    *out++ = character;
    *out++ = attribute;
  };

  for (int r = 0; r < height_; ++r) {
    const bool top_row = r == 0;
    const bool bottom_row = !top_row && r == height_ - 1;
    // The frame and interior of this row.
    for (int i = 0; i < width_; ++i) {
      uint8_t character;
      if (top_row) {
        if (i == 0) {
          character = kFrameTopLeft;
        } else if (i == width_ - 1) {
          character = kFrameTopRight;
        } else {
          const int border_index = i - 1;
          character = kFrameHorizontal;
          if (draw_title && border_index >= title_offset_ &&
              border_index < title_offset_ + title_length) {
            character = static_cast<uint8_t>(title_[border_index - title_offset_]);
          }
        }
      } else if (bottom_row) {
        character = i == 0 ? kFrameBottomLeft
                           : (i == width_ - 1 ? kFrameBottomRight : kFrameHorizontal);
      } else {
        character = (i == 0 || i == width_ - 1) ? kFrameVertical : ' ';
      }
      put(character, window_attribute_);
    }
    // The right shadow: the first row's cells stay as they are (the shadow is
    // one row lower than the window); below, the characters get the shadow.
    for (int s = 0; s < shadow_width_; ++s) {
      const uint8_t* saved = right_shadow.data() + (r * shadow_width_ + s) * 2;
      put(saved[0], top_row ? saved[1] : ShadowAttribute);
    }
  }

  // The bottom shadow: one column to the right of the window's left edge.
  if (shadow_height_ == 1) {
    for (int i = 0; i < row_cells; ++i) {
      const uint8_t* saved = bottom_shadow.data() + i * 2;
      put(saved[0], i == 0 ? saved[1] : ShadowAttribute);
    }
  }
}

}  // namespace cdindex
