// Leptonica's rank filters and grey morphology.
#include "leptonica.h"

#include "leptonica_common.h"

namespace peer_leptonica {

std::string Version() {
  char* v = getLeptonicaVersion();
  std::string s = v ? v : "leptonica";
  // The peer allocates the string, so it is freed here, after s has taken its copy.
  lept_free(v);
  // The prefix is 10 characters long: "leptonica-1.82.0" becomes "Leptonica 1.82.0".
  if (s.rfind("leptonica-", 0) == 0) s = "Leptonica " + s.substr(10);
  return s;
}

Gray::Gray(const std::uint8_t* src, int width, int height, int stride) : width_(width), height_(height) {
  in_ = PixFromGray(src, width, height, stride);
}

Gray::~Gray() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

namespace {
// Takes ownership of the result and frees the one before it. A null result empties the slot, so a
// failed operation never leaves an older image to be read as its own.
bool Keep(void*& slot, PIX* result) {
  Replace(slot, result);
  return result != nullptr;
}
}  // namespace

bool Gray::Median(int n) { return Keep(out_, pixMedianFilter(P(in_), n, n)); }
bool Gray::Erode(int n) { return Keep(out_, pixErodeGray(P(in_), n, n)); }
bool Gray::Dilate(int n) { return Keep(out_, pixDilateGray(P(in_), n, n)); }

BinaryRank::BinaryRank(const std::uint8_t* rows, int width, int height, int stride) {
  // False keeps the polarity: a set source bit stays set.
  in_ = PixFromPacked(rows, width, height, stride, false);
}

BinaryRank::~BinaryRank() {
  Replace(in_, nullptr);
  Replace(out_, nullptr);
}

// Passing null for the accumulator makes the peer build it within the call, so its cost is part of
// every run. A half of 1 means a 3 x 3 window.
bool BinaryRank::BlockRank(int half, float rank) { return Keep(out_, pixBlockrank(P(in_), nullptr, half, half, rank)); }

void Gray::Result(std::uint8_t* dst, int stride) const {
  PIX* pix = P(out_);
  if (!pix) return;
  for (int y = 0; y < height_; ++y) {
    const l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
    std::uint8_t* row = dst + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width_; ++x) row[x] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
  }
}

}  // namespace peer_leptonica
