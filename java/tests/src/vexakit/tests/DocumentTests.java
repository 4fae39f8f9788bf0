package vexakit.tests;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import vexakit.VexaPoint;
import vexakit.VexaRect;
import vexakit.imageprocessing.core.SauvolaBinarizeClass;
import vexakit.imageprocessing.core.TextBlurDetectorResults;
import vexakit.imageprocessing.core.vkipcore;

/**
 * The document methods of the binding: cleanup with callbacks against their
 * exports, geometry results, the frequency and correlation arrays, and the
 * binarizers and quality tests.
 */
final class DocumentTests {
    private DocumentTests() {
    }

    private static final vkipcore LIB = new vkipcore();

    static final int DOT = BindingTests.DOT;
    static final int INVERTED = BindingTests.INVERTED;
    static final int LINE = BindingTests.LINE;
    static final int SMOOTH = BindingTests.SMOOTH;
    static final int BORDER = BindingTests.BORDER;
    static final int HOLE = BindingTests.HOLE;

    // ---- Pages ------------------------------------------------------------------

    /** A white 1-bit page with black rectangles {left, top, right, bottom} (exclusive ends). */
    static long page(int width, int height, int[]... black) {
        long b = NativeSupport.createBitmap(width, height, 1, false);
        BindingTests.check(b != 0, "1-bit page created");
        int stride = NativeSupport.rowStride(b);
        for (int y = 0; y < height; ++y) {
            byte[] row = new byte[stride];
            Arrays.fill(row, (byte) 0xFF);
            for (int[] r : black) {
                if (y >= r[1] && y < r[3]) {
                    for (int x = r[0]; x < r[2]; ++x) {
                        row[x >> 3] &= (byte) ~(0x80 >> (x & 7));
                    }
                }
            }
            BindingTests.equal(1, NativeSupport.writeRow(b, y, row), "row written");
        }
        return b;
    }

    /** Whether bitmap holds the white page with just these black rectangles. */
    static boolean holdsOnly(long bitmap, int width, int height, int[]... black) {
        long expected = page(width, height, black);
        try {
            return Pages.same(rows(expected), rows(bitmap));
        } finally {
            NativeSupport.freeBitmap(expected);
        }
    }

    /** Every stored row of a bitmap. */
    static byte[][] rows(long bitmap) {
        return Pages.rows(bitmap, NativeSupport.pixelHeight(bitmap));
    }

    // ---- Option objects, read by the binding field by field --------------------------

    static final class DotOptions {
        int _uFlags;
        int _iMinDotWidth;
        int _iMinDotHeight;
        int _iMaxDotWidth;
        int _iMaxDotHeight;
        long _bitmapRegion;
        long _vexaregion;

        DotOptions(int flags, int minW, int minH, int maxW, int maxH) {
            _uFlags = flags;
            _iMinDotWidth = minW;
            _iMinDotHeight = minH;
            _iMaxDotWidth = maxW;
            _iMaxDotHeight = maxH;
        }

        int[] fields() {
            return new int[] {_uFlags, _iMinDotWidth, _iMinDotHeight, _iMaxDotWidth, _iMaxDotHeight};
        }
    }

    static final class InvertedOptions {
        int _uFlags;
        int _iMinInvertWidth = 10;
        int _iMinInvertHeight = 10;
        int _iMinBlackPercent = 50;
        int _iMaxBlackPercent = 100;
        long _bitmapRegion;
        long _vexaregion;

        int[] fields() {
            return new int[] {_uFlags, _iMinInvertWidth, _iMinInvertHeight, _iMinBlackPercent, _iMaxBlackPercent};
        }
    }

    static final class LineOptions {
        int _uFlags;
        int _iMinLineLength = 100;
        int _iMaxLineWidth = 6;
        int _iWall = 8;
        int _iMaxWallPercent = 20;
        int _iGapLength;
        int _iVariance;
        int _uRemoveFlags = 1;
        long _bitmapRegion;
        long _vexaregion;

        int[] fields() {
            return new int[] {_uFlags, _iMinLineLength, _iMaxLineWidth, _iWall, _iMaxWallPercent, _iGapLength,
                              _iVariance, _uRemoveFlags};
        }
    }

    static final class SmoothOptions {
        int _uFlags;
        int _iLength = 2;
        long _bitmapRegion;
        long _vexaregion;

        int[] fields() {
            return new int[] {_uFlags, _iLength};
        }
    }

    static final class BorderOptions {
        int _uFlags = 0x800;
        int _uBorderToRemove = 15;
        int _iBorderPercent = 20;
        int _iWhiteNoiseLength = 3;
        int _iVariance = 3;
        long _hRgn;
        long _bitmapRegion;

        int[] fields() {
            return new int[] {_uFlags, _uBorderToRemove, _iBorderPercent, _iWhiteNoiseLength, _iVariance};
        }
    }

    static final class HoleOptions {
        int _uFlags;
        int _iMinHoleCount;
        int _iMaxHoleCount;
        int _iMinHoleWidth;
        int _iMinHoleHeight;
        int _iMaxHoleWidth;
        int _iMaxHoleHeight;
        int _iLocation;
        long _pBitmapRegion;
        long _vexaregion;

        int[] fields() {
            return new int[] {_uFlags, _iMinHoleCount, _iMaxHoleCount, _iMinHoleWidth, _iMinHoleHeight,
                              _iMaxHoleWidth, _iMaxHoleHeight, _iLocation};
        }
    }

    /** The rake record, read by name (the binding reads the fields in alphabetical order). */
    static final class RakeOptions {
        int nMinLength = 50;
        int nMaxWidth = 3;
        int nMinWallHeight = 10;
        int nMaxWallPercent = 25;
        int nMaxSideteethLength = 60;
        int nMaxMidteethLength = 50;
        int nTeethSpacing = 5;
        int nGaps = 1;
        int nVariance = 1;
    }

