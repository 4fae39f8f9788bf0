/* vkbase core: record life, data access, memory extras, fault injection,
 * resource tracker, status callback, bitmap lists, threads, matrix,
 * fixed trigonometry, rectangle helpers and the run-list builder.
 * Included by vkbase.h; C and C++ compatible, C++-only parts guarded.
 *
 * Ownership rules of the kernel:
 *  - the caller owns every BitmapRecord; the kernel frees only the data a
 *    record describes (pixel storage, palette copy, display tables, run list);
 *  - palette, lutEntries, lut16Entries and regionRuns (with its index and run
 *    buffer) of an allocated record are blocks of this allocator (general or
 *    region memory: one heap) and are released by FreeImageData;
 *  - every size argument must be VKB_BITMAP_RECORD_SIZE or
 *    VKB_BITMAP_RECORD_SIZE_OLD, otherwise VKB_ERR_SIZE (-789);
 *  - the calls that fill a record (CreateImage, CreateScaledImage,
 *    PrepareImageRecord, DuplicateImage, CropImageCopy) never read or free
 *    what it held, except its size word: a destination whose recordSize holds
 *    VKB_BITMAP_RECORD_SIZE_OLD receives only that many bytes (and keeps that
 *    size) even when the current size is passed. */
/* vkbase.h first: it includes this header (and vkbase_ops.h) at its end. */
#include "vkbase.h"

#ifndef VKBASE_CORE_H
#define VKBASE_CORE_H

