// Unstructured fields on a filled page: the stored ratios mapped onto the
// text extent a host measured, and the ratios' 56-byte form.
#include <cmath>
#include <cstring>
#include <limits>

#include "vkipcore.h"
#include "vkipcore_fieldratios.h"

namespace {

// The reader and the writer both treat the record as exactly seven eight-byte values, so an added
// member or padding has to stop the build here.
static_assert(sizeof(FieldRatioRecord) == kFieldRatioBytes, "FieldRatioRecord is seven doubles");

// Both bounds lie one outside the 32-bit range and are exact as doubles, so every value that
// truncates into range passes: 2147483647.9 gives 2147483647, 2147483648.0 fails. On false, out is
// not written.
bool Truncated(double v, LONG* out) {
  if (!std::isfinite(v) || v <= static_cast<double>(std::numeric_limits<int32_t>::min()) - 1.0 ||
      v >= static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0) {
    return false;
  }
  *out = static_cast<LONG>(static_cast<int32_t>(v));
  return true;
}

}  // namespace

// Shifting the bytes in from the highest down reads little-endian order on any host. The record is
// assigned only after all seven values prove finite, so a refused read leaves it as it was.
int ReadFieldRatioRecord(const uint8_t* bytes, size_t length, FieldRatioRecord* record) {
  if (bytes == nullptr || record == nullptr) return VKIP_ERR_NULL;
  if (length != kFieldRatioBytes) return VKIP_ERR_PARAM;
  double v[7];
  for (int k = 0; k < 7; ++k) {
    uint64_t u = 0;
    for (int b = 7; b >= 0; --b) u = u << 8 | bytes[8 * k + b];
    std::memcpy(&v[k], &u, 8);
    if (!std::isfinite(v[k])) return VKIP_ERR_PARAM;
  }
  *record = FieldRatioRecord{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  return VKIP_OK;
}

void WriteFieldRatioRecord(const FieldRatioRecord* record, uint8_t bytes[kFieldRatioBytes]) {
  const double v[7] = {record->heightRatio, record->widthRatio,  record->offsetRatio, record->leftMargin,
                       record->rightMargin, record->topMargin, record->bottomMargin};
  for (int k = 0; k < 7; ++k) {
    uint64_t u;
    std::memcpy(&u, &v[k], 8);
    for (int b = 0; b < 8; ++b) bytes[8 * k + b] = static_cast<uint8_t>(u >> (8 * b));
  }
}

VKIP_API(int) UnStructuredField_FilledProcessing(int extentLeft, int extentTop, int extentRight, int extentBottom,
                                                 RECT* rect, const FieldRatioRecord* record) {
  if (rect == nullptr || record == nullptr) return VKIP_ERR_NULL;
  // The subtraction is done in 64 bits because the distance between two int edges can exceed the
  // int range.
  const double w = static_cast<double>(static_cast<int64_t>(extentRight) - extentLeft);
  const double h = static_cast<double>(static_cast<int64_t>(extentBottom) - extentTop);
  // A stored ratio that is not finite, or a result outside the int range,
  // has no rectangle.
  LONG top, left0, bottom, right, left;
  // Later edges build on the already truncated ones, so the order matters. With extent 100 to 300,
  // leftMargin 0.25, widthRatio 1.5 and offsetRatio 0.25, left0 is 50, right is 350 and left is 50
  // + 300 * 0.25 = 125. The caller's rect is written only when all five values fit.
  if (!Truncated(extentTop - h * record->topMargin, &top) || !Truncated(extentLeft - w * record->leftMargin, &left0) ||
      !Truncated(top + h * record->heightRatio, &bottom) || !Truncated(left0 + w * record->widthRatio, &right) ||
      !Truncated(left0 + (static_cast<double>(right) - left0) * record->offsetRatio, &left)) {
    return VKIP_ERR_PARAM;
  }
  *rect = RECT{left, top, right, bottom};
  return VKIP_OK;
}

VKIP_API(int) UnStructuredField_FilledProcessing2(const RECT* extent, RECT* rect, const FieldRatioRecord* record) {
  if (extent == nullptr) return VKIP_ERR_NULL;
  return UnStructuredField_FilledProcessing(extent->left, extent->top, extent->right, extent->bottom, rect, record);
}
