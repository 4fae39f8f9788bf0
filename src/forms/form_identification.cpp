// Identification of a filled form against the masters of an identifier:
// pass 1 compares the row and column profiles of every master with the same
// page count and picks the least cost, a one-page form that finds nothing
// falls back to a band match against page 0 of every master, and pass 2
// confirms the best master page by page with a coarse scale from object-size
// distributions and a fine object-coverage alignment.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_forms.h"

namespace {

// Coarse scales; entries 3 to 35 are tried.
constexpr float kScaleTable[41] = {
    2.0f,       1.95f,      1.9f,       1.85f,      1.8f,        1.75f,     1.7f,      1.65f,      1.6f,
    1.55f,      1.5f,       1.45f,      1.4f,       1.35f,       1.3f,      1.25f,     1.2f,       1.15f,
    1.1f,       1.05f,      1.0f,       0.95238f,   0.90909f,    0.869565f, 0.833333f, 0.8f,       0.7692308f,
    0.7407407f, 0.71428573f, 0.6896552f, 0.6666667f, 0.6451613f, 0.625f,    0.6060606f, 0.5882353f, 0.5714286f,
    0.5555555f, 0.5405405f, 0.5263158f, 0.5128205f, 0.5f};

inline float MinOverMax(float a, float b) { return std::min(a, b) / std::max(a, b); }

// The band column profile of a master's first page. A master loaded from its
// bytes keeps no image in its pages: the band is read from its own list.
int MasterBandColumnProfile(MasterForm* m, int bandStart, int bandEnd) {
  PageFeatureRecord* page = m->pages[0];
  if (page->pageBitmap != nullptr) return BuildBandColumnProfile(page, bandStart, bandEnd, 1.0f, 0);
  BitmapRecord item;
  std::memset(&item, 0, sizeof item);
  if (m->bitmapList == nullptr || ImageListGet(m->bitmapList, 0, &item, VKIP_BITMAP_RECORD_SIZE) != VKIP_OK) {
    return 0;
  }
  // The page borrows a record on this stack frame just for the build. The pointer must be cleared
  // before returning, or the page would keep a dangling address that FreePageFeatureData would
  // later try to free.
  page->pageBitmap = &item;
  const int r = BuildBandColumnProfile(page, bandStart, bandEnd, 1.0f, 0);
  page->pageBitmap = nullptr;
  return r;
}

// The cost and normCost set here stand for "not matched". A master that the pass 1 gate skips
// keeps them and therefore fails the normCost test below 1.2 in PagesPassDecision.
void ResetGroup(ProfileGroup& g) {
  g.scale = 1.0f;
  g.shift = 0;
  g.cost = kNoCost;
  g.filledInk = 0;
  g.masterInk = 0;
  g.normCost = 2147483648.0f;
}

// The column profile of a master page as it was before a band replaced it.
struct SavedColumns {
  PageFeatureRecord* page = nullptr;
  ProfileGroup group{};
  int32_t totalInk = 0;
  int32_t* bandArray = nullptr;

  // Gives the page a fresh array for the band profile; false when memory runs out.
  bool Save(PageFeatureRecord* p) {
    bandArray = static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(p->profileLength), sizeof(int32_t)));
    if (bandArray == nullptr) return false;
    page = p;
    group = p->columnProfile;
    totalInk = p->totalInk;
    // From here until Restore, the page's original array is reachable only through the saved
    // group, so Restore must run before the master is used again or freed.
    p->columnProfile.cumulative = bandArray;
    return true;
  }
  // Puts the stored profile back; the matcher's result slots stay.
  void Restore() {
    // Without a successful Save the page is null and nothing happens, so IdentifyForm can call
    // this on every path that reaches its end.
    if (page == nullptr) return;
    // The fields are copied one by one because assigning the whole group would also overwrite
    // scale, shift and costs with their values from before the band match.
    ProfileGroup& g = page->columnProfile;
    g.cumulative = group.cumulative;
    g.length = group.length;
    g.start1 = group.start1;
    g.end99 = group.end99;
    g.start12 = group.start12;
    g.end87 = group.end87;
    g.extent = group.extent;
    page->totalInk = totalInk;
    VK_FREE(bandArray);
    page = nullptr;
  }
};

