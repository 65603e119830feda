// Domain to ASCII on the system's IDN functions (there is no ICU for mingw),
// with the processing web URLs use: nontransitional, so ß, ς and the two
// joiners stay in the label where the older standard behind IdnToAscii maps
// them away; bidi and joiner checks; no hyphen, STD3 or DNS length checks.
// Each label is mapped by the system (IdnToNameprepUnicode, IdnToAscii's own
// mapping step), run by run between those four characters. A mapped label
// without them is encoded by IdnToAscii; one with them is encoded here, as
// IdnToAscii would map them again and its raw-Punycode mode is missing under
// Wine, and so is one longer than IdnToAscii's DNS limit. Punycode labels
// are decoded here too, since the system's decoder refuses labels that hold
// the four characters.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/url/idna.h"
#include "platform/url/idna_ascii.h"

namespace url {

using idna_internal::NeedsMapping;
using idna_internal::StartsWithAcePrefix;

namespace {

constexpr wchar_t kSharpS = 0x00DF;
constexpr wchar_t kFinalSigma = 0x03C2;
constexpr wchar_t kZeroWidthNonJoiner = 0x200C;
constexpr wchar_t kZeroWidthJoiner = 0x200D;

bool IsDeviation(wchar_t c) {
  return c == kSharpS || c == kFinalSigma || c == kZeroWidthNonJoiner ||
         c == kZeroWidthJoiner;
}

// Full stops the mapping turns into label separators.
bool IsDot(wchar_t c) {
  return c == L'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

bool IsAscii(std::wstring_view text) {
  for (wchar_t c : text) {
    if (c >= 0x80)
      return false;
  }
  return true;
}

std::string LowerAscii(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    char ch = static_cast<char>(c);
    if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
    out.push_back(ch);
  }
  return out;
}

// Runs one of the system's two-pass string functions (size, then fill).
template <typename Function>
std::optional<std::wstring> CallSized(Function function, std::wstring_view in) {
  if (in.size() > 0x10000)
    return std::nullopt;
  int size = function(in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (size <= 0)
    return std::nullopt;
  std::wstring out(static_cast<size_t>(size), L'\0');
  int written =
      function(in.data(), static_cast<int>(in.size()), out.data(), size);
  if (written <= 0)
    return std::nullopt;
  out.resize(static_cast<size_t>(written));
  return out;
}

std::optional<std::wstring> Nameprep(std::wstring_view run) {
  auto nameprep = [](LPCWSTR in, int n, LPWSTR out, int m) {
    return IdnToNameprepUnicode(0, in, n, out, m);
  };
  std::optional<std::wstring> mapped = CallSized(nameprep, run);
  if (mapped)
    return mapped;
  // The system refuses a run that maps to nothing (zero-width spaces, say)
  // as it refuses a bad one; with a letter after it, the first comes back
  // as just that letter.
  std::wstring probe(run);
  probe.push_back(L'a');
  std::optional<std::wstring> alone = CallSized(nameprep, probe);
  if (alone && *alone == L"a")
    return std::wstring();
  return std::nullopt;
}

std::optional<std::wstring> Nfc(std::wstring_view text) {
  return CallSized(
      [](LPCWSTR in, int n, LPWSTR out, int m) {
        return NormalizeString(NormalizationC, in, n, out, m);
      },
      text);
}

// The label's mapped form. Plain ASCII maps to itself lower-cased and the
// four characters that nontransitional processing keeps stay; each run of
// other characters goes through the system's mapping, and the whole is put
// in normalisation form C. Cutting runs there changes nothing: no character
// composes with an ASCII letter or one of the four before it, and the final
// normalisation composes across the cuts. It also keeps each call within the
// system's DNS label limit unless a label has 64 non-ASCII characters in a
// row.
std::optional<std::wstring> MapLabel(std::wstring_view label) {
  auto kept = [](wchar_t c) { return c < 0x80 || IsDeviation(c); };
  std::wstring mapped;
  size_t start = 0;
  while (start < label.size()) {
    wchar_t c = label[start];
    if (kept(c)) {
      if (c >= L'A' && c <= L'Z')
        c = static_cast<wchar_t>(c - L'A' + L'a');
      mapped.push_back(c);
      ++start;
      continue;
    }
    size_t end = start;
    while (end < label.size() && !kept(label[end]))
      ++end;
    std::optional<std::wstring> run =
        Nameprep(label.substr(start, end - start));
    if (!run)
      return std::nullopt;
    for (wchar_t m : *run) {
      if (m >= L'A' && m <= L'Z')
        m = static_cast<wchar_t>(m - L'A' + L'a');
      mapped.push_back(m);
    }
    start = end;
  }
  if (mapped.empty())
    return mapped;
  return Nfc(mapped);
}

// Canonical combining class 9 (virama), the only left context in which a
// zero-width joiner is valid. The BMP's viramas; a table rather than a
// property call, as Win32 has no call for combining classes. A joiner after
// a virama beyond the BMP (Brahmi and its kin) is refused.
bool IsVirama(wchar_t c) {
  static constexpr wchar_t kViramas[] = {
      0x094D, 0x09CD, 0x0A4D, 0x0ACD, 0x0B4D, 0x0BCD, 0x0C4D, 0x0CCD, 0x0D3B,
      0x0D3C, 0x0D4D, 0x0DCA, 0x0E3A, 0x0EBA, 0x0F84, 0x1039, 0x103A, 0x1714,
      0x1715, 0x1734, 0x17D2, 0x1A60, 0x1B44, 0x1BAA, 0x1BAB, 0x1BF2, 0x1BF3,
      0x2D7F, 0xA806, 0xA82C, 0xA8C4, 0xA953, 0xA9C0, 0xAAF6, 0xABED};
  for (wchar_t v : kViramas) {
    if (c == v)
      return true;
  }
  return false;
}

// A joiner must follow a virama. The non-joiner's other context, between
// two joining letters of a cursive script, needs the joining-type data that
// Win32 does not expose; such labels are refused rather than guessed at.
bool JoinersValid(std::wstring_view label) {
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZeroWidthJoiner && label[i] != kZeroWidthNonJoiner)
      continue;
    if (i == 0 || !IsVirama(label[i - 1]))
      return false;
  }
  return true;
}

WORD BidiType(wchar_t c) {
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE2, &c, 1, &type))
    return C2_NOTAPPLICABLE;
  return type;
}

