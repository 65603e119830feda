#include "platform/url/url.h"

#include "gtest/gtest.h"

namespace {

// 8-bit text from the browser need not be well-formed UTF-8; ill-formed
// bytes read as U+FFFD (%EF%BF%BD once encoded), one per maximal bad
// subsequence.
TEST(UrlTest, IllFormedUtf8ReadsAsReplacementCharacter) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: not a URL
  } cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/\xC3\xA9", "http://h/%C3%A9"},
      {"http://h/\xC0\xAF", "http://h/%EF%BF%BD%EF%BF%BD"},  // overlong
      {"http://h/\xE2\x98", "http://h/%EF%BF%BD"},           // truncated
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/?\xF4\x90\x80\x80",
       "http://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // above U+10FFFF
      {"http://\xFF/", nullptr},
      {"sc://\xFF/", "sc://%EF%BF%BD/"},
  };
  for (const Case& c : cases) {
    std::optional<url::Url> parsed = url::Url::Parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(parsed) << c.input;
      continue;
    }
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_EQ(parsed->Serialize(), c.href);
  }
}

TEST(UrlTest, PortsAreRangeCheckedAndDefaultsDropped) {
  struct Case {
    const char* input;
    std::optional<uint16_t> port;
    bool valid;
  } cases[] = {
      {"http://h:80/", std::nullopt, true},
      {"http://h:0080/", std::nullopt, true},
      {"http://h:443/", 443, true},
      {"https://h:443/", std::nullopt, true},
      {"wss://h:443/", std::nullopt, true},
      {"ftp://h:21/", std::nullopt, true},
      {"sc://h:80/", 80, true},
      {"http://h:/", std::nullopt, true},
      {"http://h:65535/", 65535, true},
      {"http://h:65536/", std::nullopt, false},
      {"http://h:000000000000000000000000000008080/", 8080, true},
      {"http://h:99999999999999999999999/", std::nullopt, false},
      {"http://h:8a/", std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::optional<url::Url> parsed = url::Url::Parse(c.input);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.input;
    if (parsed) {
      EXPECT_EQ(parsed->port(), c.port) << c.input;
    }
  }
}

}  // namespace
