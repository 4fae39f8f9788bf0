// Tissue equalisation of radiographs: a fixed chain of image-utility steps,
// combinations of intermediate images and two multiscale enhancements that
// evens out thick and thin tissue and then lifts the detail on top of them.
// Two recipes (modes 1 and 2) share the pieces. The enhancements work in
// place on the working copies (they are the function's own), and at most
// two working images live at a time. The heaviest step, the
// strong smoothing of the background copy A, runs as one pool job while the
// calling thread makes and filters the other copies.
//
// The caller's image is replaced only at the very end, by handing the
// finished copy's data over (which cannot fail) after it was brought back
// to the caller's depth; every earlier failure leaves the caller's image in
// place, with the sign and depth conversions of the first steps (and in
// mode 1 the neutral level step) applied.
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

using vkip::WorkingBitmap;

unsigned VKAPI BackgroundJob(void* context) {
  PoolWorkItem* item = static_cast<PoolWorkItem*>(context);
  const int r = ImageOp97(&item->image, 1000, 0);
  PoolKeepFailure(item->status, r);
  PoolCountDown(item->pending, item->event);
  return static_cast<unsigned>(r);
}

// The background job on A: its item takes A's data for the job and gives
// them back after the wait. Whatever path the call takes, a queued job is
// waited for before anything is freed.
class BackgroundTask {
 public:
  ~BackgroundTask() {
    if (!item_) return;
    if (queued_) shared_.event.WaitOne(0xFFFFFFFF);
    FreeImageData(&item_->image);
    VK_FREE(item_);
  }

  int Start(BitmapRecord* a) {
    item_ = static_cast<PoolWorkItem*>(VK_ALLOC_ZEROED(1, sizeof(PoolWorkItem)));
    if (!item_) return VKIP_ERR_FAIL;
    shared_.event.Create(0, 0);
    shared_.pending = 1;
    item_->status = &shared_.status;
    item_->pending = &shared_.pending;
    item_->event = &shared_.event;
    CopyImageRecord(&item_->image, a, VKIP_BITMAP_RECORD_SIZE);
    std::memset(a, 0, sizeof *a);
    queued_ = VKThreadPool::QueueUserWorkItem(BackgroundJob, item_, 0) == 1;
    return VKIP_OK;
  }

  // Waits for the job (or runs its work here when the pool refused it) and
  // gives A its data back; the job's result.
  int Finish(BitmapRecord* a) {
    if (queued_) {
      shared_.event.WaitOne(0xFFFFFFFF);
      queued_ = false;
    } else {
      BackgroundJob(item_);
    }
    CopyImageRecord(a, &item_->image, VKIP_BITMAP_RECORD_SIZE);
    std::memset(&item_->image, 0, sizeof item_->image);
    VK_FREE(item_);
    item_ = nullptr;
    return PoolStatus(&shared_.status);
  }

 private:
  PoolShared shared_;
  PoolWorkItem* item_ = nullptr;
  bool queued_ = false;
};

int Combine(BitmapRecord* destination, const BitmapRecord* source) {
  return CombineImages(destination, 0, 0, destination->pixelWidth, destination->pixelHeight, source, 0, 0, 0x900);
}

int ChangeDepth(BitmapRecord* b, int bits) {
  return ChangeBitsPerPixel(b, b, VKIP_BITMAP_RECORD_SIZE, bits, 1, 0, nullptr, 0, 0, 0);
}

