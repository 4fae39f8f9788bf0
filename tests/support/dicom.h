// A small reader of uncompressed grey DICOM files (explicit VR, little
// endian, one frame) for tests on real medical images: the stored samples
// and the attributes a display pipeline needs.
#ifndef VKIP_TESTS_SUPPORT_DICOM_H
#define VKIP_TESTS_SUPPORT_DICOM_H

#include <cstdint>
#include <string>
#include <vector>

namespace vkiptest {

struct DicomImage {
  int rows = 0, columns = 0;
  int bitsAllocated = 0, bitsStored = 0, highBit = 0;
  bool isSigned = false;          // pixel representation 1
  std::string photometric;        // "MONOCHROME2", ...
  double rescaleIntercept = 0, rescaleSlope = 1;
  bool hasWindow = false;
  double windowCentre = 0, windowWidth = 0;
  std::vector<int32_t> samples;   // rows x columns stored values, row by row
};

// Reads path into *out; false with *error set when the file is not an
// uncompressed explicit-VR little-endian grey image of 8 or 16 bits.
bool ReadDicom(const std::string& path, DicomImage* out, std::string* error);

}  // namespace vkiptest

#endif
