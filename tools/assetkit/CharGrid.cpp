/*
 * Turns a text picture into a CharGrid and a CharGrid into ARGB pixels. The reader is a loop with
 * two states: outside the picture a line is split into words and its first word selects the
 * action, while inside it each line is taken raw as a row until "end". Once the input is used up,
 * missing rows are filled in and each cell is looked up in the legend. ToImage is stricter than
 * the reader: it needs a colour for each cell, where the reader also accepts a palette index.
 */
#include "assetkit/CharGrid.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace assetkit {
namespace {

// The whole word has to be the number. For "12x" stoi reads two characters of three, so the
// comparison of used with the length rejects it. Both limits are allowed values.
int ParseInt(const std::string& word, int lo, int hi, const std::string& where) {
    std::size_t used = 0;
    int v = 0;
    try {
        v = std::stoi(word, &used);
    } catch (const std::exception&) {
        // Words come from stream extraction and are never empty, so a count of 0 cannot equal the
        // length and the shared error below is thrown.
        used = 0;
    }
    if (used != word.size() || v < lo || v > hi)
        throw std::runtime_error(where + ": expected a number " + std::to_string(lo) + ".." +
                                 std::to_string(hi) + ", got '" + word + "'");
    return v;
}

char ParseChar(const std::string& word, const std::string& where) {
    if (word.size() != 1) throw std::runtime_error(where + ": expected one character, got '" + word + "'");
    return word[0];
}

}  // namespace

CharGrid ReadCharGrid(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    CharGrid grid;
    std::string line;
    int lineNo = 0;
    bool inPicture = false;
    bool sawPicture = false;
    while (std::getline(in, line)) {
        ++lineNo;
        // A file with CRLF line ends may arrive with the '\r' still attached, which would make
        // each row one character too long.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = path + ":" + std::to_string(lineNo);
        if (inPicture) {
            // Tested before the width, since "end" is normally not as long as a row. In a picture
            // three characters wide, a row spelling "end" closes the picture.
            if (line == "end") {
                inPicture = false;
                continue;
            }
            // Rows are not split into words, so spaces and '#' count as pixels here, trailing
            // spaces included.
            if (static_cast<int>(line.size()) != grid.width)
                throw std::runtime_error(where + ": row of " + std::to_string(line.size()) +
                                         " characters, expected " + std::to_string(grid.width));
            if (static_cast<int>(grid.rows.size()) == grid.height)
                throw std::runtime_error(where + ": more rows than the picture's height");
            grid.rows.push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        // Checks only for too few words. Extra ones are ignored, which is what permits remarks
        // after the values.
        auto need = [&](std::size_t n) {
            if (args.size() < n)
                throw std::runtime_error(where + ": '" + key + "' needs " + std::to_string(n) + " values");
        };
        if (key == "size") {
            need(2);
            grid.width = ParseInt(args[0], 1, 4096, where);
            grid.height = ParseInt(args[1], 1, 4096, where);
        } else if (key == "background") {
            need(1);
            grid.background = ParseChar(args[0], where);
        } else if (key == "colour") {
            need(4);
            const int r = ParseInt(args[1], 0, 255, where);
            const int g = ParseInt(args[2], 0, 255, where);
            const int b = ParseInt(args[3], 0, 255, where);
            const char c = ParseChar(args[0], where);
            if (grid.colours.count(c))
                throw std::runtime_error(where + ": '" + args[0] + "' has a colour already");
            // Packs the channels as 0xRRGGBB: 255 128 0 becomes 0xFF8000.
            grid.colours[c] = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
        } else if (key == "index") {
            need(2);
            const char c = ParseChar(args[0], where);
            if (grid.indices.count(c))
                throw std::runtime_error(where + ": '" + args[0] + "' has an index already");
            grid.indices[c] = ParseInt(args[1], 0, 15, where);
        } else if (key == "picture") {
            // ParseInt accepts no size below 1, so a width of 0 means that no size line has been
            // read.
            if (grid.width == 0) throw std::runtime_error(where + ": 'size' must come before the picture");
            if (sawPicture) throw std::runtime_error(where + ": a second picture");
            // inPicture is cleared at "end" but sawPicture stays set, which is how a second
            // picture is noticed.
            inPicture = sawPicture = true;
        } else {
            throw std::runtime_error(where + ": unknown line '" + key + "'");
        }
    }
    if (!sawPicture) throw std::runtime_error(path + ": no picture");
    if (inPicture) throw std::runtime_error(path + ": the picture has no 'end'");
    if (!grid.colours.count(grid.background) && !grid.indices.count(grid.background))
        throw std::runtime_error(path + ": the background character has no colour");
    // Rows that the file leaves out are added at the bottom: a height of 5 with 3 rows drawn gains
    // 2 rows of background.
    grid.rows.resize(static_cast<std::size_t>(grid.height),
                     std::string(static_cast<std::size_t>(grid.width), grid.background));
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x) {
            const char c = grid.At(x, y);
            if (!grid.colours.count(c) && !grid.indices.count(c))
                throw std::runtime_error(path + ": character '" + std::string(1, c) + "' at column " +
                                         std::to_string(x) + ", row " + std::to_string(y) +
                                         " is not in the legend");
        }
    return grid;
}

platform::Image ToImage(const CharGrid& grid) {
    platform::Image image{grid.width, grid.height, {}};
    image.pixels.reserve(static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height));
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x) {
            auto it = grid.colours.find(grid.At(x, y));
            if (it == grid.colours.end())
                throw std::runtime_error("character '" + std::string(1, grid.At(x, y)) + "' has no colour");
            image.pixels.push_back(0xFF000000u | it->second);
        }
    return image;
}

}  // namespace assetkit
