// Master-form data: the features of a master's pages as bytes, one page
// blob after the other, little-endian 32-bit words with the same bytes on
// every build, and the reader that rebuilds a master from them together
// with the master's images. The bytes come from hosts, so the reader checks
// every blob against the data it was given before it allocates anything.
#include <algorithm>
#include <cstring>
#include <limits>

#include "vkipcore.h"
#include "vkipcore_forms.h"
#include "vkipcore_formsdata.h"
#include "vkipcore_frame.h"

namespace {

using namespace vkip_formsdata;

// The index counts 32-bit words, not bytes. Reading byte by byte keeps the result free of
// alignment and host byte order: the bytes 01 02 00 00 give 513 everywhere. Each byte is widened
// before its shift, because a promoted int shifted by 24 could run into the sign bit.
inline uint32_t Get32(const uint8_t* p, size_t word) {
  p += 4 * word;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t GetI32(const uint8_t* p, size_t word) { return static_cast<int32_t>(Get32(p, word)); }
inline float GetF32(const uint8_t* p, size_t word) {
  const uint32_t v = Get32(p, word);
  float f;
  // Copying the bits keeps the float exact and avoids reading an integer through a float pointer.
  std::memcpy(&f, &v, 4);
  return f;
}
inline void Put32(uint8_t* p, size_t word, uint32_t v) {
  p += 4 * word;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutI32(uint8_t* p, size_t word, int32_t v) { Put32(p, word, static_cast<uint32_t>(v)); }
inline void PutF32(uint8_t* p, size_t word, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(p, word, v);
}

// Words 1-14 of a profile group from word `at` on.
void PutGroup(uint8_t* h, size_t at, const ProfileGroup& g) {
  // Of these fourteen words the reader takes back only the four from at + 1 to at + 4. It sets the
  // length from the page size, derives the extent and resets the result slots, so a change to the
  // other words does not reach a master that is read back.
  PutI32(h, at + 0, g.length);
  PutI32(h, at + 1, g.start1);
  PutI32(h, at + 2, g.end99);
  PutI32(h, at + 3, g.start12);
  PutI32(h, at + 4, g.end87);
  PutI32(h, at + 5, g.extent);
  PutF32(h, at + 6, g.scale);
  PutI32(h, at + 7, g.shift);
  PutI32(h, at + 8, g.cost);
  PutI32(h, at + 9, g.filledInk);
  PutI32(h, at + 10, g.masterInk);
  PutF32(h, at + 11, g.normCost);
  PutI32(h, at + 12, g.windowStart);
  PutI32(h, at + 13, g.windowEnd);
}

// Only the four corners are stored, 16 bytes per object as LayoutOf reckons; FillObject derives
// the sizes again from them.
void PutRects(uint8_t* at, const ObjectRecord* objects, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    PutI32(at, 4 * k + 0, objects[k].left);
    PutI32(at, 4 * k + 1, objects[k].top);
    PutI32(at, 4 * k + 2, objects[k].right);
    PutI32(at, 4 * k + 3, objects[k].bottom);
  }
}

template <typename T>
void PutArray(uint8_t* at, const T* values, int32_t n) {
  // A null array writes nothing, so its section keeps the zeros the blob was allocated with. T
  // must be four bytes wide, as the bits are copied unchanged.
  for (int32_t i = 0; values != nullptr && i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, &values[i], 4);
    Put32(at, static_cast<size_t>(i), v);
  }
}

// A rectangle of four words: inside [0, maxX] x [0, maxY], left <= right,
// top <= bottom.
bool RectInside(const uint8_t* at, uint64_t k, int32_t maxX, int32_t maxY) {
  // The index is 64-bit, so 4 * k cannot wrap for any 32-bit count. Callers choose what the limits
  // mean: on a page 100 wide an object may have right = 99, a field rectangle right = 100.
  const int32_t l = GetI32(at, 4 * k), t = GetI32(at, 4 * k + 1), r = GetI32(at, 4 * k + 2),
                b = GetI32(at, 4 * k + 3);
  return l >= 0 && t >= 0 && l <= r && t <= b && r <= maxX && b <= maxY;
}

// Checks four words in a row, which in a profile group are start1, end99, start12 and end87. Each
// must be an index into a profile of the given length, so length itself is refused.
bool PercentilesInside(const uint8_t* h, size_t first, int32_t length) {
  for (size_t w = first; w < first + 4; ++w) {
    const int32_t v = GetI32(h, w);
    if (v < 0 || v >= length) return false;
  }
  return true;
}

void FillObject(ObjectRecord& o, const uint8_t* rect) {
  o.left = GetI32(rect, 0);
  o.top = GetI32(rect, 1);
  o.right = GetI32(rect, 2);
  o.bottom = GetI32(rect, 3);
  // Corners are inclusive, hence the + 1: left 10 and right 19 make a width of 10. RectInside has
  // made sure that left <= right, so the width is at least 1 and the aspect never divides by zero.
  o.height = o.bottom - o.top + 1;
  o.width = o.right - o.left + 1;
  o.workWidth = o.width;
  o.workHeight = o.height;
  o.area = o.width * o.height;
  o.aspect = static_cast<float>(o.height) / static_cast<float>(o.width);
}

template <typename T>
T* Zeroed(uint64_t n) {
  // A request for no elements still allocates one, so callers can read a null result as a failed
  // allocation and nothing else.
  return static_cast<T*>(VK_ALLOC_ZEROED(static_cast<size_t>(std::max<uint64_t>(n, 1)), sizeof(T)));
}

// These slots are given starting values and not read from the blob, so a loaded master carries no
// results of earlier work; cost -1 stands apart from a cost of 0.
void ResetResultSlots(ProfileGroup& g) {
  g.scale = 1.0f;
  g.shift = 0;
  g.cost = -1;
  g.filledInk = 0;
  g.masterInk = 0;
}

}  // namespace

