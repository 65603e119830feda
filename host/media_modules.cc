#include "host/media_modules.h"

#include <fstream>

namespace host {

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

}  // namespace host
