/*
 * Turns a drawing's text into a Drawing. ReadDrawing joins continued lines, splits the result at
 * white space and hands the words to ParseLine, which sets a drawing-wide value or appends shapes
 * in file order. Curves are flattened and bristles become plain strokes here, so only ellipses,
 * outlines and polylines are left to draw. The helpers throw Error without knowing their place in
 * the file; ReadDrawing catches it and adds path and line. Mirroring is only flagged on a shape,
 * so the axis line may come before or after it.
 */
#include "about/Drawing.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace about {
namespace {

// A separate type lets ReadDrawing catch mistakes in the text and add the position to those alone.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole word must be used up: for "12px" std::stod stops after 2 of 4 characters, so the word
// is refused. Out-of-range values end in the same error.
double Number(const std::string& word) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(word, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != word.size()) throw Error("expected a number, got '" + word + "'");
    return v;
}

// Channels come out as 0..1, so "#ff8000" gives 1, 128/255 and 0, with alpha 1 because no fourth
// pair is written.
Rgba Colour(const std::string& word) {
    if (word.size() != 7 && word.size() != 9)
        throw Error("expected #rrggbb or #rrggbbaa, got '" + word + "'");
    auto byte = [&](std::size_t at) {
        const std::string hex = word.substr(at, 2);
        std::size_t used = 0;
        int v = 0;
        try {
            v = std::stoi(hex, &used, 16);
        } catch (const std::exception&) {
            used = 0;
        }
        // std::stoi stops at the first character that is no hex digit, so "1g" uses one character
        // and fails here.
        if (word[0] != '#' || used != 2) throw Error("bad colour '" + word + "'");
        return v / 255.0;
    };
    return {byte(1), byte(3), byte(5), word.size() == 9 ? byte(7) : 1.0};
}

// Words were split at white space, so the word is never empty and a gradient must be written
// without spaces between its brackets.
Paint ParsePaint(const std::string& word) {
    Paint p;
    if (word[0] == '#') {
        p.c0 = Colour(word);
        return p;
    }
    const auto open = word.find('(');
    if (open == std::string::npos || word.back() != ')') throw Error("bad paint '" + word + "'");
    const std::string kind = word.substr(0, open);
    std::vector<std::string> args;
    // The length leaves out the closing bracket: in "linear(0,0)" open is 6 and the size 11, which
    // takes 3 characters, "0,0".
    std::stringstream list(word.substr(open + 1, word.size() - open - 2));
    for (std::string a; std::getline(list, a, ',');) args.push_back(a);
    if (kind == "linear" && args.size() == 6) {
        p.kind = Paint::Kind::Linear;
        p.p0 = {Number(args[0]), Number(args[1])};
        p.p1 = {Number(args[2]), Number(args[3])};
    } else if (kind == "radial" && args.size() == 5) {
        p.kind = Paint::Kind::Radial;
        p.p0 = {Number(args[0]), Number(args[1])};
        p.radius = Number(args[2]);
        // PaintAt divides by the radius.
        if (p.radius <= 0) throw Error("a radial paint needs a radius above 0");
    } else {
        throw Error("bad paint '" + word + "'");
    }
    // Both gradient kinds end in their two colours, so counting from the end serves six arguments
    // as well as five.
    p.c0 = Colour(args[args.size() - 2]);
    p.c1 = Colour(args[args.size() - 1]);
    return p;
}

// Curves are cut into this many straight pieces: fine enough at the sizes drawn here.
constexpr int kCurvePieces = 16;

