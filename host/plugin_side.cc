#include "host/plugin_side.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "host/media_element.h"
#include "platform/base/lock.h"

namespace host {

namespace {

// Guards the two maps.
base::Lock& RegistryLock() {
  static base::Lock* lock = new base::Lock;
  return *lock;
}
std::map<NPP, MediaElement*>& Instances() {
  static auto* map = new std::map<NPP, MediaElement*>;
  return *map;
}
std::map<NPStream*, MediaElement*>& Streams() {
  static auto* map = new std::map<NPStream*, MediaElement*>;
  return *map;
}

// NPN functions.

NPError GetValue(NPP instance, NPNVariable variable, void* value) {
  if (variable == NPNVSupportsWindowless && value) {
    *static_cast<NPBool*>(value) = 1;
    return NPERR_NO_ERROR;
  }
  return NPERR_GENERIC_ERROR;
}

NPError SetValue(NPP instance, NPPVariable variable, void* value) {
  MediaElement* element = PluginSide::FromInstance(instance);
  if (!element)
    return NPERR_INVALID_INSTANCE_ERROR;
  element->OnPluginCall();
  element->OnSetValue(variable, value);
  return NPERR_NO_ERROR;
}

void PluginThreadAsyncCall(NPP instance, void (*func)(void*), void* data) {
  MediaElement* element = PluginSide::FromInstance(instance);
  if (!element)
    return;
  element->OnPluginCall();
  if (!func)
    return;
  element->OnAsyncCall(func, data);
}

NPError RequestRead(NPStream* stream, NPByteRange* ranges) {
  MediaElement* element = PluginSide::FromStream(stream);
  if (!element)
    return NPERR_INVALID_PARAM;
  element->OnPluginCall();
  return element->OnRequestRead(stream, ranges);
}

void InvalidateRect(NPP instance, NPRect* rect) {
  if (MediaElement* element = PluginSide::FromInstance(instance)) {
    element->OnPluginCall();
    element->OnInvalidate();
  }
}

void InvalidateRegion(NPP instance, NPRegion region) {
  InvalidateRect(instance, nullptr);
}

void ForceRedraw(NPP instance) {
  InvalidateRect(instance, nullptr);
}

void* MemAlloc(uint32_t size) {
  return malloc(size ? size : 1);
}

void MemFree(void* ptr) {
  free(ptr);
}

uint32_t MemFlush(uint32_t size) {
  return 0;
}

const char* UserAgent(NPP instance) {
  return "npmedia-host/1.0";
}

void Status(NPP instance, const char* message) {}

void URLRedirectResponse(NPP instance, void* notify_data, NPBool allow) {}

NPError GetURL(NPP, const char*, const char*) {
  return NPERR_GENERIC_ERROR;
}
NPError GetURLNotify(NPP, const char*, const char*, void*) {
  return NPERR_GENERIC_ERROR;
}
NPError PostURL(NPP, const char*, const char*, uint32_t, const char*, NPBool) {
  return NPERR_GENERIC_ERROR;
}
NPError PostURLNotify(NPP,
                      const char*,
                      const char*,
                      uint32_t,
                      const char*,
                      NPBool,
                      void*) {
  return NPERR_GENERIC_ERROR;
}
NPError NewStream(NPP, NPMIMEType, const char*, NPStream**) {
  return NPERR_GENERIC_ERROR;
}
int32_t Write(NPP, NPStream*, int32_t, void*) {
  return -1;
}
NPError DestroyStream(NPP, NPStream*, NPReason) {
  return NPERR_GENERIC_ERROR;
}

// Media callbacks.

void Initialized(NPP instance, NPBool success) {
  if (MediaElement* element = PluginSide::FromInstance(instance)) {
    element->OnPluginCall();
    element->OnInitialized((success & 0xFF) != 0);
  }
}

void TimeUpdate(NPP instance) {
  if (MediaElement* element = PluginSide::FromInstance(instance)) {
    element->OnPluginCall();
    element->OnTimeUpdate();
  }
}

void LoadComplete(NPP instance) {
  if (MediaElement* element = PluginSide::FromInstance(instance)) {
    element->OnPluginCall();
    element->OnLoadComplete();
  }
}

void RequestLoad(NPP instance,
                 const char* url,
                 int32_t zero1,
                 int32_t zero2,
                 int32_t request_mode) {
  MediaElement* element = PluginSide::FromInstance(instance);
  if (!element)
    return;
  element->OnPluginCall();
  if (!url)
    return;
  element->OnRequestLoad(url, request_mode);
}

void FramePresented(NPP instance, int32_t index) {
  if (MediaElement* element = PluginSide::FromInstance(instance)) {
    element->OnPluginCall();
    element->OnFramePresented(index);
  }
}

void GetTaskRunners(NPP instance,
                    base::TaskRunner** first,
                    base::TaskRunner** second) {
  MediaElement* element = PluginSide::FromInstance(instance);
  base::scoped_refptr<base::TaskRunner> runners[2];
  if (element) {
    element->OnPluginCall();
    runners[0] = element->browser()->plugin_runner();
    runners[1] = element->browser()->second_runner();
  }
  // One reference each for the plug-in.
  if (first)
    *first = runners[0].release();
  if (second)
    *second = runners[1].release();
}

}  // namespace

void PluginSide::FillBrowserFuncs(NPNetscapeFuncs* funcs) {
  memset(funcs, 0, sizeof(*funcs));
  funcs->size = sizeof(NPNetscapeFuncs);
  funcs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  funcs->geturl = GetURL;
  funcs->posturl = PostURL;
  funcs->requestread = RequestRead;
  funcs->newstream = NewStream;
  funcs->write = Write;
  funcs->destroystream = DestroyStream;
  funcs->status = Status;
  funcs->uagent = UserAgent;
  funcs->memalloc = MemAlloc;
  funcs->memfree = MemFree;
  funcs->memflush = MemFlush;
  funcs->geturlnotify = GetURLNotify;
  funcs->posturlnotify = PostURLNotify;
  funcs->getvalue = GetValue;
  funcs->setvalue = SetValue;
  funcs->invalidaterect = InvalidateRect;
  funcs->invalidateregion = InvalidateRegion;
  funcs->forceredraw = ForceRedraw;
  funcs->pluginthreadasynccall = PluginThreadAsyncCall;
  funcs->urlredirectresponse = URLRedirectResponse;
}

void PluginSide::FillMediaBrowserFuncs(NPMediaBrowserFuncs* funcs) {
  memset(funcs, 0, sizeof(*funcs));
  funcs->size = sizeof(NPMediaBrowserFuncs);
  funcs->version = 1;
  funcs->initialized = Initialized;
  funcs->timeupdate = TimeUpdate;
  funcs->loadcomplete = LoadComplete;
  funcs->requestload = RequestLoad;
  funcs->framepresented = FramePresented;
  funcs->gettaskrunners = GetTaskRunners;
}

void PluginSide::Register(MediaElement* element) {
  base::AutoLock hold(RegistryLock());
  Instances()[element->npp()] = element;
}

void PluginSide::Unregister(MediaElement* element) {
  base::AutoLock hold(RegistryLock());
  Instances().erase(element->npp());
  for (auto it = Streams().begin(); it != Streams().end();) {
    if (it->second == element)
      it = Streams().erase(it);
    else
      ++it;
  }
}

void PluginSide::RegisterStream(NPStream* stream, MediaElement* element) {
  base::AutoLock hold(RegistryLock());
  Streams()[stream] = element;
}

void PluginSide::UnregisterStream(NPStream* stream) {
  base::AutoLock hold(RegistryLock());
  Streams().erase(stream);
}

MediaElement* PluginSide::FromInstance(NPP instance) {
  base::AutoLock hold(RegistryLock());
  auto it = Instances().find(instance);
  return it == Instances().end() ? nullptr : it->second;
}

MediaElement* PluginSide::FromStream(NPStream* stream) {
  base::AutoLock hold(RegistryLock());
  auto it = Streams().find(stream);
  return it == Streams().end() ? nullptr : it->second;
}

}  // namespace host
