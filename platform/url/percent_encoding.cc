/*
 * Escapes bytes for URL components, undoes such escapes and repairs malformed UTF-8. InEncodeSet
 * alone decides which bytes are escaped; the AppendPercentEncoded overloads ask it about each byte
 * and append to the caller's string. ToValidUtf8 walks the text with two helpers built on the same
 * lead-byte ranges: one measures a good sequence to copy, the other how much of a bad one to skip.
 * Nothing is kept between calls.
 */
#include "platform/url/percent_encoding.h"

#include <cstdint>

namespace url {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `text[i]`, or 0 when the bytes
// there do not start one (overlongs, surrogates and values above U+10FFFF
// are ill-formed).
size_t WellFormedSequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) -> unsigned {
    return static_cast<unsigned char>(text[k]);
  };
  unsigned b0 = byte(i);
  if (b0 < 0x80)
    return 1;
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Only the second byte's range depends on the lead byte. The raised floors for E0 and F0 shut
    // out overlongs, ED's lower ceiling shuts out surrogates, and F4's keeps the value within
    // U+10FFFF.
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  if (i + 1 >= text.size() || byte(i + 1) < lo || byte(i + 1) > hi)
    return 0;
  for (size_t k = 2; k < len; ++k) {
    if (i + k >= text.size() || byte(i + k) < 0x80 || byte(i + k) > 0xBF)
      return 0;
  }
  return len;
}

// How many bytes of an ill-formed sequence one U+FFFD replaces: the longest
// prefix that could still have become a well-formed sequence, at least one.
size_t MaximalSubpartLength(std::string_view text, size_t i) {
  unsigned b0 = static_cast<unsigned char>(text[i]);
  size_t len;
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return 1;
  }
  // Counts the lead byte plus the continuation bytes that still fit. E2 82 41 gives 2, so one
  // U+FFFD is written and 'A' survives; ED A0 80 gives 1, because A0 is above ED's ceiling of 9F.
  size_t k = 1;
  for (; k < len && i + k < text.size(); ++k) {
    unsigned b = static_cast<unsigned char>(text[i + k]);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h)
      break;
  }
  return k;
}

}  // namespace

bool IsAsciiHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// '%' is in no set, so text that is already escaped, such as "%20", passes through unchanged
// instead of becoming "%2520".
bool InEncodeSet(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E)
    return true;
  if (set == EncodeSet::kC0Control)
    return false;
  // Settled before the shared query test because a fragment escapes '`' but not '#', while kQuery
  // does the reverse.
  if (set == EncodeSet::kFragment)
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  // The query sets and everything built on them.
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>')
    return true;
  switch (set) {
    case EncodeSet::kQuery:
      return false;
    case EncodeSet::kSpecialQuery:
      return c == '\'';
    case EncodeSet::kPath:
      return c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return c == '?' || c == '`' || c == '{' || c == '}' || c == '/' ||
             c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
    default:
      return false;
  }
}

void AppendPercentEncoded(unsigned char c, EncodeSet set, std::string* out) {
  if (!InEncodeSet(c, set)) {
    out->push_back(static_cast<char>(c));
    return;
  }
  out->push_back('%');
  out->push_back(kHexUpper[c >> 4]);
  out->push_back(kHexUpper[c & 0xF]);
}

void AppendPercentEncoded(std::string_view text,
                          EncodeSet set,
                          std::string* out) {
  for (char c : text)
    AppendPercentEncoded(static_cast<unsigned char>(c), set, out);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Decodes in a single pass: "%2541" becomes "%41" and is not decoded again. A cut-off escape
    // at the end, such as "%4", fails the length test and is copied as it stands. The result can
    // hold any byte, including NUL and malformed UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && IsAsciiHexDigit(text[i + 1]) &&
        IsAsciiHexDigit(text[i + 2])) {
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 +
                                      HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t len = WellFormedSequenceLength(text, i);
    if (len) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      // At least 1, so the loop always moves on.
      i += MaximalSubpartLength(text, i);
    }
  }
  return out;
}

}  // namespace url
