#pragma once

#include <cstdint>
#include <string>

// Writes 8-bit RGBA pixels (rows of `stride` bytes) as a PNG file (uncompressed deflate blocks: simple,
// and the runner's pictures are small). False when the file cannot be written.
bool writePng(const std::string &path, const uint8_t *rgba, uint32_t width, uint32_t height, uint32_t stride);
