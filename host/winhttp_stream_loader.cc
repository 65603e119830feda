// The Windows build's HTTP stream: the contract of http_stream_loader.h on
// the system's WinHTTP.
//
// WinHTTP runs asynchronously; the reader thread starts each step (send,
// headers, waiting for data, read) and waits for its completion callback,
// or for a stop. Even an asynchronous read may run (and block) inside the
// call under Wine, so data is first waited for as a step of its own. A
// synchronous WinHTTP call blocked on a stalled server cannot be ended from
// another thread (Wine's is not), so a stop would wait for the receive
// time-out, and closing the handle of a request whose receive is in flight
// can block as long. So a stopping reader leaves such a request to
// WinHTTP's callback, which closes it once the step completes and frees it
// (with the buffer WinHTTP reads into) when WinHTTP says the handle closed.
//
// WinHTTP's own redirect handling is off for the main request, so each
// redirect is seen (and announced) here; range requests go to the final URL
// and may follow on their own.
#include "host/http_stream_loader.h"

#include <shlwapi.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <utility>

#include "host/wide_text.h"
#include "platform/base/condition_variable.h"

namespace host {

namespace {

// A response whose headers exceed this is refused.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Longest wait between checks of the stop flag and the range queue.
constexpr base::TimeDelta kIdleWait = base::TimeDelta::FromMilliseconds(100);
// Resuming a body that broke off, as the libcurl loader does it: attempts in
// a row that bring no new byte, attempts in all, and the back-off before the
// first (doubled each time).
constexpr int kMaxResumesWithoutProgress = 4;
constexpr int kMaxResumes = 16;
constexpr int64_t kFirstResumeDelayMs = 250;
constexpr int64_t kMaxResumeDelayMs = 4000;

// WinHTTP's messages are not always installed (Wine has none); the common
// failures are named here.
std::string WinHttpErrorText(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name cannot be resolved";
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not valid HTTP";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the secure connection failed";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the URL's scheme is not supported";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is not valid";
    default:
      return SystemErrorText(error);
  }
}

// |relative| (a Location) resolved against |base|.
std::string ResolveUrl(const std::string& base, const std::string& relative) {
  const std::wstring wide_base = WideFromUtf8(base);
  const std::wstring wide_relative = WideFromUtf8(relative);
  std::wstring out(2048, L'\0');
  DWORD length = static_cast<DWORD>(out.size());
  HRESULT result = UrlCombineW(wide_base.c_str(), wide_relative.c_str(),
                               out.data(), &length, 0);
  if (result == E_POINTER) {
    out.assign(length + 1, L'\0');
    length = static_cast<DWORD>(out.size());
    result = UrlCombineW(wide_base.c_str(), wide_relative.c_str(), out.data(),
                         &length, 0);
  }
  if (FAILED(result))
    return relative;
  out.resize(length);
  return Utf8FromWide(out);
}

}  // namespace

struct HttpStreamLoader::Request {
  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;
  DWORD status = 0;
  HttpResponseHeaders response;
  int64_t content_length = -1;  // -1: none announced

  // The step in flight, completed from WinHTTP's callback thread.
  base::Lock lock;
  base::ConditionVariable changed{&lock};
  bool pending = false;
  DWORD error = 0;           // of the completed step; 0: it succeeded
  DWORD bytes = 0;           // read by it
  bool handle_gone = false;  // WinHTTP will call no more for this request
  // Left by the reader with a step in flight: the callback closes the
  // handles when it completes, and frees the request when they are gone.
  bool orphaned = false;
  bool handles_closed = false;
  // What WinHTTP reads into; it lives as long as the request.
  std::vector<uint8_t> read_buffer;

  void Complete(DWORD step_error, DWORD step_bytes) {
    {
      base::AutoLock hold(lock);
      pending = false;
      error = step_error;
      bytes = step_bytes;
      changed.Broadcast();
      if (!orphaned || handles_closed)
        return;
      handles_closed = true;
    }
    CloseHandles();
  }

  // The request's handle last: its closing may free the request.
  void CloseHandles() {
    HINTERNET request_handle = request;
    if (connect)
      WinHttpCloseHandle(connect);
    if (request_handle)
      WinHttpCloseHandle(request_handle);
  }
};

