package vexakit.tests;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import vexakit.KyroColor;
import vexakit.VexaRect;
import vexakit.imageprocessing.core.ExObjCalcRegionOptions;
import vexakit.imageprocessing.core.ExObjColorInfo;
import vexakit.imageprocessing.core.ExObjContentBound;
import vexakit.imageprocessing.core.ExObjContentBoundOptions;
import vexakit.imageprocessing.core.ExObjData;
import vexakit.imageprocessing.core.ExObjDirection;
import vexakit.imageprocessing.core.ExObjFilterListOptions;
import vexakit.imageprocessing.core.ExObjObject;
import vexakit.imageprocessing.core.ExObjObjectList;
import vexakit.imageprocessing.core.ExObjOutlinePoint;
import vexakit.imageprocessing.core.ExObjOutlinePointList;
import vexakit.imageprocessing.core.ExObjResult;
import vexakit.imageprocessing.core.ExObjSegmentList;
import vexakit.imageprocessing.core.ExtractObjectsOptions;
import vexakit.imageprocessing.core.vkipcore;

/** Object extraction from Java: the native tree walked and edited by handle. */
final class ObjectExtractionTests {
    private ObjectExtractionTests() {
    }

    private static final vkipcore LIB = new vkipcore();

    static final int OUTLINES = 0x2;
    static final int TREE = 0x4;
    static final int NOISE = 0x8 | 0x10;
    static final int FLAGS = OUTLINES | TREE | NOISE;
    static final int ALL = 0x1FF;

    // ---- The page -----------------------------------------------------------------

    static final int W = 400;
    static final int H = 300;

    /** Block k (4 columns, 3 rows): 60 + 5 * column wide, 50 high; odd blocks have a 15 x 15 hole. */
    static VexaRect block(int k) {
        int c = k % 4;
        int r = k / 4;
        int x = 20 + c * 95;
        int y = 20 + r * 90;
        return new VexaRect(x, y, x + 60 + 5 * c, y + 50);
    }

    static VexaRect hole(int k) {
        VexaRect b = block(k);
        return new VexaRect(b.left + 20, b.top + 15, b.left + 35, b.top + 30);
    }

    /** Six 2 x 2 specks along the bottom. */
    static VexaRect speck(int i) {
        return new VexaRect(20 + 30 * i, 290, 22 + 30 * i, 292);
    }

    /**
     * A 1-bit page, its record above 4 GiB, with the twelve blocks and six
     * specks in object pixels (bit 1, palette index 1) on background (bit 0).
     */
    static long page() {
        long bitmap = NativeSupport.createBitmap(W, H, 1, true);
        BindingTests.check((bitmap >>> 32) != 0, "page record above 4 GiB");
        int stride = NativeSupport.rowStride(bitmap);
        byte[][] rows = new byte[H][stride];
        for (int k = 0; k < 12; ++k) {
            paint(rows, block(k), true);
            if (k % 2 == 1) {
                paint(rows, hole(k), false);
            }
        }
        for (int i = 0; i < 6; ++i) {
            paint(rows, speck(i), true);
        }
        for (int y = 0; y < H; ++y) {
            BindingTests.equal(1, NativeSupport.writeRow(bitmap, y, rows[y]), "row written");
        }
        return bitmap;
    }

