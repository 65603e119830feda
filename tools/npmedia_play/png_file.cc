#include "tools/npmedia_play/png_file.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace npmedia_play {

bool WritePng(const FrameImage& image,
              const std::string& path,
              std::string* error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) *
                              static_cast<size_t>(image.height) * 3) {
    *error = "no image to write";
    return false;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot create '" + path + "': " + strerror(errno);
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    *error = "cannot write '" + path + "': " + strerror(errno);
    close(fd);
    return false;
  }
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  bool ok = png_image_write_to_stdio(&png, file, 0, image.rgb.data(),
                                     image.width * 3, nullptr) != 0;
  if (!ok)
    *error = "cannot write '" + path + "': " + png.message;
  png_image_free(&png);
  if (fclose(file) != 0 && ok) {
    *error = "cannot write '" + path + "': " + strerror(errno);
    ok = false;
  }
  return ok;
}

bool ReadPng(const std::string& path, FrameImage* out, std::string* error) {
  *out = FrameImage();
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *error = "cannot read '" + path + "': " + png.message;
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
    *error = "cannot read '" + path + "': " + png.message;
    png_image_free(&png);
    return false;
  }
  out->width = static_cast<int32_t>(png.width);
  out->height = static_cast<int32_t>(png.height);
  out->rgb = std::move(rgb);
  png_image_free(&png);
  return true;
}

}  // namespace npmedia_play
