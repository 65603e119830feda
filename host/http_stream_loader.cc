#include "host/http_stream_loader.h"

#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "host/http_response.h"

namespace host {

namespace {

// Bytes a transfer may hold before it is paused.
constexpr size_t kPendingCap = 256 * 1024;
// A response whose headers exceed this is refused.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kIdlePollMs = 100;
// Resuming a body that broke off: attempts in a row that bring no new byte,
// attempts in all, and the back-off before the first (doubled each time).
constexpr int kMaxResumesWithoutProgress = 4;
constexpr int kMaxResumes = 16;
constexpr int64_t kFirstResumeDelayMs = 250;
constexpr int64_t kMaxResumeDelayMs = 4000;

}  // namespace

struct HttpStreamLoader::Transfer {
  enum class Disposition { kHeaders, kRedirect, kBody, kDiscard, kFail };

  HttpStreamLoader* loader = nullptr;
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  bool is_range = false;
  // The main transfer continuing a body that broke off.
  bool is_resume = false;
  int64_t range_offset = 0;
  int64_t range_length = 0;

  // The response being received.
  Disposition disposition = Disposition::kHeaders;
  HttpResponseHeaders response;
  size_t header_bytes = 0;
  long status = 0;
  // Set with kFail when the host refused the answer itself.
  std::string failure;

  // Body bytes not yet queued: pending[pending_start..] sits at next_offset.
  std::vector<uint8_t> pending;
  size_t pending_start = 0;
  int64_t next_offset = 0;
  int64_t skip = 0;        // bytes to drop first (a 200 answer to a range)
  int64_t remaining = -1;  // range: bytes still wanted
  bool satisfied = false;  // range: got them all, the rest was cut off
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  size_t PendingSize() const { return pending.size() - pending_start; }
};

void HttpStreamLoader::GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpStreamLoader::HttpStreamLoader(Params params)
    : StreamLoader(std::move(params)) {}

HttpStreamLoader::~HttpStreamLoader() {
  StopReader();
}

void HttpStreamLoader::WakeReader() {
  StreamLoader::WakeReader();
  base::AutoLock hold(wake_lock_);
  if (multi_)
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

HttpStreamLoader::Transfer* HttpStreamLoader::StartTransfer(
    const std::string& url,
    int64_t range_offset,
    int64_t range_length,
    bool resume) {
  CURL* easy = curl_easy_init();
  if (!easy)
    return nullptr;
  auto* transfer = new Transfer;
  transfer->loader = this;
  transfer->easy = easy;
  transfer->is_range = !resume && range_length > 0;
  transfer->is_resume = resume;
  transfer->range_offset = range_offset;
  transfer->range_length = range_length;
  transfer->next_offset = range_length > 0 ? range_offset : 0;
  transfer->remaining = range_length > 0 ? range_length : -1;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The main transfer follows redirects here, to tell the plug-in about each;
  // range requests go to the final URL and may follow on their own.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, transfer->is_range ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS,
                   static_cast<long>(params().max_redirects));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(params().connect_timeout_ms));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(params().low_speed_time_s));
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(kMaxResourceLength));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "npmedia-host/1.0");
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpStreamLoader::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpStreamLoader::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
  if (range_length > 0) {
    std::string range = std::to_string(range_offset) + "-" +
                        std::to_string(range_offset + range_length - 1);
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  }
  if (resume) {
    // Only the same version of the resource may continue the body; a
    // server that has another answers 200, which is refused below.
    const std::string validator = validator_.IfRange();
    if (!validator.empty()) {
      transfer->request_headers =
          curl_slist_append(nullptr, ("If-Range: " + validator).c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->request_headers);
    }
  }
  if (curl_multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    delete transfer;
    return nullptr;
  }
  return transfer;
}

void HttpStreamLoader::EndTransfer(Transfer* transfer) {
  if (!transfer)
    return;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), transfer->easy);
  curl_easy_cleanup(transfer->easy);
  curl_slist_free_all(transfer->request_headers);
  delete transfer;
}

size_t HttpStreamLoader::OnHeader(char* data,
                                  size_t size,
                                  size_t count,
                                  void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after 1xx, or a redirect a range transfer follows).
    transfer->disposition = Transfer::Disposition::kHeaders;
    transfer->header_bytes = 0;
  }
  if (transfer->disposition == Transfer::Disposition::kFail)
    return 0;
  transfer->header_bytes += n;
  if (transfer->header_bytes > kMaxHeaderBytes) {
    transfer->failure = "the response headers exceed the limit of " +
                        std::to_string(kMaxHeaderBytes) + " bytes";
    transfer->disposition = Transfer::Disposition::kFail;
    return 0;
  }
  transfer->response.AddLine(line);
  if (HttpTrim(line).empty() &&
      transfer->disposition == Transfer::Disposition::kHeaders) {
    transfer->loader->HeadersDone(transfer);
  }
  // Refusing the response ends the transfer (CURLE_WRITE_ERROR).
  return transfer->disposition == Transfer::Disposition::kFail ? 0 : n;
}

