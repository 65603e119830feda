#include "host/resource_url.h"

#include <ctype.h>

namespace host {

namespace {

std::string LowerAscii(std::string s) {
  for (char& c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Length of a leading "scheme:" (without the colon), or 0 when there is none.
size_t SchemeLength(const std::string& url) {
  if (url.empty() || !isalpha(static_cast<unsigned char>(url[0])))
    return 0;
  for (size_t i = 1; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == ':')
      return i;
    if (!isalnum(c) && c != '+' && c != '-' && c != '.')
      return 0;
  }
  return 0;
}

bool PercentDecode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0')
          return false;
        out->push_back(c);
        i += 2;
        continue;
      }
    }
    out->push_back(in[i]);
  }
  return true;
}

}  // namespace

bool ParseResourceUrl(const std::string& url,
                      ResourceUrl* out,
                      std::string* error) {
  if (url.empty()) {
    *error = "empty URL";
    return false;
  }
  if (url.find('\0') != std::string::npos) {
    *error = "URL contains a NUL byte";
    return false;
  }
  size_t scheme_length = SchemeLength(url);
  // A one-letter scheme is a drive letter on the systems that have them; a
  // path either way.
  if (scheme_length <= 1) {
    out->kind = ResourceUrl::Kind::kFile;
    out->location = url;
    return true;
  }
  std::string scheme = LowerAscii(url.substr(0, scheme_length));
  if (scheme == "http" || scheme == "https") {
    for (unsigned char c : url) {
      if (c <= 0x20 || c == 0x7F) {
        *error = "URL contains a space or control character";
        return false;
      }
    }
    out->kind = ResourceUrl::Kind::kHttp;
    out->location = url;
    return true;
  }
  if (scheme != "file") {
    *error = "unsupported URL scheme \"" + scheme + "\"";
    return false;
  }
  std::string rest = url.substr(scheme_length + 1);
  size_t end = rest.find_first_of("?#");
  if (end != std::string::npos)
    rest.resize(end);
  std::string path;
  if (rest.compare(0, 2, "//") == 0) {
    size_t slash = rest.find('/', 2);
    std::string authority = rest.substr(
        2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!authority.empty() && LowerAscii(authority) != "localhost") {
      *error = "file URL names a remote host";
      return false;
    }
    path = slash == std::string::npos ? "/" : rest.substr(slash);
  } else {
    path = rest;
  }
  if (path.empty() || path[0] != '/') {
    *error = "file URL without an absolute path";
    return false;
  }
  if (!PercentDecode(path, &out->location)) {
    *error = "file URL encodes a NUL byte";
    return false;
  }
#if defined(_WIN32)
  // file:///C:/dir/name is the path C:/dir/name.
  const std::string& decoded = out->location;
  if (decoded.size() >= 3 && decoded[0] == '/' &&
      isalpha(static_cast<unsigned char>(decoded[1])) && decoded[2] == ':')
    out->location.erase(0, 1);
#endif
  out->kind = ResourceUrl::Kind::kFile;
  return true;
}

}  // namespace host
