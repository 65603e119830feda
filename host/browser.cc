#include "host/browser.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <memory>

#include "host/http_stream_loader.h"
#include "host/media_element.h"
#include "host/plugin_side.h"
#include "host/wide_text.h"
#include "platform/base/waitable_event.h"

namespace host {

namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryW(WideFromUtf8(path).c_str());
  if (!module)
    *error = path + ": " + SystemErrorText(GetLastError());
  return module;
}
void* Symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}
#else
void* OpenLibrary(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    *error = reason ? reason : path;
  }
  return library;
}
void* Symbol(void* library, const char* name) {
  return dlsym(library, name);
}
void CloseLibrary(void* library) {
  dlclose(library);
}
#endif

}  // namespace

Browser::Browser(const BrowserOptions& options)
    : options_(options), bandwidth_limit_(options.bandwidth_limit) {
  PluginSide::FillBrowserFuncs(&browser_funcs_);
  PluginSide::FillMediaBrowserFuncs(&media_browser_funcs_);
}

std::unique_ptr<Browser> Browser::Load(const std::string& plugin_path,
                                       const BrowserOptions& options,
                                       std::string* error) {
  std::unique_ptr<Browser> browser(new Browser(options));
  std::string reason;
  if (!browser->Initialize(plugin_path, &reason)) {
    if (error)
      *error = reason;
    return nullptr;
  }
  return browser;
}

bool Browser::Initialize(const std::string& plugin_path, std::string* error) {
  HttpStreamLoader::GlobalInit();
  if (!plugin_thread_.Start() || !second_thread_.Start()) {
    *error = "cannot start the browser's threads";
    return false;
  }
  std::string reason;
  library_ = OpenLibrary(plugin_path, &reason);
  if (!library_) {
    *error = "cannot load the plug-in: " + reason;
    return false;
  }
  auto initialize =
      reinterpret_cast<NP_InitializeFunc>(Symbol(library_, "NP_Initialize"));
  auto get_entry_points = reinterpret_cast<NP_GetEntryPointsFunc>(
      Symbol(library_, "NP_GetEntryPoints"));
  auto get_media_extension = reinterpret_cast<NP_GetMediaExtensionFunc>(
      Symbol(library_, "NP_GetMediaExtension"));
  np_shutdown_ =
      reinterpret_cast<NP_ShutdownFunc>(Symbol(library_, "NP_Shutdown"));
  if (!initialize || !get_entry_points || !get_media_extension ||
      !np_shutdown_) {
    np_shutdown_ = nullptr;
    *error = "the library lacks the plug-in entry points";
    return false;
  }

  NPError initialize_result = NPERR_GENERIC_ERROR;
  NPError entry_points_result = NPERR_GENERIC_ERROR;
  NPError media_result = NPERR_GENERIC_ERROR;
  RunOnPluginThread([&] {
    initialize_result = initialize(&browser_funcs_);
    if (initialize_result != NPERR_NO_ERROR)
      return;
    plugin_funcs_.size = sizeof(NPPluginFuncs);
    plugin_funcs_.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    entry_points_result = get_entry_points(&plugin_funcs_);
    media_funcs_.size = sizeof(NPMediaPluginFuncs);
    media_funcs_.version = 1;
    media_result = get_media_extension(&media_browser_funcs_, &media_funcs_);
  });
  if (initialize_result != NPERR_NO_ERROR) {
    np_shutdown_ = nullptr;  // not initialised, so no shutdown either
    *error = "NP_Initialize failed with " + std::to_string(initialize_result);
    return false;
  }
  if (entry_points_result != NPERR_NO_ERROR) {
    *error =
        "NP_GetEntryPoints failed with " + std::to_string(entry_points_result);
    return false;
  }
  if (media_result != NPERR_NO_ERROR) {
    *error = "NP_GetMediaExtension failed with " + std::to_string(media_result);
    return false;
  }
  return true;
}

Browser::~Browser() {
  Shutdown();
}

void Browser::Shutdown() {
  std::vector<MediaElement*> elements;
  {
    base::AutoLock hold(elements_lock_);
    for (auto& element : elements_)
      elements.push_back(element.get());
  }
  for (MediaElement* element : elements)
    element->Destroy();

  // The plug-in deletes its instances on the second runner; let it finish,
  // then let the plug-in thread run what is left (async calls of destroyed
  // instances are dropped there) before saying goodbye.
  {
    auto done = std::make_shared<base::WaitableEvent>(
        base::WaitableEvent::ResetPolicy::kManual);
    if (second_thread_.IsRunning() &&
        second_thread_.task_runner()->PostTask(
            FROM_HERE_WITH_LABEL("host::Browser::Shutdown"),
            [done] { done->Signal(); })) {
      done->Wait();
    }
  }
  if (plugin_thread_.IsRunning()) {
    RunOnPluginThread([this] {
      if (np_shutdown_)
        np_shutdown_();
    });
  }
  plugin_thread_.Stop();
  second_thread_.Stop();
  {
    base::AutoLock hold(elements_lock_);
    elements_.clear();
  }
  if (library_ && options_.unload_plugin)
    CloseLibrary(library_);
  library_ = nullptr;
}

MediaElement* Browser::CreateElement(const ElementParams& params,
                                     NPError* result) {
  MediaElement* element = new MediaElement(this, params);
  {
    base::AutoLock hold(elements_lock_);
    elements_.emplace_back(element);
  }
  PluginSide::Register(element);
  NPError error = NPERR_GENERIC_ERROR;
  RunOnPluginThread([&] { error = element->New(); });
  if (result)
    *result = error;
  // A failed instance stays registered as a record: the plug-in may have
  // posted async calls for it, which are then dropped.
  return error == NPERR_NO_ERROR ? element : nullptr;
}

base::scoped_refptr<base::TaskRunner> Browser::plugin_runner() const {
  return plugin_thread_.task_runner();
}

base::scoped_refptr<base::TaskRunner> Browser::second_runner() const {
  return second_thread_.task_runner();
}

std::thread::id Browser::plugin_thread_id() const {
  return plugin_thread_.thread_id();
}

std::thread::id Browser::second_thread_id() const {
  return second_thread_.thread_id();
}

bool Browser::OnPluginThread() const {
  return std::this_thread::get_id() == plugin_thread_.thread_id();
}

bool Browser::RunOnPluginThread(const std::function<void()>& task) {
  if (OnPluginThread()) {
    task();
    return true;
  }
  // The event is signalled when the task has run, or when the loop discards
  // it unrun (its closure is destroyed then), so a caller never hangs on a
  // stopped thread.
  struct Signaller {
    std::shared_ptr<base::WaitableEvent> event;
    ~Signaller() { event->Signal(); }
  };
  auto done = std::make_shared<base::WaitableEvent>(
      base::WaitableEvent::ResetPolicy::kManual);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    auto signaller = std::make_shared<Signaller>();
    signaller->event = done;
    base::scoped_refptr<base::TaskRunner> runner = plugin_thread_.task_runner();
    if (!runner || !runner->PostTask(
                       FROM_HERE_WITH_LABEL("host::Browser::RunOnPluginThread"),
                       [signaller, &task, ran, done] {
                         task();
                         ran->store(true);
                         done->Signal();
                       })) {
      return false;
    }
  }
  done->Wait();
  return ran->load();
}

void Browser::SetBandwidthLimit(int64_t bytes_per_second) {
  base::AutoLock hold(elements_lock_);
  bandwidth_limit_ = bytes_per_second;
}

int64_t Browser::bandwidth_limit() const {
  base::AutoLock hold(elements_lock_);
  return bandwidth_limit_;
}

}  // namespace host
