// The IDNA converter is opened on first use and shared by every thread.
#include <latch>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/url/origin.h"

namespace {

TEST(UrlThreadsTest, ThreadsCompareOriginsAtOnce) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int> agreed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 50; ++i) {
        agreed[t] += url::IsSameOrigin("http://fa\xC3\x9F.de/a",
                                       "http://xn--fa-hia.de:80/b") &&
                     !url::IsSameOrigin("data:,x", "data:,x");
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(agreed[t], 50) << "thread " << t;
}

}  // namespace