// Non-spacing marks, which the system's bidi categories fold into the
// neutrals; the bidi rule lets them follow a label's last strong character.
// The system also flags letters that carry a mark (ä) as non-spacing, but
// those are letters as well.
bool IsNonSpacingMark(wchar_t c) {
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE3, &c, 1, &type) && (type & C3_NONSPACING) &&
         !(type & C3_ALPHA);
}

bool IsRtl(WORD type) {
  return type == C2_RIGHTTOLEFT;
}

// The bidi rule for one label of a name that has right-to-left text.
bool BidiLabelValid(std::wstring_view label) {
  if (label.empty())
    return true;
  size_t end = label.size();
  while (end > 1 && IsNonSpacingMark(label[end - 1]))
    --end;
  WORD first = BidiType(label.front());
  WORD last = BidiType(label[end - 1]);
  if (IsRtl(first)) {
    bool european = false, arabic = false;
    for (wchar_t c : label) {
      WORD t = BidiType(c);
      if (t == C2_LEFTTORIGHT)
        return false;
      european |= t == C2_EUROPENUMBER;
      arabic |= t == C2_ARABICNUMBER;
    }
    if (european && arabic)
      return false;
    return IsRtl(last) || last == C2_EUROPENUMBER || last == C2_ARABICNUMBER;
  }
  if (first != C2_LEFTTORIGHT)
    return false;
  for (wchar_t c : label) {
    WORD t = BidiType(c);
    if (IsRtl(t) || t == C2_ARABICNUMBER)
      return false;
  }
  return last == C2_LEFTTORIGHT || last == C2_EUROPENUMBER;
}

bool HasRtl(std::wstring_view label) {
  for (wchar_t c : label) {
    WORD t = BidiType(c);
    if (IsRtl(t) || t == C2_ARABICNUMBER)
      return true;
  }
  return false;
}

// Punycode (RFC 3492) over code points.
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700,
                   kInitialBias = 72, kInitialN = 128;

uint32_t Adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

uint32_t Threshold(uint32_t k, uint32_t bias) {
  if (k <= bias)
    return kTMin;
  if (k >= bias + kTMax)
    return kTMax;
  return k - bias;
}

