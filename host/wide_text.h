// UTF-8 <-> UTF-16 for the Windows build's calls into the system: paths,
// URLs and messages are UTF-8 everywhere else in the host.
#ifndef HOST_WIDE_TEXT_H_
#define HOST_WIDE_TEXT_H_

#if defined(_WIN32)

#include <windows.h>

#include <string>

namespace host {

// Ill-formed UTF-8 becomes U+FFFD (the system then finds no such file).
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
// "the message (error N)" for a Win32 error code; HTTP API codes included.
std::string SystemErrorText(DWORD error);

}  // namespace host

#endif  // _WIN32

#endif  // HOST_WIDE_TEXT_H_