namespace {

void CALLBACK OnWinHttpStatus(HINTERNET handle,
                              DWORD_PTR context,
                              DWORD status,
                              LPVOID info,
                              DWORD info_length) {
  (void)handle;
  if (!context)
    return;  // the session's or a connection's handle
  auto* request = reinterpret_cast<HttpStreamLoader::Request*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      request->Complete(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      request->Complete(0, info_length);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      request->Complete(0, info ? *static_cast<const DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      request->Complete(result && result->dwError
                            ? result->dwError
                            : ERROR_WINHTTP_INTERNAL_ERROR,
                        0);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      bool orphaned;
      {
        base::AutoLock hold(request->lock);
        request->handle_gone = true;
        request->pending = false;
        if (!request->error)
          request->error = ERROR_WINHTTP_OPERATION_CANCELLED;
        request->changed.Broadcast();
        orphaned = request->orphaned;
      }
      if (orphaned)
        delete request;
      break;
    }
    default:
      break;
  }
}

}  // namespace

void HttpStreamLoader::GlobalInit() {}

HttpStreamLoader::HttpStreamLoader(Params params)
    : StreamLoader(std::move(params)) {}

HttpStreamLoader::~HttpStreamLoader() {
  StopReader();
}

void HttpStreamLoader::Close(Request* request) {
  if (!request)
    return;
  {
    base::AutoLock hold(request->lock);
    if (request->pending) {
      // A stop left a step in flight; closing now could block until it
      // ends, so WinHTTP's callback closes and frees the request then.
      request->orphaned = true;
      ++orphans_;
      return;
    }
    request->handles_closed = true;
  }
  const bool has_handle = request->request != nullptr;
  request->CloseHandles();
  if (has_handle) {
    // WinHTTP may call back until it says the handle closed.
    base::AutoLock hold(request->lock);
    if (!request->handle_gone) {
      request->orphaned = true;
      return;
    }
  }
  delete request;
}

bool HttpStreamLoader::Await(Request* request,
                             bool started,
                             unsigned long* error) {
  if (!started) {
    *error = GetLastError();
    base::AutoLock hold(request->lock);
    request->pending = false;
    return false;
  }
  base::AutoLock hold(request->lock);
  // A stop is seen within kIdleWait; the step is then left in flight.
  while (request->pending && !request->handle_gone) {
    request->changed.TimedWait(kIdleWait);
    if (request->pending && stopping()) {
      *error = ERROR_WINHTTP_OPERATION_CANCELLED;
      return false;
    }
  }
  *error = request->error;
  return *error == 0;
}

void HttpStreamLoader::BeginStep(Request* request) {
  base::AutoLock hold(request->lock);
  request->pending = true;
  request->error = 0;
  request->bytes = 0;
}