void HttpStreamLoader::HeadersDone(Transfer* transfer) {
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  transfer->status = status;
  if (status >= 100 && status < 200)
    return;  // an interim response; the real one follows
  using Disposition = Transfer::Disposition;
  if (transfer->is_resume) {
    // The continuation of the body: the same resource from where it broke
    // off, or nothing.
    int64_t remaining = 0;
    transfer->failure =
        CheckResumedResponse(status, transfer->response, transfer->range_offset,
                             length_, validator_, &remaining);
    if (!transfer->failure.empty()) {
      transfer->disposition = Disposition::kFail;
      return;
    }
    transfer->remaining = remaining;
    transfer->disposition = Disposition::kBody;
    return;
  }
  if (transfer->is_range) {
    if (status >= 300 && status < 400) {
      transfer->disposition = Disposition::kDiscard;  // curl follows it
    } else if (status == 206) {
      // "bytes first-last/total": the body must start where we asked.
      std::string range_header = HttpLower(transfer->response.content_range);
      int64_t first = -1;
      if (range_header.rfind("bytes ", 0) == 0)
        first = strtoll(range_header.c_str() + 6, nullptr, 10);
      transfer->disposition = first == transfer->range_offset
                                  ? Disposition::kBody
                                  : Disposition::kFail;
    } else if (status == 200) {
      // The server ignored the range: skip to it.
      transfer->skip = transfer->range_offset;
      transfer->disposition = Disposition::kBody;
    } else {
      transfer->disposition = Disposition::kFail;
    }
    return;
  }
  if (status >= 300 && status < 400 && status != 304) {
    // The absolute target (CURLINFO_REDIRECT_URL) is read when the
    // response is complete.
    transfer->disposition = transfer->response.has_location
                                ? Disposition::kRedirect
                                : Disposition::kFail;
    return;
  }
  if (status < 200 || status >= 300) {
    // "HTTP/1.1 404 Not Found" tells it best; the code alone otherwise.
    transfer->failure =
        HttpStatusFailure(transfer->response.status_line, status);
    transfer->disposition = Disposition::kFail;
    return;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                    &length);
  if (length > kMaxResourceLength) {
    transfer->failure = "Content-Length " + std::to_string(length) +
                        " exceeds the limit of " +
                        std::to_string(kMaxResourceLength) + " bytes";
    transfer->disposition = Disposition::kFail;
    return;
  }
  char* effective = nullptr;
  curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
  OpenInfo info;
  info.length = length > 0 ? length : 0;
  info.seekable = transfer->response.accept_ranges && length > 0;
  info.mime_type = transfer->response.content_type;
  info.url = effective ? effective : params().url;
  info.headers = transfer->response.headers;
  final_url_ = info.url;
  length_ = info.length;
  seekable_ = info.seekable;
  validator_ = HttpValidator::From(transfer->response);
  PushOpen(info);
  announced_ = true;
  transfer->disposition = Disposition::kBody;
}

