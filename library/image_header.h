#pragma once

#include <cstddef>
#include <cstdint>

// A picture's size in pixels as its header gives it (JPEG, PNG, GIF, WebP, BMP), read without decoding;
// false when the bytes are none of these or their header is cut short or damaged.
bool imageDimensions(const unsigned char *data, size_t size, uint32_t &width, uint32_t &height);

// Covers are read whole before they are decoded: no more bytes than this, and no more pixels than the
// limits below (a 16000-pixel PNG would decode to a gigabyte).
constexpr uint64_t kMaxCoverBytes = 32u << 20;
constexpr uint32_t kMaxCoverSide = 8192;
constexpr uint64_t kMaxCoverPixels = 40'000'000;

// True when the picture's header names a size within the limits above.
bool coverSizeAcceptable(const unsigned char *data, size_t size);
