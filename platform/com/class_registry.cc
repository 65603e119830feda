// CoCreateInstance and CoGetClassObject over the process's class objects and
// the CLSID -> module map.
#include "platform/com/class_registry.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/com/com.h"

namespace com_internal {
namespace {

struct RegisteredObject {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;  // one reference held
};

// The in-process servers the system comes with, as its registry lists them:
// DirectShow's classes live in quartz.dll (the stand-in's quartz module).
struct InstalledClass {
  CLSID clsid;
  const wchar_t* module;
};
constexpr wchar_t kQuartz[] = L"quartz.dll";
const InstalledClass kInstalledClasses[] = {
    // CLSID_FilterGraph
    {{0xE436EBB3,
      0x524F,
      0x11CE,
      {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}},
     kQuartz},
    // CLSID_SystemClock
    {{0xE436EBB1,
      0x524F,
      0x11CE,
      {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}},
     kQuartz},
    // CLSID_MemoryAllocator
    {{0x1E651CC0,
      0xB199,
      0x11D0,
      {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}},
     kQuartz},
    // CLSID_DSoundRender
    {{0x79376820,
      0x07D0,
      0x11CF,
      {0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}},
     kQuartz},
    // The quartz module's splitter, video decoder and audio decoder.
    {{0x57618716,
      0xAC41,
      0x4287,
      {0xA5, 0x0B, 0x46, 0xF6, 0xC1, 0xC4, 0x44, 0xF1}},
     kQuartz},
    {{0x99F5A6F5,
      0xA3C2,
      0x467D,
      {0xBE, 0x15, 0x63, 0x49, 0xA4, 0x6F, 0xEC, 0x87}},
     kQuartz},
    {{0xD5578902,
      0xA632,
      0x4213,
      {0xBF, 0x3F, 0x97, 0x43, 0x8B, 0x34, 0x19, 0x91}},
     kQuartz},
};

class ClassRegistry {
 public:
  static ClassRegistry& Get() {
    static ClassRegistry* registry = new ClassRegistry();
    return *registry;
  }

  HRESULT RegisterModule(REFCLSID clsid, const wchar_t* name) {
    if (!name || !*name)
      return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(registry_lock_);
    modules_[clsid] = name;
    return S_OK;
  }

  HRESULT UnregisterModule(REFCLSID clsid) {
    std::lock_guard<std::mutex> hold(registry_lock_);
    return modules_.erase(clsid) ? S_OK : S_FALSE;
  }

  HRESULT RegisterObject(REFCLSID clsid, IUnknown* object, DWORD* cookie) {
    object->AddRef();
    std::lock_guard<std::mutex> hold(registry_lock_);
    *cookie = next_cookie_++;
    objects_.push_back({*cookie, clsid, object});
    return S_OK;
  }

  HRESULT RevokeObject(DWORD cookie) {
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> hold(registry_lock_);
      for (auto it = objects_.begin(); it != objects_.end(); ++it) {
        if (it->cookie == cookie) {
          object = it->object;
          objects_.erase(it);
          break;
        }
      }
    }
    if (!object)
      return E_INVALIDARG;
    object->Release();  // outside the lock: it may run arbitrary code
    return S_OK;
  }

  // The class object for clsid, queried for riid.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    IUnknown* object = nullptr;
    std::wstring module_name;
    HMODULE module = nullptr;
    {
      std::lock_guard<std::mutex> hold(registry_lock_);
      for (const RegisteredObject& entry : objects_) {
        if (entry.clsid == clsid) {
          object = entry.object;
          object->AddRef();
          break;
        }
      }
      if (!object) {
        auto it = modules_.find(clsid);
        if (it == modules_.end())
          return REGDB_E_CLASSNOTREG;
        module_name = it->second;
        auto loaded = loaded_.find(module_name);
        if (loaded != loaded_.end())
          module = loaded->second;
      }
    }
    if (object) {
      HRESULT hr = object->QueryInterface(riid, ppv);
      object->Release();
      return hr;
    }
    if (!module) {
      // Loaded without the lock: the module's initialisers may register
      // classes themselves.
      module = LoadLibraryW(module_name.c_str());
      if (!module)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      std::lock_guard<std::mutex> hold(registry_lock_);
      auto [it, inserted] = loaded_.emplace(module_name, module);
      if (!inserted) {
        // Another thread loaded it first; keep one load count.
        FreeLibrary(module);
        module = it->second;
      }
    }
    auto get_class_object = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get_class_object)
      return CO_E_ERRORINDLL;
    HRESULT hr = get_class_object(clsid, riid, ppv);
    if (FAILED(hr))
      *ppv = nullptr;
    return hr;
  }

 private:
  ClassRegistry() {
    for (const InstalledClass& c : kInstalledClasses)
      modules_[c.clsid] = c.module;
  }

  std::mutex registry_lock_;
  std::unordered_map<CLSID, std::wstring> modules_;
  std::unordered_map<std::wstring, HMODULE> loaded_;  // kept for the process
  std::vector<RegisteredObject> objects_;
  DWORD next_cookie_ = 1;
};

}  // namespace
}  // namespace com_internal

using com_internal::ClassRegistry;

STDAPI CoRegisterClassModule(REFCLSID rclsid, const wchar_t* module_name) {
  return ClassRegistry::Get().RegisterModule(rclsid, module_name);
}

STDAPI CoUnregisterClassModule(REFCLSID rclsid) {
  return ClassRegistry::Get().UnregisterModule(rclsid);
}

STDAPI CoRegisterClassObject(REFCLSID rclsid,
                             LPUNKNOWN pUnk,
                             DWORD dwClsContext,
                             DWORD flags,
                             LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister)
    return E_INVALIDARG;
  if (!com_internal::CanCreateObjects())
    return CO_E_NOTINITIALIZED;
  return ClassRegistry::Get().RegisterObject(rclsid, pUnk, lpdwRegister);
}

STDAPI CoRevokeClassObject(DWORD dwRegister) {
  return ClassRegistry::Get().RevokeObject(dwRegister);
}

STDAPI CoGetClassObject(REFCLSID rclsid,
                        DWORD dwClsContext,
                        LPVOID pvReserved,
                        REFIID riid,
                        LPVOID* ppv) {
  if (!ppv)
    return E_INVALIDARG;
  *ppv = nullptr;
  if (!com_internal::CanCreateObjects())
    return CO_E_NOTINITIALIZED;
  // Only in-process servers exist here.
  if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
    return REGDB_E_CLASSNOTREG;
  return ClassRegistry::Get().GetClassObject(rclsid, riid, ppv);
}

STDAPI CoCreateInstance(REFCLSID rclsid,
                        LPUNKNOWN pUnkOuter,
                        DWORD dwClsContext,
                        REFIID riid,
                        LPVOID* ppv) {
  if (!ppv)
    return E_INVALIDARG;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr =
      CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                       reinterpret_cast<void**>(&factory));
  if (FAILED(hr))
    return hr;
  if (!factory)
    return E_UNEXPECTED;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr))
    *ppv = nullptr;
  return hr;
}