    // ---- Callbacks ----------------------------------------------------------------

    /**
     * Records every DoCallback's values in order and answers from answers
     * (the last one repeats); throws at call number throwAt (from 1). Region
     * values it receives are released at once.
     */
    static final class Items {
        final int[] answers;
        final int throwAt;
        final List<int[]> calls = new ArrayList<>();

        Items(int throwAt, int... answers) {
            this.throwAt = throwAt;
            this.answers = answers.length == 0 ? new int[] {1} : answers;
        }

        private int take(boolean region, int... values) {
            calls.add(values.clone());
            if (region && values[0] != 0) {
                NativeSupport.releaseKernelValue(values[0]);
            }
            if (calls.size() == throwAt) {
                throw new IllegalStateException("thrown by DoCallback");
            }
            return answers[Math.min(calls.size(), answers.length) - 1];
        }

        public int DoCallback(int a, int b, int c, int d, int e, int f, int g) {
            return take(true, a, b, c, d, e, f, g);
        }

        public int DoCallback(int a, int b, int c, int d) {
            return take(true, a, b, c, d);
        }

        public int DoCallback(int a, int b, int c, int d, int e) {
            return take(false, a, b, c, d, e);
        }

        public int DoCallback(int a, int b, int c, int d, int e, int f) {
            return take(true, a, b, c, d, e, f);
        }

        public int DoCallback(long region, int length) {
            if (region != 0) {
                NativeSupport.releaseKernelValue((int) region);
            }
            return take(false, length);
        }

        public int DoCallback(int a, int b, int c, int d, int e, int f, int g, int h, int i) {
            return take(true, a, b, c, d, e, f, g, h, i);
        }

        /** Every call's values after the region value (smoothing has none), flattened. */
        int[] flat(boolean region) {
            List<Integer> all = new ArrayList<>();
            for (int[] c : calls) {
                for (int i = region ? 1 : 0; i < c.length; ++i) {
                    all.add(c[i]);
                }
            }
            return all.stream().mapToInt(Integer::intValue).toArray();
        }
    }

    /** Runs the wrapper of kind with options and callback. */
    static int runWrapper(int kind, long bitmap, Object options, Object callback, int flags) {
        switch (kind) {
            case DOT:
                return LIB.DotRemoveBitmap(bitmap, options, callback, flags);
            case INVERTED:
                return LIB.InvertedTextBitmap(bitmap, options, callback, flags);
            case LINE:
                return LIB.LineRemoveBitmap(bitmap, options, callback, flags);
            case SMOOTH:
                return LIB.SmoothBitmap(bitmap, options, callback, flags);
            case BORDER:
                return LIB.BorderRemoveBitmap(bitmap, options, callback, flags);
            case HOLE:
                return LIB.HolePunchRemoveBitmap(bitmap, options, callback, flags);
            default:
                throw new IllegalArgumentException();
        }
    }

    static int[] fieldsOf(Object options) {
        if (options instanceof DotOptions) {
            return ((DotOptions) options).fields();
        }
        if (options instanceof InvertedOptions) {
            return ((InvertedOptions) options).fields();
        }
        if (options instanceof LineOptions) {
            return ((LineOptions) options).fields();
        }
        if (options instanceof SmoothOptions) {
            return ((SmoothOptions) options).fields();
        }
        if (options instanceof BorderOptions) {
            return ((BorderOptions) options).fields();
        }
        return ((HoleOptions) options).fields();
    }

    /** The wrapper and its export on copies of page: same answer, same page, same items in order. */
    static void sameAsExport(String what, int kind, long page, Object options) {
        long viaJava = NativeSupport.duplicate(page);
        long viaExport = NativeSupport.duplicate(page);
        try {
            Items items = new Items(0);
            int r = runWrapper(kind, viaJava, options, items, 0);
            int e = NativeSupport.exportCleanup(kind, viaExport, fieldsOf(options), 0);
            BindingTests.equal(e, r, what + ": answer");
            BindingTests.check(Pages.same(rows(viaExport), rows(viaJava)), what + ": page byte for byte");
            BindingTests.check(Arrays.equals(NativeSupport.exportItems(), items.flat(kind != SMOOTH)),
                               what + ": DoCallback saw the native callback's items in order (" + items.calls.size()
                               + " items)");
        } finally {
            NativeSupport.freeBitmap(viaJava);
            NativeSupport.freeBitmap(viaExport);
        }
    }

    // ---- Tests ----------------------------------------------------------------------

    /** Each cleanup and binarization method against its export on the eight CCITT pages. */
    static boolean corpusPagesMatchTheExports() {
        int pages = 0;
        for (int i = 1; i <= 8; ++i) {
            long page = NativeSupport.loadCorpusPage("ccitt/page" + i + ".pbm");
            if (page == 0) {
                continue;
            }
            ++pages;
            try {
                String p = "page " + i;
                sameAsExport(p + " dots", DOT, page, new DotOptions(0x20, 1, 1, 3, 3));
                sameAsExport(p + " inverted text", INVERTED, page, new InvertedOptions());
                LineOptions lines = new LineOptions();
                lines._uRemoveFlags = 3;
                sameAsExport(p + " lines", LINE, page, lines);
                sameAsExport(p + " smoothing", SMOOTH, page, new SmoothOptions());
                sameAsExport(p + " borders", BORDER, page, new BorderOptions());
                sameAsExport(p + " hole punches", HOLE, page, new HoleOptions());
                long grey = NativeSupport.duplicate(page);
                BindingTests.equal(1, NativeSupport.convertToGray(grey, 8), "grey copy");
                binarizersMatch(p, grey);
                NativeSupport.freeBitmap(grey);
            } finally {
                NativeSupport.freeBitmap(page);
            }
        }
        return pages == 8;
    }

    interface Binarize {
        int run(long bitmap);
    }

