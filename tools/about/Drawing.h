#pragma once
// A drawing written as text: filled ellipses and outlines, tapering strokes and scattered bristles,
// painted in flat colours or gradients, one shape per line, later shapes on top.
//
//   canvas W H #rrggbb      size and background
//   samples N               anti-aliasing: N x N samples per pixel
//   quality Q               JPEG quality the drawing is saved at
//   axis X                  the mirror line for shapes marked "both"
//   ellipse PAINT CX CY RX RY [DEGREES]
//   path PAINT M x y L x y Q cx cy x y C c1x c1y c2x c2y x y Z ...
//   stroke PAINT W0 W1 x y x y ...       a polyline whose width goes from W0 to W1, round ends
//   bristles PAINT SEED COUNT CX CY RX RY LENGTH WIDTH   short hairs over an ellipse, leaning back
//
// Lines starting with '#' are remarks. A shape line may start with "both": it is drawn as written and
// mirrored about the axis. A line ending in '\' goes on on the next line. PAINT is #rrggbb, #rrggbbaa,
// linear(x0,y0,x1,y1,#c0,#c1) or radial(cx,cy,r,#c0,#c1).

#include <string>
#include <vector>

namespace about {

struct Point {
    double x = 0;
    double y = 0;
};

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;  // 0..1
};

struct Paint {
    enum class Kind { Solid, Linear, Radial };
    Kind kind = Kind::Solid;
    Point p0, p1;  // linear: from p0 to p1; radial: centre p0
    double radius = 0;
    Rgba c0, c1;  // solid uses c0
};

struct Shape {
    enum class Kind { Ellipse, Path, Stroke };
    Kind kind = Kind::Ellipse;
    Paint paint;
    bool mirrored = false;  // drawn reflected about the drawing's axis
    // Ellipse
    Point centre;
    double rx = 0, ry = 0, degrees = 0;
    // Path: closed outlines, filled by the non-zero rule
    std::vector<std::vector<Point>> contours;
    // Stroke
    std::vector<Point> points;
    double w0 = 0, w1 = 0;
};

struct Drawing {
    int width = 0;
    int height = 0;
    Rgba background{1, 1, 1, 1};
    int samples = 4;
    int quality = 75;
    double axis = 0;
    std::vector<Shape> shapes;
};

// Throws std::runtime_error with the file name and line of the first mistake.
Drawing ReadDrawing(const std::string& path);

}  // namespace about
