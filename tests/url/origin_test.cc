#include "platform/url/origin.h"

#include "gtest/gtest.h"

namespace {

struct SameOriginCase {
  const char* a;
  const char* b;
  bool same;
};

void PrintTo(const SameOriginCase& c, std::ostream* os) {
  *os << "\"" << c.a << "\" vs \"" << c.b << "\"";
}

class SameOriginTest : public testing::TestWithParam<SameOriginCase> {};

TEST_P(SameOriginTest, ComparesOrigins) {
  const SameOriginCase& c = GetParam();
  EXPECT_EQ(url::IsSameOrigin(c.a, c.b), c.same) << c.a << " vs " << c.b;
  EXPECT_EQ(url::IsSameOrigin(c.b, c.a), c.same) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Redirects,
    SameOriginTest,
    testing::Values(
        SameOriginCase{"http://example.com/a", "http://example.com/b?q#f",
                       true},
        SameOriginCase{"http://example.com:8080/", "http://example.com/",
                       false},
        SameOriginCase{"http://example.com:80/", "http://example.com/", true},
        SameOriginCase{"https://example.com:443/x", "https://example.com",
                       true},
        SameOriginCase{"https://example.com:80/", "https://example.com/",
                       false},
        SameOriginCase{"http://EXAMPLE.com", "http://example.com:80/", true},
        SameOriginCase{"https://example.com/", "http://example.com/", false},
        SameOriginCase{"ws://example.com/", "http://example.com/", false},
        SameOriginCase{"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/", true},
        SameOriginCase{"http://fa\xC3\x9F.de/", "http://fass.de/", false},
        SameOriginCase{"http://%65xample.com/", "http://example.com/", true},
        SameOriginCase{"http://0x7f.1/", "http://127.0.0.1/", true},
        SameOriginCase{"http://[0:0::1]/", "http://[::1]:80/", true},
        SameOriginCase{"http://user:pw@example.com/", "http://example.com/",
                       true},
        SameOriginCase{"http://example.com/", "http://example.com./", false},
        SameOriginCase{"http://a.example.com/", "http://example.com/", false},
        SameOriginCase{" http://example.com/\n", "http://exa\tmple.com", true},
        SameOriginCase{"blob:https://example.com/id", "https://example.com/",
                       true},
        SameOriginCase{"blob:data:,x", "blob:data:,x", false},
        SameOriginCase{"blob:ftp://example.com/x", "ftp://example.com/", false},
        SameOriginCase{"data:text/plain,x", "data:text/plain,x", false},
        SameOriginCase{"file:///a", "file:///a", false},
        SameOriginCase{"sc://host/", "sc://host/", false},
        SameOriginCase{"not a url", "not a url", false},
        SameOriginCase{"", "", false},
        SameOriginCase{"http://exa mple.com/", "http://example.com/", false},
        SameOriginCase{"http://example.com:65536/", "http://example.com/",
                       false},
        SameOriginCase{"/relative/path", "http://example.com/", false}));

TEST(OriginTest, TupleOriginParts) {
  url::Origin origin = url::Origin::FromString("https://u@Example.COM:8443/p");
  ASSERT_FALSE(origin.IsEmpty());
  ASSERT_FALSE(origin.IsOpaque());
  EXPECT_EQ(origin.scheme(), "https");
  EXPECT_EQ(origin.host(), "example.com");
  EXPECT_EQ(origin.port(), 8443);
  EXPECT_EQ(origin.Serialize(), "https://example.com:8443");
  EXPECT_EQ(url::Origin::FromString("ftp://h:21/").port(), std::nullopt);
}

TEST(OriginTest, OpaqueOriginIsSameOnlyAsItsCopies) {
  url::Origin origin = url::Origin::FromString("data:,x");
  ASSERT_TRUE(origin.IsOpaque());
  EXPECT_EQ(origin.Serialize(), "null");
  url::Origin copy = origin;
  EXPECT_TRUE(origin.IsSameOriginWith(origin));
  EXPECT_TRUE(origin.IsSameOriginWith(copy));
  EXPECT_FALSE(origin.IsSameOriginWith(url::Origin::FromString("data:,x")));
  EXPECT_FALSE(origin.IsSameOriginWith(url::Origin::CreateOpaque()));
}

TEST(OriginTest, UnparsableUrlHasEmptyOriginThatMatchesNothing) {
  url::Origin empty = url::Origin::FromString("http://[::1/");
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.IsOpaque());
  EXPECT_EQ(empty.Serialize(), "");
  EXPECT_FALSE(empty.IsSameOriginWith(empty));
  EXPECT_FALSE(empty.IsSameOriginWith(url::Origin()));
  EXPECT_FALSE(
      empty.IsSameOriginWith(url::Origin::FromString("http://[::1]/")));
}

}  // namespace
