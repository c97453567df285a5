#pragma once
// Decoders for the picture formats the program embeds. Every decoder takes the whole file in
// memory, treats it as untrusted, and either returns the complete picture or throws: nothing is
// read outside [data, data + size), and nothing is allocated before the header's claims have been
// checked against the bytes actually present.

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

// The largest width or height any decoder accepts.
inline constexpr int kMaxImageSide = 16384;

// A device-independent bitmap file: 1, 4 and 8-bit paletted, 24 and 32-bit, uncompressed (32-bit
// also with the plain 8-bit colour masks), stored bottom-up or top-down. Alpha is always 0xFF.
// Throws EInvalidGraphic saying what is wrong.
platform::Image DecodeBmp(const std::uint8_t* data, std::size_t size);

// An icon file. Returns the largest bitmap image in it (the most bits per pixel among equals);
// PNG-compressed images are passed over, and a file holding nothing else is rejected. Pixels set
// in the AND mask are transparent; 32-bit images carry their own alpha. Throws EInvalidGraphic.
platform::Image DecodeIco(const std::uint8_t* data, std::size_t size);

// A JPEG file, through libjpeg. Grayscale pictures come out as grey RGB; alpha is 0xFF.
// Throws EJPEG for anything libjpeg rejects, for truncated or corrupt data (which libjpeg itself
// only warns about), for a side over kMaxImageSide, and for a file that would need more than
// 512 MiB of working memory (large progressive pictures).
platform::Image DecodeJpeg(const std::uint8_t* data, std::size_t size);
// The picture's size from its header alone; throws EJPEG as DecodeJpeg does for a bad header.
platform::Size ReadJpegSize(const std::uint8_t* data, std::size_t size);
