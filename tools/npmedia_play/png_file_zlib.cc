// The Windows build's PNG files: there is no libpng for mingw in the
// distribution, but zlib does the deflate and the checksums, and the rest of
// an 8-bit RGB PNG is a few chunks. Files are written and read with the C
// run time on wide paths.
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "host/wide_text.h"
#include "tools/npmedia_play/png_file.h"

namespace npmedia_play {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A chunk larger than this is not one of ours, nor of a frame we could show.
constexpr uint32_t kMaxChunk = 256u * 1024 * 1024;

void PutBigEndian(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value >> 24));
  out->push_back(static_cast<uint8_t>(value >> 16));
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

uint32_t GetBigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void AddChunk(std::vector<uint8_t>* out,
              const char type[4],
              const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t type_at = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  uLong crc = crc32(0L, out->data() + type_at,
                    static_cast<uInt>(out->size() - type_at));
  PutBigEndian(out, static_cast<uint32_t>(crc));
}

FILE* OpenFile(const std::string& path, const wchar_t* mode) {
  return _wfopen(host::WideFromUtf8(path).c_str(), mode);
}

}  // namespace

bool WritePng(const FrameImage& image,
              const std::string& path,
              std::string* error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) *
                              static_cast<size_t>(image.height) * 3) {
    *error = "no image to write";
    return false;
  }
  // Each row is preceded by its filter type (0: none).
  const size_t row = static_cast<size_t>(image.width) * 3;
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * static_cast<size_t>(image.height));
  for (int32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);
    const uint8_t* line = image.rgb.data() + row * static_cast<size_t>(y);
    raw.insert(raw.end(), line, line + row);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(),
                static_cast<uLong>(raw.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    *error = "cannot write '" + path + "': compression failed";
    return false;
  }
  packed.resize(packed_size);

  std::vector<uint8_t> png(kSignature, kSignature + sizeof(kSignature));
  std::vector<uint8_t> header;
  PutBigEndian(&header, static_cast<uint32_t>(image.width));
  PutBigEndian(&header, static_cast<uint32_t>(image.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  AddChunk(&png, "IHDR", header);
  AddChunk(&png, "IDAT", packed);
  AddChunk(&png, "IEND", {});

  FILE* file = OpenFile(path, L"wb");
  if (!file) {
    *error = "cannot create '" + path + "': " + strerror(errno);
    return false;
  }
  bool ok = fwrite(png.data(), 1, png.size(), file) == png.size();
  if (!ok)
    *error = "cannot write '" + path + "': " + strerror(errno);
  if (fclose(file) != 0 && ok) {
    *error = "cannot write '" + path + "': " + strerror(errno);
    ok = false;
  }
  return ok;
}

bool ReadPng(const std::string& path, FrameImage* out, std::string* error) {
  // Reads what WritePng writes (8-bit RGB, filter type 0, one or more IDAT
  // chunks); anything else is refused.
  *out = FrameImage();
  FILE* file = OpenFile(path, L"rb");
  if (!file) {
    *error = "cannot read '" + path + "': " + strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  fclose(file);
  auto refuse = [&](const char* why) {
    *error = "cannot read '" + path + "': " + why;
    return false;
  };
  if (bytes.size() < sizeof(kSignature) ||
      memcmp(bytes.data(), kSignature, sizeof(kSignature)) != 0)
    return refuse("not a PNG file");
  size_t at = sizeof(kSignature);
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> packed;
  bool ended = false;
  while (!ended) {
    if (bytes.size() - at < 12)
      return refuse("truncated");
    const uint32_t length = GetBigEndian(&bytes[at]);
    if (length > kMaxChunk || bytes.size() - at - 12 < length)
      return refuse("truncated");
    const uint8_t* type = &bytes[at + 4];
    const uint8_t* data = type + 4;
    uLong crc = crc32(0L, type, length + 4);
    if (GetBigEndian(data + length) != static_cast<uint32_t>(crc))
      return refuse("a chunk's checksum is wrong");
    if (memcmp(type, "IHDR", 4) == 0) {
      if (length != 13 || data[8] != 8 || data[9] != 2 || data[12] != 0)
        return refuse("not an 8-bit RGB image");
      width = GetBigEndian(data);
      height = GetBigEndian(data + 4);
    } else if (memcmp(type, "IDAT", 4) == 0) {
      packed.insert(packed.end(), data, data + length);
    } else if (memcmp(type, "IEND", 4) == 0) {
      ended = true;
    }
    at += 12 + length;
  }
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    return refuse("no image size");
  const size_t row = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> raw((row + 1) * height);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, packed.data(),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      raw_size != raw.size())
    return refuse("the image data is damaged");
  out->width = static_cast<int32_t>(width);
  out->height = static_cast<int32_t>(height);
  out->rgb.resize(row * height);
  for (uint32_t y = 0; y < height; ++y) {
    if (raw[(row + 1) * y] != 0)
      return refuse("a row filter other than none");
    memcpy(&out->rgb[row * y], &raw[(row + 1) * y + 1], row);
  }
  return true;
}

}  // namespace npmedia_play
