#include "platform/url/host.h"

#include "gtest/gtest.h"

namespace {

struct HostCase {
  const char* input;
  bool special;
  const char* expected;  // nullptr: the host is invalid
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << "\"" << c.input << "\"" << (c.special ? " special" : " opaque");
}

class HostParseTest : public testing::TestWithParam<HostCase> {};

TEST_P(HostParseTest, Parses) {
  const HostCase& c = GetParam();
  std::optional<url::Host> host = url::Host::Parse(c.input, c.special);
  if (!c.expected) {
    EXPECT_FALSE(host) << c.input << " gave " << host->serialized();
    return;
  }
  ASSERT_TRUE(host) << c.input;
  EXPECT_EQ(host->serialized(), c.expected) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Domains,
    HostParseTest,
    testing::Values(
        HostCase{"ExAmPle.COM", true, "example.com"},
        HostCase{"%45xample.com", true, "example.com"},
        // Nontransitional: sharp s and ZWJ-free names keep their letters.
        HostCase{"Fa\xC3\x9F.de", true, "xn--fa-hia.de"},
        HostCase{"xn--fa-hia.de", true, "xn--fa-hia.de"},
        HostCase{"\xEF\xBC\xA1.com", true, "a.com"},  // fullwidth A maps
        // Hyphens, empty labels and long labels are not checked.
        HostCase{"-x-.com", true, "-x-.com"},
        HostCase{"ab--c.com", true, "ab--c.com"},
        HostCase{"a..b", true, "a..b"},
        HostCase{
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaa.com",
            true,
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaa.com"},
        // Bidi and joiner rules are.
        HostCase{"\xD7\x90"
                 "a",
                 true, nullptr},
        HostCase{"a\xE2\x80\x8D"
                 "b",
                 true, nullptr},
        HostCase{"xn--a.com", true, nullptr},   // bad Punycode
        HostCase{"xn--wca.de", true, nullptr},  // decodes to a capital
        HostCase{"\xCC\x81"
                 "a",
                 true, nullptr},  // leading combining mark
        HostCase{"\xD8\xA7\xD9\xA1"
                 "2",
                 true, nullptr},  // Arabic-Indic and European digits
        HostCase{"\xD7\x90.\xD7\x91-a", true, nullptr},
        // Valid joiners (after a virama), final sigma, sharp s beside
        // letters that map, right-to-left labels ending in a digit or a
        // mark, and a left-to-right label in a bidi name.
        HostCase{"\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB"
                 "\xE0\xB7\x93",
                 true, "xn--10cl1a0b660p"},
        HostCase{"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8C\xE0\xA4\xB7", true,
                 "xn--11b2ezcs70k"},
        HostCase{"\xCF\x82\xCE\xBF\xCF\x82", true, "xn--0xafb"},
        HostCase{"Fa\xC3\x9FSS", true, "xn--fass-wna"},
        HostCase{"\xD7\x90"
                 "1",
                 true, "xn--1-zhc"},
        HostCase{"\xD7\x90\xD6\xBC", true, "xn--kdb3b"},
        HostCase{"\xD7\x90\xD7\x91.com", true, "xn--4dbc.com"},
        HostCase{"a.\xD7\x90", true, "a.xn--4db"},
        HostCase{"\xC3\x84"
                 "pfel.de",
                 true, "xn--pfel-koa.de"},
        // Long labels are not checked when they need Punycode either.
        HostCase{
            "\xC3\xA4"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaaaaa",
            true,
            "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaaaaaaaa-41f"},
        HostCase{"a b", true, nullptr},
        HostCase{"a%2Fb", true, nullptr},
        HostCase{"a%25b", true, nullptr},
        HostCase{"a^b", true, nullptr},
        HostCase{"%FF.com", true, nullptr},  // not UTF-8: U+FFFD
        HostCase{"", true, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    Ipv4,
    HostParseTest,
    testing::Values(HostCase{"127.0.0.1", true, "127.0.0.1"},
                    HostCase{"0x7F.1", true, "127.0.0.1"},
                    HostCase{"0177.0.0.01", true, "127.0.0.1"},
                    HostCase{"2130706433", true, "127.0.0.1"},
                    HostCase{"1.2.3.4.", true, "1.2.3.4"},
                    HostCase{"0x", true, "0.0.0.0"},
                    HostCase{"1.65535", true, "1.0.255.255"},
                    HostCase{"4294967295", true, "255.255.255.255"},
                    HostCase{"4294967296", true, nullptr},
                    HostCase{"1.2.3.256", true, nullptr},
                    HostCase{"256.1.1.1", true, nullptr},
                    HostCase{"1.2.3.4.5", true, nullptr},
                    HostCase{"1..2", true, nullptr},
                    HostCase{"1.2.3.09", true, nullptr},
                    HostCase{"foo.0x", true, nullptr},  // ends in a number
                    HostCase{"foo.09", true, nullptr},
                    HostCase{"0x7f.0x7g", true, "0x7f.0x7g"},  // a domain
                    HostCase{"99999999999999999999999", true, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6,
    HostParseTest,
    testing::Values(HostCase{"[::1]", true, "[::1]"},
                    HostCase{"[0:0:0:0:0:0:0:0]", true, "[::]"},
                    HostCase{"[1:0:0:2:0:0:0:3]", true, "[1:0:0:2::3]"},
                    HostCase{"[1:0:0:2:0:0:3:4]", true, "[1::2:0:0:3:4]"},
                    HostCase{"[1:0:2:3:4:5:6:7]", true, "[1:0:2:3:4:5:6:7]"},
                    HostCase{"[ABCD::EF]", false, "[abcd::ef]"},
                    HostCase{"[::ffff:192.168.0.1]", true, "[::ffff:c0a8:1]"},
                    HostCase{"[1::2::3]", true, nullptr},
                    HostCase{"[12345::]", true, nullptr},
                    HostCase{"[::1.2.3]", true, nullptr},
                    HostCase{"[::1.2.3.04]", true, nullptr},
                    HostCase{"[1:2:3:4:5:6:7:8:9]", true, nullptr},
                    HostCase{"[1:2:3:4:5:6:7]", true, nullptr},
                    HostCase{"[1:]", true, nullptr},
                    HostCase{"[::1", true, nullptr}));

INSTANTIATE_TEST_SUITE_P(Opaque,
                         HostParseTest,
                         testing::Values(HostCase{"ExAmPle", false, "ExAmPle"},
                                         HostCase{"\xC3\xBC", false, "%C3%BC"},
                                         HostCase{"%zz", false, "%zz"},
                                         HostCase{"", false, ""},
                                         HostCase{"a b", false, nullptr},
                                         HostCase{"a<b", false, nullptr}));

}  // namespace
