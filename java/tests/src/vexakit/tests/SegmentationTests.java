package vexakit.tests;

import static vexakit.tests.BindingTests.check;
import static vexakit.tests.BindingTests.equal;

import java.util.Arrays;

import vexakit.VexaPoint;
import vexakit.VexaRect;
import vexakit.imageprocessing.core.vkipcore;

/** The segmentation tool methods of the binding, run by BindingTests. */
final class SegmentationTests {
    private SegmentationTests() {
    }

    private static final vkipcore LIB = new vkipcore();

    /** A 48 x 32 24-bit page: dark left half, light right half, a soft edge. */
    static long halves(boolean high) {
        return Pages.bytes(48, 32, 24, high, (i, y) -> {
            int x = i / 3;
            return x < 22 ? 40 + (x + y) % 3 : x > 25 ? 210 - (x + y) % 3 : 40 + (x - 21) * 40;
        });
    }

    static VexaPoint[] line(int x, int y0, int y1) {
        VexaPoint[] p = new VexaPoint[y1 - y0 + 1];
        for (int y = y0; y <= y1; ++y) {
            p[y - y0] = new VexaPoint(x, y);
        }
        return p;
    }

    static void watershedMarkers() {
        long b = halves(true);
        try {
            byte[][] before = Pages.rows(b, 32);
            long blocks = NativeSupport.liveAllocations();
            // getPoints(1) delivers 4 points where getLengths announced 5.
            VexaPoint[][] lines = {line(5, 4, 8), line(40, 4, 7)};
            WatershedMarkers short1 = new WatershedMarkers(new int[] {5, 5}, lines);
            equal(-13, LIB.WatershedBitmap(b, short1), "a polyline shorter than announced");
            equal(2, short1.pointCalls, "stopped at the second polyline");
            equal(-13, LIB.WatershedBitmap(b, new WatershedMarkers(new int[] {5}, lines)), "lengths array short");
            equal(-13, LIB.WatershedBitmap(b, new WatershedMarkers.WithoutPoints()), "no getPoints");
            equal(-13, LIB.WatershedBitmap(b, new WatershedMarkers.WithoutLengths()), "no getLengths");
            equal(-13, LIB.WatershedBitmap(b, new WatershedMarkers.NullLengths()), "getLengths answers null");
            WatershedMarkers negative = new WatershedMarkers(new int[] {-1}, new VexaPoint[][] {new VexaPoint[0]});
            equal(-13, LIB.WatershedBitmap(b, negative), "a negative length");
            VexaPoint[][] holed = {{new VexaPoint(1, 1), null}};
            check(LIB.WatershedBitmap(b, new WatershedMarkers(holed)) != 1, "a null point fails the conversion");
            check(Pages.same(before, Pages.rows(b, 32)), "the engine never ran");
            equal(blocks, NativeSupport.liveAllocations(), "allocations at baseline");

            // _size 0 reaches the export with count 0.
            WatershedMarkers none = new WatershedMarkers(new VexaPoint[0][]);
            equal(-814, LIB.WatershedBitmap(0, none), "count 0 on a zero bitmap: the export's answer");
            long plain = Pages.bytes(8, 8, 24, false, (i, y) -> 90);
            try {
                equal(1, LIB.WatershedBitmap(plain, none), "count 0 on one colour: the export leaves it");
            } finally {
                NativeSupport.freeBitmap(plain);
            }

            equal(1, LIB.WatershedBitmap(b, new WatershedMarkers(lines)), "two markers, one per half");
            byte[] row = NativeSupport.readRow(b, 16);
            check((row[3 * 2] & 0xFF) < 80 && (row[3 * 45] & 0xFF) > 170,
                  "halves keep their tones: " + (row[6] & 0xFF) + " " + (row[135] & 0xFF));
            equal(row[3 * 2], row[3 * 10], "one mean across the left segment");
            equal(blocks, NativeSupport.liveAllocations(), "nothing left after the run");
        } finally {
            NativeSupport.freeBitmap(b);
        }
    }

    static void kMeansCentres() {
        // Three grey levels; k = 5 finds at most the three colours there are.
        long b = Pages.bytes(30, 10, 8, true, (i, y) -> i < 10 ? 20 : i < 20 ? 120 : 230);
        try {
            long blocks = NativeSupport.liveAllocations();
            equal(-13, LIB.KMeansBitmapSegmentation(b, 2, null, null, 2), "null result");
            KMeansResult result = new KMeansResult();
            equal(-814, LIB.KMeansBitmapSegmentation(b, 2, result, null, 3), "mode 3 without initial centres");
            equal(-13, LIB.KMeansBitmapSegmentation(b, 3, result, new int[2], 3), "initial centres short of k");
            check(result._outCenters == null, "no centres after failures");
            equal(1, LIB.KMeansBitmapSegmentation(b, 5, result, null, 2), "k above the number of colours");
            check(result._outCenters != null && result._outCenters.length == 3,
                  "one centre per colour: " + Arrays.toString(result._outCenters));
            int[] levels = result._outCenters.clone();
            for (int i = 0; i < levels.length; ++i) {
                levels[i] >>= 16;
            }
            Arrays.sort(levels);
            check(Arrays.equals(new int[] {20, 120, 230}, levels), "grey centres " + Arrays.toString(levels));
            KMeansResult two = new KMeansResult();
            equal(1, LIB.KMeansBitmapSegmentation(b, 2, two, new int[] {20 << 8, 230 << 8}, 3), "initial centres");
            check(two._outCenters.length <= 2, "at most k centres: " + Arrays.toString(two._outCenters));
            equal(blocks, NativeSupport.liveAllocations(), "centre blocks freed");
        } finally {
            NativeSupport.freeBitmap(b);
        }
    }

    static void passThroughTools() {
        long b = Pages.bytes(32, 32, 8, true, (i, y) -> (i < 16 ? 30 : 200) + (i * 7 + y * 3) % 11);
        try {
            equal(-13, LIB.SRADAnisotropicDiffusion(b, 5, 20, null), "SRAD without an area");
            equal(1, LIB.SRADAnisotropicDiffusion(b, 5, 20, new VexaRect(2, 2, 12, 12)), "SRAD");
            equal(1, LIB.TADAnisotropicDiffusion(b, 3, 10, 20, 1), "TAD");
            equal(-13, LIB.ShrinkWrapTool(b, 40, null, 5, 0x8 | 1), "shrink wrap without a point");
            equal(1, LIB.OtsuThreshold(b, 2), "OtsuThreshold");
            byte[] row = NativeSupport.readRow(b, 10);
            check(row[3] != row[25], "two classes: " + row[3] + " " + row[25]);
        } finally {
            NativeSupport.freeBitmap(b);
        }
    }
}
