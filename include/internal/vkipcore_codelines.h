/* Internal entry points of the code-line detectors: the engine the binding
 * calls directly, the release of pointer arrays and the sparse corner index
 * that finds page objects by the top-left corner of their box. */
#ifndef VKIPCORE_CODELINES_INTERNAL_H
#define VKIPCORE_CODELINES_INTERNAL_H

#include <cstdint>

#include "vkipcore_platform.h"

/* Frees every non-null element of the array (setting it to null) and then
 * the array, with FreeMemory; with count below 1 only the array. Nothing
 * when *array (or array) is null. *array is null afterwards. */
void FreePointerArray(void*** array, int count);

/* The machine-readable zone engine behind the exports (see codelines.h);
 * angle may be null. zone must not be null. */
int DetectMrz(BitmapRecord* bitmap, RECT* zone, RECT search, int32_t* angle);

namespace vkip {

/* One object of the corner index: inclusive box and pixel count. */
struct CornerBox {
  int32_t left, top, right, bottom;
  int32_t pixelCount;
};

/* Objects by the top-left corner of their box. The cell (x, y) holds the
 * object whose corner is (x, y); of several, the one with the larger pixel
 * count, the earlier one on equal counts. Rows are kept sorted by column, so
 * memory follows the object count and not the page area. */
class CornerIndex {
 public:
  CornerIndex() = default;
  ~CornerIndex();
  CornerIndex(const CornerIndex&) = delete;
  CornerIndex& operator=(const CornerIndex&) = delete;

  /* Builds the index over rows 0..height - 1; objects whose corner lies
   * outside 0..width - 1 x 0..height - 1 are left out. 1, or -1 (memory). */
  int Build(const CornerBox* boxes, int count, int width, int height);
  /* Object in cell (x, y), or -1. */
  int At(int x, int y) const;
  /* The objects of row y with x0 <= corner column < x1, in column order:
   * *first receives the position of the first, the result is their count;
   * Object(position) gives the object. */
  int Span(int y, int x0, int x1, int* first) const;
  int Object(int position) const { return objects_[position]; }

 private:
  void Release();
  int32_t* rowStart_ = nullptr; /* height + 1 */
  int32_t* columns_ = nullptr;
  int32_t* objects_ = nullptr;
  int height_ = 0;
};

}  // namespace vkip

#endif /* VKIPCORE_CODELINES_INTERNAL_H */
