/* vkwin32: the Windows types, USER32 rectangle functions, GDI32 regions and
 * the few KERNEL32 services the library uses, implemented for Linux.
 * C and C++ compatible. Functions are declared in this header by the
 * stand-in's own sections below the types. */
#ifndef VKWIN32_H
#define VKWIN32_H

#include <stdint.h>
#include <stddef.h>

/* Calling convention of every exported entry: stdcall on 32-bit x86 only. */
#if defined(__i386__)
#  define VKAPI __attribute__((stdcall))
#else
#  define VKAPI
#endif

#if defined(__GNUC__)
#  define VKW_EXPORT __attribute__((visibility("default")))
#else
#  define VKW_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t  BOOL;
typedef uint8_t  BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t  LONG;
typedef uint32_t UINT;
typedef float    FLOAT;
typedef DWORD    COLORREF;
typedef void*    HANDLE;
typedef uint16_t WCHAR;

#ifndef TRUE
#  define TRUE 1
#endif
#ifndef FALSE
#  define FALSE 0
#endif

typedef struct tagRECT  { LONG left, top, right, bottom; } RECT;
typedef struct tagPOINT { LONG x, y; } POINT;
typedef struct tagSIZE  { LONG cx, cy; } SIZE;
typedef struct tagRGBQUAD { BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved; } RGBQUAD;
typedef struct tagXFORM { FLOAT eM11, eM12, eM21, eM22, eDx, eDy; } XFORM;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

/* A GDI region: an opaque banded rectangle set. */
typedef struct VKRegion* HRGN;

#define RDH_RECTANGLES 1
typedef struct tagRGNDATAHEADER {
  DWORD dwSize;   /* sizeof(RGNDATAHEADER) */
  DWORD iType;    /* RDH_RECTANGLES */
  DWORD nCount;   /* number of rectangles in Buffer */
  DWORD nRgnSize; /* bytes of the rectangle buffer */
  RECT  rcBound;
} RGNDATAHEADER;
typedef struct tagRGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1]; /* nCount RECTs in y-x banded order */
} RGNDATA;

/* CombineRgn modes and region complexity answers. */
#define RGN_AND  1
#define RGN_OR   2
#define RGN_XOR  3
#define RGN_DIFF 4
#define RGN_COPY 5
#define ERROR         0
#define NULLREGION    1
#define SIMPLEREGION  2
#define COMPLEXREGION 3


/* ---- USER32 rectangles: right and bottom are exclusive. ---------------- */

/* Empty when right <= left or bottom <= top; a null rectangle is empty. */
VKW_EXPORT BOOL VKAPI IsRectEmpty(const RECT* r);
/* dst = (max left, max top, min right, min bottom). An empty intersection
 * sets dst to (0, 0, 0, 0) and answers FALSE. */
VKW_EXPORT BOOL VKAPI IntersectRect(RECT* dst, const RECT* a, const RECT* b);
/* Bounding box of a and b; empty inputs are ignored. Both empty: dst is
 * (0, 0, 0, 0) and the answer FALSE. */
VKW_EXPORT BOOL VKAPI UnionRect(RECT* dst, const RECT* a, const RECT* b);
VKW_EXPORT BOOL VKAPI SetRect(RECT* r, int left, int top, int right, int bottom);
VKW_EXPORT BOOL VKAPI SetRectEmpty(RECT* r);
VKW_EXPORT BOOL VKAPI CopyRect(RECT* dst, const RECT* src);
/* Moves left and top by -dx, -dy and right and bottom by +dx, +dy. */
VKW_EXPORT BOOL VKAPI InflateRect(RECT* r, int dx, int dy);
VKW_EXPORT BOOL VKAPI OffsetRect(RECT* r, int dx, int dy);
/* left <= x < right and top <= y < bottom. */
VKW_EXPORT BOOL VKAPI PtInRect(const RECT* r, POINT pt);
VKW_EXPORT BOOL VKAPI EqualRect(const RECT* a, const RECT* b);

/* ---- GDI32 regions ----------------------------------------------------- */

typedef void* HGDIOBJ;

/* Inverted coordinates are swapped; a rectangle with no area gives an
 * empty region. Answers NULL when memory runs out. */
VKW_EXPORT HRGN VKAPI CreateRectRgn(int left, int top, int right, int bottom);
VKW_EXPORT HRGN VKAPI CreateRectRgnIndirect(const RECT* r);
/* dst may be src1 or src2; src2 is not read for RGN_COPY. Answers the
 * complexity of dst, or ERROR (dst then empty). */
VKW_EXPORT int VKAPI CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode);
VKW_EXPORT int VKAPI OffsetRgn(HRGN rgn, int dx, int dy);
/* Bounding box, right and bottom one past the region; (0, 0, 0, 0) and
 * NULLREGION for an empty region. */
