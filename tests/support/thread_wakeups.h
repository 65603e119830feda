// The kernel's count of wake-ups from waits (voluntary context switches) of
// this process's threads, for tests that bound how often a thread wakes.
// Linux only: it reads /proc/self/task.
#ifndef TESTS_SUPPORT_THREAD_WAKEUPS_H_
#define TESTS_SUPPORT_THREAD_WAKEUPS_H_

#include <dirent.h>
#include <stdint.h>

#include <fstream>
#include <string>

namespace test_support {

// Of the thread with kernel id |tid|; -1 when it cannot be read.
inline int64_t VoluntarySwitchesOf(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      return std::stoll(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Summed over the live threads called |name|; -1 when the list cannot be
// read.
inline int64_t WakeupsOfThreads(const std::string& name) {
  DIR* d = opendir("/proc/self/task");
  if (!d)
    return -1;
  int64_t total = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    std::string comm;
    std::getline(
        std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"),
        comm);
    if (comm != name)
      continue;
    const int64_t n = VoluntarySwitchesOf(std::stol(e->d_name));
    if (n > 0)
      total += n;
  }
  closedir(d);
  return total;
}

}  // namespace test_support

#endif  // TESTS_SUPPORT_THREAD_WAKEUPS_H_
