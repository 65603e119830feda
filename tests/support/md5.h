#ifndef TESTS_SUPPORT_MD5_H_
#define TESTS_SUPPORT_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace codec_test {

// MD5 of |size| bytes as 32 lowercase hex digits (to compare with the
// ffmpeg command's framemd5 output).
std::string Md5Hex(const uint8_t* data, size_t size);

}  // namespace codec_test

#endif  // TESTS_SUPPORT_MD5_H_
