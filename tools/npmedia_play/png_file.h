// Writing and reading 8-bit RGB PNG files with libpng.
#ifndef TOOLS_NPMEDIA_PLAY_PNG_FILE_H_
#define TOOLS_NPMEDIA_PLAY_PNG_FILE_H_

#include <string>

#include "tools/npmedia_play/frame_image.h"

namespace npmedia_play {

// Creates or truncates |path| (O_CREAT | O_TRUNC, mode 0644; the path is
// used as given) and writes |image| into it. On failure returns false with
// the reason in |*error| (the file may then hold part of the image).
bool WritePng(const FrameImage& image,
              const std::string& path,
              std::string* error);

// Reads a PNG file as 8-bit RGB.
bool ReadPng(const std::string& path, FrameImage* out, std::string* error);

}  // namespace npmedia_play

#endif  // TOOLS_NPMEDIA_PLAY_PNG_FILE_H_
