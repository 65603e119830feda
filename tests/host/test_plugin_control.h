// The test double plug-in's control surface. The double is a shared library
// exporting the four plug-in entry points, loaded by host::Browser like the
// real plug-in; tests reach its recorder and its scripted actions through
// HostTestPluginControl(), which they look up in the same loaded library.
#ifndef TESTS_HOST_TEST_PLUGIN_CONTROL_H_
#define TESTS_HOST_TEST_PLUGIN_CONTROL_H_

#include <stdint.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/npapi/npapi.h"

namespace host_test {

// One call the double received or made.
struct CallRecord {
  std::string name;  // "NPP_Write", "async", "media.play", ...
  std::thread::id thread;
  NPP instance = nullptr;
  int64_t a = 0;  // call-specific numbers (offset, length, reason, ...)
  int64_t b = 0;
  std::string text;  // call-specific text (URL, MIME type)
};

class TestPluginControl {
 public:
  // Clears the log and the settings below (instances stay).
  virtual void Reset() = 0;

  // Settings.
  virtual void SetNewResult(NPError result) = 0;
  virtual void SetWriteReady(int32_t bytes) = 0;
  // Most bytes one NPP_Write consumes; 0: all it is given.
  virtual void SetWriteLimit(int32_t bytes) = 0;
  virtual void SetVideoSize(int32_t width, int32_t height) = 0;
  // What the media queries answer: the duration, a clock at |start| that
  // has moved |per_second| seconds per second since this call, and the
  // byte counts. Until called: 12.5 s, a still 3.25 s, 5 << 32 of 1234567.
  virtual void SetTimeline(float duration,
                           float start,
                           float per_second,
                           int64_t bytes_loaded,
                           int64_t total_bytes) = 0;

  // The log.
  virtual std::vector<CallRecord> Calls() = 0;
  virtual int CountCalls(const std::string& name) = 0;
  virtual bool WaitForCalls(const std::string& name,
                            int count,
                            int timeout_ms) = 0;

  // Table sizes seen by the entry points.
  virtual int BrowserFuncsSize() = 0;
  virtual int PluginFuncsSize() = 0;
  virtual int MediaBrowserFuncsSize() = 0;
  virtual int MediaPluginFuncsSize() = 0;

  // The bytes of all streams of |instance| placed at their offsets.
  virtual std::vector<uint8_t> ReceivedBytes(NPP instance) = 0;

  // Actions. Each runs on the instance's own worker thread (standing in for
  // the plug-in's media thread) and returns once the worker has done it;
  // host calls are made through NPN_PluginThreadAsyncCall from there.
  virtual bool PostAsyncCalls(NPP instance, int count) = 0;
  virtual bool RequestLoad(NPP instance,
                           const std::string& url,
                           int32_t mode) = 0;
  virtual bool RequestRead(NPP instance, int32_t offset, uint32_t length) = 0;
  virtual bool SendInitialized(NPP instance, bool success) = 0;
  // Fills the double's bitmap with |bgra| (B | G << 8 | R << 16 | A << 24)
  // and invalidates |times| times.
  virtual bool Invalidate(NPP instance, uint32_t bgra, int times) = 0;
  // Flips to the other shared buffer, stamps its sequence number, writes a
  // frame of constant planes under the buffer's mutex (skipped when the
  // mutex is held elsewhere) and announces it with framepresented.
  virtual bool PresentFrame(NPP instance, uint8_t y, uint8_t u, uint8_t v) = 0;

  // The threads the two runners from gettaskrunners run tasks on.
  virtual bool RunnerThreads(NPP instance,
                             std::thread::id* first,
                             std::thread::id* second) = 0;
  // Async calls made after destruction began: by NPP_Destroy itself (one)
  // and by the deletion task on the second runner (|late|, from the worker).
  virtual void SetAsyncCallsOnDestroy(int late) = 0;
  // Async tasks whose trampoline never ran (dropped by the host).
  virtual int UnrunAsyncTasks() = 0;
  // Instances alive in the double (deleted on the second runner).
  virtual int LiveInstances() = 0;
};

}  // namespace host_test

extern "C" host_test::TestPluginControl* HostTestPluginControl();

#endif  // TESTS_HOST_TEST_PLUGIN_CONTROL_H_
