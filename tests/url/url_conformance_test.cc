// Runs the web-platform-tests URL parsing data through the parser. The data
// file lives outside the tree (beside it in CI); without it the test skips.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/url/origin.h"
#include "platform/url/url.h"
#include "tests/url/json_value.h"

namespace {

using url_test::JsonValue;

// Nothing when the file is absent; a file that is there must parse.
std::optional<std::string> ReadTestData() {
  std::ifstream file(NPM_URL_TEST_DATA, std::ios::binary);
  if (!file)
    return std::nullopt;
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// Printable form of a test input: control bytes as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

struct Counts {
  int checked = 0;
  int passed = 0;
};

class UrlConformanceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> text = ReadTestData();
    if (!text) {
      GTEST_SKIP() << "URL test data not found or not readable at "
                   << NPM_URL_TEST_DATA;
    }
    data_ = JsonValue::Parse(*text);
    ASSERT_TRUE(data_) << NPM_URL_TEST_DATA << " is not valid JSON";
    ASSERT_TRUE(data_->IsArray()) << NPM_URL_TEST_DATA;
  }

  std::optional<JsonValue> data_;
};

// Entries that parse without a base (or against about:blank, which can be
// the base of nothing but a fragment) and state either an origin or a
// failure: the parse must fail exactly when the data says so, and the
// serialized origin must match.
TEST_F(UrlConformanceTest, OriginsOfAbsoluteUrls) {
  std::optional<url::Url> about_blank = url::Url::Parse("about:blank");
  ASSERT_TRUE(about_blank);
  Counts counts;
  for (const JsonValue& entry : data_->items()) {
    if (!entry.IsObject())
      continue;  // comments
    const JsonValue* base = entry.Find("base");
    bool blank_base =
        base && base->IsString() && base->AsString() == "about:blank";
    if (base && !base->IsNull() && !blank_base)
      continue;
    const JsonValue* failure = entry.Find("failure");
    const JsonValue* origin = entry.Find("origin");
    bool must_fail = failure && failure->AsBool();
    if (!must_fail && !origin)
      continue;
    const std::string& input = entry.Find("input")->AsString();
    ++counts.checked;

    std::optional<url::Url> parsed =
        url::Url::Parse(input, blank_base ? &*about_blank : nullptr);
    if (must_fail) {
      EXPECT_FALSE(parsed) << "should fail: \"" << Printable(input)
                           << "\", parsed as " << parsed->Serialize();
      counts.passed += !parsed;
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "failed to parse \"" << Printable(input) << "\"";
      continue;
    }
    std::string got = url::Origin::FromUrl(*parsed).Serialize();
    EXPECT_EQ(got, origin->AsString())
        << "input \"" << Printable(input) << "\"";
    counts.passed += got == origin->AsString();
  }
  printf("URL origins: %d of %d entries pass\n", counts.passed, counts.checked);
  EXPECT_GT(counts.checked, 0);
}

// Every entry, with any base: the canonical form ("href") or the failure.
// Checks the parser's path, query and fragment handling that blob origins
// and the origin entries above lean on.
TEST_F(UrlConformanceTest, SerializedUrls) {
  Counts counts;
  for (const JsonValue& entry : data_->items()) {
    if (!entry.IsObject())
      continue;
    const JsonValue* base = entry.Find("base");
    const JsonValue* failure = entry.Find("failure");
    const JsonValue* href = entry.Find("href");
    bool must_fail = failure && failure->AsBool();
    if (!must_fail && !href)
      continue;
    const std::string& input = entry.Find("input")->AsString();
    std::optional<url::Url> base_url;
    if (base && base->IsString()) {
      base_url = url::Url::Parse(base->AsString());
      ASSERT_TRUE(base_url) << "base " << base->AsString();
    }
    ++counts.checked;
    std::optional<url::Url> parsed =
        url::Url::Parse(input, base_url ? &*base_url : nullptr);
    std::string where = "input \"" + Printable(input) + "\" base \"" +
                        (base_url ? base_url->Serialize() : "") + "\"";
    if (must_fail) {
      EXPECT_FALSE(parsed) << "should fail: " << where << ", parsed as "
                           << parsed->Serialize();
      counts.passed += !parsed;
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "failed to parse " << where;
      continue;
    }
    EXPECT_EQ(parsed->Serialize(), href->AsString()) << where;
    counts.passed += parsed->Serialize() == href->AsString();
  }
  printf("URL serializations: %d of %d entries pass\n", counts.passed,
         counts.checked);
  EXPECT_GT(counts.checked, 0);
}

}  // namespace
