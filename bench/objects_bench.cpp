// Object extraction's element pools against the standard library's
// single-threaded pool resource: allocate/give-back pairs of object records,
// and the build and release of an object tree.
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "fixtures.h"
#include "vkipcore_extract.h"
#include "vkbench.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#include "vkipcore_barcodes.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv_barcode.h"
#endif
#ifdef VKIP_HAVE_ZXING
#include "zxing.h"
#endif

namespace {

// Records held at once before any is given back. It also sizes the slot array, so the inner loops
// may not run past it.
constexpr int kBatch = 1000;

// 10^6 pairs: batches of 1000 records taken, then all given back.
vkbench::Comparison PoolPairs() {
  // At full scale 1000 rounds of 1000 records make the 10^6 pairs.
  const int rounds = vkbench::Scaled(1000);
  // Both sides share the slots, which is why they hold untyped pointers. Each side fills them
  // before it reads them, so nothing carries over from one to the other.
  struct State {
    vkip::BufferedAllocator<ExObjObject> pool;
    std::pmr::unsynchronized_pool_resource peer;
    std::vector<void*> slots = std::vector<void*>(kBatch);
  };
  auto s = std::make_shared<State>();
  s->pool.Init();
  vkbench::Comparison c;
  c.op = "element pool allocate/give back";
  c.input = std::to_string(rounds * kBatch) + " pairs of 104-byte records";
  c.peer = "std::pmr::unsynchronized_pool_resource";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [s, rounds] {
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < kBatch; ++i) {
        ExObjObject* o = s->pool.Allocate();
        if (!o) return false;
        // Writes one field so that the record's memory is really touched; the peer's loop does the
        // same to keep the work equal.
        o->recordSize = VKIP_EXOBJ_OBJECT_SIZE;
        s->slots[i] = o;
      }
      // Records go back in the order they were taken, not in reverse, on both sides.
      for (int i = 0; i < kBatch; ++i) s->pool.GiveBack(static_cast<ExObjObject*>(s->slots[i]));
    }
    // Inside the timed call on purpose: it is the counterpart of the peer's release, and it leaves
    // nothing for the empty reset step to do.
    s->pool.Reset();
    return true;
  };
  c.theirs = [s, rounds] {
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < kBatch; ++i) {
        auto* o = static_cast<ExObjObject*>(s->peer.allocate(sizeof(ExObjObject), alignof(ExObjObject)));
        o->recordSize = VKIP_EXOBJ_OBJECT_SIZE;
        s->slots[i] = o;
      }
      // A memory resource keeps no size for the caller, so size and alignment must repeat those
      // given to allocate.
      for (int i = 0; i < kBatch; ++i) s->peer.deallocate(s->slots[i], sizeof(ExObjObject), alignof(ExObjObject));
    }
    // Hands the pool's memory back upstream, so every run pays again for growing the pool.
    s->peer.release();
    return true;
  };
  // Neither side produces a result that could be compared.
  c.check = [] { return std::string(); };
  return c;
}

