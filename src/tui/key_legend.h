// KeyLegend: a one-line list of hot keys, "<A>dd, <E>dit, <D>elete", the
// key texts in a highlight colour and the rest in the text colour, all on the
// legend's background.
//
// It prints through the text layer at the current text position (the owner
// places it first) and leaves the text-output state as it found it. It does
// not wrap or cut itself: a legend wider than the text window wraps as any
// text does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tui/screen.h"

namespace cdindex {

class KeyLegend {
 public:
  // Colours 15 on 1 with highlight 14 (white and yellow on blue), as the
  // record browser's header line uses them.
  KeyLegend() = default;

  // Appends an item; the legend keeps copies of both texts.
  void AddItem(const std::string& key, const std::string& label);
  // Text and highlight colours 0-31 (16-31 blink), background 0-7.
  void SetColors(uint8_t text_color, uint8_t background_color, uint8_t highlight_color);

  // Prints "<" key ">" label, items separated by ", <", at the current text
  // position. Prints nothing when there are no items.
  void Draw();

  size_t item_count() const { return items_.size(); }
  uint8_t text_color() const { return text_color_; }
  uint8_t background_color() const { return background_color_; }
  uint8_t highlight_color() const { return highlight_color_; }

 private:
  struct Item {
    std::string key;
    std::string label;
  };

  TextState saved_;
  std::vector<Item> items_;
  size_t current_ = 0;  // the item being drawn
  uint8_t text_color_ = 15;
  uint8_t background_color_ = 1;
  uint8_t highlight_color_ = 14;
};

}  // namespace cdindex
