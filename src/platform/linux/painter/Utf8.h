#pragma once

#include <string>

namespace platform::painter {

// The code points of UTF-8 text. Every byte that does not start or continue a valid sequence
// (a stray continuation byte, a truncated, overlong or surrogate sequence, a value past
// U+10FFFF) gives one U+FFFD, so that a broken string still shows where it is broken.
std::u32string DecodeUtf8(const std::string& text);

}  // namespace platform::painter
