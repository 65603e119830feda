/*
 * Formats each message on the calling thread's stack, then takes the sink's mutex to keep an
 * error's text and write the line. The output file and the last failure are touched only under
 * that mutex, while the level is an atomic that ShouldLog reads without it. The environment is
 * applied once, before any explicit setting, so a later SetLogging or DisableLogging wins.
 */
#include "platform/base/logging.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/thread.h"
#include "platform/base/time.h"

namespace base {
namespace internal {
// -1 lies below kError (0), so no level passes ShouldLog until a configuration raises it.
std::atomic<int> g_log_level{-1};
}  // namespace internal

namespace {

constexpr size_t kMaxLine = 1024;

struct LogSink {
  std::mutex mutex;
  FILE* file = nullptr;  // null: standard error
  bool owns_file = false;
  char last_failure[kMaxLine] = {};
};

LogSink& Sink() {
  // Never deleted, so code that logs during static destruction still finds a live mutex.
  static LogSink* sink = new LogSink;  // lives as long as the process
  return *sink;
}

const TimeTicks& ProcessStart() {
  // Fixed by the first call, which InitFromEnvironment makes, so timestamps count from the log's
  // first use.
  static const TimeTicks start = TimeTicks::Now();
  return start;
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kWarning:
      return "WARNING";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kDebug:
      return "DEBUG";
  }
  return "?";
}

bool ParseLevel(const std::string& text, LogLevel* level) {
  static const struct {
    const char* name;
    LogLevel level;
  } kLevels[] = {{"error", LogLevel::kError},
                 {"warning", LogLevel::kWarning},
                 {"info", LogLevel::kInfo},
                 {"debug", LogLevel::kDebug}};
  for (const auto& entry : kLevels) {
    if (text == entry.name) {
      *level = entry.level;
      return true;
    }
  }
  return false;
}

// Caller holds the sink's mutex.
void SetFileLocked(LogSink& sink, const std::string& path) {
  // Reached again on each reconfiguration: the old file is closed before the new one opens, and an
  // empty path leaves null, meaning standard error.
  if (sink.owns_file && sink.file)
    std::fclose(sink.file);
  sink.file = nullptr;
  sink.owns_file = false;
  if (path.empty())
    return;
    // Append, so several processes of one test run can share a file.
#if defined(_WIN32)
  // "N": the handle is not inherited by child processes.
  sink.file = std::fopen(path.c_str(), "aN");
#else
  sink.file = std::fopen(path.c_str(), "ae");
#endif
  if (sink.file) {
    sink.owns_file = true;
    std::setvbuf(sink.file, nullptr, _IOLBF, 0);
  } else {
    // Goes straight to stderr: LogMessage would lock the sink's mutex again, which the caller
    // already holds.
    std::fprintf(stderr,
                 "NPMEDIA_LOG: cannot open '%s' (%s), logging to stderr\n",
                 path.c_str(), std::strerror(errno));
  }
}

void Configure(LogLevel level, const std::string& path) {
  LogSink& sink = Sink();
  std::lock_guard<std::mutex> hold(sink.mutex);
  SetFileLocked(sink, path);
  internal::g_log_level.store(static_cast<int>(level),
                              std::memory_order_relaxed);
}

void InitFromEnvironment() {
  ProcessStart();
  const char* value = std::getenv("NPMEDIA_LOG");
  if (!value || !*value)
    return;
  std::string text(value);
  LogLevel level = LogLevel::kDebug;
  std::string path;
  // "info" sets just the level; "info:/tmp/a.log" splits at the first colon. In "C:\a.log" the
  // prefix "C" is no level, so the whole text is a path, and the level stays kDebug because a
  // failed ParseLevel leaves it untouched.
  if (ParseLevel(text, &level)) {
    // A level alone: standard error.
  } else if (size_t colon = text.find(':');
             colon != std::string::npos &&
             ParseLevel(text.substr(0, colon), &level)) {
    path = text.substr(colon + 1);
  } else {
    path = text;
  }
  Configure(level, path);
}

}  // namespace

namespace internal {
void InitLoggingFromEnvironmentOnce() {
  static std::once_flag once;
  std::call_once(once, InitFromEnvironment);
}
}  // namespace internal

void LogMessage(LogLevel level,
                const char* file,
                int line,
                const char* format,
                ...) {
  char message[kMaxLine];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 1023 characters plus the terminator.
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);

  LogSink& sink = Sink();
  // Must come before the lock: the first call may run Configure, which takes the same
  // non-recursive mutex and would deadlock.
  const bool write = ShouldLog(level);
  std::lock_guard<std::mutex> hold(sink.mutex);
  // Recorded ahead of the write test, so an error is kept even while the log is off.
  if (level == LogLevel::kError)
    std::snprintf(sink.last_failure, sizeof(sink.last_failure), "%s", message);
  if (!write)
    return;
  const char* base_name = std::strrchr(file, '/');
  base_name = base_name ? base_name + 1 : file;
  const std::string& thread = CurrentThreadName();
  const double seconds = (TimeTicks::Now() - ProcessStart()).InSecondsF();
  std::fprintf(sink.file ? sink.file : stderr, "[%10.6f] [%s] %s %s:%d: %s\n",
               seconds, thread.empty() ? "-" : thread.c_str(), LevelName(level),
               base_name, line, message);
}

void SetLogging(LogLevel level, const std::string& path) {
  // Uses up the one-time environment setup first; otherwise the first later log call would run it
  // and overwrite this setting.
  internal::InitLoggingFromEnvironmentOnce();
  Configure(level, path);
}

void DisableLogging() {
  internal::InitLoggingFromEnvironmentOnce();
  LogSink& sink = Sink();
  std::lock_guard<std::mutex> hold(sink.mutex);
  SetFileLocked(sink, "");
  internal::g_log_level.store(-1, std::memory_order_relaxed);
}

std::string LastFailureReason() {
  LogSink& sink = Sink();
  std::lock_guard<std::mutex> hold(sink.mutex);
  // The std::string copy is made before the lock is dropped, so another thread's error cannot
  // change the text midway.
  return sink.last_failure;
}

void ClearLastFailureReason() {
  LogSink& sink = Sink();
  std::lock_guard<std::mutex> hold(sink.mutex);
  sink.last_failure[0] = '\0';
}

}  // namespace base