    static void binarizersMatch(String what, long grey) {
        Binarize[] wrappers = {
            b -> LIB.AutoDocumentBinarization(b),
            b -> LIB.IntModAutoDocumentBinarization(b, 50, false, false),
            b -> LIB.AutoBinarizeBitmap(b, 0, 0x41),
            b -> LIB.SauvolaBinarize(b, new SauvolaBinarizeClass(7, 0.3, 128), 0),
        };
        int[][] native_ = {{0, 0, 0}, {1, 50, 0}, {2, 0, 0x41}, {3, 7, 128}};
        for (int k = 0; k < wrappers.length; ++k) {
            long viaJava = NativeSupport.duplicate(grey);
            long viaExport = NativeSupport.duplicate(grey);
            try {
                int r = wrappers[k].run(viaJava);
                int e = NativeSupport.exportBinarize(native_[k][0], viaExport, native_[k][1], native_[k][2], 0.3);
                BindingTests.equal(1, e, what + " binarizer " + k + ": export");
                BindingTests.equal(e, r, what + " binarizer " + k + ": answer");
                BindingTests.check(Pages.same(rows(viaExport), rows(viaJava)), what + " binarizer " + k + ": page");
            } finally {
                NativeSupport.freeBitmap(viaJava);
                NativeSupport.freeBitmap(viaExport);
            }
        }
    }

    static final int[] SPECK_A = {40, 40, 42, 42};
    static final int[] SPECK_B = {120, 150, 122, 152};

    /** Dot removal on a page with two specks: values, answers, stop, throw, unobserved. */
    static void dotCallbacks() {
        // Both removed, each reported with its box and counts; the removed
        // area comes back as a kernel region value.
        long page = page(200, 200, SPECK_A, SPECK_B);
        try {
            DotOptions o = new DotOptions(0x22, 1, 1, 3, 3);
            Items items = new Items(0, 1);
            BindingTests.equal(1, LIB.DotRemoveBitmap(page, o, items, 0), "two specks removed");
            BindingTests.equal(2, items.calls.size(), "one DoCallback per speck");
            BindingTests.check(Arrays.equals(new int[] {0, 40, 40, 42, 42, 0, 4}, items.calls.get(0)),
                               "first speck: no region value, box, counts " + Arrays.toString(items.calls.get(0)));
            BindingTests.check(Arrays.equals(new int[] {0, 120, 150, 122, 152, 0, 4}, items.calls.get(1)),
                               "second speck " + Arrays.toString(items.calls.get(1)));
            BindingTests.check(o._vexaregion > 0, "removed area in _vexaregion");
            int[] box = new int[4];
            BindingTests.equal(1, NativeSupport.kernelValueBounds((int) o._vexaregion, box), "value resolves");
            BindingTests.check(Arrays.equals(new int[] {40, 40, 122, 152}, box), "area bounds " + Arrays.toString(box));
            BindingTests.equal(1, NativeSupport.releaseKernelValue((int) o._vexaregion), "value released");
            BindingTests.check(holdsOnly(page, 200, 200), "page white");
        } finally {
            NativeSupport.freeBitmap(page);
        }
        // An answer of 2 keeps the first speck; a stop ends the call after it.
        long keep = page(200, 200, SPECK_A, SPECK_B);
        long stop = page(200, 200, SPECK_A, SPECK_B);
        try {
            Items keepFirst = new Items(0, 2, 1);
            BindingTests.equal(1, LIB.DotRemoveBitmap(keep, new DotOptions(0x20, 1, 1, 3, 3), keepFirst, 0), "keep");
            BindingTests.check(holdsOnly(keep, 200, 200, SPECK_A), "the kept speck stays");
            Items stopper = new Items(0, -5);
            DotOptions o = new DotOptions(0x22, 1, 1, 3, 3);
            BindingTests.equal(-5, LIB.DotRemoveBitmap(stop, o, stopper, 0), "stop answer returned");
            BindingTests.equal(1, stopper.calls.size(), "no call after the stop");
            BindingTests.check(o._vexaregion > 0, "the area removed before the stop, whatever the answer");
            BindingTests.equal(1, NativeSupport.releaseKernelValue((int) o._vexaregion), "released");
        } finally {
            NativeSupport.freeBitmap(keep);
            NativeSupport.freeBitmap(stop);
        }
        // A throwing DoCallback gets no second call; Java sees the exception.
        long thrown = page(200, 200, SPECK_A, SPECK_B);
        try {
            Items thrower = new Items(1, 1);
            try {
                LIB.DotRemoveBitmap(thrown, new DotOptions(0x20, 1, 1, 3, 3), thrower, 0);
                throw new AssertionError("the exception reaches the caller");
            } catch (IllegalStateException expected) {
                BindingTests.equal(1, thrower.calls.size(), "called once");
            }
        } finally {
            NativeSupport.freeBitmap(thrown);
        }
        // Without a usable DoCallback the run is unobserved.
        for (Object cb : new Object[] {null, new Object(), new Callbacks.WrongShape()}) {
            long p = page(200, 200, SPECK_A, SPECK_B);
            try {
                BindingTests.equal(1, LIB.DotRemoveBitmap(p, new DotOptions(0x20, 1, 1, 3, 3), cb, 0), "unobserved");
                BindingTests.check(holdsOnly(p, 200, 200), "both specks removed unobserved");
            } finally {
                NativeSupport.freeBitmap(p);
            }
        }
    }