VKW_EXPORT int VKAPI GetRgnBox(HRGN rgn, RECT* box);
/* Writes a 32-byte header and the rectangles in y-x banded order.
 * data == NULL: answers the bytes needed. size too small: answers 0.
 * Otherwise answers size. */
VKW_EXPORT DWORD VKAPI GetRegionData(HRGN rgn, DWORD size, RGNDATA* data);
/* Builds a region from RGNDATA (size = bytes of data). The rectangles may
 * be unsorted, overlapping or touching; empty ones are skipped. xform may
 * be NULL; otherwise it must be axis-aligned (eM12 = eM21 = 0, or
 * eM11 = eM22 = 0: scale, mirror, transposition, translation). Each
 * rectangle's corners are mapped and every edge is rounded to
 * floor(v + 0.5). Answers NULL for bad data or other transforms. */
VKW_EXPORT HRGN VKAPI ExtCreateRegion(const XFORM* xform, DWORD size, const RGNDATA* data);
VKW_EXPORT BOOL VKAPI SetRectRgn(HRGN rgn, int left, int top, int right, int bottom);
VKW_EXPORT BOOL VKAPI PtInRegion(HRGN rgn, int x, int y);
VKW_EXPORT BOOL VKAPI EqualRgn(HRGN a, HRGN b);
/* Deletes a region; answers FALSE for NULL or anything not a live region
 * (the pointer is then not read). */
VKW_EXPORT BOOL VKAPI DeleteObject(HGDIOBJ obj);
/* Regions created and not yet deleted, process-wide (for leak tests). */
VKW_EXPORT long VKAPI VkwLiveRegionCount(void);

/* ---- KERNEL32 ---------------------------------------------------------- */

#define INFINITE       0xFFFFFFFFu
#define WAIT_OBJECT_0  0x00000000u
#define WAIT_TIMEOUT   0x00000102u
#define WAIT_FAILED    0xFFFFFFFFu
#define CREATE_SUSPENDED 0x00000004u
#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS  0x00000002u

typedef DWORD (VKAPI *LPTHREAD_START_ROUTINE)(void* param);

typedef struct tagSYSTEM_INFO {
  WORD  wProcessorArchitecture;
  WORD  wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD  wProcessorLevel;
  WORD  wProcessorRevision;
} SYSTEM_INFO;

/* Events. attributes and name are ignored (no named events). */
VKW_EXPORT HANDLE VKAPI CreateEventW(void* attributes, BOOL manualReset,
                                     BOOL initialState, const WCHAR* name);
VKW_EXPORT BOOL VKAPI SetEvent(HANDLE event);
VKW_EXPORT BOOL VKAPI ResetEvent(HANDLE event);

/* Threads. A thread handle becomes signalled when its thread has ended.
 * stackSize is ignored; flags may hold CREATE_SUSPENDED. */
VKW_EXPORT HANDLE VKAPI CreateThread(void* attributes, size_t stackSize,
                                     LPTHREAD_START_ROUTINE start, void* param,
                                     DWORD flags, DWORD* threadId);
/* Answers the previous suspend count, or 0xFFFFFFFF for a bad handle. */
VKW_EXPORT DWORD VKAPI ResumeThread(HANDLE thread);
/* Pseudo handles, valid only in the calling thread; never closed. */
VKW_EXPORT HANDLE VKAPI GetCurrentProcess(void);
VKW_EXPORT HANDLE VKAPI GetCurrentThread(void);
/* Both processes must be GetCurrentProcess(). Duplicating the current
 * thread's pseudo handle gives a real, waitable handle on the calling
 * thread (any thread, not only those from CreateThread). access and
 * inherit are ignored. */
VKW_EXPORT BOOL VKAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source,
                                      HANDLE targetProcess, HANDLE* target,
                                      DWORD access, BOOL inherit, DWORD options);
/* Events and threads alike; answers WAIT_OBJECT_0, WAIT_TIMEOUT or
 * WAIT_FAILED. A satisfied wait resets an auto-reset event. */
VKW_EXPORT DWORD VKAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
VKW_EXPORT BOOL VKAPI CloseHandle(HANDLE handle);
/* Open event and thread handles, process-wide (for leak tests). */
VKW_EXPORT long VKAPI VkwLiveHandleCount(void);

VKW_EXPORT void VKAPI GetSystemInfo(SYSTEM_INFO* info);
VKW_EXPORT void VKAPI Sleep(DWORD milliseconds);

/* Converts the 16-bit string to UTF-8 and hands it to the debug sink,
 * which does nothing until one is installed. */
VKW_EXPORT void VKAPI OutputDebugStringW(const WCHAR* text);
typedef void (*VkwDebugSink)(const char* utf8, void* user);
/* Installs a sink (NULL restores the silent default). Calls to the sink
 * are serialised. */
VKW_EXPORT void VKAPI VkwSetDebugSink(VkwDebugSink sink, void* user);

#ifdef __cplusplus
}
#endif

#endif /* VKWIN32_H */
