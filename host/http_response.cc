#include "host/http_response.h"

#include <ctype.h>
#include <stdlib.h>

namespace host {

namespace {

// The value of "name: value" when |line| is that header, else false.
bool HeaderValue(const std::string& line,
                 const char* name,
                 std::string* value) {
  size_t colon = line.find(':');
  if (colon == std::string::npos ||
      HttpLower(HttpTrim(line.substr(0, colon))) != name)
    return false;
  *value = HttpTrim(line.substr(colon + 1));
  return true;
}

}  // namespace

std::string HttpLower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string HttpTrim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos)
    return std::string();
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

std::string HttpPlural(int n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

void HttpResponseHeaders::AddLine(const std::string& line) {
  if (line.rfind("HTTP/", 0) == 0) {
    *this = HttpResponseHeaders();
    status_line = HttpTrim(line);
  }
  headers += line;
  std::string value;
  if (HeaderValue(line, "content-type", &value)) {
    content_type = HttpLower(HttpTrim(value.substr(0, value.find(';'))));
  } else if (HeaderValue(line, "accept-ranges", &value)) {
    accept_ranges = HttpLower(value).find("bytes") != std::string::npos;
  } else if (HeaderValue(line, "content-range", &value)) {
    content_range = value;
  } else if (HeaderValue(line, "location", &value)) {
    has_location = !value.empty();
    location = value;
  } else if (HeaderValue(line, "content-length", &value)) {
    content_length = value;
  } else if (HeaderValue(line, "etag", &value)) {
    etag = value;
  } else if (HeaderValue(line, "last-modified", &value)) {
    last_modified = value;
  }
}

bool ParseContentRange(const std::string& header,
                       int64_t* first,
                       int64_t* last,
                       int64_t* total) {
  std::string value = HttpLower(HttpTrim(header));
  if (value.rfind("bytes ", 0) != 0)
    return false;
  const char* p = value.c_str() + 6;
  char* end = nullptr;
  long long a = strtoll(p, &end, 10);
  if (end == p || *end != '-')
    return false;
  p = end + 1;
  long long b = strtoll(p, &end, 10);
  if (end == p || *end != '/')
    return false;
  p = end + 1;
  long long c = strtoll(p, &end, 10);
  if (end == p || *end != '\0')
    return false;
  *first = a;
  *last = b;
  *total = c;
  return a >= 0 && b >= a && c > b;
}

std::string HttpStatusFailure(const std::string& status_line, long status) {
  size_t space = status_line.find(' ');
  return "HTTP " + (space != std::string::npos
                        ? HttpTrim(status_line.substr(space + 1))
                        : std::to_string(status));
}

HttpValidator HttpValidator::From(const HttpResponseHeaders& headers) {
  HttpValidator validator;
  validator.etag = headers.etag;
  if (validator.etag.rfind("W/", 0) == 0)
    validator.etag.clear();
  validator.last_modified = headers.last_modified;
  return validator;
}

std::string HttpValidator::IfRange() const {
  return !etag.empty() ? etag : last_modified;
}

std::string CheckResumedResponse(long status,
                                 const HttpResponseHeaders& headers,
                                 int64_t offset,
                                 int64_t length,
                                 const HttpValidator& validator,
                                 int64_t* remaining) {
  int64_t first = -1, last = -1, total = -1;
  if (status != 206) {
    return "the resumed request was answered with status " +
           std::to_string(status) + ", not 206";
  }
  if (!ParseContentRange(headers.content_range, &first, &last, &total)) {
    return "the resumed request's Content-Range '" + headers.content_range +
           "' is not valid";
  }
  if (first != offset || total != length) {
    return "the resumed request's Content-Range '" + headers.content_range +
           "' does not continue at " + std::to_string(offset) + " of " +
           std::to_string(length);
  }
  if ((!validator.etag.empty() && headers.etag != validator.etag) ||
      (validator.etag.empty() && !validator.last_modified.empty() &&
       headers.last_modified != validator.last_modified)) {
    return "the resource changed while it was loaded";
  }
  *remaining = last - first + 1;
  return std::string();
}

}  // namespace host