HttpStreamLoader::Request* HttpStreamLoader::Open(const std::string& url,
                                                  int64_t range_offset,
                                                  int64_t range_length,
                                                  bool follow,
                                                  const std::string& if_range,
                                                  std::string* failure) {
  const std::wstring wide_url = WideFromUtf8(url);
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) {
    *failure = "cannot parse the URL: " + WinHttpErrorText(GetLastError());
    return nullptr;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP &&
      parts.nScheme != INTERNET_SCHEME_HTTPS) {
    *failure = "only http and https are fetched";
    return nullptr;
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  size_t fragment = extra.find(L'#');
  if (fragment != std::wstring::npos)
    extra.resize(fragment);
  path += extra;
  if (path.empty())
    path = L"/";

  if (stopping()) {
    *failure = "stopped";
    return nullptr;
  }
  auto* request = new Request;
  {
    request->connect = WinHttpConnect(static_cast<HINTERNET>(session_),
                                      host.c_str(), parts.nPort, 0);
    if (request->connect) {
      request->request = WinHttpOpenRequest(
          request->connect, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
          WINHTTP_DEFAULT_ACCEPT_TYPES,
          parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    }
  }
  if (!request->connect || !request->request) {
    *failure = "cannot open the request: " + WinHttpErrorText(GetLastError());
    Close(request);
    return nullptr;
  }
  HINTERNET handle = request->request;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(request);
  WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context,
                   sizeof(context));
  if (!follow) {
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &disable,
                     sizeof(disable));
  }
  // The receive time-out stands for "below one byte per second this long".
  const int connect_ms = params().connect_timeout_ms;
  WinHttpSetTimeouts(handle, connect_ms, connect_ms, connect_ms,
                     params().low_speed_time_s * 1000);
  std::wstring headers;
  if (range_length > 0) {
    headers += L"Range: bytes=" + std::to_wstring(range_offset) + L"-" +
               std::to_wstring(range_offset + range_length - 1) + L"\r\n";
  }
  if (!if_range.empty())
    headers += L"If-Range: " + WideFromUtf8(if_range) + L"\r\n";
  DWORD error = 0;
  BeginStep(request);
  bool sent =
      Await(request,
            WinHttpSendRequest(handle,
                               headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS
                                               : headers.c_str(),
                               headers.empty() ? 0 : static_cast<DWORD>(-1),
                               WINHTTP_NO_REQUEST_DATA, 0, 0, context) != FALSE,
            &error);
  if (sent) {
    BeginStep(request);
    sent = Await(request, WinHttpReceiveResponse(handle, nullptr) != FALSE,
                 &error);
  }
  if (!sent) {
    *failure = WinHttpErrorText(error);
    Close(request);
    return nullptr;
  }
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(
          handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
          WINHTTP_NO_HEADER_INDEX)) {
    *failure = "the server's answer has no status: " +
               WinHttpErrorText(GetLastError());
    Close(request);
    return nullptr;
  }
  request->status = status;
  size = 0;
  WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                      WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (size / sizeof(wchar_t) > kMaxHeaderBytes) {
    *failure = "the response headers exceed the limit of " +
               std::to_string(kMaxHeaderBytes) + " bytes";
    Close(request);
    return nullptr;
  }
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                          WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    raw.resize(size / sizeof(wchar_t));
    const std::string text = Utf8FromWide(raw);
    size_t begin = 0;
    while (begin < text.size()) {
      size_t end = text.find("\r\n", begin);
      end = end == std::string::npos ? text.size() : end + 2;
      request->response.AddLine(text.substr(begin, end - begin));
      begin = end;
    }
  }
  const std::string& length = request->response.content_length;
  if (!length.empty()) {
    char* end = nullptr;
    long long value = strtoll(length.c_str(), &end, 10);
    if (end != length.c_str() && *end == '\0' && value >= 0)
      request->content_length = value;
  }
  return request;
}

int64_t HttpStreamLoader::Read(Request* request,
                               uint8_t* buffer,
                               size_t size,
                               std::string* failure) {
  // Waiting for data is its own step, so the read itself only takes bytes
  // WinHTTP already holds and never blocks.
  DWORD error = 0;
  BeginStep(request);
  bool ok = Await(request,
                  WinHttpQueryDataAvailable(request->request, nullptr) != FALSE,
                  &error);
  DWORD available = 0;
  if (ok) {
    base::AutoLock hold(request->lock);
    available = request->bytes;
  }
  if (ok && available == 0)
    return 0;  // the end of the body
  if (ok) {
    size = std::min<size_t>(size, available);
    if (request->read_buffer.size() < size)
      request->read_buffer.resize(size);
    BeginStep(request);
    ok = Await(request,
               WinHttpReadData(request->request, request->read_buffer.data(),
                               static_cast<DWORD>(size), nullptr) != FALSE,
               &error);
  }
  if (!ok) {
    *failure =
        error == ERROR_WINHTTP_TIMEOUT
            ? "no data for " + HttpPlural(params().low_speed_time_s, "second")
            : WinHttpErrorText(error);
    return -1;
  }
  base::AutoLock hold(request->lock);
  const DWORD got = std::min<DWORD>(request->bytes, static_cast<DWORD>(size));
  memcpy(buffer, request->read_buffer.data(), got);
  return got;
}

bool HttpStreamLoader::Deliver(int64_t offset, std::vector<uint8_t> bytes) {
  const int64_t n = static_cast<int64_t>(bytes.size());
  while (!stopping()) {
    if (QueueSpace() < n) {
      WaitForWork(kIdleWait);
      continue;
    }
    base::TimeDelta wait;
    if (!limiter().TryTake(n, base::TimeTicks::Now(), &wait)) {
      WaitForWork(wait);
      continue;
    }
    PushData(offset, std::move(bytes));
    return true;
  }
  return false;
}

