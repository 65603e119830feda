// The Windows kernel, file, module, string, memory and GDI subset the plug-in
// and its host use. On Windows this header is just <windows.h>; here the same
// names, signatures and values are declared and implemented by npm_win32.
//
// Notable differences from the system this mirrors:
// - WCHAR is a 32-bit wchar_t holding Unicode code points, not UTF-16 units.
// - Handles are process-local. DuplicateHandle works within this process for
//   every object type; into another process it fails with ERROR_NOT_SUPPORTED,
//   because Linux has no sound way to place a handle into another process's
//   table. OpenProcess of another live process succeeds (it can be waited on).
// - Handle values are small multiples of 4 below 2^24, so they fit the 32-bit
//   words of records shared with 32-bit peers.
// - Mutexes and events are unnamed; a name gives ERROR_NOT_SUPPORTED.
// - Module names map to shared objects in a module directory (see
//   LoadLibraryW below and platform/win32/test_controls.h).
#ifndef PLATFORM_WIN32_WINDOWS_H_
#define PLATFORM_WIN32_WINDOWS_H_

#if defined(_WIN32)
#include <windows.h>
#else

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Calling conventions and basic types
// ---------------------------------------------------------------------------

#define WINAPI
#define APIENTRY
#define CALLBACK
#define FAR
#define NEAR

typedef int BOOL;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int INT;
typedef unsigned int UINT;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef char CHAR;
typedef wchar_t WCHAR;

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const char* LPCCH;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWCH;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;

// Strict handle types, so a device context cannot be passed as a bitmap.
struct HINSTANCE__ {
  int unused;
};
struct HDC__ {
  int unused;
};
struct HBITMAP__ {
  int unused;
};
struct HWND__ {
  int unused;
};
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HDC__* HDC;
typedef HBITMAP__* HBITMAP;
typedef HWND__* HWND;
typedef void* HGDIOBJ;

typedef INT_PTR(WINAPI* FARPROC)();

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
#if UINTPTR_MAX > 0xFFFFFFFFu
  WORD PartitionId;
#endif
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

// Wait results.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 WAIT_ABANDONED
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// System error codes (GetLastError).
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_BAD_LENGTH 24L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_DIRECTORY 267L
#define ERROR_NOT_OWNER 288L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_MAPPED_ALIGNMENT 1132L
#define ERROR_CANT_RESOLVE_FILENAME 1921L

// Access rights.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define SYNCHRONIZE 0x00100000u
#define PROCESS_DUP_HANDLE 0x0040u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define EVENT_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x0002u

// DuplicateHandle options.
#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

// CreateFileW sharing, dispositions, attributes and flags.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u

// SetFilePointerEx move methods.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

// Memory protection, sections and views.
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define SEC_COMMIT 0x08000000u
#define MEM_COMMIT 0x00001000u
#define MEM_MAPPED 0x00040000u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

// Code pages and conversion flags.
#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

// GDI.
#define BI_RGB 0L
#define BI_BITFIELDS 3L
#define DIB_RGB_COLORS 0u
#define DIB_PAL_COLORS 1u
#define SRCCOPY 0x00CC0020u

// ---------------------------------------------------------------------------
// Errors, processes, threads and handles
// ---------------------------------------------------------------------------

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// The pseudo handle (HANDLE)-1; needs no closing.
HANDLE WINAPI GetCurrentProcess();
DWORD WINAPI GetCurrentProcessId();
DWORD WINAPI GetCurrentThreadId();
// Fails with ERROR_INVALID_PARAMETER when no process has that id.
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess,
                          BOOL bInheritHandle,
                          DWORD dwProcessId);
BOOL WINAPI CloseHandle(HANDLE hObject);
// Only this process can be source and target; another target process gives
// FALSE with ERROR_NOT_SUPPORTED (DUPLICATE_CLOSE_SOURCE still closes the
// source, as it does whatever the outcome).
BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle,
                            HANDLE hSourceHandle,
                            HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle,
                            DWORD dwDesiredAccess,
                            BOOL bInheritHandle,
                            DWORD dwOptions);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// $TMPDIR (when set and non-empty) or /tmp, with a trailing '/'.
DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
// With uUnique 0 creates an empty owner-only file with a random, unguessable
// name "<prefix(3)><16 hex digits>.TMP" and returns a non-zero number; with
// uUnique != 0 only forms the name. lpTempFileName holds MAX_PATH characters.
UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName,
                             LPCWSTR lpPrefixString,
                             UINT uUnique,
                             LPWSTR lpTempFileName);
// Paths have no short form here: the path itself when it exists.
DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath,
                              LPWSTR lpszLongPath,
                              DWORD cchBuffer);
// Never follows a symbolic link in the last component. Sharing modes are not
// enforced. With FILE_FLAG_DELETE_ON_CLOSE the path must be a regular file of
// the current user and is removed at once, so the file goes with its last
// handle or with the process. FILE_FLAG_OVERLAPPED is not supported.
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName,
                          DWORD dwDesiredAccess,
                          DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes,
                          HANDLE hTemplateFile);
