// Where a URL given to the browser points: a local file (a plain path or a
// file: URL) or an http:/https: resource. Nothing else is loaded.
#ifndef HOST_RESOURCE_URL_H_
#define HOST_RESOURCE_URL_H_

#include <string>

namespace host {

struct ResourceUrl {
  enum class Kind { kFile, kHttp };
  Kind kind = Kind::kFile;
  // kFile: the file system path, percent-decoded. kHttp: the URL as given.
  std::string location;
};

// Classifies |url|. A string without a scheme is a path. file: URLs must name
// no host other than "localhost"; their query and fragment are dropped and
// the path is percent-decoded (an encoded NUL is refused). Other schemes are
// refused. On failure returns false and describes why in |*error|.
bool ParseResourceUrl(const std::string& url,
                      ResourceUrl* out,
                      std::string* error);

}  // namespace host

#endif  // HOST_RESOURCE_URL_H_