#ifdef __cplusplus
#include <type_traits>
#include <vector>
extern "C" {
#endif

/* ================= Memory extras ================= */

/* Grows (or shrinks) a block from oldBytes to newBytes keeping the contents;
 * the grown tail is zero-filled. Null block allocates. Null on failure, the
 * old block then stays valid. */
VKB_EXPORT void* ReallocMemoryKeep(void* block, size_t oldBytes, size_t newBytes,
                                   int line, const char* file);

/* Region memory: the same heap as the general allocator (a region block may be
 * grown with ReallocMemory and freed with FreeMemory, and vice versa). Note the
 * argument order (element size first). */
VKB_EXPORT void* AllocRegionMemory(size_t elementSize, size_t count, int line, const char* file);
VKB_EXPORT void* AllocRegionMemoryZeroed(size_t elementSize, size_t count, int line, const char* file);
VKB_EXPORT void* ReallocRegionMemory(void* block, size_t bytes, int line, const char* file);
VKB_EXPORT int   FreeRegionMemory(void* block, int line, const char* file);

#define VK_REALLOC_KEEP(block, oldBytes, newBytes) \
  ReallocMemoryKeep((block), (oldBytes), (newBytes), __LINE__, __FILE__)
#define VK_REGION_ALLOC(size, count)        AllocRegionMemory((size), (count), __LINE__, __FILE__)
#define VK_REGION_ALLOC_ZEROED(size, count) AllocRegionMemoryZeroed((size), (count), __LINE__, __FILE__)
#define VK_REGION_REALLOC(block, bytes)     ReallocRegionMemory((block), (bytes), __LINE__, __FILE__)
#define VK_REGION_FREE(block)               FreeRegionMemory((block), __LINE__, __FILE__)

/* Number of live blocks of both allocators (process-wide). */
VKB_EXPORT long VkbLiveAllocations(void);
/* Bytes requested by the live blocks of both allocators (a reallocated block
 * counts its new size), and the highest value that sum reached since the last
 * VkbResetPeakAllocationBytes, which sets the peak to the current sum
 * (process-wide; the peak of one call is the peak after a reset before it,
 * less the bytes in use at the reset). */
VKB_EXPORT size_t VkbLiveAllocationBytes(void);
VKB_EXPORT size_t VkbPeakAllocationBytes(void);
VKB_EXPORT void   VkbResetPeakAllocationBytes(void);
/* Writes "file:line size\n" for every live block into buffer (NUL-terminated,
 * truncated to bytes) and returns the length the full listing needs (without
 * the NUL). buffer may be null to ask for the length. */
VKB_EXPORT size_t VkbListLiveAllocations(char* buffer, size_t bytes);

/* ================= Fault injection (for tests) ================= */
enum {
  VKB_FAULT_ALLOC = 1, /* every allocation of both allocators, and the tracked
                          region constructors CreateRectRegion and
                          CreateRegionFromData */
  VKB_FAULT_ROW   = 2, /* ReadImageRow, WriteImageRow, ReadImageRowPart,
                          WriteImageRowSegments and the
                          row calls of the sibling libraries */
  VKB_FAULT_POOL  = 3  /* VKThreadPool::QueueUserWorkItem and QueueThreadTask */
};
/* Arms kind so that the n-th call of that kind from now (1-based) fails once;
 * n = 0 disarms. Every call resets the kind's call counter to 0, so
 * VkbFaultInjectAt(kind, 0) also starts a plain count. Thread-safe. */
VKB_EXPORT void VkbFaultInjectAt(int kind, long n);
/* Calls of kind counted since the last VkbFaultInjectAt for it. */
VKB_EXPORT long VkbFaultCalls(int kind);
/* Counts one call of kind; nonzero when this call must fail. The sibling
 * libraries call it at each of their own calls of that kind. */
VKB_EXPORT int  VkbFaultHit(int kind);

/* ================= Resource tracker and GDI objects ================= */
enum {
  VKB_TRACK_REGIONMEM = 1, /* region-memory block (untracking is harmless) */
  VKB_TRACK_GDI       = 3, /* GDI region or palette handle */
  VKB_TRACK_NATIVE    = 4  /* native object living between calls */
};
/* Registers obj under kind (re-registering an object keeps one entry). 1. */
VKB_EXPORT int  TrackResource(int kind, void* obj, int line, const char* file);
/* Drops the registration; the object stays alive. 1 (also when unknown). */
VKB_EXPORT int  UntrackResource(int kind, void* obj, int line, const char* file);
/* Deletes a GDI object (a region through DeleteObject, or a palette handle of
 * CreatePaletteHandle) and drops its registration. 1 when deleted, 0 for null or an object DeleteObject refuses. */
VKB_EXPORT int  DeleteTrackedObject(void* obj, int line, const char* file);
/* A new tracked rectangular GDI region (0,0,0,0 gives an empty one); null on
 * failure. */
VKB_EXPORT HRGN CreateRectRegion(int left, int top, int right, int bottom, int line, const char* file);
/* A new tracked GDI region from region data through a transform (null xform =
 * identity); null on failure. */
VKB_EXPORT HRGN CreateRegionFromData(const XFORM* xform, DWORD bytes, const RGNDATA* data,
                                     int line, const char* file);
/* Number of objects currently registered (all kinds). */
VKB_EXPORT long VkbLiveTrackedObjects(void);

/* ================= Record life ================= */
/* Creates a bitmap in bmp (overwritten, never read or freed): size is the
 * record size, memoryKind 1 (conventional) or VKB_KIND_ROWSTORE (0x80: rows
 * only through the row calls; stateFlags 0x8000, no 0x2, pixelData stays null)
 * or any other kind (conventional storage, the kind is reported by
 * QueryImageState). bits 0 means 8. Supported depths 1..8, 12, 16, 24, 32, 48,
 * 64 (else -27). Depths up to 8 get a palette of 1 << bits entries: a copy of
 * palette when given, else black/white for 1 bit and a grey ramp otherwise.
 * Data are zero-filled, or copied from data (at most dataSize bytes, rows of
 * rowStride bytes). rowStride = ((width * bits + 31) / 32) * 4. viewCode =
 * view, channelOrder = order, highestBit -1, no region. 1, -13 (width or
 * height below 1), -27, -789, -1 (memory). */
VKB_EXPORT int CreateImage(BitmapRecord* bmp, uint32_t size, uint32_t memoryKind,
                           int32_t width, int32_t height, int32_t bits, int32_t order,
                           const RGBQUAD* palette, int32_t view,
                           const void* data, size_t dataSize);
/* A new empty bitmap of width x height and bits (0: the model's) modelled on
 * model: memory kind (row store when the model has 0x100/0x8000), colour
 * order, palette (when the depth is the model's), view, dpi, bit range and
 * the signed flag. flags are accepted and ignored. */
VKB_EXPORT int CreateScaledImage(BitmapRecord* dst, const BitmapRecord* model, uint32_t size,
                                 int32_t width, int32_t height, int32_t bits, uint32_t flags);
/* Zero-fills the record (size bytes), sets recordSize, geometry, rowStride,
 * view 1, highestBit -1; no data. Accepts 0, 0, 0. */
VKB_EXPORT int PrepareImageRecord(BitmapRecord* bmp, uint32_t size,
                                  int32_t width, int32_t height, int32_t bits);
/* Allocates zero-filled data for a prepared record (kinds as CreateImage) and
 * a default palette for depths up to 8 when it has none. -13 when data are
 * already allocated or the geometry is empty. */
VKB_EXPORT int AllocImageData(BitmapRecord* bmp, uint32_t memoryKind);
/* Default settings: view 1 when unset, highestBit -1, and for a 1-bit bitmap
 * the palette entry 0 black, entry 1 white. */
VKB_EXPORT int InitImageDefaults(BitmapRecord* bmp);
/* Copies the settings that do not touch the format: view, dpiX, dpiY. */
VKB_EXPORT int CopyImageSettings(BitmapRecord* dst, const BitmapRecord* src);
/* Copies format information: colour order, bit range, sample range, the
 * signed and display-window flags, and the palette when both depths are equal
 * and at most 8. */
VKB_EXPORT int CopyImageFormatInfo(BitmapRecord* dst, const BitmapRecord* src);
/* Deep copy: own data, palette, tables and region run list. dst is never read
 * or freed; on failure it is left as it was. */
VKB_EXPORT int DuplicateImage(BitmapRecord* dst, const BitmapRecord* src, uint32_t size);
/* Deep copy of the rectangle (clipped to the bitmap; empty after clipping:
 * -13) with the region clipped and moved. dst may be src (the old data are
 * then freed); otherwise dst is never read or freed. */
VKB_EXPORT int CropImageCopy(BitmapRecord* dst, const BitmapRecord* src, uint32_t size,
                             int32_t left, int32_t top, int32_t width, int32_t height);
/* Replaces dst's pixels by src's (same width, height and depth, else -13). */
VKB_EXPORT int CopyImageData(BitmapRecord* dst, const BitmapRecord* src);
/* Shallow copy of the record: at most size bytes, never more than src's
 * recordSize, and never more than VKB_BITMAP_RECORD_SIZE_OLD when dst's own
 * recordSize holds that value. dst->recordSize becomes the bytes copied. */
VKB_EXPORT int CopyImageRecord(BitmapRecord* dst, const BitmapRecord* src, uint32_t size);
/* Frees data, palette copy, display tables and run list of a record with 0x1
 * set, clears the pointers and 0x1/0x2/0xC100; geometry is kept. 1 (also for a
 * record without data); -2 for null. */
VKB_EXPORT int FreeImageData(BitmapRecord* bmp);
VKB_EXPORT int FreeImageDataWithFlags(BitmapRecord* bmp, uint32_t flags);
/* Notice that samples or data were replaced. 1. */
VKB_EXPORT int MarkImageChanged(BitmapRecord* bmp);
/* Writes the memory kind into *value. The other arguments are reserved (0). */
VKB_EXPORT int QueryImageState(const BitmapRecord* bmp, uint32_t* value,
                               void* reserved3, void* reserved4, void* reserved5,
                               void* reserved6, void* reserved7);
/* Makes row-store data directly addressable (kind 1, 0x2 set, 0xC100 clear). */
VKB_EXPORT int MakeImageConventional(BitmapRecord* bmp);
/* Prepares storage before the bitmap serves as a model: nothing to do, 1. */
VKB_EXPORT int PrepareImageStorage(BitmapRecord* bmp, uint32_t flags);

/* Helpers for the sibling libraries. */
VKB_EXPORT int     VkbValidRecordSize(uint32_t size);             /* nonzero when accepted */
VKB_EXPORT int32_t VkbRowStride(int32_t width, int32_t bits);    /* 4-byte rounded, -1 on overflow */
VKB_EXPORT int     VkbIsAddressable(const BitmapRecord* bmp);    /* 0x1|0x2 set, none of 0xC100 */

/* ================= Data access ================= */
/* Nesting counter. pixelData is valid from the first Begin to the last End
 * for addressable data (null for row-store data). Begin: 1, -2 (null or no
 * data). End returns result unchanged, -2 for a null bitmap. */
VKB_EXPORT int BeginImageAccess(BitmapRecord* bmp, int token);
VKB_EXPORT int EndImageAccess(BitmapRecord* bmp, int token, int result);
/* One stored row: min(bytes, rowStride) bytes copied (a read zero-fills the
 * buffer past the row). Works for every kind and depth, inside or outside an
 * access bracket. 1; -2 null or no data; -13 bad row, null buffer or negative
 * count; -1 injected failure. */
VKB_EXPORT int ReadImageRow(const BitmapRecord* bmp, void* buffer, int32_t row, int32_t bytes);
VKB_EXPORT int WriteImageRow(BitmapRecord* bmp, const void* buffer, int32_t row, int32_t bytes);
/* bytes of the row from byte leftPixel * bitDepth / 8, clamped to the row and
 * zero-filled past it. Codes as ReadImageRow. */
VKB_EXPORT int ReadImageRowPart(const BitmapRecord* bmp, void* buffer, int32_t row,
                                int32_t leftPixel, int32_t bytes);
/* Writes a stored row (rowStride bytes in buffer) back only inside the
 * [start, end) column pairs of segments (count ints, as GetRegionRowSegments
 * gives them; clipped to the row; bits masked at depths below 8 and 12).
 * segments null: the whole row. Codes as WriteImageRow. */
VKB_EXPORT int WriteImageRowSegments(BitmapRecord* bmp, const void* buffer, int32_t row,
                                     const int32_t* segments, int32_t count);
/* COLORREF 0x00BBGGRR of a pixel (row first) at any depth; 0xFFFFFFFF outside
 * the bitmap or without data. */
VKB_EXPORT COLORREF ReadPixelColor(const BitmapRecord* bmp, int32_t row, int32_t column);
/* Writes a colour (nearest palette entry for palettised data, brightness
 * (2R + 5G + B + 4) >> 3 scaled for grey). 1, -2, -13 outside. */
VKB_EXPORT int WritePixelColor(BitmapRecord* bmp, int32_t row, int32_t column, COLORREF color);
/* Entries first .. first + count - 1 (clamped to paletteCount): number read. */
VKB_EXPORT int ReadImagePalette(const BitmapRecord* bmp, int32_t first, int32_t count, RGBQUAD* out);
/* The same, entries past the palette zero-filled: 1; -2 null, -13 bad args. */
VKB_EXPORT int ReadImagePaletteAll(const BitmapRecord* bmp, int32_t first, int32_t count, RGBQUAD* out);

/* ================= Bitmap lists ================= */
typedef struct VKImageList VKImageList;
VKB_EXPORT VKImageList* CreateImageList(void);
/* Appends a shallow copy; the list takes the data over. 1, -13, -789, -1. */
VKB_EXPORT int ImageListAppend(VKImageList* list, const BitmapRecord* item, uint32_t size);
/* Status form only: returns 1 and writes the count (the return value is never
 * the count). -13 null list, -814 null count pointer. */
VKB_EXPORT int ImageListCount(const VKImageList* list, int32_t* count);
/* Shallow copy of item index into out (size bytes). 1, -13 bad index, -789. */
VKB_EXPORT int ImageListGet(const VKImageList* list, int32_t index, BitmapRecord* out, uint32_t size);
/* Stores a shallow copy in slot index (index == count appends). The old item
 * is overwritten, NOT freed: callers free it through ImageListGet first. */
VKB_EXPORT int ImageListSet(VKImageList* list, int32_t index, const BitmapRecord* item, uint32_t size);
/* Frees the data of every item with 0x1 set, then the list. 1 (null: 1). */
VKB_EXPORT int DestroyImageList(VKImageList* list);

/* ================= Status callback (per thread) ================= */
/* Each thread has its own callback; a new thread and every pool work item
 * start with none. Out pointers are optional. 1. */
VKB_EXPORT int SwapStatusCallback(VKStatusCallback newCallback, void* newUserData,
                                  VKStatusCallback* oldCallback, void** oldUserData);
/* The calling thread's callback (or null); its user data through userData
 * when given. */
VKB_EXPORT VKStatusCallback CurrentStatusCallback(void** userData);
/* Module registration: 1. */
VKB_EXPORT int RegisterModule(const void* address);

/* ================= Thread service (task threads) ================= */
/* The task record handed to QueueThreadTask begins with its procedure: the
 * service runs proc(task) on a thread of its own, which ends when proc
 * returns (wait for it with WaitForSingleObject on the handle the worker got
 * from DuplicateThreadHandle). */
typedef unsigned (VKAPI *VKThreadProc)(void* task);
/* A new unsignalled auto-reset event (vkwin32 HANDLE), null on failure. */
VKB_EXPORT HANDLE CreateStartEvent(void);
/* Starts *(VKThreadProc*)task on a new thread: 1, 0 null task, -1 failure. */
VKB_EXPORT int    QueueThreadTask(void* task);
/* Windows DuplicateHandle semantics for the current thread's pseudo handle:
 * writes a real, waitable handle of the calling thread. Nonzero on success. */
VKB_EXPORT BOOL   DuplicateThreadHandle(HANDLE sourceProcess, HANDLE sourceHandle,
                                        HANDLE targetProcess, HANDLE* targetHandle,
                                        DWORD access, BOOL inheritable, DWORD options);
/* Closes an event or thread handle. Nonzero on success. */
VKB_EXPORT BOOL   CloseEventHandle(HANDLE handle);

/* ================= Row bands ================= */
/* How many bands a pass over `rows` rows of `rowSamples` samples each is
 * worth splitting into: 1 for small passes, else up to the core count
 * (GetCoreCount), with at least minRows rows and a minimum of samples in
 * each band. */
VKB_EXPORT int VkbRowBandCount(int rows, int64_t rowSamples, int minRows);
/* Runs work(context, band, top, bottom) once for each of `bands` bands of
 * rows 0 .. rows - 1 (band k: rows rows * k / bands up to rows * (k + 1) /
 * bands, exclusive), on the calling thread and on pool threads at once, and
 * returns when every band is done. The bands' items are the pool's own: they
 * are not VKThreadPool::QueueUserWorkItem calls and are not counted as
 * VKB_FAULT_POOL calls; bands the pool cannot start run on the calling
 * thread. The work must not fail and may run bands of its own. */
typedef void (*VkbBandWork)(void* context, int band, int top, int bottom);
VKB_EXPORT void VkbRunRowBands(int rows, int bands, VkbBandWork work, void* context);

/* Test hook for VADevozeDuridErazido::GetCoreCount: n >= 0 fixes the answer,
 * a negative n restores the machine's count. */
VKB_EXPORT void VkbSetCoreCountForTest(int n);

/* ================= Matrix ================= */
/* Maps modified-bitmap coordinates (x, y) to reference coordinates:
 *   x' = m11 x + m21 y + dx,  y' = m12 x + m22 y + dy.
 * 56 bytes on every target. kind: 0 unset, 1 identity, 2 general. */
typedef struct V_MATRIX {
  double  m11, m12, m21, m22, dx, dy;
  int32_t kind;
  int32_t reserved;
} V_MATRIX;

#ifdef __cplusplus
static_assert(sizeof(V_MATRIX) == 56, "V_MATRIX is 56 bytes");
#else
_Static_assert(sizeof(V_MATRIX) == 56, "V_MATRIX is 56 bytes");
#endif

VKB_EXPORT void   SetIdentityMatrix(V_MATRIX* m);
/* Nonzero for a non-null matrix with finite coefficients and a nonzero
 * determinant. */
VKB_EXPORT int    IsMatrixValid(const V_MATRIX* m);
/* The bounding box (x, y, width, height) of the rectangle's four corners
 * mapped through m (null m = identity). 1, -13 invalid. */
VKB_EXPORT int    TransformMatrixPoint(const V_MATRIX* m, double* x, double* y,
                                       double* width, double* height);
/* Inverts in place: 1, -13 when singular. */
VKB_EXPORT int    InvertTransformMatrix(V_MATRIX* m);
VKB_EXPORT void   MapPointByMatrix(const V_MATRIX* m, double* x, double* y);
/* A = m11, B = m12 (x and y step per unit x), C = m21, D = m22 (per unit y). */
VKB_EXPORT double MatrixCoefficientA(const V_MATRIX* m);
VKB_EXPORT double MatrixCoefficientB(const V_MATRIX* m);
VKB_EXPORT double MatrixCoefficientC(const V_MATRIX* m);
VKB_EXPORT double MatrixCoefficientD(const V_MATRIX* m);

/* ================= Fixed trigonometry ================= */
/* sin and cos of an angle in 1/100 degree (any integer) in 16384ths:
 * lround(16384 * sin(a * pi / 18000)), from one table folded by quadrant. */
VKB_EXPORT int32_t FixedSine(int32_t angle);
VKB_EXPORT int32_t FixedCosine(int32_t angle);

/* ================= Rectangle helpers (right, bottom exclusive) ========== */
VKB_EXPORT BOOL IsRectangleEmpty(const RECT* r);
VKB_EXPORT BOOL PointInRectangle(const RECT* r, POINT p);
VKB_EXPORT BOOL IntersectRectangles(RECT* out, const RECT* a, const RECT* b);
VKB_EXPORT BOOL RectangleContainsRectangle(const RECT* outer, const RECT* inner);
VKB_EXPORT BOOL InflateRectangle(RECT* r, int32_t dx, int32_t dy);
VKB_EXPORT BOOL UnionRectangles(RECT* out, const RECT* a, const RECT* b);
VKB_EXPORT BOOL SetRectangleEmpty(RECT* r);
VKB_EXPORT BOOL OffsetRectangle(RECT* r, int32_t dx, int32_t dy);

/* ================= Run-list builder ================= */
/* State of one build. Fill: InitRunList(bounds); for every row from the
 * bounds' top append the row's (start, end) values at
 * runs[rowFirstValue + rowValues++] and call AppendRunRow; ShrinkRunList; the
 * result is header. One row holds at most rowCapacityBytes / 4 values. */
typedef struct RunListBuilder {
  RunList*  header;           /* the run list being built */
  int32_t*  runs;             /* run buffer */
  uint32_t  rowValues;        /* values in the current row */
  uint32_t* rowIndex;         /* row index */
  uint32_t  indexBytes;       /* byte size of the row index so far */
  uint32_t  rowCapacityBytes; /* bytes one row can take */
  uint32_t  growStep;         /* growth step of the run buffer */
  uint32_t  capacityBytes;    /* capacity of the run buffer */
  int32_t   currentY;         /* current row */
  uint32_t  rowsDone;         /* rows closed */
  uint32_t  rowFirstValue;    /* index of the current row's first value */
} RunListBuilder;

#if defined(__i386__)
#  ifdef __cplusplus
static_assert(sizeof(RunListBuilder) == 44, "RunListBuilder is 44 bytes on 32-bit");
#  else
_Static_assert(sizeof(RunListBuilder) == 44, "RunListBuilder is 44 bytes on 32-bit");
#  endif
#endif

/* 1, or -1 with nothing left allocated. */
VKB_EXPORT int  InitRunList(RunListBuilder* b, const RECT* bounds);
/* Closes the current row. 1, or -1 (the run list is then released and
 * b->header is null): memory, or a row with values past the bounds. */
VKB_EXPORT int  AppendRunRow(RunListBuilder* b);
/* Trims the buffers to their sizes in use; empty bounds become 0, 0, 0, 0. */
VKB_EXPORT void ShrinkRunList(RunListBuilder* b);
/* Releases row index, run buffer and header of *list (the pointer is kept). */
VKB_EXPORT void FreeRunList(RunList** list);
/* Releases a run list (null is harmless). 1. */
VKB_EXPORT int  FreeRegionRunList(RunList* list);
/* Deep copy in region memory; null for null or on failure. */
VKB_EXPORT RunList* DuplicateRunList(const RunList* list);

#ifdef __cplusplus
} /* extern "C" */

