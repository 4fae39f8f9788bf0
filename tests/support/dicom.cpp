// Walks the data elements of a DICOM file: preamble, "DICM", then explicit
// VR elements (sequences and items are stepped into, so nested elements are
// seen too; only top-level image attributes are kept).
#include "dicom.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vkiptest {

namespace {

// Reads two bytes, low byte first, without a bounds check: the caller must know that at + 1 is
// inside the data.
uint16_t U16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }
uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
  // The top byte is widened to unsigned before the shift, because shifting it as an int could
  // reach the sign bit.
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

// These value representations have two reserved bytes and a 32-bit length after the VR, a 12-byte
// header in all. The others hold a 16-bit length in an 8-byte header.
bool LongForm(const char vr[2]) {
  static const char* kinds[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD", "OL", "UC", "UR", "OV"};
  for (const char* k : kinds)
    if (vr[0] == k[0] && vr[1] == k[1]) return true;
  return false;
}

// Drops the trailing spaces and NULs that pad DICOM text to an even length; without this the
// transfer syntax comparison could fail on a padded value.
std::string Text(const std::vector<uint8_t>& d, size_t at, size_t n) {
  std::string s(reinterpret_cast<const char*>(d.data() + at), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// A failure at the first check leaves *out as it was; a later one leaves it reset and perhaps
// partly filled, so callers should use it only after true.
bool ReadDicom(const std::string& path, DicomImage* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  // A file that can't be opened gives an empty buffer and so ends in the same error as one without
  // the "DICM" mark.
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (d.size() < 132 || std::memcmp(d.data() + 128, "DICM", 4) != 0) {
    *error = path + ": not a DICOM file";
    return false;
  }
  *out = DicomImage();
  size_t pos = 132, pixelAt = 0, pixelBytes = 0;
  std::string syntax;
  int nesting = 0;  // > 0 inside a sequence
  while (pos + 8 <= d.size()) {
    const uint16_t group = U16(d, pos), element = U16(d, pos + 2);
    // These delimiters have no VR, just a tag and a 32-bit length. Skipping the 8 bytes lands on
    // the item's first element, which is how nested content gets walked.
    if (group == 0xFFFE) {  // item, item end, sequence end
      if (element == 0xE0DD && nesting > 0) --nesting;
      pos += 8;
      continue;
    }
    const char vr[2] = {static_cast<char>(d[pos + 4]), static_cast<char>(d[pos + 5])};
    uint32_t length;
    if (LongForm(vr)) {
      if (pos + 12 > d.size()) break;
      length = U32(d, pos + 8);
      pos += 12;
    } else {
      length = U16(d, pos + 6);
      pos += 8;
    }
    if (vr[0] == 'S' && vr[1] == 'Q') {
      // Step into the items; a sequence of undefined length ends with its
      // delimiter, one of defined length simply holds its elements.
      if (length == 0xFFFFFFFFu) ++nesting;
      continue;
    }
    // The undefined-length test stops 0xFFFFFFFF from being used as a byte count; here it marks
    // pixel data split into compressed fragments, for example.
    if (length == 0xFFFFFFFFu || pos + length > d.size()) {
      *error = path + ": encapsulated or truncated data";
      return false;
    }
    const bool top = nesting == 0;
    const uint32_t tag = (static_cast<uint32_t>(group) << 16) | element;
    if (tag == 0x00020010) syntax = Text(d, pos, length);
    if (top) {
      switch (tag) {
        case 0x00280010: out->rows = U16(d, pos); break;
        case 0x00280011: out->columns = U16(d, pos); break;
        case 0x00280100: out->bitsAllocated = U16(d, pos); break;
        case 0x00280101: out->bitsStored = U16(d, pos); break;
        case 0x00280102: out->highBit = U16(d, pos); break;
        case 0x00280103: out->isSigned = U16(d, pos) == 1; break;
        case 0x00280004: out->photometric = Text(d, pos, length); break;
        case 0x00281050: out->hasWindow = true; out->windowCentre = std::atof(Text(d, pos, length).c_str()); break;
        case 0x00281051: out->windowWidth = std::atof(Text(d, pos, length).c_str()); break;
        case 0x00281052: out->rescaleIntercept = std::atof(Text(d, pos, length).c_str()); break;
        case 0x00281053: out->rescaleSlope = std::atof(Text(d, pos, length).c_str()); break;
        // Only the place is noted. Samples are decoded after the walk, when the size and bit
        // attributes have been read.
        case 0x7FE00010: pixelAt = pos; pixelBytes = length; break;
        default: break;
      }
    }
    pos += length;
  }
  if (syntax != "1.2.840.10008.1.2.1") {
    *error = path + ": transfer syntax " + syntax + " is not explicit VR little endian";
    return false;
  }
  const size_t n = static_cast<size_t>(out->rows) * out->columns;
  const int bytes = out->bitsAllocated / 8;
  // Requiring n * bytes bytes of pixel data here is what keeps the sample loop below inside the
  // buffer.
  if (n == 0 || (bytes != 1 && bytes != 2) || pixelBytes < n * bytes) {
    *error = path + ": no grey 8- or 16-bit pixel data";
    return false;
  }
  out->samples.resize(n);
  // Moves the stored sign bit up to bit 31. With highBit 11 the shift is 20, so 0xFFF becomes
  // 0xFFF00000 and shifts back down to -1, while 0x7FF stays 2047.
  const int shift = 32 - (out->highBit + 1);
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = bytes == 1 ? d[pixelAt + i] : U16(d, pixelAt + 2 * i);
    // Clears bits above highBit, which may hold unrelated data. The case for 31 avoids a shift by
    // the full 32 bits, which is undefined.
    v &= out->highBit >= 31 ? 0xFFFFFFFFu : ((1u << (out->highBit + 1)) - 1u);
    // Signed values: the two's complement of the stored bits.
    out->samples[i] = out->isSigned ? static_cast<int32_t>(v << shift) >> shift : static_cast<int32_t>(v);
  }
  return true;
}

}  // namespace vkiptest