    /**
     * The removed area: dots and hole punches store it whatever the engine
     * answered, the others only on success; a stopped line removal leaves
     * _vexaregion alone.
     */
    static void removedAreaOnlyOnSuccess() {
        long lines = page(300, 200, new int[] {20, 50, 280, 52}, new int[] {20, 120, 280, 122});
        long viaExport = NativeSupport.duplicate(lines);
        try {
            LineOptions o = new LineOptions();
            o._uFlags = 0x2;
            Items items = new Items(0, 1);
            int r = LIB.LineRemoveBitmap(lines, o, items, 0);
            BindingTests.equal(NativeSupport.exportCleanup(LINE, viaExport, o.fields(), 0), r,
                               "same answer as the export");
            BindingTests.equal(1, r, "two lines removed");
            BindingTests.equal(2, items.calls.size(), "one DoCallback per line");
            BindingTests.check(Arrays.equals(NativeSupport.exportItems(), items.flat(true)), "items as the export's");
            BindingTests.check(Pages.same(rows(viaExport), rows(lines)), "page as the export's");
            BindingTests.check(o._vexaregion > 0, "removed area on success");
            BindingTests.equal(1, NativeSupport.releaseKernelValue((int) o._vexaregion), "released");
        } finally {
            NativeSupport.freeBitmap(lines);
            NativeSupport.freeBitmap(viaExport);
        }
        long stopped = page(300, 200, new int[] {20, 50, 280, 52}, new int[] {20, 120, 280, 122});
        try {
            LineOptions o = new LineOptions();
            o._uFlags = 0x2;
            Items stopper = new Items(0, 0);
            BindingTests.equal(0, LIB.LineRemoveBitmap(stopped, o, stopper, 0), "the stop's answer");
            BindingTests.equal(1, stopper.calls.size(), "stopped after the first line");
            BindingTests.equal(0, o._vexaregion, "no region value after a failure");
        } finally {
            NativeSupport.freeBitmap(stopped);
        }
    }

    /** The region value field of an option object (0 for the border record, which has none). */
    static long regionValue(Object options) {
        if (options instanceof InvertedOptions) {
            return ((InvertedOptions) options)._vexaregion;
        }
        if (options instanceof SmoothOptions) {
            return ((SmoothOptions) options)._vexaregion;
        }
        return 0;
    }

    /**
     * A page with two removable items: DoCallback sees the export's items in
     * order, the page ends as the export's and the removed area comes back.
     */
    static void twoItems(String what, int kind, int width, int height, int[][] ink, Object options) {
        long page = page(width, height, ink);
        long viaExport = NativeSupport.duplicate(page);
        try {
            Items items = new Items(0, 1);
            int r = runWrapper(kind, page, options, items, 0);
            BindingTests.equal(NativeSupport.exportCleanup(kind, viaExport, fieldsOf(options), 0), r,
                               what + ": answer");
            BindingTests.equal(1, r, what + ": both items");
            BindingTests.check(items.calls.size() >= 2, what + ": calls " + items.calls.size());
            BindingTests.check(Arrays.equals(NativeSupport.exportItems(), items.flat(kind != SMOOTH)),
                               what + ": items as the export's");
            BindingTests.check(Pages.same(rows(viaExport), rows(page)), what + ": page as the export's");
            long value = regionValue(options);
            BindingTests.check(value > 0, what + ": removed area on success");
            BindingTests.equal(1, NativeSupport.releaseKernelValue((int) value), what + ": released");
        } finally {
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(viaExport);
        }
    }

