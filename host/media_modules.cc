#include "host/media_modules.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fstream>
#endif

namespace host {

#if defined(_WIN32)

std::string MediaBackEndInUse() {
  // As below: quartz is loaded only once DirectShow classes are made.
  if (GetModuleHandleW(L"quartz.dll"))
    return "DirectShow";
  if (GetModuleHandleW(L"mf.dll"))
    return "Media Foundation";
  return "";
}

#else

namespace {

// Whether a mapped file of this process is named |name|.
bool Mapped(const std::string& maps, const std::string& name) {
  const std::string suffix = "/" + name + "\n";
  return maps.find(suffix) != std::string::npos;
}

}  // namespace

std::string MediaBackEndInUse() {
  std::ifstream in("/proc/self/maps");
  const std::string maps((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  // Quartz first: a failed look for Media Foundation may leave mf mapped,
  // while quartz is loaded only when DirectShow classes are made.
  if (Mapped(maps, "quartz.so"))
    return "DirectShow";
  if (Mapped(maps, "mf.so"))
    return "Media Foundation";
  return "";
}

#endif

}  // namespace host
