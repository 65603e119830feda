// Where CoCreateInstance finds its classes. A class is either an object
// registered in this process (CoRegisterClassObject, com.h) or a module: the
// CLSID maps to a module name that LoadLibraryW resolves, and the module's
// exported DllGetClassObject hands out the class factory, as an in-process
// server's registry entry does on Windows.
#ifndef PLATFORM_COM_CLASS_REGISTRY_H_
#define PLATFORM_COM_CLASS_REGISTRY_H_

#include "platform/com/com.h"

// Maps rclsid to module_name ("qdstandin.dll" or a path); replaces an earlier
// entry. The module is loaded on first use and stays loaded. E_INVALIDARG for
// a null or empty name.
STDAPI CoRegisterClassModule(REFCLSID rclsid, const wchar_t* module_name);
// S_OK, or S_FALSE when the class had no module entry.
STDAPI CoUnregisterClassModule(REFCLSID rclsid);

#endif  // PLATFORM_COM_CLASS_REGISTRY_H_