// Reads commands from word i onwards. The lambdas num and close share i, cur and contours with the
// loop, so each operand read moves the position on.
std::vector<std::vector<Point>> ParsePath(const std::vector<std::string>& w, std::size_t i) {
    std::vector<std::vector<Point>> contours;
    std::vector<Point> cur;
    auto num = [&]() {
        if (i >= w.size()) throw Error("the path ends in the middle of a command");
        return Number(w[i++]);
    };
    auto close = [&]() {
        // Fewer than three points enclose no area; such a contour is dropped without an error.
        if (cur.size() >= 3) contours.push_back(cur);
        cur.clear();
    };
    while (i < w.size()) {
        const std::string cmd = w[i++];
        if (cmd == "M") {
            close();
            // Declarators are evaluated from left to right, so x is read before y. Two num() calls
            // as function arguments would have no fixed order.
            const double x = num(), y = num();
            cur.push_back({x, y});
        } else if (cur.empty()) {
            // Also reached after Z, because close() empties cur: each further contour needs its
            // own M.
            throw Error("a path must start with M");
        } else if (cmd == "L") {
            const double x = num(), y = num();
            cur.push_back({x, y});
        } else if (cmd == "Q") {
            // A copy, since push_back below may move the elements that a reference would point to.
            const Point a = cur.back();
            const double cx = num(), cy = num(), x = num(), y = num();
            // Begins at 1 because the start point is already in cur; the last step has t = 1 and
            // lands on the end point. From 0,0 by 8,16 to 16,0, step 8 gives 8,8.
            for (int k = 1; k <= kCurvePieces; ++k) {
                const double t = static_cast<double>(k) / kCurvePieces, s = 1 - t;
                cur.push_back(
                    {s * s * a.x + 2 * s * t * cx + t * t * x, s * s * a.y + 2 * s * t * cy + t * t * y});
            }
        } else if (cmd == "C") {
            const Point a = cur.back();
            const double c1x = num(), c1y = num(), c2x = num(), c2y = num(), x = num(), y = num();
            for (int k = 1; k <= kCurvePieces; ++k) {
                const double t = static_cast<double>(k) / kCurvePieces, s = 1 - t;
                cur.push_back({s * s * s * a.x + 3 * s * s * t * c1x + 3 * s * t * t * c2x + t * t * t * x,
                               s * s * s * a.y + 3 * s * s * t * c1y + 3 * s * t * t * c2y + t * t * t * y});
            }
        } else if (cmd == "Z") {
            close();
        } else {
            throw Error("unknown path command '" + cmd + "'");
        }
    }
    // An outline without a final Z is closed as well.
    close();
    if (contours.empty()) throw Error("the path encloses nothing");
    return contours;
}

