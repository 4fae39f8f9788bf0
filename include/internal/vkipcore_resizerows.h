/* Row plumbing shared by the resize engines: the source reader and the
 * destination writer in mode 2, the sample kind of their rows, and the
 * dispatch of a templated row routine on that kind. */
#ifndef VKIPCORE_RESIZEROWS_H
#define VKIPCORE_RESIZEROWS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vkipcore_frame.h"

/* Row loops compiled twice, for AVX2 and for the base instruction set, the
 * copy chosen when the library loads (g++; clang takes one copy for the
 * target it is given, as it does not clone templates). */
#if defined(__GNUC__) && !defined(__clang__)
#define VKIP_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VKIP_ROW_CLONES
#endif

namespace vkip {

/* Samples of a mode-2 row: 8-bit, unsigned 16-bit or signed 16-bit; one or
 * three a pixel. Signed only for one 16-bit sample a pixel of a source with
 * the signed flag. */
enum class SampleKind { U8, U16, S16 };

struct RowLayout {
  SampleKind kind = SampleKind::U8;
  int channels = 1;
};

inline RowLayout LayoutOfReader(const RowReader* reader, const BitmapRecord* source) {
  RowLayout l;
  l.channels = GetReaderSamplesPerPixel(reader) == 3 ? 3 : 1;
  if (GetReaderBitsPerSample(reader) == 16)
    l.kind = (l.channels == 1 && IsSigned(source)) ? SampleKind::S16 : SampleKind::U16;
  return l;
}

/* Calls f(T{}, std::integral_constant<int, C>{}) for the layout's sample type
 * and channel count. */
template <class F>
inline int WithRowLayout(const RowLayout& l, F&& f) {
  using One = std::integral_constant<int, 1>;
  using Three = std::integral_constant<int, 3>;
  switch (l.kind) {
    case SampleKind::U8: return l.channels == 3 ? f(uint8_t{}, Three{}) : f(uint8_t{}, One{});
    case SampleKind::U16: return l.channels == 3 ? f(uint16_t{}, Three{}) : f(uint16_t{}, One{});
    case SampleKind::S16: return f(int16_t{}, One{});
  }
  return VKIP_ERR_FAIL;
}

/* The source reader and the destination writer of one resize, both in
 * mode 2, with the reader's row buffer. A row read is taken where it is
 * stored when the reader can hand it over so (row points there), else
 * copied into the row buffer (row points at that); either way the row may
 * be read a row buffer's spare bytes past its end. */
struct ResizeRows {
  ScopedRowReader reader, writer;
  ScopedBlock<uint8_t> sourceRow;
  RowLayout layout;
  const uint8_t* row = nullptr;

  /* The reader on source, its layout and row buffer: 1, the reader's code
   * (reader null afterwards) or -1 without a row buffer. */
  int OpenSource(BitmapRecord* source) {
    const int r = reader.Open(source, VKP_MODE_SAMPLES);
    if (r != VKIP_OK) {
      reader.reset();
      return r;
    }
    layout = LayoutOfReader(reader.get(), source);
    sourceRow.reset(AllocRowBuffer(reader.get()));
    return sourceRow ? VKIP_OK : VKIP_ERR_FAIL;
  }
  /* The writer on destination, set up for whole rows: 1, the writer's code
   * (writer null afterwards) or the set-up's. */
  int OpenDestination(BitmapRecord* destination) {
    const int r = writer.Open(destination, VKP_MODE_SAMPLES);
    if (r != VKIP_OK) {
      writer.reset();
      return r;
    }
    return SetupRowReader(writer.get());
  }
  /* Bytes of a destination row of width pixels: the writer's row, and at
   * least width pixels of the reader's layout. */
  size_t RowBytes(int32_t width) const {
    const size_t sampleBytes = layout.kind == SampleKind::U8 ? 1 : 2;
    const size_t need = static_cast<size_t>(width) * static_cast<size_t>(layout.channels) * sampleBytes;
    const size_t bytes = static_cast<size_t>(GetReaderRowBytes(writer.get()));
    return bytes > need ? bytes : need;
  }
  /* Source row y: in place, or copied into buffer (the row buffer when
   * null); row points at it. */
  int Read(int32_t y, uint8_t* buffer = nullptr) {
    const void* stored = nullptr;
    const int r = ReadRowInPlace(reader.get(), y, &stored);
    if (r == VKIP_OK) {
      row = static_cast<const uint8_t*>(stored);
      return VKIP_OK;
    }
    if (r != 0) return r;
    if (!buffer) buffer = sourceRow.get();
    row = buffer;
    return ReadRow(reader.get(), buffer, y, nullptr, nullptr);
  }
  int Write(const void* row, int32_t y) { return WriteRow(writer.get(), row, y, nullptr, 0); }
  /* Destination row y where it is stored, to be written there (1, *at
   * set), or 0 with *at null when it must go through Write; the writer's
   * error codes otherwise. Either way one row call. */
  int WriteInPlace(int32_t y, uint8_t** at) {
    void* stored = nullptr;
    const int r = WriteRowInPlace(writer.get(), y, &stored);
    *at = static_cast<uint8_t*>(stored);
    return r;
  }
};

/* A block of count elements of T from the kernel allocator (null on
 * failure or when count * sizeof(T) overflows). */
template <class T>
inline T* AllocArray(size_t count) {
  if (count == 0) count = 1;
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(VK_ALLOC(count, sizeof(T)));
}
template <class T>
inline T* AllocArrayZeroed(size_t count) {
  if (count == 0) count = 1;
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(VK_ALLOC_ZEROED(count, sizeof(T)));
}

}  // namespace vkip

#endif /* VKIPCORE_RESIZEROWS_H */