    static void twoItemPages() {
        int[][] blocks = {{20, 20, 50, 50}, {120, 60, 150, 90}};
        InvertedOptions inverted = new InvertedOptions();
        inverted._uFlags = 0x2;
        twoItems("inverted text", INVERTED, 200, 120, blocks, inverted);
        SmoothOptions smooth = new SmoothOptions();
        smooth._uFlags = 0x2;
        twoItems("smoothing", SMOOTH, 200, 120,
                 new int[][] {{20, 40, 180, 80}, {60, 39, 61, 40}, {140, 39, 141, 40}}, smooth);
        // A stop after the first item: its answer, no second call, no region value.
        long page = page(200, 120, blocks);
        try {
            InvertedOptions o = new InvertedOptions();
            o._uFlags = 0x2;
            Items stopper = new Items(0, -7);
            BindingTests.equal(-7, LIB.InvertedTextBitmap(page, o, stopper, 0), "the stop's answer");
            BindingTests.equal(1, stopper.calls.size(), "no call after the stop");
            BindingTests.equal(0, o._vexaregion, "no region value after a failure");
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }

    /** Borders: the callback's values and _hRgn as a region handle on success. */
    static void borderCallbacks() {
        long page = page(300, 200, new int[] {0, 0, 12, 200}, new int[] {288, 0, 300, 200});
        long viaExport = NativeSupport.duplicate(page);
        try {
            BorderOptions o = new BorderOptions();
            o._uFlags = 0x802;
            o._uBorderToRemove = 3;
            Items items = new Items(0, 1);
            int r = LIB.BorderRemoveBitmap(page, o, items, 0);
            BindingTests.equal(NativeSupport.exportCleanup(BORDER, viaExport, o.fields(), 0), r, "as the export");
            BindingTests.equal(1, r, "borders removed");
            BindingTests.equal(2, items.calls.size(), "left and right reported");
            BindingTests.check(Arrays.equals(NativeSupport.exportItems(), items.flat(true)), "items as the export's");
            BindingTests.check(Pages.same(rows(viaExport), rows(page)), "page as the export's");
            BindingTests.check(o._hRgn != 0, "the removed area's region handle in _hRgn");
            NativeSupport.deleteRegionHandle(o._hRgn);
        } finally {
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(viaExport);
        }
    }

    /** Views 5 to 8 come back after success, refusal and a stopped run. */
    static void viewsRestored() {
        for (int view = 5; view <= 8; ++view) {
            long p = page(200, 160, SPECK_A, SPECK_B);
            try {
                BindingTests.equal(1, NativeSupport.changeView(p, view), "view " + view);
                for (int answer : new int[] {1, -5}) {
                    DotOptions o = new DotOptions(0x22, 1, 1, 3, 3);
                    LIB.DotRemoveBitmap(p, o, new Items(0, answer), 0);
                    BindingTests.equal(view, NativeSupport.viewCode(p), "view kept, answer " + answer);
                    if (o._vexaregion != 0) {
                        NativeSupport.releaseKernelValue((int) o._vexaregion);
                    }
                    HoleOptions h = new HoleOptions();
                    LIB.HolePunchRemoveBitmap(p, h, new Items(0, answer), 0);
                    BindingTests.equal(view, NativeSupport.viewCode(p), "view kept by hole punches");
                    LIB.InvertedTextBitmap(p, new InvertedOptions(), new Items(0, answer), 0);
                    BindingTests.equal(view, NativeSupport.viewCode(p), "view kept by inverted text");
                }
                BindingTests.equal(-13, LIB.DotRemoveBitmap(p, new DotOptions(0x20, 1, 1, 3, 3), null, 1),
                                   "reserved flags");
                BindingTests.equal(view, NativeSupport.viewCode(p), "view kept on refusal");
            } finally {
                NativeSupport.freeBitmap(p);
            }
        }
    }

    /** Refusals of the cleanup wrappers before any work. */
    static void cleanupRefusals() {
        long p = page(64, 64, SPECK_A);
        try {
            for (int kind : new int[] {DOT, INVERTED, LINE, SMOOTH, BORDER, HOLE}) {
                BindingTests.equal(-13, runWrapper(kind, p, null, null, 0), "null options, kind " + kind);
            }
            for (int kind : new int[] {DOT, INVERTED, HOLE}) {
                Object o = kind == DOT ? new DotOptions(0, 0, 0, 0, 0)
                        : kind == INVERTED ? new InvertedOptions() : new HoleOptions();
                BindingTests.equal(-13, runWrapper(kind, p, o, null, 2), "reserved flags, kind " + kind);
            }
            BindingTests.equal(-13, LIB.RakeRemoveBitmap(0, true, new RakeOptions(), null, null, 0),
                               "rake zero bitmap");
            BindingTests.equal(-13, LIB.RakeRemoveBitmap(p, true, null, null, null, 0), "rake null options");
            BindingTests.equal(1, LIB.RakeRemoveBitmap(p, true, new RakeOptions(), null, new Items(0), 0),
                               "rake on the whole page");
            BindingTests.equal(1, LIB.RakeRemoveBitmap(p, true, new RakeOptions(),
                                                       new VexaRect[] {new VexaRect(0, 0, 32, 32)}, null, 0),
                               "rake inside an area");
            BindingTests.equal(-13, LIB.RakeRemoveBitmap(p, true, new RakeOptions(), new VexaRect[] {null}, null, 0),
                               "a null area");
            VexaRect rect = new VexaRect(7, 7, 7, 7);
            BindingTests.equal(-13, LIB.GetAutoTrimRect(p, 300, rect, 0), "threshold out of range");
            BindingTests.check(rect.left == 7 && rect.right == 7, "rect unchanged on failure");
            BindingTests.equal(1, LIB.GetAutoTrimRect(p, 128, rect, 0), "content rectangle");
            BindingTests.check(rect.left == 40 && rect.top == 40 && rect.right == 42 && rect.bottom == 42,
                               "the speck's rectangle " + rect);
        } finally {
            NativeSupport.freeBitmap(p);
        }
    }

    // ---- Geometry ---------------------------------------------------------------------

    static VexaPoint[] points(int... xy) {
        VexaPoint[] p = new VexaPoint[xy.length / 2];
        for (int i = 0; i < p.length; ++i) {
            p[i] = new VexaPoint(xy[2 * i], xy[2 * i + 1]);
        }
        return p;
    }

    static void geometryResults() {
        long skewed = BindingTests.skewedPage(3.0, false);
        try {
            int[] angle = {4321};
            BindingTests.equal(-13, LIB.DeskewBitmapExt(skewed, angle, 5000, 10, 0xFFFFFF, 0), "range above 4500");
            BindingTests.equal(4321, angle[0], "angle untouched on failure");
            BindingTests.equal(-13, LIB.DeskewBitmapExt(skewed, new int[0], 500, 10, 0xFFFFFF, 0), "empty angle");
            BindingTests.equal(1, LIB.DeskewBitmapExt(skewed, angle, 500, 10, 0xFFFFFF, 0), "deskew in a range");
            BindingTests.check(Math.abs(Math.abs(angle[0]) - 300) <= 40, "angle near 3 degrees: " + angle[0]);
        } finally {
            NativeSupport.freeBitmap(skewed);
        }

        long grey = Pages.bytes(64, 48, 8, false, (x, y) -> (x * 3 + y) & 0xFF);
        long destination = NativeSupport.emptyRecord(false);
        try {
            VexaPoint[] same = points(0, 0, 63, 0, 63, 47, 0, 47);
            long live = NativeSupport.liveAllocations();
            long[] none = {0};
            BindingTests.equal(1, LIB.ManualPerspectiveDeskew(grey, same, same, none), "no destination");
            BindingTests.equal(0, none[0], "element 0 kept");
            BindingTests.equal(live, NativeSupport.liveAllocations(), "the library's result released");
            long[] named = {destination};
            BindingTests.equal(1, LIB.ManualPerspectiveDeskew(grey, same, same, named), "into the destination");
            BindingTests.equal(destination, named[0], "element 0 kept");
            BindingTests.check(Pages.same(Pages.rows(grey, 48), Pages.rows(destination, 48)),
                               "equal corners copy the page");
            BindingTests.equal(-13, LIB.ManualPerspectiveDeskew(grey, points(0, 0, 1, 1, 2, 2), same, named),
                               "three source corners");
            BindingTests.equal(-13, LIB.ManualPerspectiveDeskew(grey, same, same, new long[0]), "empty destination");

            long keystone = NativeSupport.emptyRecord(false);
            BindingTests.equal(1, LIB.Keystone(grey, same, keystone), "keystone into a destination");
            BindingTests.check(NativeSupport.pixelHeight(keystone) > 0, "the destination was filled");
            NativeSupport.freeBitmap(keystone);
            BindingTests.equal(-13, LIB.Keystone(grey, same, 0), "keystone without destination");
            BindingTests.equal(-13, LIB.Keystone(grey, points(0, 0, 1, 1), destination), "two corners");

            long[] unwarped = {0};
            BindingTests.equal(-13, LIB.UnWarp(grey, unwarped, points(0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0),
                                               0), "seven points");
            BindingTests.equal(-13, LIB.UnWarp(grey, null, same, 0), "no destination array");
            VexaPoint[] edges = points(0, 0, 63, 0, 63, 47, 0, 47, 21, 0, 42, 0, 21, 47, 42, 47);
            long flat = NativeSupport.emptyRecord(false);
            long liveBefore = NativeSupport.liveAllocations();
            long[] into = {flat};
            BindingTests.equal(1, LIB.UnWarp(grey, into, edges, 0), "unwarp of straight edges");
            BindingTests.equal(flat, into[0], "element 0 kept");
            BindingTests.check(NativeSupport.pixelHeight(flat) > 0, "the destination holds the result");
            NativeSupport.freeBitmap(flat);
            BindingTests.equal(liveBefore, NativeSupport.liveAllocations(), "the library's result released");
            BindingTests.equal(0, LIB.FreeUnWarpBitmap(0), "free of a zero handle");
        } finally {
            NativeSupport.freeBitmap(grey);
            NativeSupport.freeBitmap(destination);
        }

        long reference = Pages.bytes(80, 60, 8, false, (x, y) -> ((x / 10 + y / 10) % 2) * 200 + 20);
        long template = NativeSupport.duplicate(reference);
        try {
            VexaPoint[] marks = points(10, 10, 70, 10, 10, 50, 70, 50);
            long live = NativeSupport.liveAllocations();
            BindingTests.equal(1, LIB.AlignImages(reference, template, null, marks, marks, 4, 0),
                               "alignment without destination");
            BindingTests.equal(live, NativeSupport.liveAllocations(), "alignment result released");
            long aligned = NativeSupport.emptyRecord(false);
            BindingTests.equal(1, LIB.AlignImages(reference, template, new long[] {aligned}, marks, marks, 4, 0),
                               "alignment into a destination");
            BindingTests.check(NativeSupport.pixelHeight(aligned) >= 60, "the destination holds the result");
            NativeSupport.freeBitmap(aligned);
            BindingTests.equal(-13, LIB.AlignImages(reference, template, null, marks, marks, 5, 0),
                               "count above the arrays");
            BindingTests.equal(-13, LIB.AlignImages(reference, template, null, null, marks, 4, 0), "null points");
        } finally {
            NativeSupport.freeBitmap(reference);
            NativeSupport.freeBitmap(template);
        }
    }

    // ---- Frequency, correlation, page tests ----------------------------------------------

    static final class Complex {
        double r;
        double i;
    }

    static final class BlankMargins {
        int _uTopMargin;
        int _uBottomMargin;
        int _uLeftMargin;
        int _uRightMargin;
    }

    static Complex[] complexes(int n) {
        Complex[] c = new Complex[n];
        for (int k = 0; k < n; ++k) {
            c[k] = new Complex();
        }
        return c;
    }

    static void frequencyArrays() {
        long image = Pages.bytes(8, 8, 8, false, (x, y) -> 10 * x + 3 * y + 7);
        try {
            Complex[] v = complexes(64);
            BindingTests.equal(1, LIB.FFTBitmap(image, 8, 8, v, 0x41), "forward");
            BindingTests.check(Math.abs(v[0].r) > 1, "the constant term reached the managed values");
            BindingTests.equal(1, LIB.FFTBitmap(image, 8, 8, v, 0x1342), "inverse, complex values kept");
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    double back = v[y * 8 + x].r;
                    BindingTests.check(Math.abs(back - (10 * x + 3 * y + 7)) <= 1,
                                       "round trip at " + x + ", " + y + ": " + back);
                }
            }
            Complex[] longer = complexes(65);
            BindingTests.equal(-13, LIB.FFTBitmap(image, 8, 8, longer, 0x41), "65 values for 8 x 8");
            BindingTests.equal(-13, LIB.FFTBitmap(image, 8, 8, complexes(63), 0x41), "63 values");
            BindingTests.equal(-13, LIB.FTDisplayBitmap(image, 8, 8, longer, 0x11), "display, 65 values");
            BindingTests.check(longer[64].r == 0.0 && longer[0].r == 0.0, "nothing written");
            Complex[] empty = new Complex[0];
            BindingTests.equal(1, LIB.FFTBitmap(image, 8, 8, empty, 0x41), "no values: the export's answer");
            BindingTests.equal(-13, LIB.FFTBitmap(image, 8, 8, null, 0x41), "null values");
            BindingTests.equal(-13, LIB.FFTBitmap(image, 8, 8, v, 0x7), "the export's refusal of the flags");
            Complex[] spectrum = complexes(64);
            spectrum[0].r = 100;
            BindingTests.equal(1, LIB.FTDisplayBitmap(image, 8, 8, spectrum, 0x11), "spectrum drawn");
        } finally {
            NativeSupport.freeBitmap(image);
        }
    }

    static void correlationArrays() {
        long image = Pages.bytes(64, 64, 8, false, (x, y) -> 128);
        long template = Pages.bytes(4, 4, 8, false, (x, y) -> 128);
        try {
            // Every window matches: far more than five would be found.
            VexaPoint[] five = new VexaPoint[5];
            int[] count = {0};
            BindingTests.equal(1, LIB.CorrelationBitmap(image, template, five, 1000, count, 4, 4, 90, 0), "search");
            BindingTests.equal(5, count[0], "as many points as the array holds");
            for (VexaPoint p : five) {
                BindingTests.check(p != null && p.x >= 0 && p.x <= 60 && p.y >= 0 && p.y <= 60, "found point " + p);
            }
            int[] none = {9};
            BindingTests.equal(1, LIB.CorrelationBitmap(image, template, null, 10, none, 4, 4, 90, 0), "no points");
            BindingTests.equal(0, none[0], "count written without points");
            BindingTests.equal(-13, LIB.CorrelationBitmap(image, template, new VexaPoint[0], 10, new int[] {0}, 4, 4,
                                                          90, 0), "no place for points");
            BindingTests.equal(-13, LIB.CorrelationBitmap(image, template, five, 10, new int[0], 4, 4, 90, 0),
                               "empty count array");
            // A template list: at most as many points as both arrays hold.
            long list = NativeSupport.listOf(template);
            try {
                int[] listCount = {0};
                int[] indexes = {-1, -1, -1};
                VexaPoint[] listed = new VexaPoint[5];
                BindingTests.equal(1, LIB.CorrelationListBitmap(image, list, listed, indexes, 1000, listCount, 4, 4,
                                                                90, 0), "list search");
                BindingTests.equal(3, listCount[0], "bounded by the index array");
                BindingTests.check(Arrays.equals(new int[] {0, 0, 0}, indexes), "template indexes");
                BindingTests.check(listed[2] != null && listed[3] == null, "three points written");
            } finally {
                NativeSupport.freeList(list);
            }
            int[] kept = {3};
            BindingTests.equal(-13, LIB.CorrelationBitmap(image, template, five, 10, kept, 0, 4, 90, 0), "zero step");
            BindingTests.equal(3, kept[0], "count untouched on failure");
        } finally {
            NativeSupport.freeBitmap(image);
            NativeSupport.freeBitmap(template);
        }
    }

    static void blankPageMethods() {
        BlankMargins none = new BlankMargins();
        boolean[] blank = {false, true};
        int[] value = {-5, -5};
        long white = page(200, 200);
        long marked = page(200, 200, new int[] {90, 90, 94, 94});
        try {
            BindingTests.equal(-13, LIB.BlankPageDetectorBitmap(white, blank, value, null, 0), "null margins");
            BindingTests.equal(-13, LIB.BlankPageDetectorBitmapEx(white, new boolean[0], value, none, 50, 0),
                               "empty blank array");
            BindingTests.equal(-13, LIB.BlankPageDetectorBitmapEx(white, blank, new int[0], none, 50, 0),
                               "empty value array");
            BindingTests.check(!blank[0] && blank[1] && value[0] == -5 && value[1] == -5, "nothing written");
            BindingTests.equal(-13, LIB.BlankPageDetectorBitmapEx(white, blank, value, none, 101, 0), "level 101");
            // The plain method is the level-50 one, margins from the object.
            BlankMargins wide = new BlankMargins();
            wide._uLeftMargin = 100;
            wide._uRightMargin = 100;
            BindingTests.equal(-13, LIB.BlankPageDetectorBitmap(white, blank, value, wide, 0x10000),
                               "margins as wide as the page");
            for (long p : new long[] {white, marked}) {
                boolean[] b1 = {false, true};
                boolean[] b2 = {false, true};
                int[] v1 = {-5, -5};
                int[] v2 = {-5, -5};
                int r1 = LIB.BlankPageDetectorBitmap(p, b1, v1, none, 0x10000);
                int r2 = LIB.BlankPageDetectorBitmapEx(p, b2, v2, none, 50, 0x10000);
                BindingTests.equal(r1, r2, "same answer at level 50");
                BindingTests.check(b1[0] == b2[0] && v1[0] == v2[0], "same verdict at level 50");
                BindingTests.check(b1[1] && v1[1] == -5, "only element 0 written");
                if (r1 == 1) {
                    BindingTests.check(b1[0] == (p == white), "the white page is blank, the marked one not");
                    BindingTests.equal(10000, v1[0], "certain");
                }
            }
        } finally {
            NativeSupport.freeBitmap(white);
            NativeSupport.freeBitmap(marked);
        }
    }

    static void pageTests() {
        long grey = Pages.bytes(32, 32, 8, false, (x, y) -> x * 8);
        try {
            boolean[] inverted = {true, true};
            long page = page(64, 64, SPECK_A);
            BindingTests.equal(1, LIB.InvertedPageBitmap(page, inverted, 0), "inverted-page test");
            BindingTests.check(!inverted[0] && inverted[1], "only element 0 written");
            BindingTests.equal(-13, LIB.InvertedPageBitmap(page, new boolean[0], 0), "empty array");
            NativeSupport.freeBitmap(page);
            blankPageMethods();
            int[] type = {0};
            int[] value = {0};
            BindingTests.equal(1, LIB.GetBitmapColorType(grey, type, value, 0), "colour type");
            BindingTests.equal(2, type[0], "a grey ramp is grey");
            BindingTests.equal(-13, LIB.GetBitmapColorType(grey, type, new int[0], 0), "short value array");
            BindingTests.equal(1, LIB.MedianFilterBitmap(grey, 3, 0), "median");
            BindingTests.equal(-13, LIB.MaxFilterBitmap(grey, 3, 1), "max filter flags");
        } finally {
            NativeSupport.freeBitmap(grey);
        }
    }

    /** HalfToneBitmap with flags 1: -13, after highestBit -1 became bitDepth - 1. */
    static void halftoneFlags() {
        long grey = Pages.bytes(32, 32, 8, false, (x, y) -> x * 8);
        try {
            NativeSupport.setHighestBit(grey, -1);
            BindingTests.equal(-13, LIB.HalfToneBitmap(grey, 0, 0, 4, 0, 1), "flags 1");
            BindingTests.equal(7, NativeSupport.layout(grey)[3], "highestBit written before the refusal");
            BindingTests.equal(1, LIB.HalfToneBitmap(grey, 0, 0, 4, 0, 0), "halftoned");
            BindingTests.equal(1, NativeSupport.layout(grey)[0], "1 bit per pixel after");
        } finally {
            NativeSupport.freeBitmap(grey);
        }
    }

    // ---- Binarization ------------------------------------------------------------------

    /** Collects FindBitmapRects' calls. */
    static final class RectList {
        boolean _isWhiteRects;
        final List<int[]> calls = new ArrayList<>();

        RectList(boolean white) {
            _isWhiteRects = white;
        }

        public void initLists(int black, int white) {
            calls.add(new int[] {-1, black, white});
        }

        public void setBlackRectItem(int left, int top, int right, int bottom, int index) {
            calls.add(new int[] {-2, left, top, right, bottom, index});
        }

        public void setWhiteRectItem(int left, int top, int right, int bottom, int index) {
            calls.add(new int[] {-3, left, top, right, bottom, index});
        }
    }

    static void binarizationWrappers() {
        long grey = Pages.bytes(64, 64, 8, false, (x, y) -> ((x / 8 + y / 8) % 2) * 200 + 30);
        long viaExport = NativeSupport.duplicate(grey);
        try {
            int e = NativeSupport.exportBinarize(3, viaExport, 0, 0, -1);
            BindingTests.equal(e, LIB.SauvolaBinarize(grey, null, 0), "null options: the export's own answer");
            BindingTests.check(Pages.same(rows(viaExport), rows(grey)), "and its page");
            BindingTests.equal(-13, LIB.SauvolaBinarize(grey, new Object(), 0), "options of another class");
            BindingTests.equal(-13, LIB.BinarizeZones(grey, new VexaRect[0], 0), "no zones");
            BindingTests.equal(-13, LIB.BinarizeZones(0, new VexaRect[] {new VexaRect(0, 0, 8, 8)}, 0), "zero bitmap");
            BindingTests.equal(-13, LIB.BinarizeZones(grey, new VexaRect[] {null}, 0), "a null zone");
            BindingTests.equal(1, LIB.BinarizeZones(grey, new VexaRect[] {new VexaRect(0, 0, 32, 32)}, 0), "one zone");
            float[] level = {-1f, -1f};
            BindingTests.equal(1, LIB.BrightnessDetection(grey, level, 0), "brightness");
            BindingTests.check(level[0] >= 0 && level[1] == -1f, "one float written: " + Arrays.toString(level));
            BindingTests.equal(-13, LIB.BrightnessDetection(grey, null, 0), "null level");
            BindingTests.equal(-13, LIB.BlurDetection(grey, new boolean[1], null), "null grade");
            BindingTests.equal(-13, LIB.TextBlurDetector(grey, null), "null result array");
        } finally {
            NativeSupport.freeBitmap(grey);
            NativeSupport.freeBitmap(viaExport);
        }
    }

    /** TextBlurDetector makes one call per block of each kind, indexes from 0. */
    static void textBlurBlocks() {
        // Eight 200 x 200 blocks: three with sharp strokes, five with soft waves.
        long page = Pages.bytes(800, 400, 8, false, (x, y) -> {
            int block = (y / 200) * 4 + x / 200;
            if (block < 3) {
                return x % 20 < 4 ? 0 : 255;
            }
            return (int) Math.round(140 + 100 * Math.sin(2 * Math.PI * x / 40.0));
        });
        try {
            int[] expected = NativeSupport.textBlurCounts(page);
            BindingTests.equal(1, expected[0], "the export ran");
            Object[] result = new Object[1];
            BindingTests.equal(1, LIB.TextBlurDetector(page, result), "detector");
            TextBlurDetectorResults t = (TextBlurDetectorResults) result[0];
            BindingTests.check(t != null, "result object made");
            BindingTests.equal(expected[1], t.nonBlurredBlocks.length, "sharp blocks as the export's");
            BindingTests.equal(expected[2], t.blurredBlocks.length, "blurred blocks as the export's");
            BindingTests.equal(3, expected[1], "three sharp blocks");
            BindingTests.equal(5, expected[2], "five blurred blocks");
            for (VexaRect r : t.nonBlurredBlocks) {
                BindingTests.check(r != null, "every sharp block set");
            }
            for (VexaRect r : t.blurredBlocks) {
                BindingTests.check(r != null, "every blurred block set");
            }
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }

    static void findBitmapRects() {
        long page = page(120, 80, new int[] {10, 10, 20, 30}, new int[] {60, 40, 90, 50});
        try {
            RectList none = new RectList(false);
            BindingTests.equal(1, LIB.FindBitmapRects(page, none), "without white rectangles");
            BindingTests.equal(1, none.calls.size(), "only initLists");
            BindingTests.check(Arrays.equals(new int[] {-1, 0, 0}, none.calls.get(0)), "initLists(0, 0)");
            RectList all = new RectList(true);
            BindingTests.equal(1, LIB.FindBitmapRects(page, all), "with white rectangles");
            BindingTests.check(Arrays.equals(new int[] {-1, 0, 2}, all.calls.get(0)), "initLists(0, 2)");
            // The first four words of each object record, as the tracer keeps them
            // (top one row above the object, right one column past it).
            BindingTests.check(Arrays.equals(new int[] {-3, 10, 9, 20, 29, 0}, all.calls.get(1)),
                               "rectangle 0 " + Arrays.toString(all.calls.get(1)));
            BindingTests.check(Arrays.equals(new int[] {-3, 60, 39, 90, 49, 1}, all.calls.get(2)),
                               "rectangle 1 " + Arrays.toString(all.calls.get(2)));
            BindingTests.equal(-13, LIB.FindBitmapRects(page, null), "null result");
            BindingTests.equal(-814, LIB.FindBitmapRects(0, all), "zero bitmap");
            BindingTests.equal(1, NativeSupport.changeView(page, 4), "view 4");
            BindingTests.equal(1, LIB.FindBitmapRects(page, new RectList(false)), "view 4 page");
            BindingTests.equal(1, NativeSupport.viewCode(page), "turned to view 1");
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }
}
