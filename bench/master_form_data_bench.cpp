// Master-form bytes (no open library reads them): loading a one-page A4
// 300-dpi master from its bytes beside building it from the image (budget:
// at most 5 ms and a tenth of the build), and the checks of a 400-page
// array beside loading it (budget: the checks add at most 5 %).
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_forms.h"
#include "vkipcore_formsdata.h"

namespace {

VKImageList* ListOf(const BitmapRecord* page, int count = 1) { return vkiptest::ImageListOf({page}, count); }

struct State {
  vkbench::GrayPage gray;
  std::unique_ptr<vkbench::PageBitmap> bmp;
  BitmapRecord oneBit{};
  std::vector<uint8_t> bytes;
  FormsIdentifier* id = nullptr;
  VKImageList* lists[2] = {nullptr, nullptr};  // ours, the peer's
  ~State() {
    clr_free(id);
    for (VKImageList* l : lists) DestroyImageList(l);
    FreeImageData(&oneBit);
  }
  // A fresh identifier before it fills up; the lists of the next calls.
  void Reset(int pages) {
    if (id == nullptr || clr_GetMasterformsNumber(id) >= 390) {
      clr_free(id);
      id = clr_FormsIdentifier();
    }
    for (VKImageList*& l : lists) {
      DestroyImageList(l);
      l = ListOf(oneBit.stateFlags & VKB_STATE_ALLOCATED ? &oneBit : bmp->get(), pages);
    }
  }
  bool Add(int side, int rc) {
    if (rc != VKIP_OK) return false;
    lists[side] = nullptr;  // the master holds it
    return true;
  }
};

std::vector<uint8_t> BytesOf(const BitmapRecord* page, int count) {
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  std::vector<uint8_t> out;
  if (clr_GetMasterInfoAsByteArray(0, ListOf(page, count), 0, nullptr, 0, &bytes, &length) == VKIP_OK) {
    out.assign(bytes, bytes + length);
    FreeMemory(bytes, __LINE__, __FILE__);
  }
  return out;
}

vkbench::Comparison Load() {
  auto s = std::make_shared<State>();
  s->gray = vkbench::SyntheticA4Page(300, 3);
  s->bmp = std::make_unique<vkbench::PageBitmap>(s->gray);
  s->bytes = BytesOf(s->bmp->get(), 1);
  vkbench::Comparison c;
  c.op = "master form from its bytes";
  c.input = vkbench::Describe(s->gray, "page");
  c.peer = "our master form from the image";
  c.target = "<= 0.1, <= 5 ms";
  c.reset = [s] { s->Reset(1); };
  c.ours = [s] { return s->Add(0, clr_AddMasterFormFromXMLData(s->id, s->lists[0], s->bytes.data())); };
  c.theirs = [s] { return s->Add(1, clr_AddMasterForm(s->id, s->lists[1], 0, nullptr, 0)); };
  c.check = [s] { return s->bytes.empty() ? std::string("no bytes") : std::string(); };
  return c;
}

vkbench::Comparison Validate() {
  auto s = std::make_shared<State>();
  const int pages = vkbench::Tiny() ? 4 : 400;
  s->gray = vkbench::SyntheticA4Page(75, 5);
  s->bmp = std::make_unique<vkbench::PageBitmap>(s->gray);
  DuplicateImage(&s->oneBit, s->bmp->get(), VKIP_BITMAP_RECORD_SIZE);
  ChangeBitsPerPixel(&s->oneBit, &s->oneBit, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
  s->bytes = BytesOf(&s->oneBit, pages);
  vkbench::Comparison c;
  c.op = "master bytes checks";
  c.input = vkbench::Describe(s->gray, "page") + " 1-bit, " + std::to_string(pages) + " pages";
  c.peer = "our load of the same array";
  c.target = "<= 0.05";
  c.reset = [s, pages] { s->Reset(pages); };
  c.ours = [s, pages] {
    return vkip_formsdata::ValidateMasterBytes(s->bytes.data(), s->bytes.size(), static_cast<uint32_t>(pages)) ==
           VKIP_OK;
  };
  c.theirs = [s] {
    return s->Add(1, AddMasterFormFromBytes(s->id, s->lists[1], s->bytes.data(), s->bytes.size()));
  };
  c.check = [s] { return s->bytes.empty() ? std::string("no bytes") : std::string(); };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("forms/master-bytes-load/A4-300dpi", [] { return Load(); });
  vkbench::Register("forms/master-bytes-checks/400-pages", [] { return Validate(); });
  return true;
}();

}  // namespace
