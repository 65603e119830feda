// URL parsing and origins on arbitrary text. The input is one URL, or two
// separated by a NUL byte (the second is also resolved against the first).
//
// Checks: a parsed URL's serialisation parses again to the same text and the
// same origin; a URL compares as same-origin with itself exactly when its
// origin is a tuple origin; origin comparison is symmetric; a tuple origin's
// serialisation is its scheme, host and (non-default) port.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/url/origin.h"
#include "platform/url/url.h"

namespace {

void CheckRoundTrip(const url::Url& parsed) {
  const std::string serialized = parsed.Serialize();
  const std::optional<url::Url> again = url::Url::Parse(serialized);
  if (!again) {
    fprintf(stderr, "serialisation does not parse: \"%s\"\n",
            serialized.c_str());
  }
  FUZZ_CHECK(again);
  if (again->Serialize() != serialized) {
    fprintf(stderr, "not stable: \"%s\" -> \"%s\"\n", serialized.c_str(),
            again->Serialize().c_str());
  }
  FUZZ_CHECK(again->Serialize() == serialized);
  FUZZ_CHECK(url::Origin::FromUrl(parsed).Serialize() ==
             url::Origin::FromUrl(*again).Serialize());
}

void CheckOrigin(std::string_view text) {
  const std::optional<url::Url> parsed = url::Url::Parse(text);
  const url::Origin origin = url::Origin::FromString(text);
  // FromString fails exactly where parsing fails.
  FUZZ_CHECK(origin.IsEmpty() == !parsed);

  const bool tuple = !origin.IsEmpty() && !origin.IsOpaque();
  // Two origins made separately from the same text agree only for tuples.
  FUZZ_CHECK(url::IsSameOrigin(text, text) == tuple);
  // An origin is the same as itself and its copies unless it is empty.
  const url::Origin copy = origin;
  FUZZ_CHECK(origin.IsSameOriginWith(origin) == !origin.IsEmpty());
  FUZZ_CHECK(origin.IsSameOriginWith(copy) == !origin.IsEmpty());

  if (tuple) {
    FUZZ_CHECK(!origin.scheme().empty() && !origin.host().empty());
    std::string expected = origin.scheme() + "://" + origin.host();
    if (origin.port()) {
      FUZZ_CHECK(origin.port() != url::Url::DefaultPort(origin.scheme()));
      expected += ":" + std::to_string(*origin.port());
    }
    FUZZ_CHECK(origin.Serialize() == expected);
    // The origin survives a trip through the serialised URL.
    FUZZ_CHECK(
        origin.IsSameOriginWith(url::Origin::FromString(parsed->Serialize())));
  } else if (origin.IsOpaque()) {
    FUZZ_CHECK(origin.Serialize() == "null");
  } else {
    FUZZ_CHECK(origin.Serialize().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Real URLs are short; long inputs only slow the search down.
  if (size > 4096)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t separator = input.find('\0');
  const std::string_view first = input.substr(0, separator);
  const std::string_view second = separator == std::string_view::npos
                                      ? std::string_view()
                                      : input.substr(separator + 1);

  const std::optional<url::Url> base = url::Url::Parse(first);
  if (base)
    CheckRoundTrip(*base);
  CheckOrigin(first);
  if (separator == std::string_view::npos)
    return 0;

  CheckOrigin(second);
  FUZZ_CHECK(url::IsSameOrigin(first, second) ==
             url::IsSameOrigin(second, first));
  if (base) {
    if (const std::optional<url::Url> relative =
            url::Url::Parse(second, &*base)) {
      CheckRoundTrip(*relative);
    }
  }
  return 0;
}
