#include "platform/url/idna.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <vector>

#include "platform/url/idna_ascii.h"

namespace url {

using idna_internal::NeedsMapping;
using idna_internal::StartsWithAcePrefix;

namespace {

// Errors that do not fail a web URL's host: hyphen placement is not checked
// and neither are DNS label and name lengths (which includes empty labels).
constexpr uint32_t kIgnoredErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// The converter is immutable once opened, so all threads share one; it
// lives for the whole process.
const UIDNA* Converter() {
  static const UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return converter;
}

}  // namespace

std::optional<std::string> DomainToAscii(std::string_view domain) {
  std::string result;
  if (!NeedsMapping(domain)) {
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    const UIDNA* idna = Converter();
    if (!idna || domain.size() > INT32_MAX / 4)
      return std::nullopt;
    std::vector<char> buffer(domain.size() * 4 + 64);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<int32_t>(domain.size()), buffer.data(),
        static_cast<int32_t>(buffer.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      buffer.resize(static_cast<size_t>(length) + 1);
      info = UIDNA_INFO_INITIALIZER;
      status = U_ZERO_ERROR;
      length = uidna_nameToASCII_UTF8(
          idna, domain.data(), static_cast<int32_t>(domain.size()),
          buffer.data(), static_cast<int32_t>(buffer.size()), &info, &status);
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0)
      return std::nullopt;
    result.assign(buffer.data(), static_cast<size_t>(length));
  }
  if (result.empty())
    return std::nullopt;
  return result;
}

}  // namespace url
