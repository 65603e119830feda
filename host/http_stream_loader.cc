#include "host/http_stream_loader.h"

#include <ctype.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace host {

namespace {

// Bytes a transfer may hold before it is paused.
constexpr size_t kPendingCap = 256 * 1024;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kIdlePollMs = 100;

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos)
    return std::string();
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

// The value of "name: value" when |line| is that header, else false.
bool HeaderValue(const std::string& line,
                 const char* name,
                 std::string* value) {
  size_t colon = line.find(':');
  if (colon == std::string::npos || Lower(Trim(line.substr(0, colon))) != name)
    return false;
  *value = Trim(line.substr(colon + 1));
  return true;
}

}  // namespace

struct HttpStreamLoader::Transfer {
  enum class Disposition { kHeaders, kRedirect, kBody, kDiscard, kFail };

  HttpStreamLoader* loader = nullptr;
  CURL* easy = nullptr;
  bool is_range = false;
  int64_t range_offset = 0;
  int64_t range_length = 0;

  // The response being received.
  Disposition disposition = Disposition::kHeaders;
  std::string headers;
  std::string content_type;
  std::string content_range;
  bool accept_ranges = false;
  bool has_location = false;
  long status = 0;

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
    int64_t range_length) {
  CURL* easy = curl_easy_init();
  if (!easy)
    return nullptr;
  auto* transfer = new Transfer;
  transfer->loader = this;
  transfer->easy = easy;
  transfer->is_range = range_length > 0;
  transfer->range_offset = range_offset;
  transfer->range_length = range_length;
  transfer->next_offset = transfer->is_range ? range_offset : 0;
  transfer->remaining = transfer->is_range ? range_length : -1;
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
  if (transfer->is_range) {
    std::string range = std::to_string(range_offset) + "-" +
                        std::to_string(range_offset + range_length - 1);
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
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
    transfer->headers.clear();
    transfer->content_type.clear();
    transfer->content_range.clear();
    transfer->accept_ranges = false;
    transfer->has_location = false;
  }
  if (transfer->headers.size() + n <= kMaxHeaderBytes)
    transfer->headers += line;
  std::string value;
  if (HeaderValue(line, "content-type", &value)) {
    transfer->content_type = Lower(Trim(value.substr(0, value.find(';'))));
  } else if (HeaderValue(line, "accept-ranges", &value)) {
    transfer->accept_ranges = Lower(value).find("bytes") != std::string::npos;
  } else if (HeaderValue(line, "content-range", &value)) {
    transfer->content_range = value;
  } else if (HeaderValue(line, "location", &value)) {
    transfer->has_location = !value.empty();
  } else if (Trim(line).empty() &&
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
  if (transfer->is_range) {
    if (status >= 300 && status < 400) {
      transfer->disposition = Disposition::kDiscard;  // curl follows it
    } else if (status == 206) {
      // "bytes first-last/total": the body must start where we asked.
      std::string range_header = Lower(transfer->content_range);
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
    transfer->disposition =
        transfer->has_location ? Disposition::kRedirect : Disposition::kFail;
    return;
  }
  if (status < 200 || status >= 300) {
    transfer->disposition = Disposition::kFail;
    return;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                    &length);
  if (length > kMaxResourceLength) {
    transfer->disposition = Disposition::kFail;
    return;
  }
  char* effective = nullptr;
  curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
  OpenInfo info;
  info.length = length > 0 ? length : 0;
  info.seekable = transfer->accept_ranges && length > 0;
  info.mime_type = transfer->content_type;
  info.url = effective ? effective : params().url;
  info.headers = transfer->headers;
  final_url_ = info.url;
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
  bool failed = main == nullptr;

  while (!failed && !stopping()) {
    int64_t offset, length;
    if (!range && announced_ && NextRange(&offset, &length))
      range = StartTransfer(final_url_, offset, length);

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
        EndTransfer(main);
        main = nullptr;
        std::string scheme = Lower(next.substr(0, next.find(':')));
        if ((scheme != "http" && scheme != "https") ||
            ++redirects > params().max_redirects) {
          failed = true;
          break;
        }
        PushRedirect(next, status);
        main = StartTransfer(next, 0, 0);
        if (!main) {
          failed = true;
          break;
        }
        continue;
      }
      bool ok =
          main->disposition == Disposition::kBody && main->result == CURLE_OK;
      EndTransfer(main);
      main = nullptr;
      if (!ok) {
        failed = true;
        break;
      }
      main_complete = true;
    }
    if (main_complete && !range && FinishIfIdle()) {
      PushEnd(StreamEnd::kDone);
      break;
    }

    int timeout_ms = kIdlePollMs;
    if (!wait.is_zero()) {
      timeout_ms = static_cast<int>(
          std::min<int64_t>(wait.InMilliseconds() + 1, kIdlePollMs));
    } else if (!blocked && ((range && range->PendingSize() > 0) ||
                            (main && main->PendingSize() > 0))) {
      timeout_ms = 0;
    }
    curl_multi_poll(multi, nullptr, 0, timeout_ms, nullptr);
  }

  if (failed && !stopping())
    PushEnd(announced_ ? StreamEnd::kNetworkError : StreamEnd::kOpenFailed);
  EndTransfer(range);
  EndTransfer(main);
  {
    base::AutoLock hold(wake_lock_);
    multi_ = nullptr;
  }
  curl_multi_cleanup(multi);
}

}  // namespace host