/* A run list from per-row run values: rows[i] holds the (start, end) pairs of
 * row top + i in ascending order. Null on failure. Empty rows are allowed;
 * no runs at all gives an empty list (bounds 0, 0, 0, 0). */
VKB_EXPORT RunList* RunListFromRows(int32_t top, const std::vector<std::vector<int32_t>>& rows);

/* Thread pool: items run on pool threads; when every thread is busy a new one
 * starts, so an item may wait for other items. Each item starts with no
 * status callback. */
class VKB_EXPORT VKThreadPool {
 public:
  typedef unsigned (VKAPI *WorkCallback)(void* context);
  /* 1 = queued, 0 = refused (also through VKB_FAULT_POOL). flags ignored. */
  static int QueueUserWorkItem(WorkCallback callback, void* context, unsigned long flags);
};

/* An event: starts as Create's initialState says (unsignalled by default). */
class VKB_EXPORT VKWaitEvent {
 public:
  VKWaitEvent();
  ~VKWaitEvent();
  VKWaitEvent(const VKWaitEvent&) = delete;
  VKWaitEvent& operator=(const VKWaitEvent&) = delete;
  /* 1. manualReset 0: a successful WaitOne resets the event. */
  int Create(int manualReset, int initialState);
  int Set();
  int Reset();
  /* 1 when signalled within ms (0xFFFFFFFF waits forever), 0 on timeout. */
  int WaitOne(uint32_t ms);
 private:
  struct Impl;
  Impl* impl_;
};

class VKB_EXPORT VADevozeDuridErazido {
 public:
  /* Number of cores (may be 0 on an odd machine; callers take 0 as 1). */
  static int GetCoreCount();
};

/* VkbRunRowBands with a callable f(band, top, bottom). */
template <class F>
inline void VkbForEachRowBand(int rows, int bands, F&& f) {
  using Fn = typename std::remove_reference<F>::type;
  VkbRunRowBands(rows, bands, [](void* c, int k, int top, int bottom) { (*static_cast<Fn*>(c))(k, top, bottom); },
                 const_cast<void*>(static_cast<const void*>(&f)));
}
#endif /* __cplusplus */

#endif /* VKBASE_CORE_H */