// 100 000 objects: 10 000 top-level objects with 9 children each, then the
// whole tree released.
vkbench::Comparison TreeBuildRelease() {
  // Each top-level object brings 9 children, so 10,000 of them give 10,000 * 10 = 100,000 objects.
  // The child lists are allocated too but not counted in the label.
  const int tops = vkbench::Scaled(10000);
  constexpr int kChildren = 9;
  vkbench::Comparison c;
  c.op = "object tree build and release";
  c.input = std::to_string(tops * (kChildren + 1)) + " objects";
  c.peer = "std::pmr::unsynchronized_pool_resource";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [tops] {
    ExObjData* d = nullptr;
    // Sets up the whole extraction record, including the pools and the top list used below. That
    // cost is part of our time.
    if (AllocExtractData(0, 1, nullptr, &d) != VKIP_OK) return false;
    ExtractionPools* p = d->pInternal;
    ExObjObjectList* top = d->pHead->pObjects;
    for (int t = 0; t < tops; ++t) {
      ExObjObject* o = AllocExObjObject(p);
      ExObjObjectList* kids = AllocExObjObjectList(p);
      // Running out of memory ends the build early. The top list is then shorter than tops and the
      // call reports failure, after the tree has been released as usual.
      if (!o || !kids) break;
      o->pChildren = kids;
      LinkObject(top, o, nullptr, 0);
      for (int k = 0; k < kChildren; ++k) {
        ExObjObject* ch = AllocExObjObject(p);
        if (!ch) break;
        LinkObject(kids, ch, nullptr, 0);
      }
    }
    // Read before the release, because the top list belongs to the data that FreeExtractData takes
    // down.
    const bool ok = top->uCount == static_cast<uint32_t>(tops);
    FreeExtractData(&d);
    return ok;
  };
  c.theirs = [tops] {
    // Local to the call, so each run starts with an empty pool, as our side starts with a new
    // extraction record.
    std::pmr::unsynchronized_pool_resource pool;
    ExObjObjectList top{VKIP_EXOBJ_LIST_SIZE, nullptr, nullptr, 0};
    auto newObject = [&pool] {
      // The pool returns raw storage. The assignment that follows clears every field, which the
      // list linking and the release walk need, since they follow the pointers.
      auto* o = static_cast<ExObjObject*>(pool.allocate(sizeof(ExObjObject), alignof(ExObjObject)));
      *o = ExObjObject{};
      o->recordSize = VKIP_EXOBJ_OBJECT_SIZE;
      return o;
    };
    for (int t = 0; t < tops; ++t) {
      ExObjObject* o = newObject();
      auto* kids = static_cast<ExObjObjectList*>(pool.allocate(sizeof(ExObjObjectList), alignof(ExObjObjectList)));
      *kids = ExObjObjectList{VKIP_EXOBJ_LIST_SIZE, nullptr, nullptr, 0};
      o->pChildren = kids;
      // The same linking function as on our side, so the two differ in how they allocate and
      // release, not in how they build the lists.
      LinkObject(&top, o, nullptr, 0);
      for (int k = 0; k < kChildren; ++k) LinkObject(kids, newObject(), nullptr, 0);
    }
    // Released object by object, as the extraction's release walk does.
    for (ExObjObject* o = top.pHead; o;) {
      // The successor has to be read before the object is given back, as its memory may not be
      // touched afterwards. The inner loop does the same for the children.
      ExObjObject* next = o->pNext;
      for (ExObjObject* ch = o->pChildren->pHead; ch;) {
        ExObjObject* n = ch->pNext;
        pool.deallocate(ch, sizeof(ExObjObject), alignof(ExObjObject));
        ch = n;
      }
      // Children first, then their list, then the object: the list is reached through the object,
      // and the children through the list.
      pool.deallocate(o->pChildren, sizeof(ExObjObjectList), alignof(ExObjObjectList));
      pool.deallocate(o, sizeof(ExObjObject), alignof(ExObjObject));
      o = next;
    }
    pool.release();
    return true;
  };
  c.check = [] { return std::string(); };
  return c;
}

#ifdef VKIP_HAVE_PAGEGEN
// An A4 page at 300 dpi: text lines, a ruled table and, when the generator
// has the encoders, a QR code and a Code 128 symbol.
struct CodePage {
  // The generator's page feeds the peers directly, while the bitmap below holds the same grey
  // values for the library's calls.
  pagegen::Page page;
  vkiptest::BitmapHolder bitmap;
};
// Returns null when the page cannot be rendered. The benchmarks are registered anyway, so each
// caller tests the pointer before using it. The fixed seed keeps the page the same between runs.
std::shared_ptr<CodePage> MakeCodePage() {
  auto p = std::make_shared<CodePage>();
  pagegen::Options o;
  o.seed = 1;
  // Small runs lower the resolution, which shrinks the page; the bitmap below gets the same dpi.
  if (vkbench::Tiny()) o.dpi = 100;
  std::string error;
  if (!pagegen::Render(o, &p->page, &error)) return nullptr;
  vkiptest::BitmapSpec spec;
  spec.width = p->page.width;
  spec.height = p->page.height;
  spec.bits = 8;
  spec.dpi = o.dpi;
  const pagegen::Page* pg = &p->page;
  p->bitmap = vkiptest::MakeBitmap(spec, [pg](int x, int y) -> uint64_t {
    // The clean plane has no row padding, so y * width + x finds a pixel, and the peers below are
    // given the width as their stride.
    return pg->clean[static_cast<size_t>(y) * pg->width + x];
  });
  return p;
}

std::string PageName(const CodePage& p) {
  return std::to_string(p.page.width) + "x" + std::to_string(p.page.height) + " 8-bit page, text and codes";
}

