#pragma once
// Pictures written as text: one character per pixel, with a legend that gives each character its colour.
//
//   size W H              the picture's size; rows not drawn are filled with the background
//   background C          the character of the background (it must have a colour or an index)
//   colour C R G B ...    C stands for this colour; anything after the numbers is a remark
//   index C N ...         C stands for entry N of a fixed palette (16-colour icons)
//   picture               then the rows, each exactly W characters, up to a line "end"
//
// '#' starts a remark line outside the picture.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace assetkit {

struct CharGrid {
    int width = 0;
    int height = 0;
    char background = 0;
    std::map<char, std::uint32_t> colours;  // 0xRRGGBB
    std::map<char, int> indices;
    std::vector<std::string> rows;  // height rows of width characters

    char At(int x, int y) const { return rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]; }
};

// Throws std::runtime_error with the file name and line of the first mistake.
CharGrid ReadCharGrid(const std::string& path);

// Every character of the grid must have a colour. Alpha is 0xFF throughout.
platform::Image ToImage(const CharGrid& grid);

}  // namespace assetkit