    static void paint(byte[][] rows, VexaRect r, boolean object) {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                int bit = 0x80 >> (x & 7);
                rows[y][x >> 3] = (byte) (object ? rows[y][x >> 3] | bit : rows[y][x >> 3] & ~bit);
            }
        }
    }

    static ExtractObjectsOptions options(int flags) {
        ExtractObjectsOptions o = new ExtractObjectsOptions();
        o._uFlags = flags;
        o._SmallNoiseThreshold = 3;
        return o;
    }

    /** The extraction of the page; the handle is checked to pass through whole. */
    static long extract(long bitmap, ExtractObjectsOptions o) {
        BindingTests.equal(1, LIB.ExtractObjectsBitmap(bitmap, o), "ExtractObjectsBitmap");
        BindingTests.check(o._Data != null, "_Data set");
        high(o._Data.handle, "data");
        return o._Data.handle;
    }

    interface OnData {
        void run(long data) throws Exception;
    }

    /** Runs body on a new extraction of the page with FLAGS; the data and the page are released after. */
    static void withExtraction(OnData body) throws Exception {
        long bitmap = page();
        long data = 0;
        try {
            data = extract(bitmap, options(FLAGS));
            body.run(data);
        } finally {
            if (data != 0) {
                free(data);
            }
            NativeSupport.freeBitmap(bitmap);
        }
    }

    static void high(long handle, String what) {
        BindingTests.check((handle >>> 32) != 0, what + " handle above 4 GiB: " + Long.toHexString(handle));
    }

    static void free(long data) {
        long[] slot = {data};
        BindingTests.equal(1, LIB.ExtractObjectsFreeData(slot), "ExtractObjectsFreeData");
        BindingTests.equal(0, slot[0], "handle cleared");
    }

    static boolean same(VexaRect a, VexaRect b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }

    // ---- The accessor walk ----------------------------------------------------------

    /** Flattens the tree through the accessors as ObjectNative.walk does natively. */
    static final class Walk {
        final List<Integer> v = new ArrayList<>();
        final List<Long> handles = new ArrayList<>();
        final long[] next = new long[1];

        int[] data(long data) {
            ExObjData d = new ExObjData(data);
            BindingTests.equal(1, LIB.ExObjDataFromUnmanaged(data, d), "data accessor");
            v.add(1);
            v.add((int) d.uCount);
            for (long res = d.pHead; res != 0; res = next[0]) {
                high(res, "result");
                ExObjResult r = new ExObjResult();
                BindingTests.equal(1, LIB.ExObjResultFromUnmanaged(res, r), "result accessor");
                for (long list : new long[] {r.pObjects, r.pSmallNoise, r.pLargeNoise, r.pContainers}) {
                    list(list);
                }
                BindingTests.equal(1, LIB.ExObjResultNext(res, next), "result next");
            }
            return v.stream().mapToInt(Integer::intValue).toArray();
        }

        void list(long list) {
            if (list == 0) {
                v.add(-1);
                return;
            }
            high(list, "list");
            ExObjObjectList l = new ExObjObjectList();
            BindingTests.equal(1, LIB.ExObjObjectListFromUnmanaged(list, l, 7), "list accessor");
            v.add((int) l.uCount);
            objects(l.pHead);
        }

        void objects(long first) {
            for (long o = first; o != 0;) {
                high(o, "object");
                handles.add(o);
                ExObjObject m = new ExObjObject();
                BindingTests.equal(1, LIB.ExObjObjectFromUnmanaged(o, m, ALL), "object accessor");
                VexaRect b = m.rcTotalBounds;
                v.addAll(List.of(b.left, b.top, b.right, b.bottom, m.bWhiteOnBlack ? 1 : 0,
                                 m.uImmediatePixelCount, m.uImmediateChildCount));
                if (m.pChildren != 0) {
                    ExObjObjectList children = new ExObjObjectList();
                    BindingTests.equal(1, LIB.ExObjObjectListFromUnmanaged(m.pChildren, children, 1), "children");
                    objects(children.pHead);
                }
                o = m.pNext;
            }
        }
    }

    static ExObjResult firstResult(long data) {
        ExObjData d = new ExObjData(data);
        BindingTests.equal(1, LIB.ExObjDataFromUnmanaged(data, d), "data accessor");
        ExObjResult r = new ExObjResult();
        BindingTests.equal(1, LIB.ExObjResultFromUnmanaged(d.pHead, r), "result accessor");
        return r;
    }

    static ExObjObjectList list(long handle) {
        ExObjObjectList l = new ExObjObjectList();
        BindingTests.equal(1, LIB.ExObjObjectListFromUnmanaged(handle, l, 7), "list accessor");
        return l;
    }

    static ExObjObject object(long handle) {
        ExObjObject m = new ExObjObject();
        BindingTests.equal(1, LIB.ExObjObjectFromUnmanaged(handle, m, ALL), "object accessor");
        return m;
    }

    /** The list's uCount after checking that its links hold that many objects, both ways. */
    static int consistentCount(long handle) {
        ExObjObjectList l = list(handle);
        List<Long> forward = new ArrayList<>();
        long prev = 0;
        for (long o = l.pHead; o != 0;) {
            ExObjObject m = object(o);
            BindingTests.equal(prev, m.pPrev, "back link");
            forward.add(o);
            prev = o;
            o = m.pNext;
        }
        BindingTests.equal(prev, l.pTail, "tail");
        BindingTests.equal(forward.size(), l.uCount, "links against uCount");
        return (int) l.uCount;
    }

    static void accessorWalkMatchesTheExport() {
        long before = NativeSupport.liveAllocations();
        long bitmap = page();
        long withPage = NativeSupport.liveAllocations();
        try {
            int[] expected = ObjectNative.walk(bitmap, FLAGS, 3);
            BindingTests.equal(1, expected[0], "the native walk");
            long data = extract(bitmap, options(FLAGS));
            Walk walk = new Walk();
            int[] seen = walk.data(data);
            BindingTests.check(Arrays.equals(expected, seen),
                               "accessor walk " + Arrays.toString(seen) + "\n  native " + Arrays.toString(expected));
            ExObjResult r = firstResult(data);
            BindingTests.equal(12, list(r.pObjects).uCount, "blocks");
            BindingTests.equal(6, list(r.pSmallNoise).uCount, "specks");
            BindingTests.equal(18 + 6, walk.handles.size(), "objects and holes walked");

            // The outline of block 0 (no hole): 2 (w + h) cracks, each
            // starting where the previous one ended.
            long first = list(r.pObjects).pHead;
            ExObjObject m = object(first);
            BindingTests.check(same(block(0), m.rcTotalBounds), "block 0 first: " + m.rcTotalBounds);
            BindingTests.equal(60 * 50, m.uImmediatePixelCount, "block 0 pixels");
            high(m.pOutline, "outline");
            ExObjOutlinePointList outline = new ExObjOutlinePointList();
            BindingTests.equal(1, LIB.ExObjOutlinePointListFromUnmanaged(m.pOutline, outline), "outline accessor");
            BindingTests.equal(2 * (60 + 50), outline.uCount, "perimeter");
            BindingTests.check(same(block(0), outline.rcBounds), "outline bounds " + outline.rcBounds);
            long[] next = new long[1];
            int points = 0;
            ExObjOutlinePoint p = new ExObjOutlinePoint();
            int x = 0;
            int y = 0;
            for (long pt = outline.pHead; pt != 0; pt = next[0], ++points) {
                high(pt, "outline point");
                BindingTests.equal(1, LIB.ExObjOutlinePointFromUnmanaged(pt, p), "point accessor");
                if (points > 0) {
                    BindingTests.check(p._Position.x == x && p._Position.y == y, "cracks join at " + p._Position);
                }
                x = p._Position.x + (p._Direction == ExObjDirection.Right ? 1 : p._Direction == ExObjDirection.Left ? -1 : 0);
                y = p._Position.y + (p._Direction == ExObjDirection.Down ? 1 : p._Direction == ExObjDirection.Up ? -1 : 0);
                BindingTests.equal(1, LIB.ExObjOutlinePointNext(pt, next), "point next");
            }
            BindingTests.equal(outline.uCount, points, "points walked");

            // Horizontal runs of block 0: one per row, 60 pixels each.
            ExObjCalcRegionOptions ro = new ExObjCalcRegionOptions();
            ro._Horizontal = true;
            BindingTests.equal(1, LIB.ExtractObjectsCalculateRegion(data, new long[] {first}, ro), "CalculateRegion");
            m = object(first);
            BindingTests.check(m.pRegionHorizontal != 0 && m.pRegionVertical == 0, "horizontal region only");
            ExObjSegmentList runs = new ExObjSegmentList();
            BindingTests.equal(1, LIB.ExObjSegmentListFromUnmanaged(m.pRegionHorizontal, runs), "segment list");
            BindingTests.equal(50, runs.uCount, "one run a row");
            BindingTests.equal(3000, runs.uTotalArea, "run area");
            int segments = 0;
            VexaRect s = new VexaRect();
            for (long seg = runs.pHead; seg != 0; seg = next[0], ++segments) {
                high(seg, "segment");
                BindingTests.equal(1, LIB.ExObjSegmentFromUnmanaged(seg, s), "segment accessor");
                BindingTests.check(same(new VexaRect(20, 20 + segments, 80, 21 + segments), s), "run " + s);
                BindingTests.equal(1, LIB.ExObjSegmentNext(seg, next), "segment next");
            }
            BindingTests.equal(50, segments, "runs walked");
            ro._Horizontal = false;
            BindingTests.equal(-13, LIB.ExtractObjectsCalculateRegion(data, new long[] {first}, ro), "no direction");
            BindingTests.equal(-13, LIB.ExtractObjectsCalculateRegion(data, null, new ExObjCalcRegionOptions()),
                               "no objects");

            free(data);
            BindingTests.equal(withPage, NativeSupport.liveAllocations(), "only the page is left");
        } finally {
            NativeSupport.freeBitmap(bitmap);
        }
        BindingTests.equal(before, NativeSupport.liveAllocations(), "allocations back to the start");
    }

    // ---- Editing --------------------------------------------------------------------

    static void editingKeepsListsConsistent() throws Exception {
        withExtraction(data -> {
            ExObjResult r = firstResult(data);
            long objects = r.pObjects;
            long noise = r.pSmallNoise;

            ExObjObject linked = new ExObjObject();
            linked.rcTotalBounds = new VexaRect(1, 2, 3, 4);
            linked.pNext = list(objects).pHead;
            long[] created = {42};
            BindingTests.equal(-13, LIB.ExtractObjectsAddObject(data, objects, linked, 0, false, created), "pNext set");
            BindingTests.equal(42, created[0], "newObject left alone");
            ExObjObject fresh = new ExObjObject();
            fresh.rcTotalBounds = new VexaRect(5, 6, 9, 8);
            fresh.uImmediatePixelCount = 8;
            BindingTests.equal(-814, LIB.ExtractObjectsAddObject(data, 0, fresh, 0, false, created), "zero list");
            BindingTests.equal(-13, LIB.ExtractObjectsAddObject(data, objects, fresh, 0, false, new long[0]),
                               "empty newObject");
            BindingTests.equal(-13, LIB.ExtractObjectsAddObject(data, objects, fresh, 0, false, null), "null newObject");
            BindingTests.equal(-1593, LIB.ExtractObjectsAddObject(data, objects, null, 0, false, created), "null object");
            BindingTests.equal(-13, LIB.ExtractObjectsAddObject(0, objects, fresh, 0, false, created), "zero data");
            BindingTests.equal(42, created[0], "newObject left alone on every refusal");
            BindingTests.equal(12, consistentCount(objects), "nothing added");

            BindingTests.equal(1, LIB.ExtractObjectsAddObject(data, objects, fresh, 0, true, created), "added in front");
            long added = created[0];
            high(added, "added object");
            BindingTests.equal(13, consistentCount(objects), "one more");
            BindingTests.equal(added, list(objects).pHead, "at the front");
            ExObjObject back = object(added);
            BindingTests.check(same(fresh.rcTotalBounds, back.rcTotalBounds) && back.uImmediatePixelCount == 8,
                               "the copy's fields");

            // Move it behind the first speck, then try again from the list it left.
            long firstSpeck = list(noise).pHead;
            BindingTests.equal(1, LIB.ExtractObjectsMoveObject(data, objects, added, noise, firstSpeck, false), "moved");
            BindingTests.equal(12, consistentCount(objects), "source one less");
            BindingTests.equal(7, consistentCount(noise), "destination one more");
            BindingTests.equal(added, object(firstSpeck).pNext, "right after the target");
            BindingTests.equal(-13, LIB.ExtractObjectsMoveObject(data, objects, added, noise, 0, false),
                               "not in the source");
            BindingTests.equal(12, consistentCount(objects), "refused move leaves the source");
            BindingTests.equal(7, consistentCount(noise), "refused move leaves the destination");

            // Remove it, and a block with its hole.
            BindingTests.equal(-13, LIB.ExtractObjectsRemoveObject(data, objects, added), "not in that list");
            BindingTests.equal(1, LIB.ExtractObjectsRemoveObject(data, noise, added), "removed");
            BindingTests.equal(6, consistentCount(noise), "speck list back");
            long second = object(list(objects).pHead).pNext;
            BindingTests.check(object(second).pChildren != 0, "block 1 holds its hole");
            BindingTests.equal(1, LIB.ExtractObjectsRemoveObject(data, objects, second), "block with a child");
            BindingTests.equal(11, consistentCount(objects), "one block less");
            BindingTests.equal(-13, LIB.ExtractObjectsRemoveObject(0, objects, second), "zero data");
        });
    }

    /** A mask of 0 still copies the two counts; each mask bit selects its field. */
    static void toUnmanagedMasks() throws Exception {
        withExtraction(data -> {
            long objects = firstResult(data).pObjects;
            long first = list(objects).pHead;
            ExObjObject original = object(first);
            ExObjObject m = object(first);
            m.uImmediatePixelCount = 77;
            m.uImmediateChildCount = 5;
            m.rcTotalBounds = new VexaRect(1, 2, 3, 4);
            m.bWhiteOnBlack = true;
            BindingTests.equal(1, LIB.ExObjObjectToUnmanaged(first, m, 0), "mask 0");
            ExObjObject after = object(first);
            BindingTests.equal(77, after.uImmediatePixelCount, "pixel count copied");
            BindingTests.equal(5, after.uImmediateChildCount, "child count copied");
            BindingTests.check(same(original.rcTotalBounds, after.rcTotalBounds) && !after.bWhiteOnBlack
                               && after.pNext == original.pNext, "masked fields left alone");
            BindingTests.equal(1, LIB.ExObjObjectToUnmanaged(first, m, 0x8 | 0x4), "bounds and hole flag");
            after = object(first);
            BindingTests.check(same(m.rcTotalBounds, after.rcTotalBounds) && after.bWhiteOnBlack, "bounds written");
            m.rcTotalBounds = null;
            BindingTests.equal(-1594, LIB.ExObjObjectToUnmanaged(first, m, 0x8), "no bounds object");
            // A negative count is stored sign-extended and reads back the same.
            m.uImmediatePixelCount = -2;
            BindingTests.equal(1, LIB.ExObjObjectToUnmanaged(first, m, 0), "negative count");
            BindingTests.equal(-2, object(first).uImmediatePixelCount, "read back");
            BindingTests.equal(1, LIB.ExObjObjectToUnmanaged(first, original, ALL), "restored");
            BindingTests.check(Arrays.equals(fields(original), fields(object(first))), "every field back");

            // The list: only the count with mask 4, put back afterwards.
            ExObjObjectList l = list(objects);
            ExObjObjectList changed = new ExObjObjectList();
            changed.uCount = 99;
            changed.pHead = 1234;
            BindingTests.equal(1, LIB.ExObjObjectListToUnmanaged(objects, changed, 4), "count only");
            ExObjObjectList seen = list(objects);
            BindingTests.check(seen.uCount == 99 && seen.pHead == l.pHead && seen.pTail == l.pTail, "count only written");
            BindingTests.equal(1, LIB.ExObjObjectListToUnmanaged(objects, l, 7), "restored");
            BindingTests.equal(12, consistentCount(objects), "list intact");
        });
    }

    static long[] fields(ExObjObject m) {
        VexaRect b = m.rcTotalBounds;
        return new long[] {m.pPrev, m.pNext, m.bWhiteOnBlack ? 1 : 0, b.left, b.top, b.right, b.bottom, m.pOutline,
                           m.pRegionHorizontal, m.pRegionVertical, m.uImmediatePixelCount, m.pChildren,
                           m.uImmediateChildCount, m.pSiblings};
    }

    /** An object mirror of another class: the same fields among others, at other offsets. */
    static final class OtherMirror {
        long before1 = 11;
        long before2 = 12;
        int before3 = 13;
        VexaRect extraRect = new VexaRect(-1, -1, -1, -1);
        long pSiblings;
        int uImmediateChildCount;
        long pChildren;
        int uImmediatePixelCount;
        long pRegionVertical;
        long pRegionHorizontal;
        long pOutline;
        VexaRect rcTotalBounds = new VexaRect();
        boolean bWhiteOnBlack;
        long pNext;
        long pPrev;

        long[] fields() {
            VexaRect b = rcTotalBounds;
            return new long[] {pPrev, pNext, bWhiteOnBlack ? 1 : 0, b.left, b.top, b.right, b.bottom, pOutline,
                               pRegionHorizontal, pRegionVertical, uImmediatePixelCount, pChildren,
                               uImmediateChildCount, pSiblings};
        }
    }

    /** Mirrors of two classes in turn get the same values, and nothing else is written. */
    static void mirrorsOfAnotherClass() throws Exception {
        withExtraction(data -> {
            long objects = firstResult(data).pObjects;
            for (long o = list(objects).pHead; o != 0; o = object(o).pNext) {
                OtherMirror other = new OtherMirror();
                BindingTests.equal(1, LIB.ExObjObjectFromUnmanaged(o, other, ALL), "other class");
                BindingTests.check(Arrays.equals(fields(object(o)), other.fields()), "same values through both classes");
                BindingTests.check(other.before1 == 11 && other.before2 == 12 && other.before3 == 13
                                   && same(new VexaRect(-1, -1, -1, -1), other.extraRect), "other fields untouched");
                BindingTests.equal(0, LIB.ExObjObjectFromUnmanaged(o, new Bare(), ALL), "a class without the fields");
                BindingTests.equal(1, LIB.ExObjObjectToUnmanaged(o, other, ALL), "written back from the other class");
            }
            BindingTests.equal(12, consistentCount(objects), "list intact");
        });
    }

    /** A mirror without any field. */
    static final class Bare {
    }

    static void accessorRefusals() throws Exception {
        withExtraction(data -> {
            ExObjResult r = firstResult(data);
            long list = r.pObjects;
            long obj = list(list).pHead;
            ExObjObject m = object(obj);
            long outline = m.pOutline;
            ExObjOutlinePointList ol = new ExObjOutlinePointList();
            BindingTests.equal(1, LIB.ExObjOutlinePointListFromUnmanaged(outline, ol), "outline");
            long point = ol.pHead;
            long[] next = new long[1];
            Object bare = new Bare();
            // {answer for a zero handle, a null mirror, a mirror without fields, another record kind}
            int[][] answers = {
                {LIB.ExObjDataFromUnmanaged(0, new ExObjData(0)), LIB.ExObjDataFromUnmanaged(data, null),
                 LIB.ExObjDataFromUnmanaged(data, bare), LIB.ExObjDataFromUnmanaged(list, new ExObjData(0))},
                {LIB.ExObjResultFromUnmanaged(0, new ExObjResult()), LIB.ExObjResultFromUnmanaged(firstHandle(data), null),
                 LIB.ExObjResultFromUnmanaged(firstHandle(data), bare), LIB.ExObjResultFromUnmanaged(data, new ExObjResult())},
                {LIB.ExObjObjectListFromUnmanaged(0, new ExObjObjectList(), 7), LIB.ExObjObjectListFromUnmanaged(list, null, 7),
                 LIB.ExObjObjectListFromUnmanaged(list, bare, 7), LIB.ExObjObjectListFromUnmanaged(obj, new ExObjObjectList(), 7)},
                {LIB.ExObjObjectListToUnmanaged(0, new ExObjObjectList(), 7), LIB.ExObjObjectListToUnmanaged(list, null, 7),
                 1, LIB.ExObjObjectListToUnmanaged(obj, new ExObjObjectList(), 7)},
                {LIB.ExObjObjectFromUnmanaged(0, new ExObjObject(), ALL), LIB.ExObjObjectFromUnmanaged(obj, null, ALL),
                 LIB.ExObjObjectFromUnmanaged(obj, bare, ALL), LIB.ExObjObjectFromUnmanaged(list, new ExObjObject(), ALL)},
                {LIB.ExObjObjectToUnmanaged(0, new ExObjObject(), 0), LIB.ExObjObjectToUnmanaged(obj, null, 0),
                 1, LIB.ExObjObjectToUnmanaged(list, new ExObjObject(), 0)},
                {LIB.ExObjOutlinePointListFromUnmanaged(0, new ExObjOutlinePointList()),
                 LIB.ExObjOutlinePointListFromUnmanaged(outline, null), LIB.ExObjOutlinePointListFromUnmanaged(outline, bare),
                 LIB.ExObjOutlinePointListFromUnmanaged(point, new ExObjOutlinePointList())},
                {LIB.ExObjOutlinePointFromUnmanaged(0, new ExObjOutlinePoint()), LIB.ExObjOutlinePointFromUnmanaged(point, null),
                 LIB.ExObjOutlinePointFromUnmanaged(point, bare), LIB.ExObjOutlinePointFromUnmanaged(outline, new ExObjOutlinePoint())},
                {LIB.ExObjSegmentListFromUnmanaged(0, new ExObjSegmentList()), LIB.ExObjSegmentFromUnmanaged(0, new VexaRect()),
                 LIB.ExObjSegmentListFromUnmanaged(outline, new ExObjSegmentList()), LIB.ExObjSegmentFromUnmanaged(obj, new VexaRect())},
                {LIB.ExObjResultNext(0, next), LIB.ExObjOutlinePointNext(0, next), LIB.ExObjSegmentNext(0, next),
                 LIB.ExObjOutlinePointNext(obj, next)},
            };
            int[][] expected = {
                {-814, -1593, 0, -789},
                {-814, -1593, 0, -789},
                {-814, -1593, 0, -789},
                {-814, -1593, 1, -789},
                {-814, -1593, 0, -789},
                {-814, -1593, 1, -789},
                {-814, -1593, 0, -789},
                {-814, -1593, -1594, -789},
                {-814, -814, -789, -789},
                {-814, -814, -814, -789},
            };
            for (int i = 0; i < expected.length; ++i) {
                BindingTests.check(Arrays.equals(expected[i], answers[i]),
                                   "row " + i + ": " + Arrays.toString(answers[i]));
            }
            // Short next arrays, missing rectangle and point objects.
            BindingTests.equal(-13, LIB.ExObjOutlinePointNext(point, new long[0]), "empty next array");
            BindingTests.equal(-13, LIB.ExObjResultNext(firstHandle(data), null), "null next array");
            BindingTests.equal(-13, LIB.ExObjSegmentNext(point, null), "null next array");
            ExObjObject noBounds = new ExObjObject();
            noBounds.rcTotalBounds = null;
            BindingTests.equal(-1594, LIB.ExObjObjectFromUnmanaged(obj, noBounds, 0x8), "no rcTotalBounds");
            BindingTests.equal(1, LIB.ExObjObjectFromUnmanaged(obj, noBounds, ALL & ~0x8), "bounds not asked");
            ExObjOutlinePointList noRect = new ExObjOutlinePointList();
            noRect.rcBounds = null;
            BindingTests.equal(-1593, LIB.ExObjOutlinePointListFromUnmanaged(outline, noRect), "no rcBounds");
            ExObjOutlinePoint noPosition = new ExObjOutlinePoint();
            noPosition._Position = null;
            BindingTests.equal(-1594, LIB.ExObjOutlinePointFromUnmanaged(point, noPosition), "no _Position");
        });
    }

    static long firstHandle(long data) {
        ExObjData d = new ExObjData(data);
        BindingTests.equal(1, LIB.ExObjDataFromUnmanaged(data, d), "data accessor");
        return d.pHead;
    }

    // ---- The extraction's options ----------------------------------------------------

    static void extractionOptions() {
        long before = NativeSupport.liveAllocations();
        long bitmap = page();
        long withPage = NativeSupport.liveAllocations();
        try {
            BindingTests.equal(-1593, LIB.ExtractObjectsBitmap(bitmap, null), "null options");
            ExtractObjectsOptions o = options(0);
            o._UseROI = true;
            BindingTests.equal(-1594, LIB.ExtractObjectsBitmap(bitmap, o), "_UseROI without _ROI");
            BindingTests.check(o._Data == null, "nothing handed out");
            o._uFlags = 0x80;
            o._UseROI = false;
            BindingTests.equal(-13, LIB.ExtractObjectsBitmap(bitmap, o), "table mode without containers");
            BindingTests.check(o._Data == null, "nothing handed out");

            // A region of interest over the top row of blocks.
            o = options(TREE);
            o._UseROI = true;
            o._ROI = new VexaRect(0, 0, W, 80);
            // Colour classes without the colour flag are not read.
            o._ColorInfo = new ExObjColorInfo[] {null};
            long data = extract(bitmap, o);
            BindingTests.equal(4, list(firstResult(data).pObjects).uCount, "blocks of the first row");
            free(data);
            BindingTests.equal(withPage, NativeSupport.liveAllocations(), "only the page left");
        } finally {
            NativeSupport.freeBitmap(bitmap);
        }

        // Colour mode: green blocks and black blocks on white, one result per class.
        long colour = NativeSupport.createBitmap(W, H, 24, true);
        try {
            int stride = NativeSupport.rowStride(colour);
            for (int y = 0; y < H; ++y) {
                byte[] row = new byte[stride];
                Arrays.fill(row, (byte) 0xFF);
                for (int k = 0; k < 5; ++k) {
                    VexaRect b = block(k);
                    if (y < b.top || y >= b.bottom) {
                        continue;
                    }
                    for (int x = b.left; x < b.right; ++x) {
                        boolean green = k < 2;
                        row[3 * x] = 0;
                        row[3 * x + 1] = (byte) (green ? 0xFF : 0);
                        row[3 * x + 2] = 0;
                    }
                }
                BindingTests.equal(1, NativeSupport.writeRow(colour, y, row), "colour row");
            }
            ExtractObjectsOptions o = options(0x200);
            o._ColorInfo = new ExObjColorInfo[] {new ExObjColorInfo(new KyroColor(0, 0, 255, 0), 10),
                                                 new ExObjColorInfo(new KyroColor(0, 0, 0, 0), 10)};
            long data = extract(colour, o);
            ExObjData d = new ExObjData(data);
            BindingTests.equal(1, LIB.ExObjDataFromUnmanaged(data, d), "data accessor");
            BindingTests.equal(2, d.uCount, "one result per class");
            ExObjResult green = new ExObjResult();
            BindingTests.equal(1, LIB.ExObjResultFromUnmanaged(d.pHead, green), "green result");
            ExObjResult black = new ExObjResult();
            BindingTests.equal(1, LIB.ExObjResultFromUnmanaged(d.pTail, black), "black result");
            BindingTests.equal(2, list(green.pObjects).uCount, "green blocks");
            BindingTests.equal(3, list(black.pObjects).uCount, "black blocks");
            free(data);

            ExtractObjectsOptions bad = options(0x200);
            bad._ColorInfo = new ExObjColorInfo[] {new ExObjColorInfo(new KyroColor(0, 0, 255, 0), 10), null};
            BindingTests.equal(-814, LIB.ExtractObjectsBitmap(colour, bad), "a null colour class");
            bad._ColorInfo = new ExObjColorInfo[] {new ExObjColorInfo(null, 10)};
            BindingTests.check(LIB.ExtractObjectsBitmap(colour, bad) < 0 && bad._Data == null, "a class without colour");
            bad._ColorInfo = null;
            int r = LIB.ExtractObjectsBitmap(colour, bad);
            if (r == 1) {
                free(bad._Data.handle);
            }
        } finally {
            NativeSupport.freeBitmap(colour);
        }
        BindingTests.equal(before, NativeSupport.liveAllocations(), "allocations back to the start");
    }

    // ---- Content bounds, list filtering, release -------------------------------------

    static void queriesAndRelease() throws Exception {
        withExtraction(data -> {
            ExObjResult r = firstResult(data);
            VexaRect b0 = block(0);
            ExObjContentBound item = new ExObjContentBound(new VexaRect(b0.left - 5, b0.top - 5, b0.right + 5,
                                                                        b0.bottom + 5));
            ExObjContentBound empty = new ExObjContentBound(new VexaRect(0, 80, 10, 85));
            ExObjContentBoundOptions co = new ExObjContentBoundOptions();
            Object[] items = {item, empty};
            BindingTests.equal(1, LIB.ExtractObjectsCalculateContentBound(data, items, null, co), "content bound");
            BindingTests.check(same(b0, item._Content), "content of block 0: " + item._Content);
            BindingTests.check(same(new VexaRect(0, 0, 0, 0), empty._Content), "empty content " + empty._Content);
            co._OptimizedForRepetition = true;
            item._Content = new VexaRect();
            long[] objects = {list(r.pObjects).pHead};
            BindingTests.equal(1, LIB.ExtractObjectsCalculateContentBound(data, items, objects, co), "kept cache");
            high(co._InternalCache, "content cache");
            BindingTests.check(same(b0, item._Content), "content through the cache");
            long cache = co._InternalCache;
            item._Content = new VexaRect();
            BindingTests.equal(1, LIB.ExtractObjectsCalculateContentBound(data, items, objects, co), "cache again");
            BindingTests.equal(cache, co._InternalCache, "the same cache");
            BindingTests.check(same(b0, item._Content), "content again");
            BindingTests.equal(-74, LIB.ExtractObjectsCalculateContentBound(data, new Object[0], null, co), "no items");
            BindingTests.equal(-74, LIB.ExtractObjectsCalculateContentBound(data, null, null, co), "null items");
            BindingTests.equal(-74, LIB.ExtractObjectsCalculateContentBound(data, new Object[] {null}, null, co),
                               "null first item");
            BindingTests.equal(-814, LIB.ExtractObjectsCalculateContentBound(data, new Object[] {item, null}, null, co),
                               "a null later item");
            BindingTests.equal(-1594, LIB.ExtractObjectsCalculateContentBound(data, new Object[] {new Bare()}, null, co),
                               "an item without rectangles");
            BindingTests.equal(-1593, LIB.ExtractObjectsCalculateContentBound(data, items, null, null), "null options");

            // Filtering: the two wider columns go to the removed list.
            ExObjFilterListOptions fo = new ExObjFilterListOptions();
            fo._ReportRemovedObjects = true;
            fo._LargeObjectThreshold = 69;
            BindingTests.equal(-13, LIB.ExtractObjectsFilterList(data, r.pObjects, fo, null), "no removed array");
            BindingTests.equal(12, consistentCount(r.pObjects), "refused filter leaves the list");
            long[] removed = {0};
            BindingTests.equal(1, LIB.ExtractObjectsFilterList(data, r.pObjects, fo, removed), "filtered");
            high(removed[0], "removed list");
            BindingTests.equal(6, consistentCount(r.pObjects), "kept");
            BindingTests.equal(6, consistentCount(removed[0]), "removed");
            for (long o = list(removed[0]).pHead; o != 0; o = object(o).pNext) {
                BindingTests.check(object(o).rcTotalBounds.right - object(o).rcTotalBounds.left > 69, "wide block removed");
            }
            fo._ReportRemovedObjects = false;
            fo._LargeObjectThreshold = -1;
            fo._SmallObjectThreshold = 100;
            BindingTests.equal(1, LIB.ExtractObjectsFilterList(data, removed[0], fo, null), "released without report");
            BindingTests.equal(0, consistentCount(removed[0]), "all released");

            BindingTests.equal(-13, LIB.ExtractObjectsFreeData(null), "null array");
            BindingTests.equal(-13, LIB.ExtractObjectsFreeData(new long[0]), "empty array");
            long[] zero = {0};
            BindingTests.equal(-13, LIB.ExtractObjectsFreeData(zero), "zero handle");
            long[] wrong = {r.pObjects};
            BindingTests.equal(-789, LIB.ExtractObjectsFreeData(wrong), "not extraction data");
            BindingTests.equal(r.pObjects, wrong[0], "left alone");
        });
    }
}
