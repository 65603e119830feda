// UTF-8 <-> wide conversions shared by the string and file functions.
// Internal to npm_win32.
#ifndef PLATFORM_WIN32_UNICODE_UTIL_H_
#define PLATFORM_WIN32_UNICODE_UTIL_H_

#include <string>

#include "platform/win32/windows.h"

namespace win32_internal {

// Decodes |size| bytes of UTF-8 into code points. Each ill-formed sequence
// (its maximal subpart) becomes U+FFFD, or, when |strict|, fails.
bool DecodeUtf8(const char* text, size_t size, bool strict, std::wstring* out);
// Encodes |size| wide characters as UTF-8. A high and low surrogate pair is
// taken as one code point, for code that builds UTF-16 by hand; other
// surrogates and values past U+10FFFF become U+FFFD, or, when |strict|, fail.
bool EncodeUtf8(const wchar_t* text,
                size_t size,
                bool strict,
                std::string* out);

// A path argument in the file system's encoding (UTF-8). False with the last
// error set for a null, empty or unencodable path.
bool PathFromWide(LPCWSTR path, std::string* out);
// The wide form of a path from the file system; unencodable bytes become
// U+FFFD.
std::wstring PathToWide(const std::string& path);

// Stores |text| and its terminating NUL in |buffer| of |length| characters
// the way the Win32 path functions do: returns the length without the NUL
// when it fits, else the length needed including the NUL (nothing written).
DWORD CopyToBuffer(const std::wstring& text, LPWSTR buffer, DWORD length);

}  // namespace win32_internal

#endif  // PLATFORM_WIN32_UNICODE_UTIL_H_
