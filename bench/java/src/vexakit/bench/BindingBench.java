package vexakit.bench;

import java.util.Arrays;

import vexakit.VexaPoint;
import vexakit.imageprocessing.core.vkipcore;

/**
 * Times wrappers of the Java binding against their exports on the same
 * bitmaps: bare pass-through calls (a refused OtsuThreshold,
 * MedianFilterBitmap and IsRegMarkBitmap), the converting ApplyModalityLUT (65536 entries) and
 * WatershedBitmap (100 polylines) on 1024 x 1024, and DotRemoveBitmap on
 * 10,000 specks with a managed DoCallback per speck against the export
 * with a native callback. Prints the median time of each side and the
 * difference, and the native peak heap of each side (the largest of the
 * runs; the target is within 1 MB of the export's); "--tiny" runs small
 * inputs once (a smoke run).
 *
 *   java -Djava.library.path=... -cp vkipcore.jar:vkipcore-bench.jar vexakit.bench.BindingBench
 */
public final class BindingBench {
    private BindingBench() {
    }

    private static final vkipcore LIB = new vkipcore();

    /** Watershed markers in the managed form the binding reads. */
    static final class Markers {
        int _size;
        final int[] lengths;
        final VexaPoint[][] lines;

        Markers(int count, int length, int width, int height) {
            _size = count;
            lengths = new int[count];
            lines = new VexaPoint[count][length];
            for (int i = 0; i < count; ++i) {
                lengths[i] = length;
                for (int j = 0; j < length; ++j) {
                    int[] p = BenchNative.markerPoint(i, j, width, height, count);
                    lines[i][j] = new VexaPoint(p[0], p[1]);
                }
            }
        }

        public int[] getLengths() {
            return lengths;
        }

        public Object[] getPoints(int i) {
            return lines[i];
        }
    }

    static final class Descriptor {
        int _uNumberOfEntries;
        int _nFirstStoredPixelValueMapped;
        int _uEntryBits = 16;
    }

    /** Dot-removal options as the binding reads them: specks of 1 to 3 pixels. */
    static final class DotOptions {
        int _uFlags = 0x20;
        int _iMinDotWidth = 1;
        int _iMinDotHeight = 1;
        int _iMaxDotWidth = 3;
        int _iMaxDotHeight = 3;
        long _bitmapRegion;
        long _vexaregion;
    }

    /** Counts the specks and answers 1 for each. */
    static final class SpeckCounter {
        long calls;

        public int DoCallback(int region, int left, int top, int right, int bottom, int nonInk, int ink) {
            ++calls;
            return 1;
        }
    }