size_t HttpStreamLoader::OnBody(char* data,
                                size_t size,
                                size_t count,
                                void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t n = size * count;
  using Disposition = Transfer::Disposition;
  switch (transfer->disposition) {
    case Disposition::kHeaders:
    case Disposition::kRedirect:
    case Disposition::kDiscard:
      return n;
    case Disposition::kFail:
      return 0;
    case Disposition::kBody:
      break;
  }
  if (transfer->PendingSize() >= kPendingCap) {
    // Handed to us again on resume.
    transfer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  const char* bytes = data;
  size_t take = n;
  if (transfer->skip > 0) {
    size_t drop = static_cast<size_t>(
        std::min<int64_t>(transfer->skip, static_cast<int64_t>(take)));
    transfer->skip -= static_cast<int64_t>(drop);
    bytes += drop;
    take -= drop;
  }
  if (transfer->remaining >= 0) {
    take = static_cast<size_t>(
        std::min<int64_t>(transfer->remaining, static_cast<int64_t>(take)));
    transfer->remaining -= static_cast<int64_t>(take);
  }
  int64_t end = transfer->next_offset +
                static_cast<int64_t>(transfer->PendingSize() + take);
  if (end > kMaxResourceLength) {
    transfer->failure = "the body exceeds the limit of " +
                        std::to_string(kMaxResourceLength) + " bytes";
    transfer->disposition = Disposition::kFail;
    return 0;
  }
  transfer->pending.insert(transfer->pending.end(), bytes, bytes + take);
  if (transfer->remaining == 0) {
    // All the range asked for; cut off whatever follows.
    transfer->satisfied = true;
    size_t consumed = static_cast<size_t>(bytes - data) + take;
    return consumed < n ? 0 : n;
  }
  return n;
}

void HttpStreamLoader::Move(Transfer* transfer,
                            base::TimeDelta* wait,
                            bool* blocked) {
  while (transfer && transfer->PendingSize() > 0) {
    int64_t n = std::min<int64_t>(static_cast<int64_t>(transfer->PendingSize()),
                                  kMaxWrite);
    n = limiter().MaxPiece(n);
    if (QueueSpace() < n) {
      *blocked = true;
      return;
    }
    base::TimeDelta until;
    if (!limiter().TryTake(n, base::TimeTicks::Now(), &until)) {
      *wait = until;
      return;
    }
    auto first = transfer->pending.begin() +
                 static_cast<std::ptrdiff_t>(transfer->pending_start);
    PushData(transfer->next_offset, std::vector<uint8_t>(first, first + n));
    transfer->pending_start += static_cast<size_t>(n);
    transfer->next_offset += n;
    if (transfer->pending_start >= transfer->pending.size() / 2) {
      transfer->pending.erase(
          transfer->pending.begin(),
          transfer->pending.begin() +
              static_cast<std::ptrdiff_t>(transfer->pending_start));
      transfer->pending_start = 0;
    }
  }
}

void HttpStreamLoader::Resume(Transfer* transfer) {
  if (transfer && transfer->paused && !transfer->done &&
      transfer->PendingSize() < kPendingCap) {
    transfer->paused = false;
    curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
  }
}

std::string HttpStreamLoader::FailureReason(Transfer* transfer,
                                            int redirects) const {
  std::string reason;
  if (!transfer) {
    reason = "the transfer could not be started";
  } else if (!transfer->failure.empty()) {
    reason = transfer->failure;
  } else if (transfer->result != CURLE_OK) {
    reason = transfer->error[0] ? transfer->error
                                : curl_easy_strerror(transfer->result);
    if (transfer->result == CURLE_FILESIZE_EXCEEDED) {
      // Refused from the announced length, before a byte.
      reason = (!transfer->response.content_length.empty()
                    ? "Content-Length " + transfer->response.content_length
                    : std::string("the body")) +
               " exceeds the limit of " + std::to_string(kMaxResourceLength) +
               " bytes";
    }
    if ((transfer->result == CURLE_UNSUPPORTED_PROTOCOL ||
         transfer->result == CURLE_WEIRD_SERVER_REPLY) &&
        transfer->disposition == Transfer::Disposition::kHeaders) {
      reason = "the server's answer is not valid HTTP (" + reason + ")";
    }
    if (transfer->result == CURLE_OPERATION_TIMEDOUT &&
        transfer->disposition == Transfer::Disposition::kBody) {
      reason = "no data for " +
               HttpPlural(params().low_speed_time_s, "second") + " (" + reason +
               ")";
    }
  } else if (transfer->disposition == Transfer::Disposition::kHeaders) {
    reason = "the server sent no complete response";
  } else {
    reason = "the transfer failed";
  }
  if (redirects > 0)
    reason += " (after " + HttpPlural(redirects, "redirect") + ")";
  return reason;
}

void HttpStreamLoader::Run() {
  CURLM* multi = curl_multi_init();
  if (!multi) {
    PushEnd(StreamEnd::kOpenFailed);
    return;
  }
  {
    base::AutoLock hold(wake_lock_);
    multi_ = multi;
  }
  final_url_ = params().url;
  Transfer* main = StartTransfer(params().url, 0, 0);
  Transfer* range = nullptr;
  bool main_complete = false;
  int redirects = 0;
  std::vector<std::string> visited = {params().url};
  bool failed = main == nullptr;
  std::string failure;
  if (failed)
    failure = FailureReason(nullptr, 0);
  // Resuming a body that broke off at |resume_at|.
  bool resume_pending = false;
  int64_t resume_offset = 0;
  base::TimeTicks resume_at;
  int resumes = 0;
  int resumes_without_progress = 0;
  int64_t resume_delay_ms = kFirstResumeDelayMs;

  while (!failed && !stopping()) {
    int64_t offset, length;
    if (!range && announced_ && NextRange(&offset, &length))
      range = StartTransfer(final_url_, offset, length);
    if (resume_pending && base::TimeTicks::Now() >= resume_at) {
      resume_pending = false;
      main = StartTransfer(final_url_, resume_offset, length_ - resume_offset,
                           /*resume=*/true);
      if (!main) {
        failed = true;
        failure = FailureReason(nullptr, 0);
        break;
      }
    }

    base::TimeDelta wait;
    bool blocked = false;
    Move(range, &wait, &blocked);
    if (wait.is_zero() && !blocked)
      Move(main, &wait, &blocked);
    Resume(range);
    Resume(main);

    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      if (transfer) {
        transfer->done = true;
        transfer->result = message->data.result;
      }
    }

    if (range && range->done && range->PendingSize() == 0) {
      // A failed range is not fatal: the plug-in asks again if it must.
      EndTransfer(range);
      range = nullptr;
    }
    if (main && main->done && main->PendingSize() == 0) {
      using Disposition = Transfer::Disposition;
      if (main->disposition == Disposition::kRedirect &&
          main->result == CURLE_OK) {
        char* location = nullptr;
        curl_easy_getinfo(main->easy, CURLINFO_REDIRECT_URL, &location);
        std::string next = location ? location : "";
        int32_t status = static_cast<int32_t>(main->status);
        if (next.empty())
          next = main->response.location;
        EndTransfer(main);
        main = nullptr;
        std::string scheme = HttpLower(next.substr(0, next.find(':')));
        if (scheme != "http" && scheme != "https") {
          failed = true;
          failure = "redirect " + std::to_string(redirects + 1) +
                    " refused: the scheme '" + scheme +
                    ":' is not followed (only http and https)";
          break;
        }
        if (++redirects > params().max_redirects) {
          failed = true;
          bool loop =
              std::find(visited.begin(), visited.end(), next) != visited.end();
          failure = "too many redirects (more than " +
                    std::to_string(params().max_redirects) + ")" +
                    (loop ? "; a redirect loop: '" + next + "' came back" : "");
          break;
        }
        visited.push_back(next);
        PushRedirect(next, status);
        main = StartTransfer(next, 0, 0);
        if (!main) {
          failed = true;
          failure = FailureReason(nullptr, redirects);
          break;
        }
        continue;
      }
      const bool body = main->disposition == Disposition::kBody;
      const bool all_in = length_ > 0 && main->next_offset >= length_;
      bool ok = body && (main->result == CURLE_OK || all_in);
      if (ok && length_ > 0 && !all_in) {
        // Closed cleanly but short (a range answer that ended early).
        ok = false;
      }
      if (!ok && body && announced_ && seekable_ && length_ > 0 &&
          resumes < kMaxResumes) {
        // The body broke off: ask for the rest, after a back-off that grows
        // while attempts bring nothing.
        const bool progress =
            !main->is_resume || main->next_offset > main->range_offset;
        resumes_without_progress = progress ? 1 : resumes_without_progress + 1;
        if (progress)
          resume_delay_ms = kFirstResumeDelayMs;
        if (resumes_without_progress <= kMaxResumesWithoutProgress) {
          ++resumes;
          resume_pending = true;
          resume_offset = main->next_offset;
          resume_at = base::TimeTicks::Now() +
                      base::TimeDelta::FromMilliseconds(resume_delay_ms);
          resume_delay_ms = std::min(resume_delay_ms * 2, kMaxResumeDelayMs);
          EndTransfer(main);
          main = nullptr;
          continue;
        }
      }
      if (!ok) {
        failed = true;
        failure = FailureReason(main, redirects);
        if (body && announced_ && !seekable_) {
          failure += length_ > 0 ? "; the server takes no ranges, so the "
                                   "download cannot resume"
                                 : "; no length was announced, so the "
                                   "download cannot resume";
        } else if (body && resumes > 0) {
          failure +=
              "; gave up after " + HttpPlural(resumes, "resumed request");
        }
        EndTransfer(main);
        main = nullptr;
        break;
      }
      EndTransfer(main);
      main = nullptr;
      main_complete = true;
    }
    if (main_complete && !range && FinishIfIdle()) {
      PushEnd(StreamEnd::kDone);
      break;
    }

    int timeout_ms = kIdlePollMs;
    if (resume_pending) {
      int64_t until = (resume_at - base::TimeTicks::Now()).InMilliseconds();
      timeout_ms =
          static_cast<int>(std::clamp<int64_t>(until + 1, 0, kIdlePollMs));
    }
    if (!wait.is_zero()) {
      timeout_ms = static_cast<int>(
          std::min<int64_t>(wait.InMilliseconds() + 1, kIdlePollMs));
    } else if (!blocked && ((range && range->PendingSize() > 0) ||
                            (main && main->PendingSize() > 0))) {
      timeout_ms = 0;
    }
    curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
  }

  if (failed && !stopping()) {
    PushEnd(announced_ ? StreamEnd::kNetworkError : StreamEnd::kOpenFailed,
            failure);
  }
  EndTransfer(range);
  EndTransfer(main);
  {
    base::AutoLock hold(wake_lock_);
    multi_ = nullptr;
  }
  curl_multi_cleanup(multi);
}

}  // namespace host