namespace vkip_formsdata {

// The writer, the validator and the reader all take their offsets from here, so a change alters
// the stored format. The 64-bit arguments keep sums of 32-bit header counts from wrapping. With K
// = 2, S = 1 and L = 200 the object words start 32 bytes after the header, the separate rectangles
// at 40, the arrays at 56, and each array takes 800 bytes.
BlobLayout LayoutOf(uint64_t K, uint64_t S, uint64_t L, uint64_t F) {
  BlobLayout b{};
  b.objects = kHeaderBytes;
  b.objectWords = b.objects + 16 * K;
  b.separateObjects = b.objectWords + 4 * K;
  b.arrays = b.separateObjects + 16 * S;
  b.arrayBytes = 4 * L;
  b.fieldRects = b.arrays + kArraySections * b.arrayBytes;
  b.size = b.fieldRects + 16 * F;
  return b;
}

// Every check works on the raw bytes, and *size is written only on success. The header length is
// tested first, since the counts that decide the full size are read from the header.
int ValidatePageBlob(const uint8_t* blob, uint64_t available, uint32_t pageCount, uint32_t* size) {
  if (available < kHeaderBytes) return VKIP_ERR_FAIL;
  const uint32_t declared = Get32(blob, kWordSize);
  const BlobLayout b = LayoutOf(Get32(blob, kWordObjectCount), Get32(blob, kWordSeparateCount),
                                Get32(blob, kWordProfileLength), Get32(blob, kWordFieldCount));
  // The declared size must equal the size the counts lead to, and that must fit in what is
  // available. After this line the rectangle loops below stay inside the blob, and the size is
  // known to fit in 32 bits.
  if (declared == 0 || declared != b.size || b.size > available) return VKIP_ERR_FAIL;
  if (Get32(blob, kWordPageCount) != pageCount || pageCount > static_cast<uint32_t>(kFormsMaxPages)) {
    return VKIP_ERR_FAIL;
  }
  const int32_t w = GetI32(blob, kWordWidth), h = GetI32(blob, kWordHeight);
  // The profile length must be twice the longer page side: 1700 x 2200 needs 4400. Doubling is
  // done in 64 bits, as a side near the int32 limit would overflow. A length that reads as
  // negative fails here too.
  if (w < 1 || h < 1 || static_cast<int64_t>(GetI32(blob, kWordProfileLength)) != 2 * static_cast<int64_t>(std::max(w, h))) {
    return VKIP_ERR_FAIL;
  }
  // Row positions run down the page and are held against the height, column positions against the
  // width.
  if (!PercentilesInside(blob, kWordRowGroup + 1, h) || !PercentilesInside(blob, kWordColumnGroup + 1, w)) {
    return VKIP_ERR_FAIL;
  }
  const uint64_t K = Get32(blob, kWordObjectCount), S = Get32(blob, kWordSeparateCount);
  const uint64_t F = Get32(blob, kWordFieldCount);
  // Object corners are inclusive, so the largest valid ones are w - 1 and h - 1.
  for (uint64_t k = 0; k < K; ++k)
    if (!RectInside(blob + b.objects, k, w - 1, h - 1)) return VKIP_ERR_FAIL;
  for (uint64_t k = 0; k < S; ++k)
    if (!RectInside(blob + b.separateObjects, k, w - 1, h - 1)) return VKIP_ERR_FAIL;
  // Field rectangles are the caller's and may end on the page's far edge.
  for (uint64_t k = 0; k < F; ++k)
    if (!RectInside(blob + b.fieldRects, k, w, h)) return VKIP_ERR_FAIL;
  *size = b.size;
  return VKIP_OK;
}

// Walks the blobs by their own sizes, so each must be valid before the next can be found. With a
// known length the walk must end exactly there: blobs of 500 and 700 bytes need 1200, and trailing
// bytes are refused. With kUnknownLength that last test is waived.
int ValidateMasterBytes(const uint8_t* bytes, uint64_t length, uint32_t pageCount) {
  uint64_t pos = 0;
  for (uint32_t i = 0; i < pageCount; ++i) {
    uint32_t size = 0;
    // Testing pos first keeps the unsigned length - pos from wrapping round to a huge number.
    if (pos > length || ValidatePageBlob(bytes + pos, length - pos, pageCount, &size) != VKIP_OK) {
      return VKIP_ERR_FAIL;
    }
    pos += size;
  }
  return length == kUnknownLength || pos == length ? VKIP_OK : VKIP_ERR_FAIL;
}

}  // namespace vkip_formsdata

