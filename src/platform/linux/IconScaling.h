#pragma once
// The picture an XEmbed tray icon shows in the window its tray gives it. Trays size that window
// as they like (LXQt's makes it 128 x 128 and scales it down itself, others 16 to 48 pixels, not
// always square), and an icon drawn at its own size in the middle of it is lost: the picture
// fills the window's largest centred square instead, made from whichever of the icon's images
// gives the crispest result there.

#include <vector>

#include "platform/Platform.h"

namespace platform::linuxdesktop {

// The icon for a window of width x height: as large as fits in it, keeping its proportions.
// Taken, in this order of preference, from an image of exactly that size; from one whose size
// divides it, enlarged by a whole factor (each pixel a block of equal pixels); from the smallest
// larger image, reduced by averaging; else from the largest, enlarged by the next whole factor
// and then reduced. Invalid images are passed over; with no valid one (or an empty window) the
// result is empty.
Image IconForBox(const std::vector<Image>& pictures, int width, int height);

}  // namespace platform::linuxdesktop
