// The NPAPI types, constants and enumerations the plug-in and the host share.
// On Windows this header would come from the browser's plug-in SDK; here we
// declare the published names and values ourselves. Structures are laid out
// as a 32-bit Windows build lays them out (no ws_info in NPWindow, the
// Windows form of NPEvent), so the same sources keep their ABI there.
#ifndef PLATFORM_NPAPI_NPAPI_H_
#define PLATFORM_NPAPI_NPAPI_H_

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

// Calling-convention and export decorations. The table functions use the C
// convention everywhere; the library's exports are __stdcall on Windows (the
// names stay undecorated through the plug-in's module definition file) and
// plain elsewhere.
#ifndef NP_LOADDS
#define NP_LOADDS
#endif
#ifndef NP_CALLBACK
#define NP_CALLBACK
#endif
#ifndef OSCALL
#if defined(_WIN32)
#define OSCALL __stdcall
#else
#define OSCALL
#endif
#endif
#ifndef NP_EXPORT
#define NP_EXPORT(type) type
#endif

#define NP_VERSION_MAJOR 0
#define NP_VERSION_MINOR 27

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char NPBool;
typedef int16_t NPError;
typedef int16_t NPReason;
typedef char* NPMIMEType;

// One plug-in instance. The plug-in owns pdata; ndata belongs to the browser.
typedef struct _NPP {
  void* pdata;
  void* ndata;
} NPP_t;
typedef NPP_t* NPP;

typedef struct _NPStream {
  void* pdata;  // plug-in private
  void* ndata;  // browser private
  const char* url;
  uint32_t end;  // total length, 0 when unknown
  uint32_t lastmodified;
  void* notifyData;
  const char* headers;
} NPStream;

typedef struct _NPByteRange {
  int32_t offset;  // negative: from the end of the stream
  uint32_t length;
  struct _NPByteRange* next;
} NPByteRange;

typedef struct _NPSavedData {
  int32_t len;
  void* buf;
} NPSavedData;

typedef struct _NPRect {
  uint16_t top;
  uint16_t left;
  uint16_t bottom;
  uint16_t right;
} NPRect;

typedef void* NPRegion;

typedef enum { NPWindowTypeWindow = 1, NPWindowTypeDrawable } NPWindowType;

typedef struct _NPWindow {
  void* window;  // HWND, or the HDC to paint into when windowless
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  NPRect clipRect;
  NPWindowType type;
} NPWindow;

typedef struct _NPFullPrint {
  NPBool pluginPrinted;
  NPBool printOne;
  void* platformPrint;
} NPFullPrint;

typedef struct _NPEmbedPrint {
  NPWindow window;
  void* platformPrint;
} NPEmbedPrint;

typedef struct _NPPrint {
  uint16_t mode;  // NP_FULL or NP_EMBED
  union {
    NPFullPrint fullPrint;
    NPEmbedPrint embedPrint;
  } print;
} NPPrint;

// The Windows event record that windowless instances receive.
typedef struct _NPEvent {
  uint16_t event;
  uint32_t wParam;
  uint32_t lParam;
} NPEvent;

typedef struct _NPMenu NPMenu;

typedef enum { NPFocusNext = 0, NPFocusPrevious = 1 } NPFocusDirection;

typedef enum {
  NPCoordinateSpacePlugin = 1,
  NPCoordinateSpaceWindow,
  NPCoordinateSpaceFlippedWindow,
  NPCoordinateSpaceScreen,
  NPCoordinateSpaceFlippedScreen
} NPCoordinateSpace;

typedef enum { NPNURLVCookie = 501, NPNURLVProxy } NPNURLVariable;

// Values the plug-in is asked for (NPP_GetValue) or sets (NPN_SetValue).
typedef enum {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginWindowBool = 3,
  NPPVpluginTransparentBool = 4,
  NPPVjavaClass = 5,
  NPPVpluginWindowSize = 6,
  NPPVpluginTimerInterval = 7,
  NPPVpluginScriptableInstance = 10,
  NPPVpluginScriptableIID = 11,
  NPPVjavascriptPushCallerBool = 12,
  NPPVpluginKeepLibraryInMemory = 13,
  NPPVpluginNeedsXEmbed = 14,
  NPPVpluginScriptableNPObject = 15,
  NPPVformValue = 16,
  NPPVpluginUrlRequestsDisplayedBool = 17,
  NPPVpluginWantsAllNetworkStreams = 18,
  NPPVpluginNativeAccessibleAtkPlugId = 19,
  NPPVpluginCancelSrcStream = 20,
  NPPVsupportsAdvancedKeyHandling = 21,
  NPPVpluginUsesDOMForCursorBool = 22
} NPPVariable;