char EncodeDigit(uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

int DecodeDigit(wchar_t c) {
  if (c >= '0' && c <= '9')
    return c - '0' + 26;
  if (c >= 'a' && c <= 'z')
    return c - 'a';
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  return -1;
}

std::optional<std::u32string> ToCodePoints(std::wstring_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF)
      return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::wstring ToUtf16(std::u32string_view points) {
  std::wstring out;
  for (char32_t c : points) {
    if (c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

// The Punycode of a label, without the ACE prefix.
std::optional<std::string> PunycodeEncode(std::wstring_view label) {
  std::optional<std::u32string> input = ToCodePoints(label);
  if (!input)
    return std::nullopt;
  std::string out;
  for (char32_t c : *input) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
  }
  uint32_t basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0)
    out.push_back('-');
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < input->size()) {
    uint32_t m = UINT32_MAX;
    for (char32_t c : *input) {
      if (c >= n && c < m)
        m = c;
    }
    if ((m - n) > (UINT32_MAX - delta) / (handled + 1))
      return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : *input) {
      if (c < n && ++delta == 0)
        return std::nullopt;
      if (c != n)
        continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        uint32_t t = Threshold(k, bias);
        if (q < t)
          break;
        out.push_back(EncodeDigit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(EncodeDigit(q));
      bias = Adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// The label a Punycode string (without the ACE prefix) stands for.
std::optional<std::wstring> PunycodeDecode(std::wstring_view code) {
  size_t delimiter = code.rfind(L'-');
  size_t basic = delimiter == std::wstring_view::npos ? 0 : delimiter;
  std::u32string out;
  for (size_t j = 0; j < basic; ++j) {
    if (code[j] >= 0x80)
      return std::nullopt;
    out.push_back(code[j]);
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (size_t in = basic > 0 ? basic + 1 : 0; in < code.size();) {
    uint32_t old_i = i, w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= code.size())
        return std::nullopt;
      int digit = DecodeDigit(code[in++]);
      if (digit < 0)
        return std::nullopt;
      uint32_t d = static_cast<uint32_t>(digit);
      if (d > (UINT32_MAX - i) / w)
        return std::nullopt;
      i += d * w;
      uint32_t t = Threshold(k, bias);
      if (d < t)
        break;
      if (w > UINT32_MAX / (kBase - t))
        return std::nullopt;
      w *= kBase - t;
    }
    uint32_t count = static_cast<uint32_t>(out.size()) + 1;
    bias = Adapt(i - old_i, count, old_i == 0);
    if (i / count > UINT32_MAX - n)
      return std::nullopt;
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
      return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return ToUtf16(out);
}

bool HasDeviation(std::wstring_view label) {
  for (wchar_t c : label) {
    if (IsDeviation(c))
      return true;
  }
  return false;
}

std::optional<std::string> SystemToAscii(std::wstring_view label) {
  std::optional<std::wstring> ascii =
      CallSized([](LPCWSTR in, int n, LPWSTR out,
                   int m) { return IdnToAscii(0, in, n, out, m); },
                label);
  if (!ascii || !IsAscii(*ascii))
    return std::nullopt;
  return LowerAscii(*ascii);
}

}  // namespace

std::optional<std::string> DomainToAscii(std::string_view domain) {
  std::string result;
  if (!NeedsMapping(domain)) {
    result.assign(domain);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (result.empty())
      return std::nullopt;
    return result;
  }
  if (domain.size() > 0x10000)
    return std::nullopt;
  int wide_length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(),
                          static_cast<int>(domain.size()), nullptr, 0);
  if (wide_length <= 0)
    return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(),
                      static_cast<int>(domain.size()), wide.data(),
                      wide_length);

  // Each label in its Unicode form, checked, with its ASCII form.
  std::vector<std::wstring> unicode_labels;
  std::vector<std::string> ascii_labels;
  size_t start = 0;
  while (true) {
    size_t end = start;
    while (end < wide.size() && !IsDot(wide[end]))
      ++end;
    std::wstring_view label(wide.data() + start, end - start);
    std::wstring unicode;
    std::string ascii;
    if (IsAscii(label) && StartsWithAcePrefix(LowerAscii(label))) {
      // A Punycode label must decode to a valid label that encodes back to
      // exactly itself.
      ascii = LowerAscii(label);
      std::wstring lower(ascii.begin(), ascii.end());
      std::optional<std::wstring> decoded = PunycodeDecode(lower.substr(4));
      if (!decoded || decoded->empty() || IsAscii(*decoded))
        return std::nullopt;
      std::optional<std::wstring> mapped = MapLabel(*decoded);
      if (!mapped || *mapped != *decoded)
        return std::nullopt;
      std::optional<std::string> encoded = PunycodeEncode(*decoded);
      if (!encoded || *encoded != ascii.substr(4))
        return std::nullopt;
      unicode = *decoded;
    } else if (IsAscii(label)) {
      ascii = LowerAscii(label);
      unicode.assign(ascii.begin(), ascii.end());
    } else {
      std::optional<std::wstring> mapped = MapLabel(label);
      if (!mapped)
        return std::nullopt;
      // The mapping may have made dots of its own (a full-width one that
      // decomposes, say); those split the label as the input's did.
      if (mapped->find(L'.') != std::wstring::npos)
        return std::nullopt;
      unicode = *mapped;
      if (IsAscii(unicode)) {
        ascii = LowerAscii(unicode);
      } else {
        // The system has mapped and checked the label already, so what
        // IdnToAscii can still refuse is only its length.
        std::optional<std::string> encoded;
        if (!HasDeviation(unicode))
          encoded = SystemToAscii(unicode);
        if (!encoded) {
          encoded = PunycodeEncode(unicode);
          if (!encoded)
            return std::nullopt;
          encoded = "xn--" + *encoded;
        }
        ascii = std::move(*encoded);
      }
    }
    if (!JoinersValid(unicode))
      return std::nullopt;
    // A label cannot start with a combining mark.
    if (!unicode.empty() && IsNonSpacingMark(unicode.front()))
      return std::nullopt;
    unicode_labels.push_back(std::move(unicode));
    ascii_labels.push_back(std::move(ascii));
    if (end == wide.size())
      break;
    start = end + 1;
  }

  bool bidi_domain = false;
  for (const std::wstring& label : unicode_labels)
    bidi_domain |= HasRtl(label);
  for (size_t i = 0; i < ascii_labels.size(); ++i) {
    if (bidi_domain && !BidiLabelValid(unicode_labels[i]))
      return std::nullopt;
    if (i)
      result.push_back('.');
    result += ascii_labels[i];
  }
  if (result.empty())
    return std::nullopt;
  return result;
}

}  // namespace url