// Returns a block the caller frees with VK_FREE, or nullptr with *size left at 0 when the page is
// too large or memory runs out.
uint8_t* WritePageFeatureBlob(const PageFeatureRecord* page, uint32_t pageCount, uint32_t* size) {
  *size = 0;
  // The cast turns a negative profileLength into a count of at least 2^31. Its arrays alone then
  // pass 4 GiB, and the size test below refuses the page.
  const BlobLayout b = LayoutOf(page->objectCount, page->separateCount, static_cast<uint32_t>(page->profileLength),
                                page->fieldCount);
  // The size word in the header has 32 bits, so a larger blob could not describe itself.
  if (b.size > std::numeric_limits<uint32_t>::max()) return nullptr;
  uint8_t* blob = static_cast<uint8_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(b.size), 1));
  if (blob == nullptr) return nullptr;
  Put32(blob, kWordPageCount, pageCount);
  Put32(blob, kWordSize, static_cast<uint32_t>(b.size));
  PutI32(blob, kWordWidth, page->width);
  PutI32(blob, kWordHeight, page->height);
  PutI32(blob, kWordKeptInk, page->keptInk);
  PutI32(blob, kWordProfileLength, page->profileLength);
  PutI32(blob, kWordRowCoverageEnd, page->rowCoverageEnd);
  PutI32(blob, kWordColumnCoverageEnd, page->columnCoverageEnd);
  PutI32(blob, kWordTooManyObjects, page->tooManyObjects);
  PutI32(blob, kWordWidthSamples, page->widthSamples);
  PutI32(blob, kWordHeightSamples, page->heightSamples);
  Put32(blob, kWordObjectCount, page->objectCount);
  Put32(blob, kWordSeparateCount, page->separateCount);
  PutGroup(blob, kWordRowGroup, page->rowProfile);
  PutGroup(blob, kWordColumnGroup, page->columnProfile);
  PutI32(blob, kWordTotalInk, page->totalInk);
  PutF32(blob, kWordAspect, page->aspect);
  PutGroup(blob, kWordFieldRowGroup, page->fieldRowProfile);
  PutGroup(blob, kWordFieldColumnGroup, page->fieldColumnProfile);
  PutI32(blob, kWordFieldTotalInk, page->fieldTotalInk);
  PutF32(blob, kWordFieldAspect, page->fieldAspect);
  PutI32(blob, kWordFieldFlag, page->fieldFlag);
  Put32(blob, kWordFieldCount, page->fieldCount);

  PutRects(blob + b.objects, page->objects, page->objectCount);
  for (uint32_t k = 0; k < page->objectCount; ++k)
    PutI32(blob + b.objectWords, k, ObjectWord(page->objects[k], 11));
  PutRects(blob + b.separateObjects, page->separateObjects, page->separateCount);
  const int32_t L = page->profileLength;
  // The section order is part of the format. The reader takes back only sections 6 and 7, the
  // cumulative profiles; for the first six it allocates zeroed arrays and calls
  // BuildObjectFeatures.
  uint8_t* d = blob + b.arrays;
  PutArray(d + 0 * b.arrayBytes, page->widthDistribution, L);
  PutArray(d + 1 * b.arrayBytes, page->heightDistribution, L);
  PutArray(d + 2 * b.arrayBytes, page->columnCoverage, L);
  PutArray(d + 3 * b.arrayBytes, page->rowCoverage, L);
  PutArray(d + 4 * b.arrayBytes, page->columnCoverageSquares, L);
  PutArray(d + 5 * b.arrayBytes, page->rowCoverageSquares, L);
  PutArray(d + 6 * b.arrayBytes, page->rowProfile.cumulative, L);
  PutArray(d + 7 * b.arrayBytes, page->columnProfile.cumulative, L);
  // Sections D8 and D9 (the field profiles) stay zero.
  for (uint32_t k = 0; k < page->fieldCount; ++k) {
    const RECT& r = page->fieldRects[k];
    PutI32(blob + b.fieldRects, 4 * k + 0, r.left);
    PutI32(blob + b.fieldRects, 4 * k + 1, r.top);
    PutI32(blob + b.fieldRects, 4 * k + 2, r.right);
    PutI32(blob + b.fieldRects, 4 * k + 3, r.bottom);
  }
  *size = static_cast<uint32_t>(b.size);
  return blob;
}

