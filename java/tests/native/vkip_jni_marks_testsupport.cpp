// Native half of vexakit.tests.MarksNative: generated barcode pages and the
// barcode export run directly, with a native reader callback, for the Java
// tests to compare with what the binding and its managed callback see.
#include <jni.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "vkbase.h"
#include "vkipcore.h"
#include "vkipcore_jni_frame.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

using vkjni::BitmapFromHandle;
using vkjni::HandleFromPointer;

namespace {

jintArray Ints(JNIEnv* env, const std::vector<jint>& v) {
  jintArray out = env->NewIntArray(static_cast<jsize>(v.size()));
  if (out) env->SetIntArrayRegion(out, 0, static_cast<jsize>(v.size()), v.data());
  return out;
}

// The native reader: records every version it is handed and answers 2 at
// call number stopAt (counting from 0; never when negative).
struct Reader {
  int stopAt = -1;
  std::vector<jint> calls;
  int count = 0;
};

int VKAPI Read(BitmapRecord* image, RECT* zone, void* userData) {
  auto* r = static_cast<Reader*>(userData);
  const RECT z = zone ? *zone : RECT{0, 0, 0, 0};
  const jint stride = image ? static_cast<jint>(image->rowStride) : 0;
  const jint height = image ? static_cast<jint>(image->pixelHeight) : 0;
  r->calls.insert(r->calls.end(), {stride, height, jint{z.left}, jint{z.top}, jint{z.right}, jint{z.bottom}});
  return r->count++ == r->stopAt ? 2 : 1;
}

}  // namespace

#define MN_FN(name) Java_vexakit_tests_MarksNative_##name

extern "C" {

// A generated A4 page at 300 dpi holding a Code 128 (keep 1) or a QR code
// (keep 2), the other symbol erased, as a new 8-bit bitmap (release with
// NativeSupport.freeBitmap); 0 without the page generator, its fonts or
// its encoders.
JNIEXPORT jlong JNICALL MN_FN(barcodePage)(JNIEnv*, jclass, jint seed, jint keep) {
#ifdef VKIP_HAVE_PAGEGEN
  if (!pagegen::HaveCode128() || !pagegen::HaveQr()) return 0;
  pagegen::Options o = pagegen::RandomOptions(static_cast<uint32_t>(seed), 300);
  o.codes = true;
  o.table = false;
  pagegen::Page page;
  std::string error;
  if (!pagegen::Render(o, &page, &error)) return 0;
  for (const pagegen::Code& c : page.codes) {
    if ((c.kind == "qr") == (keep == 2)) continue;
    const pagegen::Box& k = c.where.bounds;
    const int x0 = std::max(k.x - 10, 0), x1 = std::min(k.x + k.w + 10, page.width);
    for (int y = std::max(k.y - 10, 0); y < std::min(k.y + k.h + 10, page.height); ++y)
      std::fill(page.clean.begin() + static_cast<size_t>(y) * page.width + x0,
                page.clean.begin() + static_cast<size_t>(y) * page.width + x1, 255);
  }
  auto* bmp = static_cast<BitmapRecord*>(std::calloc(1, sizeof(BitmapRecord)));
  if (!bmp || CreateImage(bmp, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, page.width, page.height, 8, 0, nullptr,
                          1, nullptr, 0) != VKB_OK) {
    std::free(bmp);
    return 0;
  }
  for (int y = 0; y < page.height; ++y)
    WriteImageRow(bmp, page.clean.data() + static_cast<size_t>(y) * page.width, y, page.width);
  return HandleFromPointer(bmp);
#else
  (void)seed;
  (void)keep;
  return 0;
#endif
}

// V_AnalyzeBarcode2 on the page: {answer, type, zone, calls, then per call
// of the native reader (none when stopAt is below -1): row stride, height
// and zone of the version}.
JNIEXPORT jintArray JNICALL MN_FN(analyzeBarcode)(JNIEnv* env, jclass, jlong page, jint flags, jint stopAt) {
  Reader reader;
  reader.stopAt = stopAt;
  const bool observed = stopAt >= -1;
  int type = -7;
  RECT zone{-7, -7, -7, -7};
  const int r = V_AnalyzeBarcode2(BitmapFromHandle(page), &type, &zone, observed ? Read : nullptr,
                                  observed ? &reader : nullptr, static_cast<uint32_t>(flags));
  std::vector<jint> v = {r, type, zone.left, zone.top, zone.right, zone.bottom, reader.count};
  v.insert(v.end(), reader.calls.begin(), reader.calls.end());
  return Ints(env, v);
}

}  // extern "C"
