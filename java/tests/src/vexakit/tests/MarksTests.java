package vexakit.tests;

import static vexakit.tests.DocumentTests.points;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import vexakit.VexaPoint;
import vexakit.VexaRect;
import vexakit.imageprocessing.core.vkipcore;

/** Mark reading, registration marks, form transformation and barcode zones from Java. */
final class MarksTests {
    private MarksTests() {
    }

    private static final vkipcore LIB = new vkipcore();

    // ---- Managed records ----------------------------------------------------------

    static final class OmrZone {
        VexaRect _rcBounds;
        int _nState;
        int _uConfidence;
        int _uFlags;

        OmrZone(VexaRect bounds, int state, int confidence, int flags) {
            _rcBounds = bounds;
            _nState = state;
            _uConfidence = confidence;
            _uFlags = flags;
        }
    }

    static final class TimingResult {
        VexaRect[] leftPattern;
        VexaRect[] rightPattern;
    }

    static class OmrMarks {
        boolean _useMinFilter;
        boolean _isMaster;
        int[][] marks;

        public void initialize(int count) {
            marks = new int[count][];
        }

        public void setData(int index, int left, int top, int right, int bottom) {
            marks[index] = new int[] {left, top, right, bottom};
        }
    }

    /** Marks without setData. */
    static final class UnwritableMarks {
        boolean _useMinFilter;
        boolean _isMaster;

        public void initialize(int count) {
        }
    }

    static final class SearchRecord {
        int _uType;
        int _uWidth = 40;
        int _uHeight = 60;
        int _uMinScale = 80;
        int _uMaxScale = 120;
        int _uSearchMarkCount;
        int _uMarkDetectedCount = -1;
        VexaRect _rcRect;
        final List<int[]> points = new ArrayList<>();

        SearchRecord(VexaRect rect, int wanted) {
            _rcRect = rect;
            _uSearchMarkCount = wanted;
        }

        public void setPoint(int index, int x, int y) {
            points.add(new int[] {index, x, y});
        }
    }

    // ---- Drawn pages ------------------------------------------------------------------

    interface Ink {
        boolean at(int x, int y);
    }

    static Ink box(int left, int top, int right, int bottom) {
        return (x, y) -> x >= left && x < right && y >= top && y < bottom;
    }

    static Ink frame(int left, int top, int right, int bottom, int stroke) {
        return (x, y) -> x >= left && x < right && y >= top && y < bottom
                && (x < left + stroke || x >= right - stroke || y < top + stroke || y >= bottom - stroke);
    }

    static Ink disc(double cx, double cy, double r) {
        return (x, y) -> Math.hypot(x - cx, y - cy) <= r;
    }

    static Ink ring(double cx, double cy, double outer, double stroke) {
        return (x, y) -> {
            double d = Math.hypot(x - cx, y - cy);
            return d <= outer && d > outer - stroke;
        };
    }

    /** A T: a bar 60 high and from its middle a stem 40 long to the right, strokes 4 wide. */
    static Ink tMark(int x, int y) {
        Ink bar = box(x, y, x + 4, y + 60);
        Ink stem = box(x, y + 28, x + 40, y + 32);
        return (px, py) -> bar.at(px, py) || stem.at(px, py);
    }

