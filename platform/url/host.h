// A URL's host: a domain, an IPv4 or IPv6 address, an opaque host (for
// schemes the parser knows nothing about) or the empty host.
#ifndef PLATFORM_URL_HOST_H_
#define PLATFORM_URL_HOST_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

class Host {
 public:
  enum class Kind { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

  // Parses the host part of a URL as the parser found it (still
  // percent-encoded). `special` selects domain parsing; other schemes get
  // an opaque host. Returns nothing for an invalid host.
  static std::optional<Host> Parse(std::string_view input, bool special);
  static Host Empty() { return Host(Kind::kEmpty, std::string()); }

  Kind kind() const { return kind_; }
  // The host as it appears in a serialized URL ("[::1]" for IPv6).
  const std::string& serialized() const { return serialized_; }

  bool operator==(const Host& other) const = default;

 private:
  Host(Kind kind, std::string serialized)
      : kind_(kind), serialized_(std::move(serialized)) {}

  Kind kind_;
  std::string serialized_;
};

// Address parsers, exposed for their own tests. The IPv4 parser takes the
// ASCII domain form; the IPv6 parser takes the text between the brackets.
std::optional<uint32_t> ParseIpv4(std::string_view input);
std::optional<std::array<uint16_t, 8>> ParseIpv6(std::string_view input);
std::string SerializeIpv4(uint32_t address);
std::string SerializeIpv6(const std::array<uint16_t, 8>& address);

// True when the last dot-separated label (ignoring one trailing dot) is a
// decimal number or "0x" followed by hex digits, so the name must parse as
// an IPv4 address.
bool EndsInANumber(std::string_view domain);

}  // namespace url

#endif  // PLATFORM_URL_HOST_H_
