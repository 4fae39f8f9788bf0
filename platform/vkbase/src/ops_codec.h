// Internal pixel-format codec and the bitmap plumbing shared by the image
// operations: raw samples of every stored format, decoding rows into an
// RGBA16 row (palette and display table applied) and encoding back, sample
// components for resampling, source/result planes, the hand-over of new
// data into a record and run-list transforms.
#ifndef VKBASE_OPS_CODEC_H
#define VKBASE_OPS_CODEC_H

#include "vkbase.h"

#include <cstddef>
#include <cstdint>

namespace vkbops {

#define VKBOPS_HIDDEN __attribute__((visibility("hidden")))

// ---- Stored format description ----
struct VKBOPS_HIDDEN Format {
  int bpp = 0;            // bits per pixel
  int order = 0;          // channelOrder
  bool isSigned = false;  // 0x200 (12/16-bit grey only)
  int lowBit = 0;         // used sample bits (deep grey)
  int highBit = 0;
  const RGBQUAD* palette = nullptr;
  uint32_t paletteCount = 0;
  // Display table in force (decode only).
  const RGBQUAD* lut8 = nullptr;
  uint32_t lut8Count = 0;
  const uint16_t* lut16 = nullptr;
  uint32_t lut16Count = 0;
  int lutLow = 0, lutHigh = 0;
};

// Format of a bitmap; withTable applies the display table when the bitmap
// has one (the caller decides whether VKB_STATE_DISPLAYWIN or a flag asks).
VKBOPS_HIDDEN Format formatOf(const BitmapRecord* b, bool withTable);
// True when a display table is installed that formatOf(b, true) would use.
VKBOPS_HIDDEN bool hasDisplayTable(const BitmapRecord* b);
VKBOPS_HIDDEN bool supportedDepth(int bpp);
VKBOPS_HIDDEN bool isGreyFormat(const Format& f);  // grey content by format

// ---- Raw samples (bpp bits, any depth) ----
VKBOPS_HIDDEN uint64_t getRaw(const uint8_t* row, int x, int bpp);
VKBOPS_HIDDEN void setRaw(uint8_t* row, int x, int bpp, uint64_t v);
// Copies n raw pixels from src row at sx to dst row at dx.
VKBOPS_HIDDEN void copyRaw(uint8_t* dst, int dx, const uint8_t* src, int sx, int n, int bpp);

// ---- Colour rows ----
struct Px { uint16_t r, g, b, a; };
VKBOPS_HIDDEN void decodeRow(const Format& f, const uint8_t* row, int width, Px* out);
VKBOPS_HIDDEN Px decodeRaw(const Format& f, uint64_t raw);

// Brightness on 8-bit channels, and on 16-bit channels.
inline int bright8(int r, int g, int b) { return (2 * r + 5 * g + b + 4) >> 3; }
inline uint32_t bright16(const Px& p) { return (2u * p.r + 5u * p.g + p.b + 4u) >> 3; }
inline int bright8(const Px& p) { return bright8(p.r >> 8, p.g >> 8, p.b >> 8); }
inline bool pxGrey(const Px& p) { return p.r == p.g && p.g == p.b; }
inline uint16_t widen8(int v) { return (uint16_t)(v * 257); }

// Nearest palette entry (squared RGB distance, first wins).
VKBOPS_HIDDEN int nearestEntry(const RGBQUAD* pal, uint32_t count, int r, int g, int b);

// Encoder for one target format. For depths up to 8 the target palette
// decides (grey ramps and palettes alike map to the nearest entry; a
// palette-less target is a grey ramp).
class VKBOPS_HIDDEN Encoder {
 public:
  explicit Encoder(const Format& target);
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  bool ok() const { return ok_; }
  uint64_t encode(const Px& p);
  // True when encode changes nothing of the encoder (every target but a
  // colour palette, whose nearest entries are cached as they are found), so
  // that several threads may share it.
  bool readOnly() const { return f_.bpp > 8 || rampIndex_; }
 private:
  Format f_;
  bool ok_ = true;
  bool rampIndex_ = false;   // grey target: brightness through a 256-entry table
  int32_t* cache_ = nullptr; // 32768 entries (5 bits a channel) for palettes
};

// ---- Components (resampling) ----
// Per-pixel components in stored units; nc 1..4, each 0..maxv.
struct VKBOPS_HIDDEN CompInfo {
  int nc = 0;
  uint32_t maxv[4] = {0, 0, 0, 0};
  bool interpolate = false;  // false: only nearest makes sense (colour palette)
  bool binary = false;       // 1-bit: threshold at one half after averaging
};
VKBOPS_HIDDEN CompInfo compInfo(const Format& f);
VKBOPS_HIDDEN void rawToComp(const Format& f, uint64_t raw, uint32_t* c);
VKBOPS_HIDDEN uint64_t compToRaw(const Format& f, const CompInfo& ci, const float* c);

// ---- Planes ----
struct VKBOPS_HIDDEN Plane {
  uint8_t* data = nullptr;
  int32_t width = 0, height = 0, bpp = 0;
  size_t stride = 0;
  uint8_t* row(int y) const { return data + (size_t)y * stride; }
};

// Read access to a bitmap's stored pixels: direct when addressable, else a
// copy read row by row. release() ends access / frees the copy.
class VKBOPS_HIDDEN SourcePlane {
 public:
  SourcePlane() = default;
  ~SourcePlane() { release(); }
  SourcePlane(const SourcePlane&) = delete;
  SourcePlane& operator=(const SourcePlane&) = delete;
  int open(const BitmapRecord* b);  // 1 or a code
  void release();
  const Plane& plane() const { return p_; }
 private:
  Plane p_;
  BitmapRecord* bmp_ = nullptr;
  bool owned_ = false;
};

// A new bitmap being built: the record comes from CreateImage with the
// given format and the source's memory kind; plane() is writable and
// finish() writes it out (row stores). discard() frees everything.
class VKBOPS_HIDDEN ResultImage {
 public:
  ResultImage() = default;
  ~ResultImage() { discard(); }
  ResultImage(const ResultImage&) = delete;
  ResultImage& operator=(const ResultImage&) = delete;
  // palette: 1 << bits entries or null (CreateImage's default).
  int create(const BitmapRecord* model, int32_t width, int32_t height, int32_t bits, int32_t order,
             const RGBQUAD* palette);
  const Plane& plane() const { return p_; }
  BitmapRecord* record() { return &rec_; }
  int finish();   // writes the plane (row stores), ends access: 1 or a code
  void discard();
  // Hands the new data over to bmp (see commitInto). After this the result
  // owns nothing.
  void commit(BitmapRecord* bmp, bool takeFormat, bool replaceRegion, RunList* region);
 private:
  BitmapRecord rec_{};
  Plane p_;
  bool live_ = false;
  bool access_ = false;
  bool owned_ = false;  // p_.data is our own buffer (row store)
};

// ---- Checks ----
// Common checks of a bitmap argument: -2 null or no data, -789 size.
VKBOPS_HIDDEN int checkBitmap(const BitmapRecord* b);
VKBOPS_HIDDEN uint32_t recordBytes(const BitmapRecord* b);
VKBOPS_HIDDEN bool hasLut16Field(const BitmapRecord* b);

// ---- Allocation guard ----
struct VKBOPS_HIDDEN Block {
  void* p = nullptr;
  Block() = default;
  explicit Block(size_t bytes);
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  template <class T> T* as() const { return static_cast<T*>(p); }
  void* release() { void* q = p; p = nullptr; return q; }
};

// ---- Regions ----
// Region as a 1-bit plane (stored coordinates of b); null plane data when
// the bitmap has no region. 1 or -1.
VKBOPS_HIDDEN int regionToMask(const RunList* list, int32_t width, int32_t height, Plane* mask, Block* store);
// Run list of the set pixels of a 1-bit mask; null on failure (*ok false).
VKBOPS_HIDDEN RunList* maskToRegion(const Plane& mask, bool* ok);
// Allocates a zeroed 1-bit plane.
VKBOPS_HIDDEN int allocPlane(int32_t width, int32_t height, int bpp, Plane* p, Block* store);

// ---- Dihedral maps ----
// old stored (y, x) = A * new stored (y, x) + b, A a signed permutation.
struct VKBOPS_HIDDEN Dihedral {
  int a00, a01, a10, a11;
};
VKBOPS_HIDDEN Dihedral viewMatrix(int view);  // display -> stored for a view
VKBOPS_HIDDEN int viewOfMatrix(const Dihedral& m);
VKBOPS_HIDDEN Dihedral mul(const Dihedral& a, const Dihedral& b);
VKBOPS_HIDDEN Dihedral transpose(const Dihedral& a);
inline bool swapsAxes(const Dihedral& a) { return a.a00 == 0; }
// Remaps src into dst (dst sized by swapsAxes) through A.
VKBOPS_HIDDEN void remapPlane(const Plane& src, const Plane& dst, const Dihedral& a, int32_t y0 = 0,
                              int32_t y1 = -1);

// Rewrites bitmap b (in place) through A: pixels, size, dpi, region; view
// becomes newView. Progress over [p0, p1] when p1 > p0. 1 or a code; on
// failure b is unchanged.
VKBOPS_HIDDEN int applyDihedral(BitmapRecord* b, const Dihedral& a, int newView, int p0, int p1);

// Progress through the current status callback: 1 to go on.
VKBOPS_HIDDEN int reportProgress(int percent);

}  // namespace vkbops

#endif  // VKBASE_OPS_CODEC_H
