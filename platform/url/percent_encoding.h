// Percent-encoding and -decoding of URL components. Text is UTF-8; every
// byte at or above 0x80 is encoded, so encoding works byte by byte.
#ifndef PLATFORM_URL_PERCENT_ENCODING_H_
#define PLATFORM_URL_PERCENT_ENCODING_H_

#include <string>
#include <string_view>

namespace url {

// The nested sets of bytes that each URL component escapes; each set
// contains all the ones before it.
enum class EncodeSet {
  kC0Control,     // C0 controls and everything above '~'
  kFragment,      // + space " < > `
  kQuery,         // + space " # < >  (without `)
  kSpecialQuery,  // query + '
  kPath,          // query + ? ` { }
  kUserinfo,      // path + / : ; = @ [ \ ] ^ |
};

bool InEncodeSet(unsigned char c, EncodeSet set);

// Appends `c` to `out`, as "%XX" when it is in `set`.
void AppendPercentEncoded(unsigned char c, EncodeSet set, std::string* out);
void AppendPercentEncoded(std::string_view text,
                          EncodeSet set,
                          std::string* out);

// Replaces every "%XX" (two hex digits) by its byte; a '%' not followed by
// two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// Returns `text` with every ill-formed UTF-8 sequence replaced by U+FFFD,
// the way a UTF-8 decoder without BOM handling would read it.
std::string ToValidUtf8(std::string_view text);

bool IsAsciiHexDigit(char c);
int HexDigitValue(char c);

}  // namespace url

#endif  // PLATFORM_URL_PERCENT_ENCODING_H_
