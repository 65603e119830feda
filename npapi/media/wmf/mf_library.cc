/*
 * Loads two system modules and looks up their functions by name, so that a missing module or
 * export becomes a null pointer and not a failed load of the plug-in. The constructor runs to its
 * end whatever is missing, which is why IsAvailable must be asked before a pointer is called. The
 * bound pointers lead into the loaded modules and must not be used once the destructor has
 * released them.
 */
#include "npapi/media/wmf/mf_library.h"

#include "platform/base/logging.h"

namespace media_plugin {

namespace {

// F is deduced from the member passed in, so the cast always fits the member and the compiler
// cannot notice a name paired with the wrong one.
template <typename F>
void Bind(HMODULE module, const char* name, F* function) {
  // void (*)() converts to every function pointer type without a warning.
  *function = reinterpret_cast<F>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  if (!*function) {
    NPM_LOG(kWarning, "Media Foundation: no export %s (error %lu)", name,
            static_cast<unsigned long>(GetLastError()));
  }
}

HMODULE Load(const wchar_t* name, const char* printable) {
  HMODULE module = LoadLibraryW(name);
  if (!module) {
    // Not an error of its own: without Media Foundation the DirectShow back
    // end plays.
    NPM_LOG(kInfo, "Media Foundation: cannot load %s (error %lu)", printable,
            static_cast<unsigned long>(GetLastError()));
  }
  return module;
}

}  // namespace

MfLibrary::MfLibrary() {
  // The second module is tried even when the first is missing.
  mf_module_ = Load(L"mf.dll", "mf.dll");
  mfplat_module_ = Load(L"mfplat.dll", "mfplat.dll");
  // Without the module its members keep their null initial values, which is enough to make
  // IsAvailable false.
  if (mf_module_) {
    Bind(mf_module_, "MFCreateSourceResolver", &MFCreateSourceResolver);
    Bind(mf_module_, "MFCreateTopology", &MFCreateTopology);
    Bind(mf_module_, "MFCreateTopologyNode", &MFCreateTopologyNode);
    Bind(mf_module_, "MFCreateAudioRenderer", &MFCreateAudioRenderer);
    Bind(mf_module_, "MFGetService", &MFGetService);
    Bind(mf_module_, "MFCreateMediaSession", &MFCreateMediaSession);
  }
  if (mfplat_module_) {
    Bind(mfplat_module_, "MFCreateAsyncResult", &MFCreateAsyncResult);
    Bind(mfplat_module_, "MFCreateEventQueue", &MFCreateEventQueue);
    Bind(mfplat_module_, "MFPutWorkItemEx", &MFPutWorkItemEx);
    Bind(mfplat_module_, "MFShutdown", &MFShutdown);
    Bind(mfplat_module_, "MFStartup", &MFStartup);
    Bind(mfplat_module_, "MFCreateAttributes", &MFCreateAttributes);
  }
}

MfLibrary::~MfLibrary() {
  if (mf_module_)
    FreeLibrary(mf_module_);
  if (mfplat_module_)
    FreeLibrary(mfplat_module_);
}

bool MfLibrary::IsAvailable() const {
  return MFCreateSourceResolver && MFCreateTopology && MFCreateTopologyNode &&
         MFCreateAudioRenderer && MFGetService && MFCreateAsyncResult &&
         MFPutWorkItemEx && MFCreateEventQueue && MFStartup && MFShutdown &&
         MFCreateMediaSession && MFCreateAttributes;
}

}  // namespace media_plugin
