// KeyLegend (see key_legend.h).
//
// Relies on the text layer: WriteChar for the brackets, WriteText for the key
// texts and labels, and the saved text state to give the caller back its
// window, colours, cursor and position.
#include "tui/key_legend.h"

namespace cdindex {

void KeyLegend::AddItem(const std::string& key, const std::string& label) {
  items_.push_back(Item{key, label});
}

void KeyLegend::SetColors(uint8_t text_color, uint8_t background_color,
                          uint8_t highlight_color) {
  text_color_ = text_color;
  background_color_ = background_color;
  highlight_color_ = highlight_color;
}

void KeyLegend::Draw() {
  if (items_.empty()) return;
  SaveTextState(&saved_);
  SetTextColor(text_color_);
  SetBackColor(background_color_);
  WriteChar('<');
  for (current_ = 0; current_ < items_.size(); ++current_) {
    const Item& item = items_[current_];
    SetTextColor(highlight_color_);
    WriteText(item.key.c_str());
    SetTextColor(text_color_);
    WriteChar('>');
    WriteText(item.label.c_str());
    if (current_ + 1 < items_.size()) WriteText(", <");
  }
  RestoreTextState(saved_);
}

}  // namespace cdindex