int Equalize(BitmapRecord* bitmap, int mode) {
  const int savedDepth = bitmap->bitDepth;
  const bool grey = savedDepth != 24 && IsGrayImage(bitmap);
  if (vkip::IsSigned(bitmap)) {
    int32_t minimum = -1, maximum = -1;
    VKIP_TRY(ScanSampleRange(bitmap, &minimum, &maximum));
    if (minimum < 0) {
      int32_t shift = 0;
      VKIP_TRY(V_ShiftMinimumToZero(bitmap, &shift, 0));
      if (mode == 2) VKIP_TRY(ScanSampleRange(bitmap, &minimum, &maximum));
    }
  }
  if (savedDepth != 24) {
    if (grey && (savedDepth == 12 || savedDepth == 16)) {
      VKIP_TRY(ChangeDepth(bitmap, 48));
      VKIP_TRY(ConvertToGray(bitmap, 16));
    } else if (grey && mode == 2) {
      VKIP_TRY(ChangeDepth(bitmap, 24));
      VKIP_TRY(ConvertToGray(bitmap, 8));
    } else {
      VKIP_TRY(ChangeDepth(bitmap, 24));
    }
  }
  ProgressState progress;
  std::memset(&progress, 0, sizeof progress);
  VKIP_TRY(StartProgress(&progress));
  // Nested calls (the enhancements above all) report nothing of their own.
  vkip::CallbackMute mute;
  auto report = [&](int percent) { return ReportProgress(&progress, percent); };
  const bool one = mode == 1;
  VKIP_TRY(report(0));
  WorkingBitmap A, B, C;
  VKIP_TRY(report(10));
  if (one) VKIP_TRY(ImageOp55(bitmap, 0, 50, 50, 2));
  VKIP_TRY(A.Duplicate(bitmap));
  BackgroundTask background;
  VKIP_TRY(background.Start(A.get()));
  VKIP_TRY(B.Duplicate(bitmap));
  VKIP_TRY(report(20));
  VKIP_TRY(ImageOp97(B.get(), 10, 0));
  VKIP_TRY(background.Finish(A.get()));
  VKIP_TRY(report(30));
  VKIP_TRY(Combine(B.get(), A.get()));
  A.reset();
  VKIP_TRY(report(35));
  VKIP_TRY(MultiScaleEnhanceInPlace(B.get(), 15, -1, -1, one ? 10 : 5, one ? -1 : 140, 0));
  VKIP_TRY(report(50));
  // C is the caller's image as it stands since the copies were made (the
  // caller's bitmap does not change after them), copied only now so that
  // at most two working images live at a time.
  VKIP_TRY(C.Duplicate(bitmap));
  VKIP_TRY(Combine(C.get(), B.get()));
  B.reset();
  VKIP_TRY(report(55));
  if (one) {
    VKIP_TRY(ImageOp99(C.get(), 9, 255, 1));
    VKIP_TRY(report(70));
    VKIP_TRY(MultiScaleEnhanceInPlace(C.get(), 15, -1, -1, 10, -1, 0));
    VKIP_TRY(report(85));
    VKIP_TRY(ImageOp97(C.get(), 66, 0));
    VKIP_TRY(ImageOp55(C.get(), 0, 50, 50, 2));
    VKIP_TRY(report(90));
    VKIP_TRY(ImageOp98(C.get(), 87, 70, 0, 1, 0));
    VKIP_TRY(report(95));
    VKIP_TRY(SmoothImage(C.get(), 3));
  } else {
    VKIP_TRY(MultiScaleEnhanceInPlace(C.get(), 15, -1, -1, 5, 140, 0));
    VKIP_TRY(report(70));
    VKIP_TRY(Combine(C.get(), bitmap));
    VKIP_TRY(report(85));
    VKIP_TRY(ImageOp55(C.get(), 0, 50, 50, 2));
    VKIP_TRY(ImageOp98(C.get(), 135, 41, 0, 1, 0));
    VKIP_TRY(report(95));
  }
  // Back to the depth the caller gave, still on the copy.
  if (savedDepth != 24) {
    if (grey) {
      if (one || savedDepth == 12) VKIP_TRY(ConvertToGray(C.get(), savedDepth));
    } else {
      VKIP_TRY(ChangeDepth(C.get(), savedDepth));
    }
  }
  VKIP_TRY(C.HandOverTo(bitmap));
  return report(100);
}

}  // namespace

int TissueEqualizeMode2(BitmapRecord* bitmap) { return Equalize(bitmap, 2); }

VKIP_API(int) V_TissueEqualizeBitmap(BitmapRecord* bitmap, int32_t mode) {
  if (mode != 1 && mode != 2) return VKIP_ERR_PARAM;
  if (!bitmap) return VKIP_ERR_NOBITMAP;
  if (mode == 2) return TissueEqualizeMode2(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  return Equalize(bitmap, 1);
}