// The candidate areas beside OpenCV's barcode locator.
vkbench::Comparison AreasVsLocator() {
  auto p = MakeCodePage();
  vkbench::Comparison c;
  c.op = "barcode candidate areas";
  c.input = p ? PageName(*p) : "no page";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [p] {
    // Without a page the call fails instead of reading through a null pointer.
    if (!p) return false;
    BarcodeCandidateResult r{VKIP_BARCODE_RESULT_SIZE, nullptr, 0};
    // The code is kept so that the areas can be freed before it is judged.
    const int code = V_FindBarcodeCandidateAreas(p->bitmap.get(), nullptr, &r);
    V_FreeBarcodeCandidateAreas(&r);
    return code == VKIP_OK;
  };
#if defined(VKIP_HAVE_OPENCV)
  // A trial call on the 8 x 8 corner of the page. If it returns a negative value the comparison is
  // left without a peer, rather than with one that fails on every run.
  if (p && peer_opencv::DetectBarcodes(p->page.clean.data(), 8, 8, p->page.width) >= 0) {
    c.peer = "OpenCV barcode::BarcodeDetector::detect";
    c.theirs = [p] {
      // Zero symbols found still counts as a completed run; only a negative value is a failure.
      return peer_opencv::DetectBarcodes(p->page.clean.data(), p->page.width, p->page.height, p->page.width) >= 0;
    };
  }
#endif
  c.check = [] { return std::string(); };
  return c;
}

// Our areas and a zone read in each of them, against a read of the whole
// page.
vkbench::Comparison ZoneReadVsFullRead() {
  auto p = MakeCodePage();
  vkbench::Comparison c;
  c.op = "barcode areas + zone reads";
  c.input = p ? PageName(*p) : "no page";
  c.target = "<= 1.0";
  c.reset = [] {};
#if defined(VKIP_HAVE_ZXING)
  // The number of symbols read in our areas, then the number read on the whole page. Both lambdas
  // write here.
  auto found = std::make_shared<std::pair<int, int>>(0, 0);
  c.ours = [p, found] {
    if (!p) return false;
    BarcodeCandidateResult r{VKIP_BARCODE_RESULT_SIZE, nullptr, 0};
    if (V_FindBarcodeCandidateAreas(p->bitmap.get(), nullptr, &r) != VKIP_OK) return false;
    int n = 0;
    for (uint32_t i = 0; i < r.uCount; ++i) {
      const RECT& a = r.pAreas[i].rcArea;
      // Adds up the reads of all areas, so a symbol that lies in two overlapping areas can count
      // twice. The time covers finding the areas as well as reading them.
      n += peer_zxing::ReadBarcodes(p->page.clean.data(), p->page.width, p->page.height, p->page.width, a.left,
                                    a.top, a.right, a.bottom);
    }
    V_FreeBarcodeCandidateAreas(&r);
    found->first = n;
    return true;
  };
  c.peer = peer_zxing::Version() + " ReadBarcodes, whole page";
  // The same reader with the whole page as its zone, so the difference in time comes from the
  // restriction to areas.
  c.theirs = [p, found] {
    found->second = peer_zxing::ReadBarcodes(p->page.clean.data(), p->page.width, p->page.height, p->page.width, 0,
                                             0, p->page.width, p->page.height);
    return true;
  };
  // The counts differ where a symbol has no area (see the report); only
  // the times are compared.
  c.check = [found] { return std::string(); };
#else
  // Without the reader there are no zones to read, so the call returns at once and no peer is set.
  c.ours = [] { return true; };
  c.check = [] { return std::string(); };
#endif
  return c;
}

// The QR presence test beside OpenCV's QR detector (target: no slower), or
// beside zxing-cpp's reader restricted to QR symbols (it decodes as well: a
// figure for scale, no target).
enum class QrPeer { OpenCv, Zxing };

// The argument picks the peer, and with it whether a target applies. If that peer is not built in,
// our side is timed alone.
vkbench::Comparison QrPresence(QrPeer peer) {
  auto p = MakeCodePage();
  vkbench::Comparison c;
  c.op = "QR code presence";
  c.input = p ? PageName(*p) : "no page";
  c.target = peer == QrPeer::OpenCv ? "<= 1.0" : "";
  c.reset = [] {};
  c.ours = [p] {
    if (!p) return false;
    RECT z;
    int found = 0;
    // Only the return code counts. Whether a code was found is not looked at, so a page rendered
    // without a QR symbol passes too.
    return V_DetectQRBarcode(p->bitmap.get(), &z, &found, nullptr) == VKIP_OK;
  };
#if defined(VKIP_HAVE_OPENCV)
  if (peer == QrPeer::OpenCv && p && peer_opencv::DetectQr(p->page.clean.data(), 8, 8, p->page.width) >= 0) {
    c.peer = "OpenCV QRCodeDetector::detect";
    c.theirs = [p] {
      return peer_opencv::DetectQr(p->page.clean.data(), p->page.width, p->page.height, p->page.width) >= 0;
    };
  }
#endif
#if defined(VKIP_HAVE_ZXING)
  if (peer == QrPeer::Zxing && p) {
    c.peer = peer_zxing::Version() + " ReadBarcodes, QR only";
    c.theirs = [p] {
      return peer_zxing::ReadQrCodes(p->page.clean.data(), p->page.width, p->page.height, p->page.width) >= 0;
    };
  }
#endif
  c.check = [] { return std::string(); };
  return c;
}

