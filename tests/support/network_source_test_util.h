// Shared helpers of the network source tests: resources with recognisable
// bytes, read requests that record what the source did with them, and a
// bounded wait for a condition another thread brings about.
#ifndef TESTS_SUPPORT_NETWORK_SOURCE_TEST_UTIL_H_
#define TESTS_SUPPORT_NETWORK_SOURCE_TEST_UTIL_H_

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "npapi/media/read_request.h"
#include "platform/base/time.h"

namespace media_plugin {

inline constexpr int64_t kKiB = 1024;
inline constexpr int64_t kMiB = 1024 * 1024;

// Every 8-byte word differs from every other, so bytes read from the wrong
// place show. Filled a word at a time: the soak resource is 40 MiB.
inline std::vector<uint8_t> MakeResource(int64_t size) {
  std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t word = (static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^
                          (static_cast<uint64_t>(i) >> 3);
    memcpy(bytes.data() + i, &word, std::min<size_t>(8, bytes.size() - i));
  }
  return bytes;
}

// A read into its own buffer that counts what the source called.
class TestRequest : public ReadRequest {
 public:
  TestRequest(int64_t offset,
              int32_t length,
              bool synchronous,
              std::vector<int>* completion_log = nullptr,
              int id = 0,
              std::atomic<int>* destroyed = nullptr)
      : TestRequest(offset,
                    length,
                    synchronous,
                    new std::vector<uint8_t>(static_cast<size_t>(length)),
                    completion_log,
                    id,
                    destroyed) {}
  ~TestRequest() override {
    delete storage_;
    if (destroyed_)
      ++*destroyed_;
  }

  void OnReadComplete() override {
    ++completions_;
    if (completion_log_)
      completion_log_->push_back(id_);
  }
  void Abort() override {
    ReadRequest::Abort();
    ++aborts_;
  }

  const std::vector<uint8_t>& data() const { return *storage_; }
  int completions() const { return completions_.load(); }
  int aborts() const { return aborts_.load(); }

 private:
  TestRequest(int64_t offset,
              int32_t length,
              bool synchronous,
              std::vector<uint8_t>* storage,
              std::vector<int>* completion_log,
              int id,
              std::atomic<int>* destroyed)
      : ReadRequest(offset, length, storage->data(), synchronous),
        storage_(storage),
        completion_log_(completion_log),
        id_(id),
        destroyed_(destroyed) {}

  std::vector<uint8_t>* const storage_;
  std::vector<int>* const completion_log_;
  const int id_;
  std::atomic<int>* const destroyed_;
  std::atomic<int> completions_{0};
  std::atomic<int> aborts_{0};
};

// True once `condition` holds, false when it did not within `timeout`. For
// states that only another thread's progress brings about and that offer no
// event of their own (a reader having started to wait).
inline bool WaitUntil(
    const std::function<bool()>& condition,
    base::TimeDelta timeout = base::TimeDelta::FromSeconds(30)) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  while (!condition()) {
    if (base::TimeTicks::Now() >= deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

inline bool SameBytes(const std::vector<uint8_t>& resource,
                      int64_t offset,
                      const std::vector<uint8_t>& got) {
  return std::equal(got.begin(), got.end(), resource.begin() + offset);
}

}  // namespace media_plugin

#endif  // TESTS_SUPPORT_NETWORK_SOURCE_TEST_UTIL_H_
