#include "host/wide_text.h"

#if defined(_WIN32)

namespace host {

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty())
    return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0)
    return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty())
    return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0)
    return std::string();
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::string SystemErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS;
  LPCVOID source = nullptr;
  // WinHTTP's codes (12000 and up) are described by its own module.
  HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  if (error >= 12000 && error < 13000 && winhttp) {
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
    source = winhttp;
  }
  DWORD length = FormatMessageW(flags, source, error, 0,
                                reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) {
    text = Utf8FromWide(std::wstring(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' ||
                             text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  if (buffer)
    LocalFree(buffer);
  std::string code = "error " + std::to_string(error);
  return text.empty() ? code : text + " (" + code + ")";
}

}  // namespace host

#endif  // _WIN32
