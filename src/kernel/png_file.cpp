// PNG files through libpng. libpng reports errors by longjmp to the last setjmp, so each setjmp
// sits in a small function holding no object with a destructor and calling only libpng: a
// longjmp then skips libpng's C frames alone. The C++ callers own the file and libpng's structures
// and release them on every path.

#include "kernel/png_file.h"

#include <png.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "shell/error_codes.h"

namespace kovrane::kernel {
namespace {

static_assert(std::endian::native == std::endian::little,
              "pixels are written as they lie in memory: red, green, blue, alpha");

// Larger images than any window are refused before their memory is asked for.
constexpr png_uint_32 kMaxSidePx = 16384;

[[noreturn]] void OnError(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }
void OnWarning(png_structp /*png*/, png_const_charp /*message*/) {}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool WriteAll(png_structp png, png_infop info, std::FILE* file, const Image& image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(image.pixels.data() +
                                                         static_cast<std::size_t>(y) * image.width));
  }
  png_write_end(png, nullptr);
  return true;
}

// Reads the header and sets the conversions to 8-bit RGBA; *passes is how many times the rows
// must be read (7 for an interlaced image).
bool ReadHeader(png_structp png, png_infop info, std::FILE* file, png_uint_32* width,
                png_uint_32* height, int* passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_user_limits(png, kMaxSidePx, kMaxSidePx);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  return png_get_rowbytes(png, info) == *width * 4;
}

bool ReadRows(png_structp png, png_infop info, std::uint32_t* pixels, png_uint_32 width,
              png_uint_32 height, int passes) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, reinterpret_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * width),
                   nullptr);
    }
  }
  png_read_end(png, info);
  return true;
}

}  // namespace

int WritePng(const Image& image, const std::string& path) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    return err::kInternal;
  }
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return err::kFileCannotOpenOrCreate;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool created = info != nullptr;
  const bool written = created && WriteAll(png, info, file.get(), image);
  png_destroy_write_struct(&png, &info);
  const bool closed = std::fclose(file.release()) == 0;
  if (!created) return err::kNoMemory;
  return written && closed ? 0 : err::kFileWrite;
}

int ReadPng(const std::string& path, Image* image) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return errno == ENOENT ? err::kFileNotFound : err::kFileCannotOpen;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  struct Release {
    png_structp* png;
    png_infop* info;
    ~Release() { png_destroy_read_struct(png, info, nullptr); }
  } release{&png, &info};
  if (!png || !info) return err::kNoMemory;

  png_uint_32 width = 0, height = 0;
  int passes = 1;
  if (!ReadHeader(png, info, file.get(), &width, &height, &passes)) return err::kFileRead;
  Image read;
  try {
    read.Reset(static_cast<int>(width), static_cast<int>(height), 0);
  } catch (const std::bad_alloc&) {
    return err::kNoMemory;
  }
  if (!ReadRows(png, info, read.pixels.data(), width, height, passes)) return err::kFileRead;
  *image = std::move(read);
  return 0;
}

}  // namespace kovrane::kernel
