// Forms identification on A4 pages at 300 dpi (no open library identifies
// forms): building one page's features beside the document binarizer on
// the same page (budget: the binarizer's time plus 30 ms), and one
// identification against 100 one-page masters (budget: 1 s; the profile
// matching of pass 1 dominates and grows with the master count).
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_forms.h"

namespace {

VKImageList* ListOf(const BitmapRecord* page, int count = 1) { return vkiptest::ImageListOf({page}, count); }

// The seed selects the page content. Identify relies on equal seeds giving equal pages.
struct Page {
  vkbench::GrayPage gray;
  std::unique_ptr<vkbench::PageBitmap> bmp;
  explicit Page(std::uint32_t seed) : gray(vkbench::SyntheticA4Page(300, seed)) {
    bmp = std::make_unique<vkbench::PageBitmap>(gray);
  }
};

vkbench::Comparison Features() {
  auto page = std::make_shared<Page>(1);
  auto valid = std::make_shared<bool>(false);
  vkbench::Comparison c;
  c.op = "forms page features";
  c.input = vkbench::Describe(page->gray, "page");
  c.peer = "our document binarizer";
  c.target = "<= binarizer + 30 ms";
  c.reset = [page] { page->bmp->Restore(); };
  c.ours = [page, valid] {
    VKImageList* list = ListOf(page->bmp->get());
    MasterForm* form = NewMasterForm();
    if (list == nullptr || form == nullptr) return false;
    // A valid form takes over the list, so the list is destroyed here only when the form is
    // invalid. isValid has to be read before FreeMasterForm clears the form away.
    CreateMasterForm(form, list, 1, 0, nullptr, 0);
    *valid = form->isValid != 0;
    if (!*valid) DestroyImageList(list);
    FreeMasterForm(form);
    DeleteMasterForm(form);
    return *valid;
  };
  c.theirs = [page] { return V_IntModAutoDocumentBinarization(page->bmp->get(), 0, 0, 0) == VKIP_OK; };
  c.check = [valid] { return *valid ? std::string() : std::string("no valid form"); };
  return c;
}

// The closures of the comparison share this object, so the identifier and its masters live until
// the last closure is gone and are then released by clr_free.
struct Masters {
  FormsIdentifier* id = nullptr;
  std::unique_ptr<Page> filled;
  ~Masters() { clr_free(id); }
};

vkbench::Comparison Identify(int count) {
  auto m = std::make_shared<Masters>();
  m->id = clr_FormsIdentifier();
  // Master i is made from seed 100 + i. The identifier keeps each list it accepts; a refused list
  // still belongs to this loop and is destroyed here. The Page itself ends with each round.
  for (int i = 0; i < count; ++i) {
    Page p(static_cast<std::uint32_t>(100 + i));
    VKImageList* list = ListOf(p.bmp->get());
    if (clr_AddMasterForm(m->id, list, 0, nullptr, 0) != VKIP_OK) DestroyImageList(list);
  }
  // This is the page of the middle master: with 100 masters it has seed 150, and check expects
  // index 50.
  m->filled = std::make_unique<Page>(static_cast<std::uint32_t>(100 + count / 2));
  auto index = std::make_shared<int>(-1);
  vkbench::Comparison c;
  c.op = "forms identification";
  c.input = vkbench::Describe(m->filled->gray, "page") + ", " + std::to_string(count) + " one-page masters";
  // The budget holds for 100 masters only, so the smaller runs carry no target.
  c.target = count == 100 ? "<= 1 s" : "";
  c.reset = [m] { m->filled->bmp->Restore(); };
  c.ours = [m, index] {
    IntIdentificationResult r{};
    VKImageList* list = ListOf(m->filled->bmp->get());
    if (list == nullptr) return false;
    // Here the list stays with the caller, unlike in clr_AddMasterForm, and is destroyed after the
    // call. The index is copied out before clr_IdentifyFreeData releases the result; without a
    // matched form it becomes -1.
    clr_Identify(m->id, list, &r);
    *index = r.pMasterForm ? r.MasterFormIdx : -1;
    clr_IdentifyFreeData(&r);
    DestroyImageList(list);
    // Finding no form or the wrong one does not fail the run itself; check reports it from the
    // index.
    return true;
  };
  c.check = [index, count] {
    return *index == count / 2 ? std::string() : "identified " + std::to_string(*index);
  };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("forms/page-features/A4-300dpi", [] { return Features(); });
  // A tiny run keeps the benchmark names but builds only 2 or 3 masters; the expected index is
  // then 1 in both cases.
  vkbench::Register("forms/identify/10-masters", [] { return Identify(vkbench::Tiny() ? 2 : 10); });
  vkbench::Register("forms/identify/100-masters", [] { return Identify(vkbench::Tiny() ? 3 : 100); });
  return true;
}();

}  // namespace
