// LoadLibraryW / GetProcAddress / FreeLibrary over dlopen.
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win32/test_controls.h"
#include "platform/win32/unicode_util.h"
#include "platform/win32/windows.h"

namespace {

// Loaded modules and how often each was loaded, so that a stale or made-up
// HMODULE is refused instead of reaching dlclose.
struct ModuleRegistry {
  // Held while a module is mapped or unmapped, its constructors or
  // destructors included, as the Windows loader lock is. Without it a module
  // unloaded on one thread and loaded again on another (at the same address)
  // has its statics torn down and built again with no order between the two
  // that the thread sanitizer can see. Recursive: a module's constructor may
  // load another.
  std::recursive_mutex loader_lock;
  std::mutex module_lock;
  std::map<void*, int> load_counts;
  std::optional<std::string> directory_override;
};

ModuleRegistry& Registry() {
  static ModuleRegistry* registry = new ModuleRegistry();
  return *registry;
}

// "modules" beside this library, wherever the tree was built, installed or
// moved to, as system modules are found next to the system itself.
const std::string& DefaultModuleDirectory() {
  static const std::string* directory = [] {
    Dl_info info = {};
    std::string dir = "modules";
    if (dladdr(reinterpret_cast<void*>(&DefaultModuleDirectory), &info) &&
        info.dli_fname) {
      std::string self = info.dli_fname;
      size_t slash = self.rfind('/');
      if (slash != std::string::npos)
        dir = self.substr(0, slash + 1) + "modules";
    }
    return new std::string(dir);
  }();
  return *directory;
}

std::string ModuleDirectory() {
  {
    ModuleRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.module_lock);
    if (registry.directory_override)
      return *registry.directory_override;
  }
  const char* env = getenv("NPMEDIA_MODULE_DIR");
  if (env && *env)
    return env;
  return DefaultModuleDirectory();
}

// The file to load for a module name; false for a name that cannot name one.
bool ModuleFile(const std::string& name, std::string* file) {
  if (name.find('/') != std::string::npos) {
    *file = name;
    return true;
  }
  // A backslash would be a Windows path; there is none of those here.
  if (name.find('\\') != std::string::npos)
    return false;
  std::string base;
  for (char c : name)
    base.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  constexpr char kDll[] = ".dll";
  constexpr size_t kDllSize = sizeof(kDll) - 1;
  if (base.size() > kDllSize &&
      base.compare(base.size() - kDllSize, kDllSize, kDll) == 0) {
    base.resize(base.size() - kDllSize);
  }
  if (base.empty() || base == "." || base == "..")
    return false;
  std::string dir = ModuleDirectory();
  if (!dir.empty() && dir.back() != '/')
    dir.push_back('/');
  *file = dir + base + ".so";
  return true;
}

}  // namespace

void SetModuleDirectoryForTesting(const wchar_t* dir) {
  std::optional<std::string> value;
  if (dir) {
    std::string utf8;
    win32_internal::EncodeUtf8(dir, wcslen(dir), /*strict=*/false, &utf8);
    value = utf8;
  }
  ModuleRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.module_lock);
  registry.directory_override = value;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  std::string name;
  if (!win32_internal::PathFromWide(lpLibFileName, &name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string file;
  if (!ModuleFile(name, &file)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ModuleRegistry& registry = Registry();
  std::lock_guard<std::recursive_mutex> loading(registry.loader_lock);
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(registry.module_lock);
  ++registry.load_counts[module];
  return reinterpret_cast<HMODULE>(module);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* module = reinterpret_cast<void*>(hModule);
  {
    ModuleRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.module_lock);
    if (registry.load_counts.find(module) == registry.load_counts.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  // Values below 64 KiB are export ordinals, which shared objects lack.
  if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(module, lpProcName);
  // dlsym also searches the module's dependencies; an export table holds
  // only the module's own names.
  struct link_map* map = nullptr;
  Dl_info info;
  if (!symbol || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map ||
      dladdr(symbol, &info) == 0 || !info.dli_fname ||
      strcmp(info.dli_fname, map->l_name) != 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  void* module = reinterpret_cast<void*>(hLibModule);
  ModuleRegistry& registry = Registry();
  std::lock_guard<std::recursive_mutex> unloading(registry.loader_lock);
  {
    std::lock_guard<std::mutex> hold(registry.module_lock);
    auto it = registry.load_counts.find(module);
    if (it == registry.load_counts.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second == 0)
      registry.load_counts.erase(it);
  }
  dlclose(module);
  return TRUE;
}
