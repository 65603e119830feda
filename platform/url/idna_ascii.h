// What both IDNA back ends (ICU, and the system's on Windows) decide before
// any mapping: which names need it at all.
#ifndef PLATFORM_URL_IDNA_ASCII_H_
#define PLATFORM_URL_IDNA_ASCII_H_

#include <string_view>

namespace url {
namespace idna_internal {

inline bool StartsWithAcePrefix(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' &&
         label[3] == '-';
}

// Plain ASCII names without Punycode labels come out of UTS #46 lower-cased
// and otherwise unchanged, so they skip the mapping.
inline bool NeedsMapping(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return true;
  }
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos)
      dot = domain.size();
    if (StartsWithAcePrefix(domain.substr(start, dot - start)))
      return true;
    start = dot + 1;
  }
  return false;
}

}  // namespace idna_internal
}  // namespace url

#endif  // PLATFORM_URL_IDNA_ASCII_H_
