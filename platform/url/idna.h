// Domain name to ASCII conversion (UTS #46 through ICU) with the options web
// URLs use: bidi and joiner checks, nontransitional processing, no hyphen,
// STD3 or DNS length checks.
#ifndef PLATFORM_URL_IDNA_H_
#define PLATFORM_URL_IDNA_H_

#include <optional>
#include <string>
#include <string_view>

namespace url {

// `domain` is valid UTF-8. Returns the lower-case ASCII form, or nothing when
// IDNA processing reports an error or the result is empty.
std::optional<std::string> DomainToAscii(std::string_view domain);

}  // namespace url

#endif  // PLATFORM_URL_IDNA_H_