void HttpStreamLoader::ServeRange(int64_t offset, int64_t length) {
  std::string failure;
  Request* request = Open(final_url_, offset, length, /*follow=*/true,
                          std::string(), &failure);
  if (!request)
    return;  // the plug-in asks again if it must
  int64_t skip = 0;
  int64_t first = -1, last = -1, total = -1;
  if (request->status == 206) {
    if (!ParseContentRange(request->response.content_range, &first, &last,
                           &total) ||
        first != offset) {
      Close(request);
      return;
    }
  } else if (request->status == 200) {
    skip = offset;  // the server ignored the range
  } else {
    Close(request);
    return;
  }
  int64_t position = offset;
  const int64_t end = offset + length;
  std::vector<uint8_t> buffer(kMaxWrite);
  while (position < end && !stopping()) {
    int64_t want = limiter().MaxPiece(kMaxWrite);
    if (skip == 0)
      want = std::min(want, end - position);
    else
      want = std::min<int64_t>(skip, kMaxWrite);
    int64_t got =
        Read(request, buffer.data(), static_cast<size_t>(want), &failure);
    if (got <= 0)
      break;
    if (skip > 0) {
      skip -= got;
      continue;
    }
    if (!Deliver(position,
                 std::vector<uint8_t>(buffer.begin(), buffer.begin() + got)))
      break;
    position += got;
  }
  Close(request);
}

bool HttpStreamLoader::ServeRanges() {
  int64_t offset, length;
  while (!stopping() && NextRange(&offset, &length))
    ServeRange(offset, length);
  return !stopping();
}

