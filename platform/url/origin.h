// The origin of a URL: scheme, host and port for the web's network schemes,
// an opaque origin for everything else, and an empty origin when the text
// was not a URL at all.
//
// Comparison rules (IsSameOriginWith):
//  - tuple origins are the same when scheme, host and port are equal, where
//    a default port is already normalised away ("http://a" = "http://a:80");
//  - an opaque origin is the same only as itself and its copies; two opaque
//    origins made separately (even from equal text) differ;
//  - an empty origin is the same as nothing, not even another empty origin,
//    so a URL that fails to parse never counts as same-origin.
#ifndef PLATFORM_URL_ORIGIN_H_
#define PLATFORM_URL_ORIGIN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace url {

class Origin {
 public:
  // An empty origin.
  Origin() = default;

  static Origin FromUrl(const Url& url);
  // Parses `text` as an absolute URL; an empty origin when that fails.
  static Origin FromString(std::string_view text);
  // A new opaque origin, unlike every other.
  static Origin CreateOpaque();

  bool IsEmpty() const { return kind_ == Kind::kEmpty; }
  bool IsOpaque() const { return kind_ == Kind::kOpaque; }

  // Empty for opaque and empty origins.
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // Nothing when the scheme's default port applies.
  std::optional<uint16_t> port() const { return port_; }

  // "scheme://host[:port]"; "null" for an opaque origin; "" when empty.
  std::string Serialize() const;

  bool IsSameOriginWith(const Origin& other) const;

 private:
  enum class Kind { kEmpty, kOpaque, kTuple };

  Kind kind_ = Kind::kEmpty;
  std::string scheme_;
  std::string host_;
  std::optional<uint16_t> port_;
  uint64_t opaque_id_ = 0;
};

// True when both strings parse as URLs with the same origin (see above).
bool IsSameOrigin(std::string_view a, std::string_view b);

}  // namespace url

#endif  // PLATFORM_URL_ORIGIN_H_