// Once the record exists it is handed out through *out even if a later step fails, so the caller
// must release a partly filled record. *out stays null when validation or the first allocation
// fails.
int ReadPageFeatureBlob(const uint8_t* blob, uint64_t length, PageFeatureRecord** out) {
  *out = nullptr;
  uint32_t size = 0;
  if (length < kHeaderBytes) return VKIP_ERR_FAIL;
  // The blob's own page count is passed in, so here the count is only held to the upper limit.
  // Comparing it with the number of images is the work of ValidateMasterBytes.
  VKIP_TRY(ValidatePageBlob(blob, length, Get32(blob, kWordPageCount), &size));
  PageFeatureRecord* p = NewPageFeatureRecord();
  if (p == nullptr) return VKIP_ERR_FAIL;
  *out = p;
  const uint32_t K = Get32(blob, kWordObjectCount), S = Get32(blob, kWordSeparateCount);
  const uint32_t F = Get32(blob, kWordFieldCount);
  const BlobLayout b = LayoutOf(K, S, Get32(blob, kWordProfileLength), F);
  p->width = GetI32(blob, kWordWidth);
  p->height = GetI32(blob, kWordHeight);
  p->profileLength = GetI32(blob, kWordProfileLength);
  const uint64_t L = static_cast<uint64_t>(p->profileLength);
  p->rowProfile.cumulative = Zeroed<int32_t>(L);
  p->columnProfile.cumulative = Zeroed<int32_t>(L);
  if (!p->rowProfile.cumulative || !p->columnProfile.cumulative) return VKIP_ERR_FAIL;
  p->objectCount = K;
  p->separateCount = S;
  p->keptInk = GetI32(blob, kWordKeptInk);
  p->tooManyObjects = GetI32(blob, kWordTooManyObjects);
  // A count of zero leaves the pointer null on purpose, which is why the test below looks at the
  // count as well as the pointer.
  p->objects = K ? Zeroed<ObjectRecord>(K) : nullptr;
  p->separateObjects = S ? Zeroed<ObjectRecord>(S) : nullptr;
  if ((K && !p->objects) || (S && !p->separateObjects)) return VKIP_ERR_FAIL;
  for (uint32_t k = 0; k < K; ++k) {
    FillObject(p->objects[k], blob + b.objects + 16 * static_cast<uint64_t>(k));
    // Word 11 has a section of its own because FillObject sets fields from the rectangle alone and
    // would leave it zero.
    SetObjectWord(p->objects[k], 11, GetI32(blob + b.objectWords, k));
  }
  for (uint32_t k = 0; k < S; ++k) FillObject(p->separateObjects[k], blob + b.separateObjects + 16 * static_cast<uint64_t>(k));

  const uint8_t* d = blob + b.arrays;
  for (uint64_t i = 0; i < L; ++i) {
    p->rowProfile.cumulative[i] = GetI32(d + 6 * b.arrayBytes, i);
    p->columnProfile.cumulative[i] = GetI32(d + 7 * b.arrayBytes, i);
  }
  p->totalInk = GetI32(blob, kWordTotalInk);
  // Takes the four checked positions and works out the rest. The extent runs from start12 to
  // end87, so 300 and 1900 give 1600.
  auto readGroup = [&](ProfileGroup& g, size_t at, int32_t len) {
    g.length = len;
    g.start1 = GetI32(blob, at + 1);
    g.end99 = GetI32(blob, at + 2);
    g.start12 = GetI32(blob, at + 3);
    g.end87 = GetI32(blob, at + 4);
    g.extent = g.end87 - g.start12;
    ResetResultSlots(g);
  };
  readGroup(p->columnProfile, kWordColumnGroup, p->width);
  readGroup(p->rowProfile, kWordRowGroup, p->height);
  // Across over down, the other way round from an object's aspect, which is height over width.
  // Both groups must have been read before this.
  p->aspect = static_cast<float>(p->columnProfile.extent) / static_cast<float>(p->rowProfile.extent);

  const int32_t fieldFlag = GetI32(blob, kWordFieldFlag);
  // Fields are set up only if the flag and the count are both nonzero. Their profiles start as
  // zeros, with the total ink at 0 and the aspect taken from the page; the field groups stored in
  // the blob are not read.
  if (fieldFlag != 0 && F != 0) {
    p->fieldFlag = fieldFlag;
    p->fieldCount = F;
    p->fieldRects = Zeroed<RECT>(F);
    p->fieldRowProfile.cumulative = Zeroed<int32_t>(L);
    p->fieldColumnProfile.cumulative = Zeroed<int32_t>(L);
    if (!p->fieldRects || !p->fieldRowProfile.cumulative || !p->fieldColumnProfile.cumulative) return VKIP_ERR_FAIL;
    for (uint32_t k = 0; k < F; ++k) {
      const uint8_t* r = blob + b.fieldRects + 16 * static_cast<uint64_t>(k);
      p->fieldRects[k] = RECT{GetI32(r, 0), GetI32(r, 1), GetI32(r, 2), GetI32(r, 3)};
    }
    p->fieldRowProfile.length = p->height;
    p->fieldColumnProfile.length = p->width;
    ResetResultSlots(p->fieldRowProfile);
    ResetResultSlots(p->fieldColumnProfile);
    p->fieldTotalInk = 0;
    p->fieldAspect = p->aspect;
  }
  for (int32_t*& a : p->spareArrays) {
    // One element more than there are separate objects, added in 64 bits so that the largest count
    // cannot wrap to zero.
    a = Zeroed<int32_t>(static_cast<uint64_t>(S) + 1);
    if (a == nullptr) return VKIP_ERR_FAIL;
  }
  p->widthDistribution = Zeroed<float>(L);
  p->heightDistribution = Zeroed<float>(L);
  p->columnCoverage = Zeroed<int32_t>(L);
  p->rowCoverage = Zeroed<int32_t>(L);
  p->columnCoverageSquares = Zeroed<int32_t>(L);
  p->rowCoverageSquares = Zeroed<int32_t>(L);
  if (!p->widthDistribution || !p->heightDistribution || !p->columnCoverage || !p->rowCoverage ||
      !p->columnCoverageSquares || !p->rowCoverageSquares) {
    return VKIP_ERR_FAIL;
  }
  // Runs after the objects and all the arrays are in place. isValid is set last, so no failure
  // path above can mark the record as usable.
  BuildObjectFeatures(p);
  p->isValid = 1;
  return VKIP_OK;
}

