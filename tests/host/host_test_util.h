// Shared fixture of the host tests: a browser over the test double plug-in.
#ifndef TESTS_HOST_HOST_TEST_UTIL_H_
#define TESTS_HOST_HOST_TEST_UTIL_H_

#include <dlfcn.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "host/browser.h"
#include "host/media_element.h"
#include "platform/base/temp_dir.h"
#include "platform/base/waitable_event.h"
#include "tests/host/test_plugin_control.h"

namespace host_test {

// The tests reach the plug-in double by two routes: Control() opens the library itself to get at
// its recorder, while StartBrowser has host::Browser load the same path and run it. A test makes
// an element, steers the double through Control(), then reads the recorded calls back with
// CallsNamed. SetUp asserts that Control() is not null before a test body runs, and StartBrowser
// has to come before NewElement, which goes straight through browser_.
inline constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(20);

// The double stays loaded for the whole test program (this handle is never
// closed), so its recorder survives each browser's dlclose.
inline TestPluginControl* Control() {
  // Runs once, on the first call. A null from a failed dlopen or dlsym is kept too, so later calls
  // do not try again.
  static TestPluginControl* control = [] {
    void* library = dlopen(HOST_TEST_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
      return static_cast<TestPluginControl*>(nullptr);
    auto get = reinterpret_cast<TestPluginControl* (*)()>(
        dlsym(library, "HostTestPluginControl"));
    return get ? get() : nullptr;
  }();
  return control;
}

// Deterministic, position-dependent bytes.
inline std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The state must start nonzero, as zero would stay zero through the shifts and xors. A shorter
  // pattern is a prefix of a longer one.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<uint8_t>(x);
  }
  return bytes;
}

inline bool WriteFile(const std::string& path,
                      const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file)
    return false;
  bool ok = bytes.empty() ||
            fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write, and
  // a failed final flush counts as failure.
  return fclose(file) == 0 && ok;
}

inline std::vector<CallRecord> CallsNamed(const std::string& name,
                                          NPP instance = nullptr) {
  // Keeps the recorded order. A null instance matches the calls of all instances.
  std::vector<CallRecord> out;
  for (const CallRecord& record : Control()->Calls()) {
    if (record.name == name && (!instance || record.instance == instance))
      out.push_back(record);
  }
  return out;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Control(), nullptr) << "cannot load " << HOST_TEST_PLUGIN_PATH;
    // The recorder is shared by the whole program, so calls from an earlier test would otherwise
    // be counted here.
    Control()->Reset();
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
  }

  // Members of a derived fixture are destroyed before browser_ would be. Resetting it here ends
  // the browser while, for example, a fixture's servers still exist.
  void TearDown() override { browser_.reset(); }

  void StartBrowser(const host::BrowserOptions& options = {}) {
    std::string error;
    browser_ = host::Browser::Load(HOST_TEST_PLUGIN_PATH, options, &error);
    ASSERT_TRUE(browser_) << error;
  }

  host::MediaElement* NewElement(
      const std::string& src = "media.mp4",
      host::SurfaceMode mode = host::SurfaceMode::kPaint,
      host::ElementObserver* observer = nullptr) {
    host::Browser::ElementParams params;
    params.mime_type = "video/mp4";
    params.src = src;
    params.surface_mode = mode;
    params.observer = observer;
    return browser_->CreateElement(params);
  }

  std::string TempPath(const std::string& name) {
    return temp_dir_.path() + "/" + name;
  }

  // Holds the plug-in thread in a task until Release.
  class PluginThreadBlocker {
   public:
    explicit PluginThreadBlocker(host::Browser* browser) {
      // The task shares ownership of both events, because it may still be returning from Wait when
      // the blocker is already gone.
      auto started = std::make_shared<base::WaitableEvent>();
      auto release = release_;
      browser->plugin_runner()->PostTask(
          FROM_HERE_WITH_LABEL("host_test::Blocker"), [started, release] {
            started->Signal();
            release->Wait();
          });
      // Returns only once the task is running, so the thread is held from here on. Constructing a
      // blocker on the plug-in thread itself would wait forever.
      started->Wait();
    }
    ~PluginThreadBlocker() { Release(); }
    void Release() { release_->Signal(); }

   private:
    // Manual reset keeps the event signalled, so an explicit Release followed by the destructor's
    // is harmless.
    std::shared_ptr<base::WaitableEvent> release_ =
        std::make_shared<base::WaitableEvent>(
            base::WaitableEvent::ResetPolicy::kManual);
  };

  base::ScopedTempDir temp_dir_;
  std::unique_ptr<host::Browser> browser_;
};

}  // namespace host_test

#endif  // TESTS_HOST_HOST_TEST_UTIL_H_
