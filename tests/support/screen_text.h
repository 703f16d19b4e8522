// Test helpers that read the 80x25 screen model as text, for golden-screen
// comparisons and for checking single cells.
//
// They rely only on the cell layer's read access (ScreenBytes, CellAt) and
// never change the screen. Texts are the raw code page 437 bytes of the
// cells; Utf8() turns such a text into readable UTF-8 for goldens written in
// source files and for failure messages. Coordinates are 1-based, column
// first, as everywhere on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/screen.h"

namespace cdindex {

// The 25 rows of the screen, 80 characters each (code page 437 bytes).
std::vector<std::string> ScreenLines();
// Row r (1-25) of the screen, 80 characters.
std::string RowText(int row);
// The characters of a rectangle, one string per row, top row first.
// REQUIRES: the rectangle is valid (within 1-80 x 1-25, left <= right, top <= bottom).
std::vector<std::string> RectLines(int left, int top, int right, int bottom);
// The same rows joined with '\n' (no trailing line end).
std::string RectText(int left, int top, int right, int bottom);
// Characters of one row from column `column` on, `length` cells.
std::string TextAt(int column, int row, int length);

uint8_t CharAt(int column, int row);
uint8_t AttributeAt(int column, int row);
// One string per row of the rectangle, each byte the attribute of a cell.
std::vector<std::string> RectAttributes(int left, int top, int right, int bottom);
// True when every cell of the rectangle has attribute `attribute`.
bool RectHasAttribute(int left, int top, int right, int bottom, uint8_t attribute);

// Code page 437 bytes as UTF-8 (box drawing, shades, accented letters ...;
// control codes 1-31 as their glyphs, 0 as a space).
std::string Utf8(const std::string& cp437);
// The screen as 25 UTF-8 lines joined with '\n', trailing blanks of each row
// removed: the form golden screens are written in.
std::string ScreenUtf8();
// Compares the screen with a golden of up to 25 UTF-8 lines (trailing blanks
// of each line ignored; missing lines must be blank). Returns "" when they
// match, otherwise a report of the differing rows for the failure message.
std::string DiffScreen(const std::vector<std::string>& golden_utf8);

// A copy of the whole screen (4000 bytes), to compare before and after.
std::vector<uint8_t> ScreenSnapshot();
// The first cell where the screen differs from a snapshot, as
// "(column,row): was 'c'/0xAA now 'd'/0xBB", or "" when identical.
std::string DiffSnapshot(const std::vector<uint8_t>& before);

// Success when every field of the two text-output states is equal; the
// failure names each field that differs with both values.
::testing::AssertionResult SameTextState(const TextState& before, const TextState& after);

}  // namespace cdindex