// Bar candidates of the binarized page and the assembly of a linear zone
// (target: 50 ms a page).
vkbench::Comparison BarsAndLinearZone() {
  auto p = MakeCodePage();
  vkbench::Comparison c;
  c.op = "bar candidates + linear zone";
  c.input = p ? PageName(*p) : "no page";
  c.target = "";
  c.reset = [] {};
  c.ours = [p] {
    if (!p) return false;
    ObjectRecord* up = nullptr;
    int n = 0;
    // Fills up with an array that this function must free, and n with its length, which the zone
    // assembly then takes by pointer.
    if (CollectBarCandidates(p->bitmap.get(), &up, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, 1) != 1)
      return false;
    RECT z{};
    // Its result is not tested: the benchmark wants the time of both steps, whatever zone comes
    // out.
    AssembleLinearZone(p->bitmap.get(), up, &n, &z, nullptr, nullptr, 1);
    if (up) VK_FREE(up);
    return true;
  };
  c.check = [] { return std::string(); };
  return c;
}
#endif

// 10 000 content-bound queries on a page's objects with the kept tree.
vkbench::Comparison CachedContentBounds() {
  const vkbench::GrayPage g = vkbench::SyntheticA4Page(300, 3);
  auto page = std::make_shared<vkbench::PageBitmap>(g);
  // Value-initialised, so the data pointer is null until the extraction sets it; the timed call
  // tests it.
  auto state = std::make_shared<std::pair<ExObjData*, ContentBoundOptions>>();
  ExtractObjectsOptions eo{};
  eo.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
  eo._uFlags = VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE;
  // Runs once while the comparison is set up. The timed call therefore measures the queries alone,
  // on objects that already exist.
  V_ExtractObjectsBitmap(page->get(), &eo, &state->first);
  state->second = ContentBoundOptions{VKIP_CONTENT_BOUND_OPTIONS_SIZE, VKIP_CONTENT_OPTIMIZED, nullptr, nullptr, 0, 0};
  const int queries = vkbench::Tiny() ? 1000 : 10000;
  auto records = std::make_shared<std::vector<ContentBoundRecord>>(queries);
  // A fixed seed and a small linear generator give the same query boxes in every run. Unsigned
  // arithmetic wraps at 2^32, which the generator relies on.
  uint32_t seed = 7;
  for (auto& r : *records) {
    seed = seed * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat quickly, so they are shifted out. The range
    // leaves room for a box 200 wide: on a page 2480 wide the first seed is 3429651764, shifted
    // 13397077, and modulo 2280 that gives x = 2077, so the box ends at 2277.
    const int x = static_cast<int>((seed >> 8) % static_cast<uint32_t>(g.width - 200));
    seed = seed * 1103515245u + 12345u;
    const int y = static_cast<int>((seed >> 8) % static_cast<uint32_t>(g.height - 100));
    r = ContentBoundRecord{VKIP_CONTENT_BOUND_RECORD_SIZE, {x, y, x + 200, y + 100}, {}};
  }
  vkbench::Comparison c;
  c.op = "content bound, kept tree";
  c.input = std::to_string(queries) + " queries on " + vkbench::Describe(g, "A4 300 dpi");
  c.target = "";
  c.reset = [] {};
  c.ours = [state, records] {
    if (!state->first) return false;
    // All boxes go in as one call, so the time is for the whole batch and not for a single query.
    return V_ExtractObjects_CalcContentBound(state->first, records->data(), static_cast<uint32_t>(records->size()),
                                             &state->second) == VKIP_OK;
  };
  c.check = [] { return std::string(); };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("element_pool/pairs", PoolPairs);
  vkbench::Register("element_pool/tree", TreeBuildRelease);
  vkbench::Register("content_bound/cached", CachedContentBounds);
#ifdef VKIP_HAVE_PAGEGEN
  vkbench::Register("barcode_areas/A4", AreasVsLocator);
  vkbench::Register("barcode_zone_read/A4", ZoneReadVsFullRead);
  // The peer is bound here because a registered function takes no arguments; the benchmarks
  // without a choice are passed by name.
  vkbench::Register("qr_detect/A4", [] { return QrPresence(QrPeer::OpenCv); });
  vkbench::Register("qr_detect_zxing/A4", [] { return QrPresence(QrPeer::Zxing); });
  vkbench::Register("bar_candidates_zone/A4", BarsAndLinearZone);
#endif
  return true;
}();

}  // namespace
