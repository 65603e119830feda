// What both HTTP stream loaders (libcurl's and WinHTTP's) read from a
// response the same way: header lines, Content-Range, the status text, and
// whether a resumed answer continues the body it is meant to continue.
#ifndef HOST_HTTP_RESPONSE_H_
#define HOST_HTTP_RESPONSE_H_

#include <stdint.h>

#include <string>

namespace host {

std::string HttpLower(std::string s);
std::string HttpTrim(const std::string& s);
// "1 redirect", "2 redirects".
std::string HttpPlural(int n, const char* word);

// The headers of one response that the loaders act on.
struct HttpResponseHeaders {
  std::string status_line;   // "HTTP/1.1 404 Not Found"
  std::string headers;       // every line as received
  std::string content_type;  // lowercase, without parameters
  std::string content_range;
  bool accept_ranges = false;
  bool has_location = false;
  std::string location;
  std::string etag;
  std::string last_modified;
  std::string content_length;  // as announced

  // Takes one header line (with or without its CRLF); a status line starts
  // a new response and clears what came before.
  void AddLine(const std::string& line);
};

// "bytes first-last/total"; false unless all three are numbers and form a
// range inside the total.
bool ParseContentRange(const std::string& header,
                       int64_t* first,
                       int64_t* last,
                       int64_t* total);

// "HTTP 404 Not Found" from the status line; "HTTP 404" without one.
std::string HttpStatusFailure(const std::string& status_line, long status);

// What identifies the version of a resource a body may be resumed from: its
// strong ETag, else its Last-Modified date.
struct HttpValidator {
  std::string etag;
  std::string last_modified;

  // From the first answer; a weak ETag cannot vouch for the bytes.
  static HttpValidator From(const HttpResponseHeaders& headers);
  // The If-Range value; empty when there is none.
  std::string IfRange() const;
};

// Whether the answer to a resume request (Range from |offset| with If-Range)
// is the same resource continuing at |offset| of |length| bytes: empty when
// it is, with the bytes it brings in |*remaining|; else why not.
std::string CheckResumedResponse(long status,
                                 const HttpResponseHeaders& headers,
                                 int64_t offset,
                                 int64_t length,
                                 const HttpValidator& validator,
                                 int64_t* remaining);

}  // namespace host

#endif  // HOST_HTTP_RESPONSE_H_
