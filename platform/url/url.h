// A parsed absolute URL, following the web's URL parsing rules: scheme,
// credentials, host, port, path, query and fragment, plus the serialized
// form. Input is 8-bit text taken as UTF-8 (ill-formed bytes read as
// U+FFFD).
#ifndef PLATFORM_URL_URL_H_
#define PLATFORM_URL_URL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/host.h"

namespace url {

class Url {
 public:
  // Parses `input`, resolving it against `base` when it is relative.
  // Returns nothing when the text is not a valid URL.
  static std::optional<Url> Parse(std::string_view input,
                                  const Url* base = nullptr);

  // The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
  // "wss" 443, "ftp" 21), nothing for "file" and every other scheme.
  static std::optional<uint16_t> DefaultPort(std::string_view scheme);
  // http, https, ws, wss, ftp and file.
  static bool IsSpecialScheme(std::string_view scheme);

  const std::string& scheme() const { return scheme_; }
  bool IsSpecial() const { return IsSpecialScheme(scheme_); }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::optional<Host>& host() const { return host_; }
  // Nothing when absent or equal to the scheme's default port.
  std::optional<uint16_t> port() const { return port_; }
  bool HasOpaquePath() const { return has_opaque_path_; }
  // The path as serialized: the opaque path, or "/seg" per segment.
  std::string SerializePath() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The whole URL in its canonical form (the "href").
  std::string Serialize() const;

 private:
  class Parser;

  Url() = default;

  void ShortenPath();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<uint16_t> port_;
  bool has_opaque_path_ = false;
  std::string opaque_path_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace url

#endif  // PLATFORM_URL_URL_H_
