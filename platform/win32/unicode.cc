// CP_UTF8 conversions. WCHAR holds whole code points here.
#include <limits.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "platform/win32/unicode_util.h"
#include "platform/win32/windows.h"

namespace win32_internal {
namespace {

// Converts between UTF-8 bytes and wide strings that hold one code point per element. DecodeUtf8
// and EncodeUtf8 do the work, appending to a caller's string and reporting failure only by
// returning false; the path helpers and the two Win32 entry points wrap them and turn that into a
// last-error code where they can fail. The entry points check arguments, then flags, convert into
// a temporary string and only then compare its length with the caller's buffer, so a failed call
// leaves that buffer untouched.
constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(uint32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Does no checking: the caller must already have ruled out surrogates and values past U+10FFFF.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool CodePageSupported(UINT code_page) {
  return code_page == CP_UTF8 || code_page == CP_ACP;
}

}  // namespace

// Appends without clearing |out|, and a strict failure leaves the characters decoded so far in it.
// NUL bytes are decoded like other ASCII.
bool DecodeUtf8(const char* text, size_t size, bool strict, std::wstring* out) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < size) {
    unsigned char lead = s[i];
    if (lead < 0x80) {
      out->push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    int needed;
    uint32_t c;
    // Bounds for the next continuation byte. Only the first one after the lead can have a narrower
    // range than 80..BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      c = lead & 0x0F;
      if (lead == 0xE0)
        low = 0xA0;  // No overlong forms.
      if (lead == 0xED)
        high = 0x9F;  // No surrogates.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      c = lead & 0x07;
      if (lead == 0xF0)
        low = 0x90;
      if (lead == 0xF4)
        high = 0x8F;  // Nothing past U+10FFFF.
    } else {
      if (strict)
        return false;
      out->push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    // Stops at the first byte that does not fit without consuming it, so that byte is examined
    // again as a lead. E2 82 41 gives one U+FFFD and then 'A'.
    while (got < needed && j < size && s[j] >= low && s[j] <= high) {
      c = (c << 6) | (s[j] & 0x3F);
      ++j;
      ++got;
      low = 0x80;
      high = 0xBF;
    }
    if (got != needed) {
      if (strict)
        return false;
      c = kReplacement;
    }
    out->push_back(static_cast<wchar_t>(c));
    // |j| is at least i + 1, so the loop advances even when no continuation byte matched.
    i = j;
  }
  return true;
}

bool EncodeUtf8(const wchar_t* text,
                size_t size,
                bool strict,
                std::string* out) {
  for (size_t i = 0; i < size; ++i) {
    // The unsigned cast turns a negative wchar_t into a large value, which the range check below
    // then rejects.
    uint32_t c = static_cast<uint32_t>(text[i]);
    // D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A high surrogate in last place
    // has no partner and falls through to the check below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size) {
      uint32_t next = static_cast<uint32_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00), out);
        ++i;
        continue;
      }
    }
    if (IsSurrogate(c) || c > 0x10FFFF) {
      if (strict)
        return false;
      c = kReplacement;
    }
    AppendUtf8(c, out);
  }
  return true;
}

bool PathFromWide(LPCWSTR path, std::string* out) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // EncodeUtf8 appends, so earlier contents have to go first.
  out->clear();
  // Strict, because a substituted U+FFFD would silently name a different file.
  if (!EncodeUtf8(path, wcslen(path), /*strict=*/true, out)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

std::wstring PathToWide(const std::string& path) {
  std::wstring wide;
  DecodeUtf8(path.data(), path.size(), /*strict=*/false, &wide);
  return wide;
}

DWORD CopyToBuffer(const std::wstring& text, LPWSTR buffer, DWORD length) {
  // Equality does not fit, since the NUL needs a place: five characters with |length| 5 return 6,
  // with |length| 6 they are stored and 5 is returned.
  if (text.size() >= length || !buffer)
    return static_cast<DWORD>(text.size() + 1);
  // The source may be the buffer itself.
  memmove(buffer, text.data(), text.size() * sizeof(wchar_t));
  buffer[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace win32_internal

int WINAPI MultiByteToWideChar(UINT CodePage,
                               DWORD dwFlags,
                               LPCCH lpMultiByteStr,
                               int cbMultiByte,
                               LPWSTR lpWideCharStr,
                               int cchWideChar) {
  if (!win32_internal::CodePageSupported(CodePage) || !lpMultiByteStr ||
      cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags & ~MB_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminating NUL is converted and counted too.
  size_t size = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1
                                  : static_cast<size_t>(cbMultiByte);
  std::wstring wide;
  if (!win32_internal::DecodeUtf8(
          lpMultiByteStr, size, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &wide)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // The count is returned as an int, so a longer result could not be reported.
  if (wide.size() > INT_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A zero capacity asks for the required size, so it must be handled before the capacity check,
  // which would fail it.
  if (cchWideChar == 0)
    return static_cast<int>(wide.size());
  if (wide.size() > static_cast<size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Copies exactly the converted characters; the result ends in NUL only if the input count
  // covered one.
  memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(wchar_t));
  return static_cast<int>(wide.size());
}

// Input is counted in wide characters but output in bytes: the string U+20AC passed with length -1
// needs 4 bytes, three for the character and one for the NUL.
int WINAPI WideCharToMultiByte(UINT CodePage,
                               DWORD dwFlags,
                               LPCWCH lpWideCharStr,
                               int cchWideChar,
                               LPSTR lpMultiByteStr,
                               int cbMultiByte,
                               LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
  // UTF-8 has no default character.
  if (!win32_internal::CodePageSupported(CodePage) || !lpWideCharStr ||
      cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) || lpDefaultChar ||
      lpUsedDefaultChar) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags & ~WC_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t size = cchWideChar == -1 ? wcslen(lpWideCharStr) + 1
                                  : static_cast<size_t>(cchWideChar);
  std::string bytes;
  if (!win32_internal::EncodeUtf8(
          lpWideCharStr, size, (dwFlags & WC_ERR_INVALID_CHARS) != 0, &bytes)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (bytes.size() > INT_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cbMultiByte == 0)
    return static_cast<int>(bytes.size());
  if (bytes.size() > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(lpMultiByteStr, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}
