#include "platform/dshow/quartz/clock_adviser.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace quartz {

namespace {
constexpr REFERENCE_TIME kMaxTime = INT64_MAX / 2;
// Keeps the deadline arithmetic of far-off requests in range.
constexpr REFERENCE_TIME kLongestWait = 3600LL * 10000000;
}  // namespace

ClockAdviser::ClockAdviser(std::function<REFERENCE_TIME()> now)
    : now_(std::move(now)) {}

ClockAdviser::~ClockAdviser() {
  Shutdown();
}

HRESULT ClockAdviser::AdviseTime(REFERENCE_TIME base,
                                 REFERENCE_TIME stream,
                                 HANDLE event,
                                 DWORD_PTR* cookie) {
  if (!cookie)
    return E_POINTER;
  *cookie = 0;
  if (!event)
    return E_INVALIDARG;
  if (base < 0 || stream < 0 ? false : base > kMaxTime - stream)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(advise_lock_);
  if (stopping_)
    return E_FAIL;
  *cookie = next_cookie_++;
  requests_[*cookie] = {base + stream, 0, event};
  if (!thread_.joinable())
    thread_ = std::thread([this] { ThreadMain(); });
  changed_.notify_all();
  return S_OK;
}

HRESULT ClockAdviser::AdvisePeriodic(REFERENCE_TIME start,
                                     REFERENCE_TIME period,
                                     HANDLE event,
                                     DWORD_PTR* cookie) {
  if (!cookie)
    return E_POINTER;
  *cookie = 0;
  if (!event || period <= 0 || start < 0)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(advise_lock_);
  if (stopping_)
    return E_FAIL;
  *cookie = next_cookie_++;
  requests_[*cookie] = {start, period, event};
  if (!thread_.joinable())
    thread_ = std::thread([this] { ThreadMain(); });
  changed_.notify_all();
  return S_OK;
}

HRESULT ClockAdviser::Unadvise(DWORD_PTR cookie) {
  std::lock_guard<std::mutex> hold(advise_lock_);
  return requests_.erase(cookie) ? S_OK : S_FALSE;
}

void ClockAdviser::Poke() {
  std::lock_guard<std::mutex> hold(advise_lock_);
  changed_.notify_all();
}

void ClockAdviser::Shutdown() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> hold(advise_lock_);
    stopping_ = true;
    requests_.clear();
    changed_.notify_all();
    thread = std::move(thread_);
  }
  if (thread.joinable())
    thread.join();
}

void ClockAdviser::ThreadMain() {
  pthread_setname_np(pthread_self(), "quartz clock");
  std::unique_lock<std::mutex> hold(advise_lock_);
  while (!stopping_) {
    if (requests_.empty()) {
      changed_.wait(hold);
      continue;
    }
    hold.unlock();
    const REFERENCE_TIME now = now_();
    hold.lock();
    REFERENCE_TIME next = kMaxTime;
    std::vector<HANDLE> due;
    for (auto it = requests_.begin(); it != requests_.end();) {
      Request& r = it->second;
      if (r.due <= now) {
        due.push_back(r.event);
        if (r.period > 0) {
          // Skip the periods already gone, signalling once.
          r.due += ((now - r.due) / r.period + 1) * r.period;
        } else {
          it = requests_.erase(it);
          continue;
        }
      }
      next = std::min(next, r.due);
      ++it;
    }
    for (HANDLE e : due)
      SetEvent(e);
    if (!due.empty())
      continue;
    // To the next due time, rounded up so that it has come on waking. A
    // clock slaved to a device that moves it ahead says so (Poke); one
    // that falls back only makes us wake early and wait again.
    const REFERENCE_TIME wait = std::min(next - now, kLongestWait);
    changed_.wait_for(hold, std::chrono::microseconds((wait + 9) / 10));
  }
}

}  // namespace quartz