// Values the browser is asked for (NPN_GetValue) or told (NPP_SetValue).
typedef enum {
  NPNVxDisplay = 1,
  NPNVxtAppContext = 2,
  NPNVnetscapeWindow = 3,
  NPNVjavascriptEnabledBool = 4,
  NPNVasdEnabledBool = 5,
  NPNVisOfflineBool = 6,
  NPNVserviceManager = 10,
  NPNVDOMElement = 11,
  NPNVDOMWindow = 12,
  NPNVToolkit = 13,
  NPNVSupportsXEmbedBool = 14,
  NPNVWindowNPObject = 15,
  NPNVPluginElementNPObject = 16,
  NPNVSupportsWindowless = 17,
  NPNVprivateModeBool = 18,
  NPNVsupportsAdvancedKeyHandling = 21,
  NPNVdocumentOrigin = 22
} NPNVariable;

// Instance modes (NPP_New) and print modes.
#define NP_EMBED 1
#define NP_FULL 2

// Stream types (NPP_NewStream's stype).
#define NP_NORMAL 1
#define NP_SEEK 2
#define NP_ASFILE 3
#define NP_ASFILEONLY 4

#define NP_MAXREADY (((unsigned)(~0) << 1) >> 1)

// Error codes.
#define NPERR_BASE 0
#define NPERR_NO_ERROR (NPERR_BASE + 0)
#define NPERR_GENERIC_ERROR (NPERR_BASE + 1)
#define NPERR_INVALID_INSTANCE_ERROR (NPERR_BASE + 2)
#define NPERR_INVALID_FUNCTABLE_ERROR (NPERR_BASE + 3)
#define NPERR_MODULE_LOAD_FAILED_ERROR (NPERR_BASE + 4)
#define NPERR_OUT_OF_MEMORY_ERROR (NPERR_BASE + 5)
#define NPERR_INVALID_PLUGIN_ERROR (NPERR_BASE + 6)
#define NPERR_INVALID_PLUGIN_DIR_ERROR (NPERR_BASE + 7)
#define NPERR_INCOMPATIBLE_VERSION_ERROR (NPERR_BASE + 8)
#define NPERR_INVALID_PARAM (NPERR_BASE + 9)
#define NPERR_INVALID_URL (NPERR_BASE + 10)
#define NPERR_FILE_NOT_FOUND (NPERR_BASE + 11)
#define NPERR_NO_DATA (NPERR_BASE + 12)
#define NPERR_STREAM_NOT_SEEKABLE (NPERR_BASE + 13)
#define NPERR_TIME_RANGE_NOT_SUPPORTED (NPERR_BASE + 14)
#define NPERR_MALFORMED_SITE (NPERR_BASE + 15)

// Stream end reasons (NPP_DestroyStream, NPP_URLNotify).
#define NPRES_BASE 0
#define NPRES_DONE (NPRES_BASE + 0)
#define NPRES_NETWORK_ERR (NPRES_BASE + 1)
#define NPRES_USER_BREAK (NPRES_BASE + 2)

// NPP_ClearSiteData flags.
#define NP_CLEAR_ALL 0
#define NP_CLEAR_CACHE (1 << 0)

// Scripting types. The plug-in exposes no scriptable object; these exist so
// that the browser table's entries have their published signatures.
typedef char NPUTF8;

typedef struct _NPString {
  const NPUTF8* UTF8Characters;
  uint32_t UTF8Length;
} NPString;

typedef void* NPIdentifier;

typedef struct NPClass NPClass;

typedef struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
} NPObject;

typedef enum {
  NPVariantType_Void,
  NPVariantType_Null,
  NPVariantType_Bool,
  NPVariantType_Int32,
  NPVariantType_Double,
  NPVariantType_String,
  NPVariantType_Object
} NPVariantType;

typedef struct _NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
} NPVariant;

#ifdef __cplusplus
}  // extern "C"
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(NPP_t) == 8, "NPP_t layout");
static_assert(sizeof(NPStream) == 28, "NPStream layout");
static_assert(sizeof(NPByteRange) == 12, "NPByteRange layout");
static_assert(sizeof(NPRect) == 8, "NPRect layout");
static_assert(sizeof(NPWindow) == 32, "NPWindow layout");
static_assert(sizeof(NPEvent) == 12, "NPEvent layout");
#endif

#endif  // PLATFORM_NPAPI_NPAPI_H_
