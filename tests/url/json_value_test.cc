#include "tests/url/json_value.h"

#include "gtest/gtest.h"

namespace {

using url_test::JsonValue;

TEST(JsonValueTest, DecodesStringEscapesToUtf8) {
  using namespace std::literals;
  struct Case {
    const char* json;
    std::string_view utf8;
  } cases[] = {
      {R"("a\tb\"\\\/")", "a\tb\"\\/"sv},
      {R"("\u00e9")", "\xC3\xA9"sv},
      {R"("\u2603")", "\xE2\x98\x83"sv},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"sv},
      {R"("\ud800x")", "\xEF\xBF\xBDx"sv},                  // lone high half
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"sv},  // reversed pair
      {R"("\u0000")", "\0"sv},
  };
  for (const Case& c : cases) {
    std::optional<JsonValue> value = JsonValue::Parse(c.json);
    ASSERT_TRUE(value && value->IsString()) << c.json;
    EXPECT_EQ(value->AsString(), c.utf8) << c.json;
  }
}

TEST(JsonValueTest, ReadsStructureAndRejectsMalformedText) {
  std::optional<JsonValue> value = JsonValue::Parse(
      R"( ["# comment", {"input": "x", "base": null, "failure": true}] )");
  ASSERT_TRUE(value && value->IsArray());
  ASSERT_EQ(value->items().size(), 2u);
  const JsonValue& entry = value->items()[1];
  ASSERT_TRUE(entry.IsObject());
  EXPECT_EQ(entry.Find("input")->AsString(), "x");
  EXPECT_TRUE(entry.Find("base")->IsNull());
  EXPECT_TRUE(entry.Find("failure")->AsBool());
  EXPECT_EQ(entry.Find("origin"), nullptr);

  for (const char* bad :
       {"[1,]", "{\"a\" 1}", "\"open", "[1] 2", "\"\\x\"", "\"\\u12\"", ""}) {
    EXPECT_FALSE(JsonValue::Parse(bad)) << bad;
  }
}

}  // namespace