    /** A white 8-bit page with the shapes in black. */
    static long page(int width, int height, boolean high, List<Ink> shapes) {
        long b = NativeSupport.createBitmap(width, height, 8, high);
        BindingTests.check(b != 0, "page created");
        byte[] row = new byte[NativeSupport.rowStride(b)];
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                boolean black = false;
                for (Ink s : shapes) {
                    if (s.at(x, y)) {
                        black = true;
                        break;
                    }
                }
                row[x] = black ? 0 : (byte) 0xFF;
            }
            BindingTests.equal(1, NativeSupport.writeRow(b, y, row), "row written");
        }
        return b;
    }

    static int[] edges(VexaRect r) {
        return new int[] {r.left, r.top, r.right, r.bottom};
    }

    // ---- Optical mark reading -------------------------------------------------------

    static OmrZone[] zones(int flags) {
        return new OmrZone[] {new OmrZone(new VexaRect(50, 50, 90, 90), 7, 55, flags),
                              new OmrZone(new VexaRect(150, 50, 190, 90), 7, 55, flags)};
    }

    /**
     * IntOMR and OMR read a filled and an empty box alike; refusals leave the
     * states alone, and OMR on a refused page still answers 1.
     */
    static void zoneReading() {
        long p = page(300, 200, true, List.of(box(50, 50, 90, 90), frame(150, 50, 190, 90, 2)));
        try {
            for (int mode : new int[] {0, 1}) {
                OmrZone[] each = zones(mode);
                BindingTests.equal(1, LIB.IntOMR(p, each, 2), "IntOMR mode " + mode);
                BindingTests.equal(1, each[0]._nState, "filled box, mode " + mode);
                if (mode == 0) {
                    // The shape reading tells the empty box from the filled one.
                    BindingTests.equal(0, each[1]._nState, "empty box");
                }
                OmrZone[] same = zones(99);
                BindingTests.equal(1, LIB.OMR(p, same, 2, mode), "OMR mode " + mode);
                for (int k = 0; k < 2; ++k) {
                    BindingTests.equal(each[k]._nState, same[k]._nState, "OMR state " + k);
                    BindingTests.equal(each[k]._uConfidence, same[k]._uConfidence, "OMR confidence " + k);
                    BindingTests.check(same[k]._uConfidence >= 0 && same[k]._uConfidence <= 100, "confidence range");
                }
                // The grown rectangles stay native.
                BindingTests.check(Arrays.equals(new int[] {50, 50, 90, 90}, edges(each[0]._rcBounds)),
                                   "bounds untouched");
            }
            // Refused pages: a zero bitmap and a wrong record size.
            long wrongSize = NativeSupport.duplicate(p);
            NativeSupport.setRecordSize(wrongSize, 100);
            for (long refused : new long[] {0L, wrongSize}) {
                OmrZone[] z = zones(0);
                BindingTests.check(LIB.IntOMR(refused, z, 2) < 0, "IntOMR refuses the page");
                BindingTests.equal(7, z[0]._nState, "IntOMR leaves the state");
                BindingTests.equal(55, z[1]._uConfidence, "IntOMR leaves the confidence");
                BindingTests.equal(1, LIB.OMR(refused, z, 2, 0), "OMR answers 1 on a refused page");
                BindingTests.equal(7, z[0]._nState, "OMR writes the unchanged state");
                BindingTests.equal(55, z[1]._uConfidence, "OMR writes the unchanged confidence");
            }
            NativeSupport.setRecordSize(wrongSize, NativeSupport.recordSize(0));
            NativeSupport.freeBitmap(wrongSize);
            // Arguments: null, shorter than count, a negative count, a zone without bounds.
            BindingTests.equal(-13, LIB.IntOMR(p, null, 1), "IntOMR null zones");
            BindingTests.equal(-13, LIB.OMR(p, null, 1, 0), "OMR null zones");
            BindingTests.equal(-13, LIB.IntOMR(p, zones(0), 3), "IntOMR short zones");
            BindingTests.equal(-13, LIB.OMR(p, zones(0), 3, 0), "OMR short zones");
            BindingTests.equal(-13, LIB.OMR(p, zones(0), -1, 0), "OMR negative count");
            OmrZone[] unbounded = zones(0);
            unbounded[1]._rcBounds = null;
            BindingTests.equal(-1, LIB.IntOMR(p, unbounded, 2), "a zone without bounds");
            BindingTests.equal(-1, LIB.OMR(p, new Object[] {null}, 1, 0), "a null zone");
            BindingTests.equal(1, LIB.IntOMR(p, new Object[0], 0), "no zones");
        } finally {
            NativeSupport.freeBitmap(p);
        }
    }

    /** The bars of both margins into the result's arrays; refusals and a blank page. */
    static void timingPattern() {
        List<Ink> shapes = new ArrayList<>();
        for (int i = 0; i < 12; ++i) {
            shapes.add(box(30, 100 + 60 * i, 70, 115 + 60 * i));
        }
        for (int i = 0; i < 6; ++i) {
            shapes.add(box(930, 200 + 80 * i, 970, 215 + 80 * i));
        }
        long p = page(1000, 1000, true, shapes);
        long blank = page(1000, 1000, false, List.of());
        try {
            TimingResult r = new TimingResult();
            BindingTests.equal(1, LIB.DetectOMRTimingPattern(p, r), "timing pattern");
            BindingTests.check(r.leftPattern != null && r.rightPattern != null, "both sides written");
            BindingTests.equal(12, r.leftPattern.length, "left bars");
            BindingTests.equal(6, r.rightPattern.length, "right bars");
            for (int i = 0; i < 12; ++i) {
                VexaRect b = r.leftPattern[i];
                BindingTests.check(Math.abs(b.left - 30) <= 1 && Math.abs(b.right - 69) <= 1
                                   && Math.abs(b.top - (100 + 60 * i)) <= 1, "left bar " + i + ": " + b);
            }
            for (int i = 0; i < 6; ++i) {
                VexaRect b = r.rightPattern[i];
                BindingTests.check(Math.abs(b.left - 930) <= 1 && Math.abs(b.top - (200 + 80 * i)) <= 1,
                                   "right bar " + i + ": " + b);
            }
            TimingResult none = new TimingResult();
            BindingTests.equal(1, LIB.DetectOMRTimingPattern(blank, none), "blank page");
            BindingTests.check(none.leftPattern == null && none.rightPattern == null, "no bars, fields alone");
            BindingTests.equal(-814, LIB.DetectOMRTimingPattern(0L, new TimingResult()), "zero bitmap");
            BindingTests.equal(-814, LIB.DetectOMRTimingPattern(p, null), "null result");
        } finally {
            NativeSupport.freeBitmap(p);
            NativeSupport.freeBitmap(blank);
        }
    }

    /** The bubbles of a drawn sheet through initialize and setData; a class without setData. */
    static void sheetMarks() {
        List<Ink> shapes = new ArrayList<>();
        List<int[]> centres = new ArrayList<>();
        int filled = 0;
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 10; ++c) {
                int k = r * 10 + c;
                int cx = 150 + 80 * c;
                int cy = 150 + 70 * r;
                boolean full = k % 7 == 3;
                filled += full ? 1 : 0;
                shapes.add(full ? disc(cx, cy, 18) : ring(cx, cy, 18, 3));
                centres.add(new int[] {cx, cy});
            }
        }
        long p = page(1100, 600, true, shapes);
        try {
            for (boolean master : new boolean[] {false, true}) {
                OmrMarks m = new OmrMarks();
                m._isMaster = master;
                BindingTests.equal(1, LIB.DetectOmrMarks(p, m), "marks, master " + master);
                BindingTests.equal(master ? 50 - filled : 50, m.marks.length, "mark count, master " + master);
                for (int[] e : m.marks) {
                    boolean matched = false;
                    for (int[] c : centres) {
                        matched |= Math.abs(e[0] - (c[0] - 18)) <= 2 && Math.abs(e[2] - (c[0] + 18)) <= 2
                                && Math.abs(e[1] - (c[1] - 18)) <= 2 && Math.abs(e[3] - (c[1] + 18)) <= 2;
                    }
                    BindingTests.check(matched, "mark " + Arrays.toString(e) + " is a drawn bubble");
                }
            }
            BindingTests.equal(-13, LIB.DetectOmrMarks(p, null), "null marks");
            BindingTests.equal(-1, LIB.DetectOmrMarks(p, new UnwritableMarks()), "marks without setData");
            OmrMarks untouched = new OmrMarks();
            BindingTests.equal(-814, LIB.DetectOmrMarks(0L, untouched), "zero bitmap");
            BindingTests.check(untouched.marks == null, "nothing written on failure");
        } finally {
            NativeSupport.freeBitmap(p);
        }
    }

    /** Edges of a drawn box; a short flag array, a zero bitmap and a null rectangle. */
    static void rectangleEdges() {
        Object[][] cases = {
            {List.of(frame(100, 80, 400, 280, 2)), new boolean[] {true, true, true, true}},
            {List.of(box(100, 80, 400, 82), box(100, 278, 400, 280), box(398, 80, 400, 280)),
             new boolean[] {false, true, true, true}},
            {List.<Ink>of(), new boolean[] {false, false, false, false}},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            List<Ink> shapes = (List<Ink>) c[0];
            long p = page(500, 400, true, shapes);
            try {
                boolean[] aligned = {true, false, true, false};
                BindingTests.equal(1, LIB.IsRectsAligned(p, new VexaRect(100, 80, 399, 279), aligned), "aligned");
                BindingTests.check(Arrays.equals((boolean[]) c[1], aligned), "edges " + Arrays.toString(aligned));
                boolean[] three = {true, true, true};
                BindingTests.equal(-13, LIB.IsRectsAligned(p, new VexaRect(100, 80, 399, 279), three),
                                   "three flags");
                BindingTests.check(three[0] && three[1] && three[2], "short array untouched");
                BindingTests.equal(-13, LIB.IsRectsAligned(p, null, new boolean[4]), "null rectangle");
            } finally {
                NativeSupport.freeBitmap(p);
            }
        }
        BindingTests.equal(-13, LIB.IsRectsAligned(0L, new VexaRect(1, 1, 5, 5), new boolean[4]), "zero bitmap");
    }

    /** Three fields of which the second is specky; refusals and a page without characters. */
    static void noisyFields() {
        List<Ink> shapes = new ArrayList<>();
        for (int i = 0; i < 5; ++i) {
            shapes.add(box(320 + 20 * i, 100, 335 + 20 * i, 125));
            shapes.add(box(320 + 20 * i, 500, 335 + 20 * i, 525));
        }
        for (int i = 0; i < 7; ++i) {
            for (int j = 0; j < 7; ++j) {
                shapes.add(box(105 + 16 * i, 105 + 16 * j, 109 + 16 * i, 109 + 16 * j));
            }
            for (int y = 102; y < 218; y += 3) {
                shapes.add(box(113 + 16 * i, y, 114 + 16 * i, y + 1));
            }
        }
        long p = page(600, 600, true, shapes);
        long specks = page(600, 600, false, List.of(box(10, 10, 12, 12), box(300, 300, 303, 303)));
        VexaRect[] fields = {new VexaRect(310, 90, 420, 135), new VexaRect(100, 100, 219, 219),
                             new VexaRect(100, 400, 219, 519)};
        try {
            boolean[] noisy = {true, false, true};
            BindingTests.equal(1, LIB.DetectNoisyFields(p, fields, 3, noisy), "noisy fields");
            BindingTests.check(Arrays.equals(new boolean[] {false, true, false}, noisy),
                               "noisy " + Arrays.toString(noisy));
            boolean[] none = {true, true, true};
            BindingTests.equal(1, LIB.DetectNoisyFields(specks, fields, 3, none), "page without characters");
            BindingTests.check(Arrays.equals(new boolean[3], none), "no field noisy " + Arrays.toString(none));
            boolean[] kept = {true, true};
            BindingTests.equal(-13, LIB.DetectNoisyFields(p, fields, 3, kept), "flags shorter than count");
            BindingTests.check(kept[0] && kept[1], "short flags untouched");
            BindingTests.equal(-13, LIB.DetectNoisyFields(p, Arrays.copyOf(fields, 2), 3, new boolean[3]),
                               "fields shorter than count");
            BindingTests.equal(-13, LIB.DetectNoisyFields(p, null, 3, new boolean[3]), "null fields");
            BindingTests.equal(-13, LIB.DetectNoisyFields(p, fields, 3, null), "null flags");
            BindingTests.equal(-13, LIB.DetectNoisyFields(p, fields, 0, new boolean[3]), "count 0");
        } finally {
            NativeSupport.freeBitmap(p);
            NativeSupport.freeBitmap(specks);
        }
    }

    // ---- Registration marks and the form transformation -----------------------------

    /** Three marks in one rectangle: setPoint 0..2 in page coordinates and a new _rcRect. */
    static void registrationSearch() {
        int[][] marks = {{100, 100}, {700, 120}, {150, 550}};
        List<Ink> shapes = new ArrayList<>();
        for (int[] m : marks) {
            shapes.add(tMark(m[0], m[1]));
        }
        long p = page(900, 700, true, shapes);
        try {
            VexaRect area = new VexaRect(20, 20, 880, 680);
            SearchRecord all = new SearchRecord(area, 3);
            SearchRecord one = new SearchRecord(new VexaRect(50, 400, 350, 690), 1);
            BindingTests.equal(1, LIB.SearchRegMarksBitmap(p, new Object[] {all, one}, 2, 0), "search");
            BindingTests.equal(3, all._uMarkDetectedCount, "marks found");
            BindingTests.equal(3, all.points.size(), "setPoint calls");
            boolean[] seen = new boolean[3];
            for (int j = 0; j < 3; ++j) {
                int[] call = all.points.get(j);
                BindingTests.equal(j, call[0], "setPoint index");
                int hits = 0;
                for (int k = 0; k < 3; ++k) {
                    // The mark is reported at the top end of its bar.
                    if (Math.abs(call[1] - (marks[k][0] + 2)) <= 2 && Math.abs(call[2] - (marks[k][1] + 2)) <= 2) {
                        seen[k] = true;
                        ++hits;
                    }
                }
                BindingTests.equal(1, hits, "point " + j + " at a mark: " + call[1] + ", " + call[2]);
            }
            BindingTests.check(seen[0] && seen[1] && seen[2], "every mark reported");
            BindingTests.check(all._rcRect != area, "_rcRect replaced by a new object");
            BindingTests.check(Arrays.equals(new int[] {20, 20, 880, 680}, edges(all._rcRect)), "same rectangle");
            BindingTests.equal(1, one._uMarkDetectedCount, "one mark in the second rectangle");
            BindingTests.equal(1, one.points.size(), "one setPoint call");
            BindingTests.equal(3, all._uSearchMarkCount, "wanted count written back");
            BindingTests.equal(40, all._uWidth, "width written back");
            // Refusals: nothing written back.
            SearchRecord untouched = new SearchRecord(new VexaRect(20, 20, 880, 680), 3);
            BindingTests.equal(-13, LIB.SearchRegMarksBitmap(p, new Object[] {untouched}, 2, 0), "short records");
            BindingTests.equal(-13, LIB.SearchRegMarksBitmap(p, null, 1, 0), "null records");
            BindingTests.equal(-13, LIB.SearchRegMarksBitmap(p, new Object[] {untouched}, 1, 1), "flags");
            BindingTests.equal(-13, LIB.SearchRegMarksBitmap(p, new Object[] {untouched}, -1, 0), "negative count");
            BindingTests.check(untouched.points.isEmpty() && untouched._uMarkDetectedCount == -1,
                               "refused search writes nothing");
            SearchRecord noRect = new SearchRecord(null, 1);
            BindingTests.equal(-1, LIB.SearchRegMarksBitmap(p, new Object[] {noRect}, 1, 0), "record without _rcRect");
        } finally {
            NativeSupport.freeBitmap(p);
        }
    }

    /**
     * The transformation of three shifted marks; fewer than three points and
     * short or null arrays are refused, collinear points write nothing.
     */
    static void transformation() {
        long p = page(400, 300, true, List.of());
        try {
            VexaPoint[] reference = points(5000, 5000, 30000, 6000, 8000, 25000);
            VexaPoint[] found = points(5500, 4700, 30500, 5700, 8500, 24700);
            int[] xt = {-1};
            int[] yt = {-1};
            int[] angle = {-1};
            int[] xs = {-1};
            int[] ys = {-1};
            BindingTests.equal(1, LIB.GetTransformationParameters(p, reference, found, xt, yt, angle, xs, ys, 0),
                               "transformation");
            // Hundredths of a pixel, rounded about the page centre.
            BindingTests.check(Math.abs(xt[0] - 500) <= 1, "x translation " + xt[0]);
            BindingTests.check(Math.abs(yt[0] + 300) <= 1, "y translation " + yt[0]);
            BindingTests.equal(0, angle[0], "angle");
            BindingTests.equal(100, xs[0], "x scale");
            BindingTests.equal(100, ys[0], "y scale");

            int[][] outs = {{7}, {7}, {7}, {7}, {7}};
            Object[][] refused = {
                {"two points", points(5000, 5000, 30000, 6000), points(5500, 4700, 30500, 5700)},
                {"null reference", null, found},
                {"null found", reference, null},
                {"found shorter", reference, Arrays.copyOf(found, 2)},
            };
            for (Object[] c : refused) {
                BindingTests.equal(-13, LIB.GetTransformationParameters(p, (VexaPoint[]) c[1], (VexaPoint[]) c[2],
                                   outs[0], outs[1], outs[2], outs[3], outs[4], 0), (String) c[0]);
            }
            for (int k = 0; k < 5; ++k) {
                int[][] shortOne = {{7}, {7}, {7}, {7}, {7}};
                shortOne[k] = new int[0];
                BindingTests.equal(-13, LIB.GetTransformationParameters(p, reference, found, shortOne[0], shortOne[1],
                                   shortOne[2], shortOne[3], shortOne[4], 0), "empty output " + k);
                shortOne[k] = null;
                BindingTests.equal(-13, LIB.GetTransformationParameters(p, reference, found, shortOne[0], shortOne[1],
                                   shortOne[2], shortOne[3], shortOne[4], 0), "null output " + k);
            }
            BindingTests.equal(0, LIB.GetTransformationParameters(p, points(0, 0, 100, 100, 200, 200), found,
                               outs[0], outs[1], outs[2], outs[3], outs[4], 0), "collinear reference");
            BindingTests.equal(-13, LIB.GetTransformationParameters(p, reference, found, outs[0], outs[1], outs[2],
                               outs[3], outs[4], 1), "flags");
            for (int[] o : outs) {
                BindingTests.equal(7, o[0], "outputs untouched");
            }
        } finally {
            NativeSupport.freeBitmap(p);
        }
    }

    /** The centre of mass of a drawn T, the pass-through methods and their refusals. */
    static void centresAndPassThrough() {
        Ink mark = tMark(50, 40);
        long p = page(300, 200, true, List.of(mark));
        try {
            double sx = 0;
            double sy = 0;
            double area = 0;
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 300; ++x) {
                    if (mark.at(x, y)) {
                        sx += x;
                        sy += y;
                        area += 1;
                    }
                }
            }
            VexaPoint[] centres = {new VexaPoint(-1, -1)};
            VexaPoint first = centres[0];
            BindingTests.equal(1, LIB.GetMarksCenterMassBitmap(p, points(51, 45), centres, 1, 0), "centre of mass");
            BindingTests.check(centres[0] == first, "the caller's point reused");
            BindingTests.check(Math.abs(centres[0].x - sx / area) <= 0.5 + 1e-9
                               && Math.abs(centres[0].y - sy / area) <= 0.5 + 1e-9, "centre " + centres[0]);
            BindingTests.equal(-13, LIB.GetMarksCenterMassBitmap(p, null, centres, 1, 0), "null marks");
            BindingTests.equal(-13, LIB.GetMarksCenterMassBitmap(p, points(51, 45), null, 1, 0), "null centres");
            BindingTests.equal(-13, LIB.GetMarksCenterMassBitmap(p, points(51, 45), centres, 2, 0), "short arrays");
            BindingTests.equal(-13, LIB.GetMarksCenterMassBitmap(p, points(400, 10), centres, 1, 0),
                               "a position off the page");

            long only = page(50, 70, false, List.of(tMark(5, 5)));
            long blank = page(50, 70, false, List.of());
            BindingTests.equal(1, LIB.IsRegMarkBitmap(only, 0, 80, 120, 40, 60, 0), "one mark");
            BindingTests.equal(0, LIB.IsRegMarkBitmap(blank, 0, 80, 120, 40, 60, 0), "no mark");
            BindingTests.equal(-13, LIB.IsRegMarkBitmap(only, 7, 80, 120, 40, 60, 0), "mark type 7");
            BindingTests.equal(-13, LIB.IsRegMarkBitmap(only, 0, 120, 80, 40, 60, 0), "minimum above maximum");
            NativeSupport.freeBitmap(only);
            NativeSupport.freeBitmap(blank);
            byte[][] before = Pages.rows(p, 200);
            BindingTests.equal(-13, LIB.ApplyTransformationParameters(p, 100, 0, 0, 0, 100, 1), "scale 0");
            BindingTests.check(Pages.same(before, Pages.rows(p, 200)), "refused transformation leaves the page");
            BindingTests.equal(1, LIB.ApplyTransformationParameters(p, 0, 0, 0, 100, 100, 1), "identity");
            BindingTests.check(Pages.same(before, Pages.rows(p, 200)), "identity leaves the page");
            BindingTests.equal(-2, LIB.ApplyTransformationParameters(0L, 0, 0, 0, 100, 100, 1), "zero bitmap");
        } finally {
            NativeSupport.freeBitmap(p);
        }
    }

    // ---- Barcodes ------------------------------------------------------------------------

    /** Records what DoCallback is handed; answers stop at call stopAt, throws at call throwAt. */
    static final class Reader {
        final int stopAt;
        final int throwAt;
        final List<int[]> calls = new ArrayList<>();

        Reader(int stopAt, int throwAt) {
            this.stopAt = stopAt;
            this.throwAt = throwAt;
        }

        public int DoCallback(long image, VexaRect zone) {
            BindingTests.check(image != 0 && zone != null, "an image and a zone");
            // The whole long reaches the version's record.
            calls.add(new int[] {NativeSupport.rowStride(image), NativeSupport.pixelHeight(image), zone.left,
                                 zone.top, zone.right, zone.bottom});
            if (calls.size() - 1 == throwAt) {
                throw new IllegalStateException("reader failed");
            }
            return calls.size() - 1 == stopAt ? 2 : 1;
        }
    }

    /** A reader with another DoCallback signature. */
    static final class WrongReader {
        int calls;

        public int DoCallback(int image, VexaRect zone) {
            return ++calls;
        }
    }

    static final int PAGE_SEED = 1;

    /**
     * Generated pages with a Code 128 and with a QR code: the type, zone and
     * page of the export; the managed reader sees what a native reader sees,
     * a stop ends the passes, a throw gets no second call and reaches Java,
     * a reader without DoCallback runs nothing; short or null outputs.
     * False when such pages cannot be generated here.
     */
    static boolean barcodes() {
        for (int keep = 1; keep <= 2; ++keep) {
            long page = MarksNative.barcodePage(PAGE_SEED, keep);
            if (page == 0) {
                return false;
            }
            try {
                int height = NativeSupport.pixelHeight(page);
                for (int way = 0; way < 2; ++way) {
                    long mine = NativeSupport.duplicate(page);
                    long theirs = NativeSupport.duplicate(page);
                    try {
                        int[] want = MarksNative.analyzeBarcode(theirs, 0, -2);
                        int[] type = {-1};
                        VexaRect zone = new VexaRect(-1, -1, -1, -1);
                        int r = way == 0 ? LIB.AnalyzeBarcode(mine, type, zone, 0)
                                : LIB.AnalyzeBarcode2(mine, type, zone, null, 0);
                        BindingTests.equal(1, want[0], "export answer");
                        BindingTests.equal(want[0], r, "answer");
                        BindingTests.equal(keep, want[1], "the export finds the symbol");
                        BindingTests.equal(want[1], type[0], "type");
                        BindingTests.check(Arrays.equals(Arrays.copyOfRange(want, 2, 6), edges(zone)),
                                           "zone " + zone);
                        BindingTests.check(Pages.same(Pages.rows(theirs, height), Pages.rows(mine, height)),
                                           "the reader-ready page");
                    } finally {
                        NativeSupport.freeBitmap(mine);
                        NativeSupport.freeBitmap(theirs);
                    }
                }
                if (keep == 1) {
                    readerCallbacks(page, height);
                }
                int[] type = {5};
                VexaRect zone = new VexaRect(3, 3, 3, 3);
                BindingTests.equal(-13, LIB.AnalyzeBarcode2(page, new int[0], zone, null, 0), "empty type array");
                BindingTests.equal(-13, LIB.AnalyzeBarcode2(page, null, zone, null, 0), "null type array");
                BindingTests.equal(-13, LIB.AnalyzeBarcode(page, type, null, 0), "null zone");
                BindingTests.equal(-13, LIB.AnalyzeBarcode(page, new int[0], zone, 0), "AnalyzeBarcode empty type");
                BindingTests.check(type[0] == 5 && zone.left == 3, "refusals write nothing");
            } finally {
                NativeSupport.freeBitmap(page);
            }
        }
        return true;
    }

    static void readerCallbacks(long page, int height) {
        final int versions = 0x4;
        // {stop at, throw at}: a reader that reads nothing, one that stops at
        // the first version, one that throws at the first.
        int[][] cases = {{-1, -1}, {0, -1}, {-1, 0}};
        for (int[] c : cases) {
            long mine = NativeSupport.duplicate(page);
            long theirs = NativeSupport.duplicate(page);
            try {
                int[] want = MarksNative.analyzeBarcode(theirs, versions, c[0]);
                Reader reader = new Reader(c[0], c[1]);
                int[] type = {-1};
                VexaRect zone = new VexaRect();
                int r = 0;
                boolean thrown = false;
                try {
                    r = LIB.AnalyzeBarcode2(mine, type, zone, reader, versions);
                } catch (IllegalStateException e) {
                    thrown = true;
                }
                String what = "stop " + c[0] + ", throw " + c[1];
                if (c[1] >= 0) {
                    BindingTests.check(thrown, "the exception reaches Java, " + what);
                    BindingTests.equal(1, reader.calls.size(), "no call after the throw");
                    BindingTests.equal(-1, type[0], "nothing written after the throw");
                    continue;
                }
                BindingTests.check(!thrown, "no exception, " + what);
                BindingTests.equal(want[0], r, "answer, " + what);
                BindingTests.equal(want[6], reader.calls.size(), "calls, " + what);
                BindingTests.check(want[6] >= 1, "the page's zone reaches the reader");
                if (c[0] == 0) {
                    BindingTests.equal(1, reader.calls.size(), "a stop ends the passes");
                }
                for (int k = 0; k < reader.calls.size(); ++k) {
                    BindingTests.check(Arrays.equals(Arrays.copyOfRange(want, 7 + 6 * k, 13 + 6 * k),
                                                     reader.calls.get(k)), "version " + k + ", " + what);
                }
                if (r == 1) {
                    BindingTests.equal(want[1], type[0], "type, " + what);
                }
            } finally {
                NativeSupport.freeBitmap(mine);
                NativeSupport.freeBitmap(theirs);
            }
        }
        // A reader without DoCallback(long, VexaRect): the passes run
        // unobserved, and the versions, which need a reader, are refused.
        for (int flags : new int[] {0, versions}) {
            long mine = NativeSupport.duplicate(page);
            long theirs = NativeSupport.duplicate(page);
            try {
                int[] want = MarksNative.analyzeBarcode(theirs, flags, -2);
                WrongReader wrong = new WrongReader();
                int[] type = {-1};
                VexaRect zone = new VexaRect();
                BindingTests.equal(want[0], LIB.AnalyzeBarcode2(mine, type, zone, wrong, flags),
                                   "unobserved, flags " + flags);
                BindingTests.equal(flags == 0 ? 1 : -13, want[0], "export answer, flags " + flags);
                BindingTests.equal(0, wrong.calls, "no call");
                BindingTests.check(Pages.same(Pages.rows(theirs, height), Pages.rows(mine, height)),
                                   "same page, flags " + flags);
            } finally {
                NativeSupport.freeBitmap(mine);
                NativeSupport.freeBitmap(theirs);
            }
        }
    }
}
