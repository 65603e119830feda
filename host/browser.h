// The hosting browser's stand-in: loads an NPAPI media plug-in, exchanges the
// function tables with it, runs its threads, and creates media elements
// (host::MediaElement), one plug-in instance each.
//
// Threads:
// - "Host plug-in thread": a task loop on which every NPP_* call, every
//   media-function call, every NPN_PluginThreadAsyncCall trampoline and every
//   observer callback runs. The plug-in's exports are called there too.
// - "Host second thread": the second task runner handed to the plug-in
//   (gettaskrunners); the plug-in deletes instances on it.
// - one reader thread per open stream (see StreamLoader).
//
// Lifetime: elements belong to the browser and stay valid (as inert records
// once destroyed) until the browser goes. Destroying the browser destroys the
// remaining elements, stops the stream readers, lets the plug-in finish the
// deletions it posted to the second runner, calls NP_Shutdown and unloads
// the library.
//
// Usage:
//   std::string error;
//   auto browser = host::Browser::Load("libnpmedia_plugin.so", {}, &error);
//   host::Browser::ElementParams params;
//   params.mime_type = "video/mp4";
//   params.src = "/path/to/file.mp4";
//   host::MediaElement* element = browser->CreateElement(params);
//   element->SetWindow(640, 360);
//   element->Play();
//   element->WaitUntil([](const host::ElementStats& s) {
//     return s.initialized_calls > 0; }, base::TimeDelta::FromSeconds(10));
#ifndef HOST_BROWSER_H_
#define HOST_BROWSER_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/element_observer.h"
#include "platform/base/lock.h"
#include "platform/base/task_runner.h"
#include "platform/base/thread.h"
#include "platform/npapi/np_media.h"
#include "platform/npapi/npfunctions.h"

namespace host {

class MediaElement;

struct BrowserOptions {
  // Bytes per second for each stream; 0 is unlimited.
  int64_t bandwidth_limit = 0;
  // HTTP: redirects followed per request, connect timeout, and how long a
  // transfer may stay below one byte per second before it fails.
  int max_redirects = 10;
  int connect_timeout_ms = 15000;
  int low_speed_time_s = 30;
  // How long reading a presented shared frame waits for its mutex.
  uint32_t frame_read_timeout_ms = 200;
  // dlclose the plug-in at the end (keep it for leak reports' symbols).
  bool unload_plugin = true;
};

// How an element shows its frames.
enum class SurfaceMode {
  // The plug-in paints into the window's memory DC on WM_PAINT after
  // NPN_InvalidateRect.
  kPaint,
  // Once initialized (true) arrives with a video size, the element creates
  // two shared frame sections, hands them over with setsharedsurfaces and
  // reads each presented frame.
  kSharedSurfaces,
};

class Browser {
 public:
  // Loads the plug-in at |plugin_path| (with dlopen; the path is used as it
  // is) and exchanges the tables. Null with a reason in |*error| on failure.
  static std::unique_ptr<Browser> Load(const std::string& plugin_path,
                                       const BrowserOptions& options,
                                       std::string* error);
  // Not on the plug-in thread (nor from an observer callback).
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  struct ElementParams {
    std::string mime_type;
    // The src attribute (first, as the plug-in expects); omitted when empty.
    std::string src;
    // Further attributes after src.
    std::vector<std::pair<std::string, std::string>> attributes;
    SurfaceMode surface_mode = SurfaceMode::kPaint;
    ElementObserver* observer = nullptr;  // not owned; may be null
  };

  // Creates an instance: NPP_New on the plug-in thread, the caller waits for
  // it. Null when NPP_New failed (its result in |*result|). Not on the
  // plug-in thread.
  MediaElement* CreateElement(const ElementParams& params,
                              NPError* result = nullptr);

  // The tables as exchanged.
  const NPPluginFuncs& plugin_funcs() const { return plugin_funcs_; }
  const NPMediaPluginFuncs& media_funcs() const { return media_funcs_; }
  const NPNetscapeFuncs& browser_funcs() const { return browser_funcs_; }
  const NPMediaBrowserFuncs& media_browser_funcs() const {
    return media_browser_funcs_;
  }

  base::scoped_refptr<base::TaskRunner> plugin_runner() const;
  base::scoped_refptr<base::TaskRunner> second_runner() const;
  std::thread::id plugin_thread_id() const;
  std::thread::id second_thread_id() const;
  bool OnPluginThread() const;

  // Runs |task| on the plug-in thread and waits for it; inline when called
  // there. False when the plug-in thread no longer runs tasks.
  bool RunOnPluginThread(const std::function<void()>& task);

  // Applies to streams opened from now on.
  void SetBandwidthLimit(int64_t bytes_per_second);
  int64_t bandwidth_limit() const;
  const BrowserOptions& options() const { return options_; }

 private:
  explicit Browser(const BrowserOptions& options);
  bool Initialize(const std::string& plugin_path, std::string* error);
  void Shutdown();

  BrowserOptions options_;
  void* library_ = nullptr;
  NP_ShutdownFunc np_shutdown_ = nullptr;
  NPPluginFuncs plugin_funcs_ = {};
  NPMediaPluginFuncs media_funcs_ = {};
  NPNetscapeFuncs browser_funcs_ = {};
  NPMediaBrowserFuncs media_browser_funcs_ = {};

  base::Thread plugin_thread_{"Host plug-in thread"};
  base::Thread second_thread_{"Host second thread"};

  // Guards the element list and the bandwidth limit.
  mutable base::Lock elements_lock_;
  std::vector<std::unique_ptr<MediaElement>> elements_;
  int64_t bandwidth_limit_ = 0;
};

}  // namespace host

#endif  // HOST_BROWSER_H_