    static long median(long[] t) {
        long[] s = t.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    /** Times of the runs of one side and the largest native peak heap among them. */
    static final class Run {
        final long[] times;
        final long peak;

        Run(long[] times, long peak) {
            this.times = times;
            this.peak = peak;
        }
    }

    /** The export's side of a row: the times of a timeExport just made, and its peak. */
    static Run export(long[] times) {
        return new Run(times, BenchNative.exportPeak());
    }

    static final long PEAK_TARGET = 1 << 20;

    static void report(String name, Run wrapper, Run export, int callsPerRun) {
        double w = median(wrapper.times) / (double) callsPerRun;
        double e = median(export.times) / (double) callsPerRun;
        long extra = wrapper.peak - export.peak;
        System.out.printf("%-40s wrapper %12.1f ns  export %12.1f ns  difference %10.1f ns  ratio %.3f%n",
                          name, w, e, w - e, w / e);
        System.out.printf("%-40s wrapper %10.1f kB  export %10.1f kB  difference %+9.1f kB  %s%n",
                          "    native peak heap", wrapper.peak / 1024.0, export.peak / 1024.0, extra / 1024.0,
                          Math.abs(extra) <= PEAK_TARGET ? "within 1 MB" : "over 1 MB");
    }

    interface Call {
        int run();
    }

    /**
     * Java-side times of reps runs and their native peak heap, restoring the
     * bitmap before each (not timed, not in the peak).
     */
    static Run timeWrapper(Call call, long bitmap, long pristine, int reps, int callsPerRun, int expected) {
        long[] t = new long[reps];
        long peak = 0;
        for (int r = 0; r < reps; ++r) {
            if (pristine != 0) {
                BenchNative.restore(bitmap, pristine);
            }
            BenchNative.startPeak();
            long t0 = System.nanoTime();
            int answer = 0;
            for (int k = 0; k < callsPerRun; ++k) {
                answer = call.run();
            }
            t[r] = System.nanoTime() - t0;
            peak = Math.max(peak, BenchNative.peakBytes());
            if (answer != expected) {
                throw new IllegalStateException("the wrapper answered " + answer);
            }
        }
        return new Run(t, peak);
    }

    public static void main(String[] args) {
        boolean tiny = args.length > 0 && args[0].equals("--tiny");
        int side = tiny ? 128 : 1024;
        int reps = tiny ? 1 : 15;
        int warm = tiny ? 0 : 3;
        long before = BenchNative.liveAllocations();

        long grey = BenchNative.newBitmap(side, side, 16);
        long greyPristine = BenchNative.duplicate(grey);
        int[] table = new int[65536];
        for (int k = 0; k < table.length; ++k) {
            table[k] = (k * 3) & 0xFFFF;
        }
        Descriptor d = new Descriptor();
        d._uNumberOfEntries = table.length;

        // The bare call: both sides refused by the export at once.
        timeWrapper(() -> LIB.OtsuThreshold(grey, 0), grey, 0, warm + 1, 1000, -13);
        report("OtsuThreshold (refused), per call",
               timeWrapper(() -> LIB.OtsuThreshold(grey, 0), grey, 0, reps, 1000, -13),
               export(BenchNative.timeExport(0, grey, 0, null, 0, 0, reps)), 1000);

        timeWrapper(() -> LIB.ApplyModalityLUT(grey, table, d, 0), grey, greyPristine, warm, 1, 1);
        report("ApplyModalityLUT 65536 entries",
               timeWrapper(() -> LIB.ApplyModalityLUT(grey, table, d, 0), grey, greyPristine, reps, 1, 1),
               export(BenchNative.timeExport(1, grey, greyPristine, table, 0, 0, reps)), 1);

        long colour = BenchNative.newBitmap(side, side, 24);
        long colourPristine = BenchNative.duplicate(colour);
        int lines = tiny ? 10 : 100;
        Markers markers = new Markers(lines, 8, side, side);
        int wsReps = tiny ? 1 : 7;
        timeWrapper(() -> LIB.WatershedBitmap(colour, markers), colour, colourPristine, warm > 0 ? 1 : 0, 1, 1);
        report("WatershedBitmap " + lines + " polylines",
               timeWrapper(() -> LIB.WatershedBitmap(colour, markers), colour, colourPristine, wsReps, 1, 1),
               export(BenchNative.timeExport(2, colour, colourPristine, null, lines, 8, wsReps)), 1);

        // ---- Document operations ----
        timeWrapper(() -> LIB.MedianFilterBitmap(grey, 3, 1), grey, 0, warm + 1, 1000, -13);
        report("MedianFilterBitmap (refused), per call",
               timeWrapper(() -> LIB.MedianFilterBitmap(grey, 3, 1), grey, 0, reps, 1000, -13),
               export(BenchNative.timeExport(3, grey, 0, null, 0, 0, reps)), 1000);

        // ---- Marks, registration and barcodes ----
        timeWrapper(() -> LIB.IsRegMarkBitmap(grey, 0, 80, 120, 40, 60, 1), grey, 0, warm + 1, 1000, -13);
        report("IsRegMarkBitmap (refused), per call",
               timeWrapper(() -> LIB.IsRegMarkBitmap(grey, 0, 80, 120, 40, 60, 1), grey, 0, reps, 1000, -13),
               export(BenchNative.timeExport(5, grey, 0, null, 0, 0, reps)), 1000);

        int speckSide = tiny ? 200 : 1000;
        int expectedSpecks = (speckSide / 10) * (speckSide / 10);
        long specks = BenchNative.newSpeckPage(speckSide, speckSide, 10);
        long specksPristine = BenchNative.duplicate(specks);
        DotOptions dots = new DotOptions();
        SpeckCounter counter = new SpeckCounter();
        timeWrapper(() -> LIB.DotRemoveBitmap(specks, dots, counter, 0), specks, specksPristine, warm, 1, 1);
        counter.calls = 0;
        Run wrapperDots = timeWrapper(() -> LIB.DotRemoveBitmap(specks, dots, counter, 0), specks, specksPristine,
                                         reps, 1, 1);
        if (counter.calls != (long) expectedSpecks * reps) {
            throw new IllegalStateException("DoCallback saw " + counter.calls + " specks");
        }
        report("DotRemoveBitmap " + expectedSpecks + " specks, callbacks", wrapperDots,
               export(BenchNative.timeExport(4, specks, specksPristine, null, 0, 0, reps)), 1);

        BenchNative.free(specks);
        BenchNative.free(specksPristine);

        for (long b : new long[] {grey, greyPristine, colour, colourPristine}) {
            BenchNative.free(b);
        }

        DocumentBench.run(tiny);
        ZoningBench.run(tiny);
        ObjectBench.run(tiny);
        long left = BenchNative.liveAllocations() - before;
        System.out.println("native blocks left: " + left);
        System.exit(left == 0 ? 0 : 1);
    }
}
