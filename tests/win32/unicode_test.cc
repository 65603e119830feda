/*
 * Tests conversion between UTF-8 and wide strings where one wchar_t holds a whole code point, so
 * U+1F600 is a single element. The table tests take a case through three calls: measure without a
 * buffer, convert with flags 0, which puts U+FFFD in place of bad input, and convert strictly,
 * which fails on it. The length tests cover terminators, short buffers and refused arguments.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

// The length is taken with strlen, so a case cannot contain a NUL byte.
struct DecodeCase {
  const char* bytes;
  std::wstring lenient;  // With flags 0.
  bool valid;            // Whether MB_ERR_INVALID_CHARS accepts it.
};

const wchar_t kBad = 0xFFFD;

TEST(Win32UnicodeTest, Utf8ToWideTable) {
  // The number of replacements follows the longest prefix that could still become valid. E2 82
  // before "A" is such a prefix and gives one kBad. In E0 80 80 the second byte cannot follow E0,
  // so the three bytes give one each.
  const DecodeCase cases[] = {
      {"A", L"A", true},
      {"\xC3\xA9", std::wstring(1, 0xE9), true},
      {"\xE2\x82\xAC", std::wstring(1, 0x20AC), true},
      {"\xF0\x9F\x98\x80", std::wstring(1, 0x1F600), true},
      {"\xF4\x8F\xBF\xBF", std::wstring(1, 0x10FFFF), true},
      {"a\x80z", std::wstring{L'a', kBad, L'z'}, false},
      {"\xC3", std::wstring(1, kBad), false},              // Truncated.
      {"\xC0\x80", std::wstring(2, kBad), false},          // Overlong.
      {"\xE0\x80\x80", std::wstring(3, kBad), false},      // Overlong.
      {"\xED\xA0\x80", std::wstring(3, kBad), false},      // Surrogate.
      {"\xF4\x90\x80\x80", std::wstring(4, kBad), false},  // Past U+10FFFF.
      {"\xE2\x82"
       "A",
       std::wstring{kBad, L'A'}, false},  // Maximal subpart.
      {"\xFF", std::wstring(1, kBad), false},
  };
  for (const DecodeCase& c : cases) {
    // Prints the bytes escaped, since several cases are not valid UTF-8.
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    int size = static_cast<int>(strlen(c.bytes));
    // A null buffer of size 0 asks for the needed length and writes nothing.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes, size, nullptr, 0),
              static_cast<int>(c.lenient.size()));
    // Room for the longest result in the table, four elements.
    wchar_t out[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes, size, out, 8),
              static_cast<int>(c.lenient.size()));
    // An explicit input size adds no terminator, so the result is cut by its expected length.
    EXPECT_EQ(std::wstring(out, c.lenient.size()), c.lenient);
    SetLastError(0);
    int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes,
                                     size, out, 8);
    // Zero means failure here; no case is empty, so a success is nonzero.
    EXPECT_EQ(strict != 0, c.valid);
    if (!c.valid) {
      EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

TEST(Win32UnicodeTest, Utf8ToWideLengthRules) {
  wchar_t out[8];
  // -1: the terminating NUL is converted and counted.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  // Four bytes with the terminator become three elements: h, U+00E9 and NUL.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, out, 8), 3);
  EXPECT_EQ(std::wstring(out), L"h\u00e9");
  // Needs six elements with the terminator, one more than offered.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "hello", -1, out, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Rows with one bad argument each: a size of 0, a negative size other than -1, null text, an
  // unsupported code page and an unsupported flag.
  struct Bad {
    UINT code_page;
    DWORD flags;
    const char* text;
    int size;
    DWORD error;
  } bad[] = {
      {CP_UTF8, 0, "x", 0, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "x", -2, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, nullptr, 1, ERROR_INVALID_PARAMETER},
      {1252, 0, "x", 1, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0x1, "x", 1, ERROR_INVALID_FLAGS},
  };
  for (const Bad& b : bad) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(b.code_page, b.flags, b.text, b.size, out, 8),
              0);
    EXPECT_EQ(GetLastError(), b.error);
  }
}

TEST(Win32UnicodeTest, WideToUtf8Table) {
  // Two elements that form a surrogate pair are joined: D83D DE00 gives 0x10000 + 0x3D * 0x400 +
  // 0x200 = 0x1F600. A lone surrogate, or a value past 0x10FFFF, becomes the three bytes EF BF BD.
  // |valid| tells whether WC_ERR_INVALID_CHARS accepts the input.
  struct Case {
    std::wstring wide;
    std::string lenient;
    bool valid;
  } cases[] = {
      {L"A", "A", true},
      {std::wstring(1, 0xE9), "\xC3\xA9", true},
      {std::wstring(1, 0x20AC), "\xE2\x82\xAC", true},
      {std::wstring(1, 0x1F600), "\xF0\x9F\x98\x80", true},
      // A UTF-16 pair written out by hand is one code point.
      {std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
       "\xF0\x9F\x98\x80", true},
      {std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'},
       "a\xEF\xBF\xBD"
       "b",
       false},
      {std::wstring(1, static_cast<wchar_t>(0xDC00)), "\xEF\xBF\xBD", false},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lenient);
    int size = static_cast<int>(c.wide.size());
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), size, nullptr, 0,
                                  nullptr, nullptr),
              static_cast<int>(c.lenient.size()));
    // The longest result is five bytes: a, a three-byte replacement and b.
    char out[16] = {};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), size, out, 16,
                                  nullptr, nullptr),
              static_cast<int>(c.lenient.size()));
    EXPECT_EQ(std::string(out, c.lenient.size()), c.lenient);
    SetLastError(0);
    int strict =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.wide.data(), size,
                            out, 16, nullptr, nullptr);
    EXPECT_EQ(strict != 0, c.valid);
    if (!c.valid) {
      EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

TEST(Win32UnicodeTest, WideToUtf8LengthRules) {
  char out[8];
  // One byte for h, two for U+00E9 and one for the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"h\u00e9", -1, nullptr, 0, nullptr,
                                nullptr),
            4);
  ASSERT_EQ(
      WideCharToMultiByte(CP_UTF8, 0, L"h\u00e9", -1, out, 8, nullptr, nullptr),
      4);
  EXPECT_STREQ(out, "h\xC3\xA9");
  // Three characters of three bytes each need nine bytes, and the buffer has eight.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20ac\u20ac\u20ac", 3, out, 8,
                                nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // UTF-8 can encode every code point, so a default character and a used flag are both refused;
  // the two calls pass them one at a time.
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"x", 1, out, 8, "?", nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"x", 1, out, 8, nullptr, &used),
            0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(
      WideCharToMultiByte(CP_UTF8, 0x400, L"x", 1, out, 8, nullptr, nullptr),
      0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // An explicit length of zero is an error, not an empty result.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"x", 0, out, 8, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
