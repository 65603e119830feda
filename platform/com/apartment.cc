// Per-thread apartment bookkeeping behind CoInitializeEx / CoUninitialize.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread.h"
#include "platform/com/apartment.h"
#include "platform/com/com.h"
#include "platform/com/test_controls.h"

namespace com_internal {
namespace {

// Threads currently in the multithreaded apartment; while there is one, a
// thread outside any apartment may still create objects (implicit MTA).
std::atomic<int> g_mta_threads{0};

struct ThreadApartment {
  int init_count = 0;
  DWORD model = COINIT_MULTITHREADED;
  ~ThreadApartment() {
    // A thread that ends inside the MTA leaves it.
    if (init_count > 0 && model == COINIT_MULTITHREADED)
      g_mta_threads.fetch_sub(1);
  }
};

thread_local ThreadApartment t_apartment;

struct ArmedFailure {
  enum class Match { kAnyThread, kThreadId, kThreadName } match;
  std::thread::id thread;
  std::string name;
  HRESULT hr;
};

std::mutex& FailureLock() {
  static std::mutex failure_lock;
  return failure_lock;
}
std::vector<ArmedFailure>& Failures() {
  static std::vector<ArmedFailure> failures;
  return failures;
}

// Takes the first armed failure that matches the calling thread.
bool TakeArmedFailure(HRESULT* hr) {
  std::lock_guard<std::mutex> hold(FailureLock());
  auto& failures = Failures();
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    bool hit = false;
    switch (it->match) {
      case ArmedFailure::Match::kAnyThread:
        hit = true;
        break;
      case ArmedFailure::Match::kThreadId:
        hit = it->thread == std::this_thread::get_id();
        break;
      case ArmedFailure::Match::kThreadName:
        hit = it->name == base::CurrentThreadName();
        break;
    }
    if (hit) {
      *hr = it->hr;
      failures.erase(it);
      return true;
    }
  }
  return false;
}

void Arm(ArmedFailure failure) {
  std::lock_guard<std::mutex> hold(FailureLock());
  Failures().push_back(std::move(failure));
}

}  // namespace

bool CanCreateObjects() {
  return t_apartment.init_count > 0 || g_mta_threads.load() > 0;
}

}  // namespace com_internal

using com_internal::t_apartment;

STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved)
    return E_INVALIDARG;
  DWORD model = (dwCoInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED
                                                      : COINIT_MULTITHREADED;
  HRESULT armed;
  if (com_internal::TakeArmedFailure(&armed))
    return armed;
  if (t_apartment.init_count > 0) {
    if (t_apartment.model != model)
      return RPC_E_CHANGED_MODE;
    ++t_apartment.init_count;
    return S_FALSE;
  }
  t_apartment.model = model;
  t_apartment.init_count = 1;
  if (model == COINIT_MULTITHREADED)
    com_internal::g_mta_threads.fetch_add(1);
  return S_OK;
}

STDAPI CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

STDAPI_(void) CoUninitialize() {
  if (t_apartment.init_count == 0)
    return;
  if (--t_apartment.init_count == 0 &&
      t_apartment.model == COINIT_MULTITHREADED) {
    com_internal::g_mta_threads.fetch_sub(1);
  }
}

void CoFailNextInitializeOnThread(std::thread::id thread, HRESULT hr) {
  com_internal::Arm(
      {com_internal::ArmedFailure::Match::kThreadId, thread, {}, hr});
}

void CoFailNextInitializeOnThreadNamed(const char* thread_name, HRESULT hr) {
  com_internal::Arm({com_internal::ArmedFailure::Match::kThreadName,
                     {},
                     thread_name ? thread_name : "",
                     hr});
}

void CoFailNextInitialize(HRESULT hr) {
  com_internal::Arm(
      {com_internal::ArmedFailure::Match::kAnyThread, {}, {}, hr});
}

void CoClearInitializeFailures() {
  std::lock_guard<std::mutex> hold(com_internal::FailureLock());
  com_internal::Failures().clear();
}