// A small fixed generator so that the bristles fall in the same places on every machine.
class Random {
public:
    // The added 1 keeps seed 0 from starting at state 0. Overflow wraps, as unsigned arithmetic
    // defines.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double Next() {  // 0 <= v < 1
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // The upper 53 bits fit a double exactly; scaled by 2^-53 the largest result stays just
        // below 1.
        return static_cast<double>(state_ >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state_;
};

// Each hair takes four random values in a fixed order: angle, radius, turn, length. Adding or
// swapping a draw changes the whole pattern for existing seeds.
void AddBristles(Drawing& d, const Paint& paint, bool both, const std::vector<std::string>& w) {
    if (w.size() != 10) throw Error("bristles PAINT SEED COUNT CX CY RX RY LENGTH WIDTH");
    Random rnd(static_cast<std::uint64_t>(Number(w[2])));
    const int count = static_cast<int>(Number(w[3]));
    const Point c{Number(w[4]), Number(w[5])};
    const double rx = Number(w[6]), ry = Number(w[7]), length = Number(w[8]), width = Number(w[9]);
    for (int k = 0; k < count; ++k) {
        // The square root spreads hairs evenly over the area: a quarter of them fall within half
        // the radius, which is a quarter of the disc.
        const double a = rnd.Next() * 2 * M_PI, r = std::sqrt(rnd.Next());
        const double ux = std::cos(a) * r, uy = std::sin(a) * r;
        // Hairs stand out from the middle and lean towards the tail.
        double dx = ux * 0.8, dy = uy * 0.8 + 0.6;
        // Up to 0.45 radians, about 26 degrees, to either side.
        const double turn = (rnd.Next() - 0.5) * 0.9;
        const double tx = dx * std::cos(turn) - dy * std::sin(turn),
                     ty = dx * std::sin(turn) + dy * std::cos(turn);
        // Dividing by n leaves only the direction, so a hair's length doesn't depend on its
        // distance from the middle.
        const double n = std::hypot(tx, ty);
        const double len = length * (0.6 + 0.4 * rnd.Next());
        Shape s;
        s.kind = Shape::Kind::Stroke;
        s.paint = paint;
        const Point p{c.x + ux * rx, c.y + uy * ry};
        s.points = {p, {p.x + tx / n * len, p.y + ty / n * len}};
        s.w0 = width;
        s.w1 = width * 0.35;
        d.shapes.push_back(s);
        if (both) {
            s.mirrored = true;
            d.shapes.push_back(s);
        }
    }
}

// Takes the words by value because a leading "both" is erased, which lets the code below count
// from the key in either case. The list must not be empty.
void ParseLine(Drawing& d, std::vector<std::string> w) {
    bool both = false;
    if (w[0] == "both") {
        both = true;
        w.erase(w.begin());
        if (w.empty()) throw Error("'both' needs a shape");
    }
    // Refers into w, so it is taken after the erase and w must stay unchanged from here on.
    const std::string& key = w[0];
    // The count includes the key itself: canvas asks for 4, the key and three values.
    auto need = [&](std::size_t n) {
        if (w.size() < n) throw Error("'" + key + "' needs more values");
    };
    if (key == "canvas" || key == "samples" || key == "quality" || key == "axis") {
        if (both) throw Error("'both' goes with shapes only");
        if (key == "canvas") {
            need(4);
            d.width = static_cast<int>(Number(w[1]));
            d.height = static_cast<int>(Number(w[2]));
            d.background = Colour(w[3]);
        } else if (key == "samples") {
            need(2);
            d.samples = static_cast<int>(Number(w[1]));
            // Memory grows with the square: Raster keeps three doubles per sample, so 16 means 256
            // samples and 6144 bytes a pixel.
            if (d.samples < 1 || d.samples > 16) throw Error("samples must be 1..16");
        } else if (key == "quality") {
            need(2);
            d.quality = static_cast<int>(Number(w[1]));
            if (d.quality < 1 || d.quality > 100) throw Error("quality must be 1..100");
        } else {
            need(2);
            d.axis = Number(w[1]);
        }
        return;
    }
    need(2);
    const Paint paint = ParsePaint(w[1]);
    // Bristles check their own word count and append their own shapes, so they skip the shared
    // ending.
    if (key == "bristles") return AddBristles(d, paint, both, w);
    Shape s;
    s.paint = paint;
    if (key == "ellipse") {
        need(6);
        s.kind = Shape::Kind::Ellipse;
        s.centre = {Number(w[2]), Number(w[3])};
        s.rx = Number(w[4]);
        s.ry = Number(w[5]);
        s.degrees = w.size() > 6 ? Number(w[6]) : 0;
        if (w.size() > 7) throw Error("too many values for an ellipse");
        // InEllipse divides by both radii.
        if (s.rx <= 0 || s.ry <= 0) throw Error("an ellipse needs radii above 0");
    } else if (key == "path") {
        s.kind = Shape::Kind::Path;
        s.contours = ParsePath(w, 2);
    } else if (key == "stroke") {
        need(8);
        s.kind = Shape::Kind::Stroke;
        s.w0 = Number(w[2]);
        s.w1 = Number(w[3]);
        if ((w.size() - 4) % 2) throw Error("a stroke needs x y pairs");
        for (std::size_t i = 4; i < w.size(); i += 2) s.points.push_back({Number(w[i]), Number(w[i + 1])});
    } else {
        throw Error("unknown line '" + key + "'");
    }
    // Stores a copy, so s can be flagged and stored again; the mirrored twin lies on top.
    d.shapes.push_back(s);
    if (both) {
        s.mirrored = true;
        d.shapes.push_back(s);
    }
}

}  // namespace

Drawing ReadDrawing(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    Drawing d;
    std::string line, pending;
    int lineNo = 0, startLine = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Must come before the test for a backslash, which a carriage return would hide.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Errors in a continued line are reported at the line where it began.
        if (pending.empty()) startLine = lineNo;
        const auto first = line.find_first_not_of(" \t");
        // Clearing the remark first keeps one that ends in a backslash from joining the next line.
        if (first != std::string::npos && line[first] == '#') line.clear();
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            // The space keeps words on both sides apart, and keeps pending non-empty so that
            // startLine holds.
            pending += line + " ";
            continue;
        }
        pending += line;
        std::istringstream words(pending);
        pending.clear();
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.empty()) continue;
        try {
            ParseLine(d, w);
        } catch (const Error& e) {
            throw std::runtime_error(path + ":" + std::to_string(startLine) + ": " + e.what());
        }
    }
    if (d.width <= 0 || d.height <= 0) throw std::runtime_error(path + ": no canvas size");
    return d;
}

}  // namespace about