int ReadPageFeatureBlob(const uint8_t* blob, PageFeatureRecord** page) {
  // Without a length the blob's own size word bounds it.
  return ReadPageFeatureBlob(blob, Get32(blob, kWordSize), page);
}

// The number of images in the list decides how many blobs are expected. On success the master
// keeps the list, so the caller must not destroy it. An empty list passes with a length of 0 or
// kUnknownLength and adds a master without pages.
int AddMasterFormFromBytes(FormsIdentifier* identifier, VKImageList* list, const uint8_t* bytes, uint64_t length) {
  if (identifier == nullptr || !identifier->ready || identifier->masterCount >= kFormsMaxMasters) {
    return VKIP_ERR_FAIL;
  }
  if (bytes == nullptr) return VKIP_ERR_NULL;
  int32_t count = 0;
  if (list == nullptr || ImageListCount(list, &count) != VKIP_OK || count < 0 || count > kFormsMaxPages) {
    return VKIP_ERR_FAIL;
  }
  // Everything is checked before anything is allocated.
  VKIP_TRY(ValidateMasterBytes(bytes, length, static_cast<uint32_t>(count)));
  MasterForm* form = NewMasterForm();
  if (form == nullptr) return VKIP_ERR_FAIL;
  form->isMaster = 1;
  form->pages = Zeroed<PageFeatureRecord*>(static_cast<uint64_t>(count));
  int rc = form->pages ? VKIP_OK : VKIP_ERR_FAIL;
  // The count is set only once the page array exists.
  if (rc == VKIP_OK) form->pageCount = static_cast<uint32_t>(count);
  // The pages need no copy of their images: the list stays with the master
  // for its whole life, and the one reader of a master's page image (the
  // one-page band match) reads it from there.
  uint64_t pos = 0;
  for (int32_t i = 0; rc == VKIP_OK && i < count; ++i) {
    PageFeatureRecord* page = nullptr;
    // The subtraction cannot wrap, as ValidateMasterBytes has already walked the same sizes to the
    // end of the data.
    const uint64_t left = length == kUnknownLength ? kUnknownLength : length - pos;
    rc = ReadPageFeatureBlob(bytes + pos, left, &page);
    if (page == nullptr) break;
    // The page is stored before rc is looked at, so that a partly filled one is released together
    // with the form.
    form->pages[i] = page;
    pos += Get32(bytes + pos, kWordSize);
  }
  if (rc != VKIP_OK) {
    // A failed load leaves the list with the caller.
    FreeMasterForm(form);
    DeleteMasterForm(form);
    return rc;
  }
  form->bitmapList = list;
  form->isValid = 1;
  // Room for this entry was checked on entry, before any work was done.
  identifier->masters[identifier->masterCount++] = form;
  return VKIP_OK;
}

int AddMasterFormFromBytes(FormsIdentifier* identifier, VKImageList* list, const uint8_t* bytes) {
  return AddMasterFormFromBytes(identifier, list, bytes, kUnknownLength);
}

VKIP_API(int) clr_AddMasterFormFromXMLData(FormsIdentifier* identifier, VKImageList* list, const uint8_t* bytes) {
  return AddMasterFormFromBytes(identifier, list, bytes);
}