void HttpStreamLoader::Run() {
  session_ = WinHttpOpen(L"npmedia-host/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                         WINHTTP_FLAG_ASYNC);
  if (!session_) {
    PushEnd(StreamEnd::kOpenFailed,
            "cannot start WinHTTP: " + WinHttpErrorText(GetLastError()));
    return;
  }
  // Every handle made from the session reports to it.
  if (WinHttpSetStatusCallback(
          static_cast<HINTERNET>(session_), OnWinHttpStatus,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    PushEnd(StreamEnd::kOpenFailed,
            "cannot start WinHTTP: " + WinHttpErrorText(GetLastError()));
    WinHttpCloseHandle(static_cast<HINTERNET>(session_));
    return;
  }
  auto fail = [this](StreamEnd end, const std::string& reason) {
    if (!stopping())
      PushEnd(end, reason);
  };

  // The main request, following redirects one by one.
  std::string url = params().url;
  std::vector<std::string> visited = {url};
  int redirects = 0;
  Request* main = nullptr;
  const std::string after_redirects_suffix;
  auto after_redirects = [&redirects](const std::string& reason) {
    return redirects > 0
               ? reason + " (after " + HttpPlural(redirects, "redirect") + ")"
               : reason;
  };
  for (;;) {
    std::string failure;
    main = Open(url, 0, 0, /*follow=*/false, std::string(), &failure);
    if (!main) {
      fail(StreamEnd::kOpenFailed, after_redirects(failure));
      WinHttpCloseHandle(static_cast<HINTERNET>(session_));
      return;
    }
    const DWORD status = main->status;
    if (status >= 300 && status < 400 && status != 304) {
      if (!main->response.has_location) {
        fail(StreamEnd::kOpenFailed,
             after_redirects(
                 HttpStatusFailure(main->response.status_line, status) +
                 " without a Location"));
        break;
      }
      std::string next = ResolveUrl(url, main->response.location);
      Close(main);
      main = nullptr;
      std::string scheme = HttpLower(next.substr(0, next.find(':')));
      if (scheme != "http" && scheme != "https") {
        fail(StreamEnd::kOpenFailed,
             "redirect " + std::to_string(redirects + 1) +
                 " refused: the scheme '" + scheme +
                 ":' is not followed (only http and https)");
        break;
      }
      if (++redirects > params().max_redirects) {
        bool loop =
            std::find(visited.begin(), visited.end(), next) != visited.end();
        fail(StreamEnd::kOpenFailed,
             "too many redirects (more than " +
                 std::to_string(params().max_redirects) + ")" +
                 (loop ? "; a redirect loop: '" + next + "' came back" : ""));
        break;
      }
      visited.push_back(next);
      PushRedirect(next, static_cast<int32_t>(status));
      url = next;
      continue;
    }
    if (status < 200 || status >= 300) {
      fail(StreamEnd::kOpenFailed, after_redirects(HttpStatusFailure(
                                       main->response.status_line, status)));
      break;
    }
    if (main->content_length > kMaxResourceLength) {
      fail(StreamEnd::kOpenFailed,
           after_redirects("Content-Length " +
                           std::to_string(main->content_length) +
                           " exceeds the limit of " +
                           std::to_string(kMaxResourceLength) + " bytes"));
      break;
    }
    OpenInfo info;
    info.length = main->content_length > 0 ? main->content_length : 0;
    info.seekable = main->response.accept_ranges && info.length > 0;
    info.mime_type = main->response.content_type;
    info.url = url;
    info.headers = main->response.headers;
    final_url_ = url;
    length_ = info.length;
    seekable_ = info.seekable;
    validator_ = HttpValidator::From(main->response);
    PushOpen(info);

    // The body, with the ranges asked for served first.
    int64_t position = 0;
    bool resumed = false;
    int64_t resumed_at = 0;
    int resumes = 0;
    int resumes_without_progress = 0;
    int64_t resume_delay_ms = kFirstResumeDelayMs;
    std::vector<uint8_t> buffer(kMaxWrite);
    bool complete = false;
    while (!stopping()) {
      if (!ServeRanges())
        break;
      if (length_ > 0 && position >= length_) {
        complete = true;
        break;
      }
      int64_t want = limiter().MaxPiece(kMaxWrite);
      if (length_ > 0)
        want = std::min(want, length_ - position);
      std::string failure;
      int64_t got =
          main ? Read(main, buffer.data(), static_cast<size_t>(want), &failure)
               : -1;
      if (got > 0) {
        if (position + got > kMaxResourceLength) {
          fail(StreamEnd::kNetworkError,
               "the body exceeds the limit of " +
                   std::to_string(kMaxResourceLength) + " bytes");
          break;
        }
        if (!Deliver(position, std::vector<uint8_t>(buffer.begin(),
                                                    buffer.begin() + got)))
          break;
        position += got;
        continue;
      }
      if (got == 0 && length_ == 0) {
        complete = true;  // no length: the end of the connection ends it
        break;
      }
      if (stopping())
        break;
      if (got == 0) {
        failure = "the connection closed with " +
                  std::to_string(length_ - position) +
                  " bytes remaining to read";
      }
      Close(main);
      main = nullptr;
      if (seekable_ && resumes < kMaxResumes) {
        // The body broke off: ask for the rest, after a back-off that grows
        // while attempts bring nothing.
        const bool progress = !resumed || position > resumed_at;
        resumes_without_progress = progress ? 1 : resumes_without_progress + 1;
        if (progress)
          resume_delay_ms = kFirstResumeDelayMs;
        if (resumes_without_progress <= kMaxResumesWithoutProgress) {
          ++resumes;
          const base::TimeTicks resume_at =
              base::TimeTicks::Now() +
              base::TimeDelta::FromMilliseconds(resume_delay_ms);
          resume_delay_ms = std::min(resume_delay_ms * 2, kMaxResumeDelayMs);
          bool stopped = false;
          for (;;) {
            if (!ServeRanges()) {
              stopped = true;
              break;
            }
            base::TimeDelta left = resume_at - base::TimeTicks::Now();
            if (left <= base::TimeDelta())
              break;
            WaitForWork(std::min(left, kIdleWait));
          }
          if (stopped)
            break;
          std::string why;
          main = Open(final_url_, position, length_ - position,
                      /*follow=*/false, validator_.IfRange(), &why);
          int64_t remaining = 0;
          if (main) {
            why = CheckResumedResponse(static_cast<long>(main->status),
                                       main->response, position, length_,
                                       validator_, &remaining);
          }
          if (!why.empty()) {
            // Bytes of another resource are never spliced in.
            fail(StreamEnd::kNetworkError, why);
            break;
          }
          resumed = true;
          resumed_at = position;
          continue;
        }
      }
      std::string reason = after_redirects(failure);
      if (!seekable_) {
        reason += length_ > 0 ? "; the server takes no ranges, so the "
                                "download cannot resume"
                              : "; no length was announced, so the "
                                "download cannot resume";
      } else if (resumes > 0) {
        reason += "; gave up after " + HttpPlural(resumes, "resumed request");
      }
      fail(StreamEnd::kNetworkError, reason);
      break;
    }
    Close(main);
    main = nullptr;
    if (complete) {
      // Ranges asked for until the end still get their bytes.
      while (ServeRanges()) {
        if (FinishIfIdle()) {
          PushEnd(StreamEnd::kDone);
          break;
        }
      }
    }
    break;
  }
  Close(main);
  // Requests left in flight still need their session; it is let go with
  // them (only a stop during a stalled transfer leaves one).
  if (orphans_ == 0)
    WinHttpCloseHandle(static_cast<HINTERNET>(session_));
}

}  // namespace host
