// Field-ratio bytes from anywhere: what the reader accepts is mapped onto a
// few text extents by filled processing.
#include <cstddef>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_fieldratios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FieldRatioRecord r;
  if (ReadFieldRatioRecord(data, size, &r) != VKIP_OK) return 0;
  const RECT extents[] = {{0, 0, 100, 100}, {-5, 7, 3000, 20}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {4, 4, 4, 4}};
  for (const RECT& e : extents) {
    RECT out;
    UnStructuredField_FilledProcessing2(&e, &out, &r);
  }
  return 0;
}
