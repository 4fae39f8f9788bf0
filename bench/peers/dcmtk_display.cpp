// The DICOM toolkit's image rendering: DicomImage from a data set in
// memory, setWindow, getOutputData(8).
#include "dcmtk.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace peer_dcmtk {

std::string Init() { return std::string("DCMTK ") + OFFIS_DCMTK_VERSION_STRING; }

// The data set stays loaded for the life of the object, and Run builds its image from it again on
// each call. ok is false until a constructor has got through all its steps, so a failed load shows
// in Ok() and makes Run return false.
struct Render::Impl {
  DcmFileFormat file;
  int width = 0, height = 0;
  bool ok = false;
};

Render::Render(const std::uint16_t* samples, int width, int height, int stride, int bitsStored, bool isSigned,
               double intercept, double slope)
    : impl_(new Impl) {
  impl_->width = width;
  impl_->height = height;
  DcmDataset* ds = impl_->file.getDataset();
  // The pixel data goes in as one unbroken run of width * height words, so row padding is dropped
  // here. stride counts bytes, hence the step on a byte pointer. Signed samples keep their bit
  // pattern, and PixelRepresentation says how to read them.
  std::vector<Uint16> packed(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(samples) + static_cast<size_t>(y) * stride;
    std::memcpy(&packed[static_cast<size_t>(y) * width], row, static_cast<size_t>(width) * 2);
  }
  char text[64];
  // The chain stops at the first element that can't be inserted, and ok then stays false. HighBit
  // is bitsStored - 1, so 12 stored bits give 11: the sample sits in the low bits of its word.
  bool ok = ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(height)).good() &&
            ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(width)).good() &&
            ds->putAndInsertUint16(DCM_SamplesPerPixel, 1).good() &&
            ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2").good() &&
            ds->putAndInsertUint16(DCM_BitsAllocated, 16).good() &&
            ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(bitsStored)).good() &&
            ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bitsStored - 1)).good() &&
            ds->putAndInsertUint16(DCM_PixelRepresentation, isSigned ? 1 : 0).good();
  // A DICOM decimal string holds at most 16 characters, which the six significant digits of %g
  // stay within.
  std::snprintf(text, sizeof text, "%g", intercept);
  ok = ok && ds->putAndInsertString(DCM_RescaleIntercept, text).good();
  std::snprintf(text, sizeof text, "%g", slope);
  ok = ok && ds->putAndInsertString(DCM_RescaleSlope, text).good();
  // The element takes its own copy of the words, so packed may go out of scope afterwards.
  ok = ok && ds->putAndInsertUint16Array(DCM_PixelData, packed.data(), static_cast<unsigned long>(packed.size())).good();
  impl_->ok = ok;
}

Render::Render(const std::string& path) : impl_(new Impl) {
  if (impl_->file.loadFile(path.c_str()).bad()) return;
  // Read the pixel data now, so that the timed calls do not touch the file.
  DcmDataset* ds = impl_->file.getDataset();
  if (ds->loadAllDataIntoMemory().bad()) return;
  // The lookups aren't tested one by one: a missing tag leaves 0 here, and the check on both sizes
  // below then keeps ok false.
  Uint16 rows = 0, columns = 0;
  ds->findAndGetUint16(DCM_Rows, rows);
  ds->findAndGetUint16(DCM_Columns, columns);
  impl_->width = columns;
  impl_->height = rows;
  impl_->ok = rows > 0 && columns > 0;
}

Render::~Render() { delete impl_; }

bool Render::Ok() const { return impl_->ok; }
int Render::Width() const { return impl_->width; }
int Render::Height() const { return impl_->height; }

bool Render::Run(double centre, double width, std::uint8_t* out) {
  if (!impl_->ok) return false;
  // The image is local to the call, so a window set in one Run doesn't carry over to the next.
  DicomImage image(&impl_->file, impl_->file.getDataset()->getOriginalXfer());
  if (image.getStatus() != EIS_Normal) return false;
  if (!image.setWindow(centre, width)) return false;
  // out must have room for this many bytes, one for each pixel. No frame is named below, so a file
  // with several frames gives its first.
  const unsigned long size = static_cast<unsigned long>(impl_->width) * impl_->height;
  return image.getOutputData(out, size, 8) != 0;
}

}  // namespace peer_dcmtk
