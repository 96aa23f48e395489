// The kernel's image as a PNG file (8-bit RGBA), for screenshots of a window and for comparing
// drawings in tests.
#pragma once

#include <string>

#include "kernel/image.h"

namespace kovrane::kernel {

// Returns 0; 9 (kInternal) for an empty image; 221 (kFileCannotOpenOrCreate) when the file cannot
// be created; 223 (kFileWrite) when it cannot be written whole.
int WritePng(const Image& image, const std::string& path);

// Reads any PNG (palette, grey, 16-bit and interlaced ones converted to RGBA) into *image, its
// depth cleared. Returns 0; 236 (kFileNotFound); 217 (kFileCannotOpen); 222 (kFileRead) for a
// file that is not a whole PNG or is larger than 16384 pixels a side; 208 (kNoMemory). *image is
// unchanged on failure.
int ReadPng(const std::string& path, Image* image);

}  // namespace kovrane::kernel
