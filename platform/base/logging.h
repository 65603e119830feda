// A small diagnostic log, off unless NPMEDIA_LOG asks for it:
//   NPMEDIA_LOG=error|warning|info|debug        lines at that level or above
//                                                to standard error
//   NPMEDIA_LOG=LEVEL:FILE or NPMEDIA_LOG=FILE  the same into FILE (a bare
//                                                FILE logs at debug)
// Each line carries the time since the process started and the thread's
// name. A disabled level costs one relaxed load: the arguments are not
// formatted and nothing is allocated.
//
// Every error is also kept as the process's last failure reason, log or no
// log, so a front end can say why something failed.
#ifndef PLATFORM_BASE_LOGGING_H_
#define PLATFORM_BASE_LOGGING_H_

#include <atomic>
#include <string>

namespace base {

enum class LogLevel : int { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

namespace internal {
// The most verbose level written; -1 while the log is off. Set from the
// environment on first use.
extern std::atomic<int> g_log_level;
void InitLoggingFromEnvironmentOnce();
}  // namespace internal

inline bool ShouldLog(LogLevel level) {
  internal::InitLoggingFromEnvironmentOnce();
  return static_cast<int>(level) <=
         internal::g_log_level.load(std::memory_order_relaxed);
}

// Writes one line (when the level is enabled) and, for kError, records it
// as the last failure.
void LogMessage(LogLevel level,
                const char* file,
                int line,
                const char* format,
                ...) __attribute__((format(printf, 4, 5)));

// Turns the log on at |level| into |path| (standard error when empty), or
// off. Both override the environment.
void SetLogging(LogLevel level, const std::string& path);
void DisableLogging();

// The text of the newest error logged in this process ("" when none), and a
// way to forget it before an operation whose own failure is wanted.
std::string LastFailureReason();
void ClearLastFailureReason();

}  // namespace base

#define NPM_LOG(level, ...)                                           \
  do {                                                                \
    if (::base::ShouldLog(::base::LogLevel::level))                   \
      ::base::LogMessage(::base::LogLevel::level, __FILE__, __LINE__, \
                         __VA_ARGS__);                                \
  } while (false)

// Errors are always recorded as the last failure reason.
#define NPM_LOG_ERROR(...) \
  ::base::LogMessage(::base::LogLevel::kError, __FILE__, __LINE__, __VA_ARGS__)

#endif  // PLATFORM_BASE_LOGGING_H_