// With an OVERLAPPED record the transfer is at its offset (and the file
// position moves past it); a read at or past the end fails with
// ERROR_HANDLE_EOF. Without one the file position is used and advanced, and a
// read at the end succeeds with 0 bytes.
BOOL WINAPI ReadFile(HANDLE hFile,
                     LPVOID lpBuffer,
                     DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile,
                      LPCVOID lpBuffer,
                      DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL WINAPI SetFilePointerEx(HANDLE hFile,
                             LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod);
BOOL WINAPI FlushFileBuffers(HANDLE hFile);
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);

// ---------------------------------------------------------------------------
// Modules
// ---------------------------------------------------------------------------

// A bare name ("mf.dll", "MFPlat.DLL", "mf") loads
// <module directory>/<lower-case name without .dll>.so; a name containing '/'
// is a path. The module directory is the test override, else
// $NPMEDIA_MODULE_DIR, else "modules" beside the win32 library.
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// Finds only names the module itself defines, not those of its dependencies.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);

// ---------------------------------------------------------------------------
// Strings (CP_UTF8; CP_ACP is taken as UTF-8 too)
// ---------------------------------------------------------------------------

int WINAPI MultiByteToWideChar(UINT CodePage,
                               DWORD dwFlags,
                               LPCCH lpMultiByteStr,
                               int cbMultiByte,
                               LPWSTR lpWideCharStr,
                               int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage,
                               DWORD dwFlags,
                               LPCWCH lpWideCharStr,
                               int cchWideChar,
                               LPSTR lpMultiByteStr,
                               int cbMultiByte,
                               LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);

// ---------------------------------------------------------------------------
// Synchronisation
// ---------------------------------------------------------------------------

// Recursive per owning thread. A thread that ends while owning a mutex
// abandons it: the next wait gets WAIT_ABANDONED and the ownership.
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes,
                           BOOL bInitialOwner,
                           LPCWSTR lpName);
BOOL WINAPI ReleaseMutex(HANDLE hMutex);
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes,
                           BOOL bManualReset,
                           BOOL bInitialState,
                           LPCWSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
// Waits on a mutex, an event or a process (signalled when it has ended).
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
#define MAXIMUM_WAIT_OBJECTS 64
// Waits until one of 1 to MAXIMUM_WAIT_OBJECTS events is signalled and
// answers WAIT_OBJECT_0 + the lowest signalled index (an auto-reset event
// is reset by the wait that takes it). Only events, and only bWaitAll FALSE:
// anything else fails with ERROR_NOT_SUPPORTED.
DWORD WINAPI WaitForMultipleObjects(DWORD nCount,
                                    const HANDLE* lpHandles,
                                    BOOL bWaitAll,
                                    DWORD dwMilliseconds);
void WINAPI Sleep(DWORD dwMilliseconds);

// ---------------------------------------------------------------------------
// Sections and views
// ---------------------------------------------------------------------------

// Only memory-backed sections (hFile INVALID_HANDLE_VALUE), unnamed.
HANDLE WINAPI CreateFileMappingW(HANDLE hFile,
                                 LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                 DWORD flProtect,
                                 DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow,
                                 LPCWSTR lpName);
// Offsets are multiples of 64 KiB; size 0 maps to the end of the section.
// A view stays valid after the section's handles are closed.
LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject,
                            DWORD dwDesiredAccess,
                            DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow,
                            SIZE_T dwNumberOfBytesToMap);
BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
// Answers for addresses inside mapped views only.
SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress,
                           PMEMORY_BASIC_INFORMATION lpBuffer,
                           SIZE_T dwLength);

// ---------------------------------------------------------------------------
// GDI: memory device contexts and 32-bit DIB sections
// ---------------------------------------------------------------------------

HDC WINAPI CreateCompatibleDC(HDC hdc);
BOOL WINAPI DeleteDC(HDC hdc);
// 32 bits per pixel, BI_RGB, one plane; memory allocated here (hSection must
// be NULL). Rows are top-down when biHeight < 0, bottom-up otherwise.
HBITMAP WINAPI CreateDIBSection(HDC hdc,
                                const BITMAPINFO* pbmi,
                                UINT usage,
                                void** ppvBits,
                                HANDLE hSection,
                                DWORD offset);
// Selecting a bitmap returns the previously selected one (first the DC's
// stock 1x1 bitmap); a bitmap can be selected into one DC at a time.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
// Fails for a bitmap that is still selected into a DC.
BOOL WINAPI DeleteObject(HGDIOBJ ho);
BOOL WINAPI GdiFlush();
// 32-bit BI_RGB sources and SRCCOPY into the DIB selected in a memory DC,
// nearest-neighbour (destination pixel centres sampled in the source),
// clipped to the destination bitmap and to the source image. For a bottom-up
// source ySrc counts from the bottom row, as GDI does. Extents must be
// positive (no mirroring). Returns SrcHeight, or 0 on failure.
int WINAPI StretchDIBits(HDC hdc,
                         int xDest,
                         int yDest,
                         int DestWidth,
                         int DestHeight,
                         int xSrc,
                         int ySrc,
                         int SrcWidth,
                         int SrcHeight,
                         const void* lpBits,
                         const BITMAPINFO* lpbmi,
                         UINT iUsage,
                         DWORD rop);

#endif  // defined(_WIN32)

#endif  // PLATFORM_WIN32_WINDOWS_H_