// Every page has to pass, and one failure rejects the master. The negated comparison also rejects
// a normCost that is not a number. A master without pages would pass, so the caller compares page
// counts first.
bool PagesPassDecision(const MasterForm* m) {
  for (uint32_t p = 0; p < m->pageCount; ++p) {
    const PageFeatureRecord* M = m->pages[p];
    if (!(M->rowProfile.normCost < 1.2f) || std::abs(M->columnProfile.shift) >= 110 ||
        std::abs(M->rowProfile.shift) >= 110) {
      return false;
    }
  }
  return true;
}

void ReleaseFilledForm(FormsIdentifier* id) {
  MasterForm* form = id->currentForm;
  if (form == nullptr) return;
  // The filled list is not the form's to destroy: only its own page copies go.
  form->bitmapList = nullptr;
  // FreeMasterForm destroys whatever list the form still holds, which is why the list pointer is
  // cleared before this call.
  FreeMasterForm(form);
  std::memset(form, 0, sizeof *form);
  DeleteMasterForm(form);
  id->currentForm = nullptr;
}

}  // namespace

// Needs an identifier whose tables are allocated. It clears page results and match records only
// for masters in use, but both candidate arrays over their full length. IdentifyForm runs it a
// second time before the band fallback so that pass 1 leaves no costs behind.
void ResetMatchState(FormsIdentifier* id) {
  for (uint32_t i = 0; i < id->masterCount; ++i) {
    MasterForm* m = id->masters[i];
    for (uint32_t p = 0; m && p < m->pageCount; ++p) {
      ResetGroup(m->pages[p]->rowProfile);
      ResetGroup(m->pages[p]->columnProfile);
    }
    std::memset(id->matchTable[i], 0, sizeof(MasterMatchRecord) * kFormsMaxPages);
  }
  std::memset(id->otherCandidates, 0, kFormsMaxMasters);
  std::memset(id->otherCandidatesIfFailed, 0, kFormsMaxMasters);
  std::memset(id->reservedPairs, 0, static_cast<size_t>(id->masterCount) * 8);
  std::memset(id->coarseMatches, 0, static_cast<size_t>(id->masterCount) * sizeof(CoarseMatch));
}

// Reads the scale and shifts from the match table, so the caller must have stored the final values
// there first. It then replaces the image in the filled list's slot with a duplicate of the form's
// page image. If that replacement fails, the alignment values already written to the result stay.
void RecordPageAlignment(FormsIdentifier* id, int masterIndex, int page, IntIdentificationResult* result) {
  const MasterMatchRecord& r = id->matchTable[masterIndex][page];
  result->IsAlignmentFound[page] = 1;
  result->Scale[page] = r.scale;
  result->HorizShift[page] = r.horizShift;
  result->VertShift[page] = r.vertShift;
  MasterForm* form = id->currentForm;
  BitmapRecord dup, old;
  std::memset(&dup, 0, sizeof dup);
  std::memset(&old, 0, sizeof old);
  if (form->bitmapList == nullptr ||
      DuplicateImage(&dup, form->pages[page]->pageBitmap, VKIP_BITMAP_RECORD_SIZE) != VKIP_OK) {
    return;
  }
  // The old image is freed only once the duplicate is in the slot. If either list call fails, the
  // duplicate is freed instead and the old image is kept.
  if (ImageListGet(form->bitmapList, page, &old, VKIP_BITMAP_RECORD_SIZE) != VKIP_OK ||
      ImageListSet(form->bitmapList, page, &dup, VKIP_BITMAP_RECORD_SIZE) != VKIP_OK) {
    FreeImageData(&dup);
    return;
  }
  FreeImageData(&old);
}

