/*
 * Turns the host text of a URL into a Host holding one normalised spelling. Host::Parse chooses
 * the route: bracketed text goes to the IPv6 parser, a non-special scheme gets an opaque host, and
 * anything else is percent-decoded, converted to ASCII and checked as a domain. A domain whose
 * last label looks numeric must then parse as IPv4. Addresses pass through their numeric form and
 * are serialized again, so different spellings of one address compare equal.
 */
#include "platform/url/host.h"

#include <vector>

#include "platform/url/idna.h"
#include "platform/url/percent_encoding.h"

namespace url {

namespace {

// Values beyond any valid address saturate here, so long digit runs cannot
// overflow while they still fail the range checks.
constexpr uint64_t kNumberCap = uint64_t{1} << 40;

// '%' is absent here because an opaque host is checked while still percent-encoded; the domain
// check adds it.
bool IsForbiddenHostCodePoint(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool IsForbiddenDomainCodePoint(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass as control characters
  // without this cast.
  unsigned char u = static_cast<unsigned char>(c);
  return IsForbiddenHostCodePoint(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// Returns at least one part, so callers may use back() unchecked: "" gives one empty part and "1."
// gives "1" and "". The parts are views into `text`.
std::vector<std::string_view> SplitOnDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One dotted part of an IPv4 address: decimal, "0x" hex or "0" octal.
std::optional<uint64_t> ParseIpv4Number(std::string_view input) {
  if (input.empty())
    return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' &&
      (input[1] == 'x' || input[1] == 'X')) {
    // A bare "0x" leaves no digits, skips the loop below and yields 0.
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    int digit = HexDigitValue(c);
    if (digit < 0 || digit >= radix)
      return std::nullopt;
    value = value * radix + digit;
    if (value > kNumberCap)
      value = kNumberCap;
  }
  return value;
}

std::optional<std::string> ParseOpaqueHost(std::string_view input) {
  for (char c : input) {
    if (IsForbiddenHostCodePoint(c))
      return std::nullopt;
  }
  std::string encoded;
  AppendPercentEncoded(input, EncodeSet::kC0Control, &encoded);
  return encoded;
}

}  // namespace

bool EndsInANumber(std::string_view domain) {
  std::vector<std::string_view> parts = SplitOnDots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // All-digit labels count even when ParseIpv4Number would refuse them: "09" is bad octal, yet it
  // must make the host fail rather than become a domain.
  if (!last.empty() &&
      last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  // Only "0x..." parts parse here without being all decimal digits.
  return ParseIpv4Number(last).has_value();
}

std::optional<uint32_t> ParseIpv4(std::string_view input) {
  std::vector<std::string_view> parts = SplitOnDots(input);
  // One trailing dot is dropped, but a wholly empty input keeps its empty part, which
  // ParseIpv4Number then refuses.
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> n = ParseIpv4Number(part);
    if (!n)
      return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return std::nullopt;
  }
  // The last part fills all the bytes the earlier parts left.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit)
    return std::nullopt;
  // "1.256" has two parts, so the last may be anything below 1 << 24; the sum is (1 << 24) + 256,
  // or 1.0.1.0.
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::optional<std::array<uint16_t, 8>> ParseIpv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> char { return i < n ? input[i] : '\0'; };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };

  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return std::nullopt;
    p += 2;
    // `compress` is the index just after the zero piece that "::" stands for at minimum. Pieces
    // from there on are moved to the end once the input is used up.
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8)
      return std::nullopt;
    // The colon after a piece is consumed below, so one met here is the second of a "::", which
    // may occur only once.
    if (input[p] == ':') {
      if (compress)
        return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && p < n && IsAsciiHexDigit(input[p])) {
      value = value * 16 + HexDigitValue(input[p]);
      ++p;
      ++length;
    }
    if (p < n && input[p] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0)
        return std::nullopt;
      // The digits were read as hex; step back to read them again as decimal.
      p -= length;
      if (piece > 6)
        return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        std::optional<uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p)))
          return std::nullopt;
        while (p < n && is_digit(input[p])) {
          uint32_t digit = input[p] - '0';
          if (!ipv4_piece)
            ipv4_piece = digit;
          else if (*ipv4_piece == 0)
            return std::nullopt;  // no leading zeros
          else
            ipv4_piece = *ipv4_piece * 10 + digit;
          // Checking after every digit keeps the value small enough that the multiplication cannot
          // overflow.
          if (*ipv4_piece > 255)
            return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 1 then 2 gives 0x0102. Hence `piece` advances only after the
        // second and fourth.
        address[piece] =
            static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece;
      }
      if (numbers_seen != 4)
        return std::nullopt;
      break;
    }
    if (p < n && input[p] == ':') {
      ++p;
      // Refuses a single trailing colon as in "1:"; in "1::" another colon still follows.
      if (p >= n)
        return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For "::1",
    // `compress` is 1 and `piece` is 2, so one swap takes the 1 from index 1 to index 7.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string SerializeIpv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift)
      out.push_back('.');
  }
  return out;
}

std::string SerializeIpv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1;
  // Starting at 1 keeps a lone zero piece written as "0", and the strict comparison below lets the
  // first of equal runs win.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0)
      continue;
    ignore_zero = false;
    if (i == compress) {
      // The piece before the run has already written its own colon, so one more completes "::"; at
      // index 0 there is none, so both are written.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero piece gives
      // "0".
      if (digit || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7)
      out.push_back(':');
  }
  out.push_back(']');
  return out;
}

std::optional<Host> Host::Parse(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']')
      return std::nullopt;
    auto address = ParseIpv6(input.substr(1, input.size() - 2));
    if (!address)
      return std::nullopt;
    return Host(Kind::kIpv6, SerializeIpv6(*address));
  }
  if (!special) {
    std::optional<std::string> host = ParseOpaqueHost(input);
    if (!host)
      return std::nullopt;
    // An empty opaque host takes the kEmpty kind, so it compares equal to Empty().
    if (host->empty())
      return Empty();
    return Host(Kind::kOpaque, std::move(*host));
  }
  if (input.empty())
    return std::nullopt;
  // Decoding comes first because escapes can spell out UTF-8 bytes, and DomainToAscii requires
  // valid UTF-8.
  std::string domain = ToValidUtf8(PercentDecode(input));
  std::optional<std::string> ascii = DomainToAscii(domain);
  if (!ascii)
    return std::nullopt;
  // This has to follow decoding and conversion: "a%2Fb" shows its '/' only now.
  for (char c : *ascii) {
    if (IsForbiddenDomainCodePoint(c))
      return std::nullopt;
  }
  // There is no falling back to a domain: "1.2.3.4.5" ends in a number but has too many parts, so
  // the host is invalid.
  if (EndsInANumber(*ascii)) {
    std::optional<uint32_t> address = ParseIpv4(*ascii);
    if (!address)
      return std::nullopt;
    return Host(Kind::kIpv4, SerializeIpv4(*address));
  }
  return Host(Kind::kDomain, std::move(*ascii));
}

}  // namespace url
