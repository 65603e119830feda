#include "platform/url/origin.h"

#include <atomic>

namespace url {

namespace {

std::atomic<uint64_t> g_next_opaque_id{1};

bool IsTupleOriginScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss" || scheme == "ftp";
}

}  // namespace

Origin Origin::CreateOpaque() {
  Origin origin;
  origin.kind_ = Kind::kOpaque;
  origin.opaque_id_ = g_next_opaque_id.fetch_add(1, std::memory_order_relaxed);
  return origin;
}

Origin Origin::FromUrl(const Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme == "blob") {
    // A blob URL made by a page carries that page's origin in its path.
    // There is no blob store here, so the path is all there is to go on.
    // Only web and file URLs lend a blob their origin (a file URL's is
    // opaque anyway).
    std::optional<Url> inner = Url::Parse(url.SerializePath());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https" ||
                  inner->scheme() == "file")) {
      return FromUrl(*inner);
    }
    return CreateOpaque();
  }
  if (!IsTupleOriginScheme(scheme) || !url.host())
    return CreateOpaque();  // file: and unknown schemes
  Origin origin;
  origin.kind_ = Kind::kTuple;
  origin.scheme_ = scheme;
  origin.host_ = url.host()->serialized();
  origin.port_ = url.port();
  return origin;
}

Origin Origin::FromString(std::string_view text) {
  std::optional<Url> parsed = Url::Parse(text);
  return parsed ? FromUrl(*parsed) : Origin();
}

std::string Origin::Serialize() const {
  switch (kind_) {
    case Kind::kEmpty:
      return std::string();
    case Kind::kOpaque:
      return "null";
    case Kind::kTuple:
      break;
  }
  std::string out = scheme_ + "://" + host_;
  if (port_) {
    out.push_back(':');
    out += std::to_string(*port_);
  }
  return out;
}

bool Origin::IsSameOriginWith(const Origin& other) const {
  if (kind_ != other.kind_)
    return false;
  switch (kind_) {
    case Kind::kEmpty:
      return false;
    case Kind::kOpaque:
      return opaque_id_ == other.opaque_id_;
    case Kind::kTuple:
      return scheme_ == other.scheme_ && host_ == other.host_ &&
             port_ == other.port_;
  }
  return false;
}

bool IsSameOrigin(std::string_view a, std::string_view b) {
  return Origin::FromString(a).IsSameOriginWith(Origin::FromString(b));
}

}  // namespace url
