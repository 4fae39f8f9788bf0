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

#ifdef __cplusplus
}
#endif

#endif /* VKWIN32_H */
