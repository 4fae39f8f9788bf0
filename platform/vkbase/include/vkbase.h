/* vkbase: the kernel library the image-processing core is built on.
 * Bitmap records and their data, memory with source-line tracking, the
 * resource tracker, status callback, threads and the image operations.
 * C and C++ compatible; C++-only parts are guarded. */
#ifndef VKBASE_H
#define VKBASE_H

#include "vkwin32.h"

#define VKB_EXPORT VKW_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes the kernel answers with (same values as the library's) ---- */
enum {
  VKB_OK            = 1,
  VKB_ERR_FAIL      = -1,    /* no memory, or a failed step */
  VKB_ERR_NOBITMAP  = -2,    /* no bitmap or no data */
  VKB_ERR_PARAM     = -13,   /* bad argument */
  VKB_ERR_DEPTH     = -27,   /* depth not supported */
  VKB_ERR_NOTALLOC  = -144,  /* data not allocated */
  VKB_ERR_SIZE      = -789,  /* wrong record size */
  VKB_ERR_NULL      = -814,  /* null pointer */
  VKB_ERR_SIGNED    = -1360, /* signed samples not supported */
  VKB_ERR_ORDER32   = -1364  /* colour order 2 with 32 bits */
};

/* ---- Run list: a bitmap's region, per row [start, end) column runs ----
 * Field order as the region format defines it; on a 32-bit build the header
 * is 104 bytes with the bounds at 72. */
typedef struct RunList {
  uint32_t reserved[18];   /* left zero by the builder */
  int32_t  boundsLeft;     /* smallest run start */
  int32_t  boundsTop;      /* first row that has a run */
  int32_t  boundsRight;    /* largest run end (exclusive) */
  int32_t  boundsBottom;   /* last row with a run, plus 1 */
  uint32_t rowIndexBytes;  /* 8 per row from boundsTop */
  uint32_t* rowIndex;      /* per row: {value count (2 per run), byte offset of first value} */
  uint32_t runBytes;       /* byte size of the run values in use */
  int32_t*  runs;          /* (start, end) pairs, rows in order */
} RunList;

/* ---- BitmapRecord ----
 * Field order and the unnamed gaps follow the kernel's record. On a 32-bit
 * build the record is 216 bytes (176 for the older layout, which ends before
 * lut16Entries) and every offset is checked. On x86-64 it takes its natural
 * layout: VKB_BITMAP_RECORD_SIZE / VKB_BITMAP_RECORD_SIZE_OLD are the sizes a
 * record's recordSize field holds. */
typedef struct BitmapRecord {
  uint32_t recordSize;      /*   0 */
  uint32_t reserved4;       /*   4 */
  uint8_t* pixelData;       /*   8 valid between Begin/EndImageAccess */
  int32_t  pixelWidth;      /*  12 */
  int32_t  pixelHeight;     /*  16 */
  int32_t  bitDepth;        /*  20 */
  int32_t  rowStride;       /*  24 */
  uint32_t reserved28[2];   /*  28 */
  uint32_t stateFlags;      /*  36 VKB_STATE_* */
  uint32_t paletteCount;    /*  40 */
  RGBQUAD* paletteEntries;  /*  44 */
  int32_t  viewCode;        /*  48 1..8 as the TIFF orientation tag */
  int32_t  channelOrder;    /*  52 */
  uint32_t reserved56[3];   /*  56 */
  RunList* regionRuns;      /*  68 the bitmap's region, or null */
  int32_t  dpiX;            /*  72 */
  int32_t  dpiY;            /*  76 */
  uint32_t reserved80[6];   /*  80 */
  int32_t  lowestBit;       /* 104 */
  int32_t  highestBit;      /* 108 -1 means bitDepth - 1 */
  RGBQUAD* lutEntries;      /* 112 8-bit display table */
  uint32_t lutCount;        /* 116 */
  uint32_t reserved120;     /* 120 */
  int32_t  minSample;       /* 124 */
  int32_t  maxSample;       /* 128 */
  /* 132..171: the kernel's own bookkeeping (must stay below 172 so that an
   * older 176-byte record holds it). */
  int32_t  lutLowBit;       /* 132 bit range covered by the display table */
  int32_t  lutHighBit;      /* 136 */
  uint32_t memoryKind;      /* 140 kind given at creation */
  int32_t  accessDepth;     /* 144 Begin/EndImageAccess nesting */
  void*    storage;         /* 148 the data block (for every kind) */
  size_t   dataBytes;       /* 152 byte size of the data block */
  uint32_t reserved156[4];  /* 156 */
  uint32_t lut16Count;      /* 172 */
  uint16_t* lut16Entries;   /* 176 16-bit display table, B G R reserved per entry */
  uint32_t reserved180[9];  /* 180 */
} BitmapRecord;

#define VKB_BITMAP_RECORD_SIZE     ((uint32_t)sizeof(BitmapRecord))
#define VKB_BITMAP_RECORD_SIZE_OLD ((uint32_t)offsetof(BitmapRecord, lut16Entries))

/* stateFlags bits */
#define VKB_STATE_ALLOCATED   0x1u    /* data allocated */
#define VKB_STATE_ADDRESSABLE 0x2u    /* directly addressable ("conventional") */
#define VKB_STATE_KIND4       0x4u
#define VKB_STATE_ROWSTORE1   0x100u  /* storage kinds read row by row */
#define VKB_STATE_SIGNED      0x200u  /* signed samples */
#define VKB_STATE_DISPLAYWIN  0x800u  /* conversions go through the display table */
#define VKB_STATE_ROWSTORE2   0x4000u
#define VKB_STATE_ROWSTORE3   0x8000u
#define VKB_STATE_ROWMASK     0xC100u

/* memory kinds of CreateImage / AllocImageData */
#define VKB_KIND_CONVENTIONAL 1u
#define VKB_KIND_ROWSTORE     0x80u   /* data reached only through the row calls */

/* The status callback: called with a percentage; any answer other than 1
 * stops the operation with that answer. */
typedef int (VKAPI *VKStatusCallback)(int percent, void* userData);

/* ---- Memory (source-line tracked) ---- */
VKB_EXPORT void* AllocMemory(size_t count, size_t elementSize, int line, const char* file);
VKB_EXPORT void* AllocMemoryZeroed(size_t count, size_t elementSize, int line, const char* file);
VKB_EXPORT void* ReallocMemory(void* block, size_t bytes, int line, const char* file);
VKB_EXPORT int   FreeMemory(void* block, int line, const char* file);

#define VK_ALLOC(count, size)        AllocMemory((count), (size), __LINE__, __FILE__)
#define VK_ALLOC_ZEROED(count, size) AllocMemoryZeroed((count), (size), __LINE__, __FILE__)
#define VK_REALLOC(block, bytes)     ReallocMemory((block), (bytes), __LINE__, __FILE__)
#define VK_FREE(block)               FreeMemory((block), __LINE__, __FILE__)

/* The remaining kernel declarations (record life, access, tracker, callback,
 * lists, threads, matrix, trigonometry) follow in vkbase_core.h, and the
 * image operations in vkbase_ops.h. */

#ifdef __cplusplus
}
#endif

#include "vkbase_core.h"
#include "vkbase_ops.h"

#endif /* VKBASE_H */
