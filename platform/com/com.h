// The COM subset the plug-in and the media stand-ins use: HRESULTs, GUIDs,
// IUnknown and IClassFactory, apartments, CoCreateInstance, task memory and
// PROPVARIANT. On Windows this header includes <objbase.h> and <propidl.h>;
// elsewhere the published names, layouts and values are declared here and
// implemented by npm_com.
//
// GUIDs are C++17 inline constexpr values defined in headers, so every
// library sees the same values without a uuid library to link.
#ifndef PLATFORM_COM_COM_H_
#define PLATFORM_COM_COM_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <type_traits>

#include "platform/win32/windows.h"

#if defined(_WIN32)
#include <objbase.h>
#include <propidl.h>
#else

// ---------------------------------------------------------------------------
// Calling conventions and export decorations
// ---------------------------------------------------------------------------

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define NPM_COM_EXPORT __attribute__((visibility("default")))
#define EXTERN_C extern "C"
#define STDAPI EXTERN_C NPM_COM_EXPORT HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C NPM_COM_EXPORT type STDAPICALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

// ---------------------------------------------------------------------------
// HRESULT
// ---------------------------------------------------------------------------

typedef int32_t HRESULT;
typedef HRESULT SCODE;

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_WIN32 7
#define MAKE_HRESULT(sev, fac, code)                             \
  ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | \
             ((uint32_t)(code))))
inline constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
  return static_cast<HRESULT>(x) <= 0
             ? static_cast<HRESULT>(x)
             : static_cast<HRESULT>((static_cast<uint32_t>(x) & 0x0000FFFFu) |
                                    (FACILITY_WIN32 << 16) | 0x80000000u);
}

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_ABORT ((HRESULT)0x80004004u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
#define E_BOUNDS ((HRESULT)0x8000000Bu)
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#define E_HANDLE ((HRESULT)0x80070006u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_NOT_SUFFICIENT_BUFFER ((HRESULT)0x8007007Au)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0u)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9u)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008u)
#define STG_E_INVALIDPARAMETER ((HRESULT)0x80030057u)

// ---------------------------------------------------------------------------
// GUID
// ---------------------------------------------------------------------------

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef GUID* LPGUID;
typedef GUID* LPIID;
typedef GUID* LPCLSID;
#define REFGUID const GUID&
#define REFIID const IID&
#define REFCLSID const CLSID&
#define REFFMTID const FMTID&

inline constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
    return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i])
      return false;
  }
  return true;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline constexpr bool operator==(REFGUID a, REFGUID b) {
  return IsEqualGUID(a, b);
}
inline constexpr bool operator!=(REFGUID a, REFGUID b) {
  return !IsEqualGUID(a, b);
}

// Defines a GUID value in a header; every translation unit and library sees
// the same value.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

DEFINE_GUID(GUID_NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// Interface identifiers known at compile time, so IID_PPV_ARGS can name the
// identifier of the pointer it is given.
template <typename T>
struct NpmInterfaceId;
#define NPM_INTERFACE_ID(iface, iid)         \
  struct iface;                              \
  template <>                                \
  struct NpmInterfaceId<iface> {             \
    static constexpr const IID& value = iid; \
  }
template <typename T>
inline void** NpmPpvArgs(T** pp) {
  return reinterpret_cast<void**>(pp);
}
#define IID_PPV_ARGS(pp)                                                   \
  NpmInterfaceId<std::remove_cv_t<                                         \
      std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>>>::value, \
      NpmPpvArgs(pp)

// ---------------------------------------------------------------------------
// IUnknown and IClassFactory
// ---------------------------------------------------------------------------

DEFINE_GUID(IID_IUnknown,
            0x00000000,
            0x0000,
            0x0000,
            0xC0,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x46);
DEFINE_GUID(IID_IClassFactory,
            0x00000001,
            0x0000,
            0x0000,
            0xC0,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x46);

NPM_INTERFACE_ID(IUnknown, IID_IUnknown);
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid,
                                                   void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // COM objects die through Release, never through a pointer to IUnknown.
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

NPM_INTERFACE_ID(IClassFactory, IID_IClassFactory);
struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter,
                                                   REFIID riid,
                                                   void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The export an in-process server module provides.
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);