// The early returns before the allocations leave the four array pointers as the caller passed
// them, so a result should come in zeroed if it is to be freed afterwards.
void IdentifyForm(FormsIdentifier* id, VKImageList* list, IntIdentificationResult* result) {
  result->pMasterForm = nullptr;
  result->MatchCost = kNoCost;
  id->reservedSwitch = 0;
  id->alignSwitch = 0;
  if (!id->ready || id->masterCount == 0) return;
  ResetMatchState(id);
  // Both candidate arrays stay the identifier's property. The next identification clears them, and
  // freeing the identifier ends their life.
  result->OtherCandidates = id->otherCandidates;
  result->OtherCandidates_IfFailed = id->otherCandidatesIfFailed;

  // A form of more pages than a match block covers identifies nothing.
  int32_t listCount = 0;
  if (list == nullptr || ImageListCount(list, &listCount) != VKIP_OK || listCount > kFormsMaxPages) return;
  MasterForm* form = NewMasterForm();
  if (form == nullptr) return;
  id->currentForm = form;
  CreateMasterForm(form, list, 0, 0, nullptr, 0);
  if (!form->isValid) {
    ReleaseFilledForm(id);
    return;
  }
  const uint32_t pages = form->pageCount;
  // At least one element is requested so that a form without pages does not depend on what a
  // zero-sized allocation returns, since a null below counts as failure.
  const size_t n = std::max<uint32_t>(pages, 1);
  result->IsAlignmentFound = static_cast<int32_t*>(VK_ALLOC_ZEROED(n, sizeof(int32_t)));
  result->Scale = static_cast<float*>(VK_ALLOC_ZEROED(n, sizeof(float)));
  result->HorizShift = static_cast<int32_t*>(VK_ALLOC_ZEROED(n, sizeof(int32_t)));
  result->VertShift = static_cast<int32_t*>(VK_ALLOC_ZEROED(n, sizeof(int32_t)));
  result->pMasterForm = nullptr;
  if (!result->IsAlignmentFound || !result->Scale || !result->HorizShift || !result->VertShift) {
    // Some of the four arrays may exist already; the release accepts nulls and frees just those.
    FreeIdentificationResult(result);
    ReleaseFilledForm(id);
    return;
  }
  id->candidateCount = 0;
  for (int i = 0; i < kFormsMaxMasters; ++i) id->candidateCount += id->otherCandidates[i] == 1;

  const uint32_t masterCount = id->masterCount;
  // Pass 1: profiles of every master with the same page count.
  for (uint32_t p = 0; p < pages; ++p) {
    PageFeatureRecord* F = form->pages[p];
    for (uint32_t mi = 0; mi < masterCount; ++mi) {
      MasterForm* m = id->masters[mi];
      if (m->pageCount != pages) continue;
      PageFeatureRecord* M = m->pages[p];
      // The ratios are master over filled. Row extents 1000 and 800 give 1.25, column extents 720
      // and 600 give 1.2; their agreement is 0.96 and the mean 1.225, so the pair passes. A filled
      // page normally has at least the master's objects, so fewer is allowed only down to 85
      // percent: a master with 100 objects needs 86.
      const float rr = static_cast<float>(M->rowProfile.extent) / static_cast<float>(F->rowProfile.extent);
      const float cr = static_cast<float>(M->columnProfile.extent) / static_cast<float>(F->columnProfile.extent);
      const float mean = (rr + cr) / 2;
      if (MinOverMax(rr, cr) > 0.85f && mean < 2.0f && mean > 0.5f &&
          static_cast<float>(F->objectCount) > 0.85f * static_cast<float>(M->objectCount)) {
        MatchProfiles(F, M, mean, 0, 0);
        // The second match starts from the scale the first one left in the row profile. Skipping
        // it costs nothing, because the same 1.2 bound in PagesPassDecision rejects such a page
        // anyway.
        if (M->rowProfile.normCost < 1.2f) MatchProfiles(F, M, M->rowProfile.scale, 1, 0);
      }
    }
  }

  // Decision: the first master of least summed row cost.
  bool found = false;
  int best = -1;
  int64_t bestCost = kNoCost;
  for (uint32_t mi = 0; mi < masterCount; ++mi) {
    const MasterForm* m = id->masters[mi];
    if (m->pageCount != pages || !PagesPassDecision(m)) continue;
    int64_t cost = 0;
    // The sum is 64-bit so that the costs of several pages cannot wrap.
    for (uint32_t p = 0; p < pages; ++p) cost += static_cast<uint32_t>(m->pages[p]->rowProfile.cost);
    if (cost < bestCost) bestCost = cost, best = static_cast<int>(mi);
  }
  found = best >= 0;

  SavedColumns saved;
  if (!found && pages == 1) {
    // One-page fallback: page 0 of every master, whatever its page count.
    ResetMatchState(id);
    PageFeatureRecord* F = form->pages[0];
    int64_t least = kNoCost;
    for (uint32_t mi = 0; mi < masterCount; ++mi) {
      MasterForm* m = id->masters[mi];
      if (m->pageCount < 1) continue;
      MatchProfiles(F, m->pages[0], 1.0f, 0, 1);
      // A master whose cost is still kNoCost after the match can never be chosen, because the
      // comparison is strict. On equal costs the lower index wins.
      if (m->pages[0]->rowProfile.cost < least) least = m->pages[0]->rowProfile.cost, best = static_cast<int>(mi);
    }
    if (best >= 0) {
      PageFeatureRecord* B = id->masters[best]->pages[0];
      const int ws = B->rowProfile.windowStart, we = B->rowProfile.windowEnd;
      // Save has to come first so that the band profile goes into the fresh array and not over the
      // master's stored one. The filled page needs no such copy because its form is released at
      // the end. If any of the three steps fails, best returns to -1 and nothing is found.
      if (!saved.Save(B) || MasterBandColumnProfile(id->masters[best], ws, we) != 1 ||
          BuildBandColumnProfile(F, ws, we, B->rowProfile.scale, B->rowProfile.shift) != 1) {
        best = -1;
      } else {
        MatchProfiles(F, B, 1.0f, 1, 0);
        // No cost limit is applied to the band match here; the scale and shift agreement in pass 2
        // decides whether it stands.
        found = true;
        bestCost = B->rowProfile.cost;
      }
    }
  }

  bool found2 = false;
  if (found) {
    MasterForm* bm = id->masters[best];
    // Near candidates: masters nearly as good as the best on every page.
    for (uint32_t mi = 0; mi < masterCount; ++mi) {
      MasterForm* m = id->masters[mi];
      if (static_cast<int>(mi) == best || m->pageCount != bm->pageCount) continue;
      for (uint32_t p = 0; p < m->pageCount; ++p) {
        const PageFeatureRecord* A = bm->pages[p];
        const PageFeatureRecord* C = m->pages[p];
        const double ca = static_cast<uint32_t>(A->rowProfile.cost), cc = static_cast<uint32_t>(C->rowProfile.cost);
        // Costs 950 and 1000 give 0.95 and count as near. Two zero costs give 0/0, which is not a
        // number, so the comparison fails and the master is not near.
        const double costRatio = std::min(ca, cc) / std::max(ca, cc);
        const float da = static_cast<float>(A->objectCount) / static_cast<float>(A->keptInk);
        const float dc = static_cast<float>(C->objectCount) / static_cast<float>(C->keptInk);
        const bool near = costRatio > 0.9 && MinOverMax(da, dc) > 0.975f;
        // The flag is rewritten for each page and the loop stops at the first page that is not
        // near, so a 1 remains only if all pages passed.
        id->otherCandidates[mi] = near ? 1 : 0;
        if (!near) break;
      }
    }

    // Pass 2: every filled page against the best master's page.
    for (uint32_t p = 0; p < pages && p < bm->pageCount; ++p) {
      PageFeatureRecord* F = form->pages[p];
      PageFeatureRecord* M = bm->pages[p];
      MasterMatchRecord& R = id->matchTable[best][p];
      result->IsAlignmentFound[p] = 0;
      R.scale = 1.0f;
      R.horizShift = 0;
      R.vertShift = 0;
      R.accepted = 0;
      id->coarseMatches[best] = CoarseMatch{0.0f, 1.0f};
      float bestSimilarity = 0.0f;
      // These entries run from 1.85 down to 0.5714286.
      for (int k = 3; k <= 35; ++k) {
        // The distribution is rebuilt in place, so it starts from zero for every scale.
        std::memset(F->widthDistribution, 0, sizeof(float) * static_cast<size_t>(F->profileLength));
        int32_t samples = 0;
        BuildSizeDistribution(F->widthDistribution, F->objects, kScaleTable[k], static_cast<int>(F->objectCount),
                              F->width, &samples, 1);
        float similarity = 0.0f;
        CorrelateSizeDistributions(M->widthDistribution, F->widthDistribution, M->profileLength, F->profileLength,
                                   &similarity);
        // Being strict, this keeps the larger scale on a tie, as the table descends. If nothing
        // rises above zero, the coarse scale stays 1.0.
        if (similarity > bestSimilarity) {
          bestSimilarity = similarity;
          id->coarseMatches[best] = CoarseMatch{similarity, kScaleTable[k]};
        }
      }
      const float coarse = id->coarseMatches[best].scale;
      R = MasterMatchRecord{0.0f, 0.0f, 1.0f, 1.0f, 0, 0, 0};
      float bestScore = 4294967296.0f, last = 0.0f;
      // A coarse scale of 1.25 is refined from 1.13 to about 1.37 in steps of 0.004. Lower scores
      // are better, so a score above 0.9 skips the next step: 0.95 at 1.130 passes over 1.134 and
      // scoring resumes at 1.138.
      for (float s = coarse - 0.12f; s < coarse + 0.12f; s += 0.004f) {
        if (last > 0.9f) {
          last = 0.0f;
          continue;
        }
        int32_t hs = 0, vs = 0;
        float cc = 0.0f, rc = 0.0f;
        const float score = ScoreAlignment(M, F, s, &hs, &vs, &cc, &rc);
        last = score;
        if (score < bestScore) {
          bestScore = score;
          R = MasterMatchRecord{cc, rc, score, s, hs, vs, 0};
        }
      }
      if (!(bestScore < 4294967296.0f)) continue;
      const float rowScale = M->rowProfile.scale;
      // The two methods give shifts of opposite sign, so agreement means a sum near zero: a
      // profile shift of 12 and a vertShift of -10 sum to 2. Scales 1.25 and 1.23 give 0.984,
      // which also passes.
      if (MinOverMax(rowScale, R.scale) > 0.96f && std::abs(M->rowProfile.shift + R.vertShift) < 30 &&
          std::abs(M->columnProfile.shift + R.horizShift) < 30) {
        R.accepted = 1;
        // Once both agree, the profile match supplies the reported values and the coverage
        // alignment serves only as confirmation. The profile shifts are negated to keep the sign
        // used in the match table.
        R.scale = rowScale;
        R.vertShift = -M->rowProfile.shift;
        R.horizShift = -M->columnProfile.shift;
        RecordPageAlignment(id, best, static_cast<int>(p), result);
        found2 = true;
      }
    }
  }

  // One accepted page is enough to identify the form; pages that were not accepted keep
  // IsAlignmentFound at 0.
  if (found2) {
    result->MasterFormIdx = best;
    // The list is lent, not copied: it still belongs to the master, and FreeIdentificationResult
    // does not touch it.
    result->pMasterForm = id->masters[best]->bitmapList;
    // Capped one below kNoCost so that a successful result cannot look like a failed one.
    result->MatchCost = static_cast<int32_t>(std::min<int64_t>(bestCost, kNoCost - 1));
  } else {
    result->MatchCost = kNoCost;
    for (uint32_t mi = 0; mi < masterCount; ++mi) {
      const MasterForm* m = id->masters[mi];
      if (m->pageCount != pages) continue;
      // Here a single passing page flags the master, unlike PagesPassDecision. The object test is
      // also looser: against 100 master objects, 91 on the filled page suffice because 91 * 1.1 is
      // 100.1.
      for (uint32_t p = 0; p < pages; ++p) {
        const PageFeatureRecord* M = m->pages[p];
        if (M->rowProfile.normCost < 1.2f && std::abs(M->columnProfile.shift) < 110 &&
            std::abs(M->rowProfile.shift) < 110 &&
            static_cast<float>(form->pages[p]->objectCount) * 1.1f > static_cast<float>(M->objectCount)) {
          id->otherCandidatesIfFailed[mi] = 1;
          break;
        }
      }
    }
  }
  // The master outlives this call, and without this the next identification would compare against
  // its band profile instead of the whole page.
  saved.Restore();
  ReleaseFilledForm(id);
}