// ---------------------------------------------------------------------------
// Apartments and object creation
// ---------------------------------------------------------------------------

typedef enum tagCOINIT {
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_MULTITHREADED = 0x0,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

typedef enum tagCLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
} CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL                                                      \
  (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | \
   CLSCTX_REMOTE_SERVER)

typedef enum tagREGCLS {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
} REGCLS;

// Enters the calling thread into an apartment (COINIT_APARTMENTTHREADED or
// COINIT_MULTITHREADED). S_OK the first time, S_FALSE when the thread is
// already in an apartment of that model, RPC_E_CHANGED_MODE for the other
// model. Every success must be paired with CoUninitialize.
STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
STDAPI CoInitialize(LPVOID pvReserved);
STDAPI_(void) CoUninitialize();

// Creates an object of a registered class (see platform/com/class_registry.h).
// The calling thread must be in an apartment, or some thread of the process
// in the multithreaded one (CO_E_NOTINITIALIZED otherwise).
STDAPI CoCreateInstance(REFCLSID rclsid,
                        LPUNKNOWN pUnkOuter,
                        DWORD dwClsContext,
                        REFIID riid,
                        LPVOID* ppv);
STDAPI CoGetClassObject(REFCLSID rclsid,
                        DWORD dwClsContext,
                        LPVOID pvReserved,
                        REFIID riid,
                        LPVOID* ppv);
// Registers a class object of this process; the cookie revokes it.
STDAPI CoRegisterClassObject(REFCLSID rclsid,
                             LPUNKNOWN pUnk,
                             DWORD dwClsContext,
                             DWORD flags,
                             LPDWORD lpdwRegister);
STDAPI CoRevokeClassObject(DWORD dwRegister);

// ---------------------------------------------------------------------------
// Task memory
// ---------------------------------------------------------------------------

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb);
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
STDAPI_(void) CoTaskMemFree(LPVOID pv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; returns the characters written
// including the terminator, 0 when cchMax is below 39.
STDAPI_(int) StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);

// ---------------------------------------------------------------------------
// PROPVARIANT
// ---------------------------------------------------------------------------

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_FILETIME = 64,
  VT_BLOB = 65,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct tagBLOB {
  ULONG cbSize;
  BYTE* pBlobData;
} BLOB;

typedef struct tagCAUB {
  ULONG cElems;
  uint8_t* pElems;
} CAUB;

typedef struct tagPROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    FILETIME filetime;
    CLSID* puuid;
    BLOB blob;
    LPSTR pszVal;
    LPWSTR pwszVal;
    IUnknown* punkVal;
    CAUB caub;
  };
} PROPVARIANT;
typedef PROPVARIANT* LPPROPVARIANT;
#define REFPROPVARIANT const PROPVARIANT&

inline void PropVariantInit(PROPVARIANT* pvar) {
  memset(pvar, 0, sizeof(*pvar));
}
// Frees what the value owns (strings, CLSIDs and blobs with CoTaskMemFree,
// interfaces with Release) and leaves VT_EMPTY. DISP_E_BADVARTYPE, value
// untouched, for a type this runtime does not know.
STDAPI PropVariantClear(PROPVARIANT* pvar);
// Deep copy into an uninitialised destination (strings, CLSIDs and blobs are
// duplicated, interfaces AddRef'd). On failure the destination is VT_EMPTY.
STDAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

#endif  // defined(_WIN32)

// Hashing, so GUIDs can key unordered containers.
template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a, b;
    memcpy(&a, &g, 8);
    memcpy(&b, reinterpret_cast<const uint8_t*>(&g) + 8, 8);
    return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

#endif  // PLATFORM_COM_COM_H_
