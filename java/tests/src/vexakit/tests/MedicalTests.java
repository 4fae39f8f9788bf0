package vexakit.tests;

import static vexakit.tests.BindingTests.check;
import static vexakit.tests.BindingTests.equal;

import java.util.Arrays;

import vexakit.imageprocessing.core.vkipcore;

/** The medical imaging methods of the binding, run by BindingTests. */
final class MedicalTests {
    private MedicalTests() {
    }

    private static final vkipcore LIB = new vkipcore();
    static final int SIGNED = 0x200;

    /** A 64 x 64 16-bit grey bitmap whose sample (x, y) is y * 64 + x. */
    static long ramp(boolean high) {
        return Pages.grey16(64, 64, high, (x, y) -> y * 64 + x);
    }

    static void modalityTableReachesTheExport() {
        for (boolean high : new boolean[] {false, true}) {
            long b = ramp(high);
            try {
                int[] table = new int[4096];
                for (int k = 0; k < table.length; ++k) {
                    table[k] = (k * 13) & 0xFFFF;
                }
                table[5] = 70000;
                table[4095] = 0x1FFFF;
                equal(1, LIB.ApplyModalityLUT(b, table, new LutDescriptor(4096, 0, 16), 0), "ApplyModalityLUT");
                for (int y = 0; y < 64; ++y) {
                    byte[] row = NativeSupport.readRow(b, y);
                    for (int x = 0; x < 64; ++x) {
                        int k = y * 64 + x;
                        equal(table[k] & 0xFFFF, Pages.sample16(row, x), "sample " + k + (high ? " (high)" : ""));
                    }
                }
                equal(4464, 70000 & 0xFFFF, "70000 arrives as its low half");
            } finally {
                NativeSupport.freeBitmap(b);
            }
        }
    }

    static void lookupTableRefusals() {
        long b = ramp(false);
        try {
            byte[][] before = Pages.rows(b, 64);
            long blocks = NativeSupport.liveAllocations();
            int[] table = new int[4096];
            equal(-13, LIB.ApplyModalityLUT(b, table, null, 0), "modality, null descriptor");
            equal(-13, LIB.ApplyVOILUT(b, table, null, 0), "VOI, null descriptor");
            equal(-13, LIB.ApplyModalityLUT(b, null, new LutDescriptor(1, 0, 16), 0), "modality, null table");
            equal(-13, LIB.ApplyModalityLUT(b, new int[4095], new LutDescriptor(4096, 0, 16), 0),
                  "table shorter than its descriptor");
            equal(-13, LIB.ApplyVOILUT(b, new int[10], new LutDescriptor(-1, 0, 16), 0),
                  "a count above 2^31 read from the descriptor");
            equal(-814, LIB.ApplyModalityLUT(0, table, new LutDescriptor(4096, 0, 16), 0), "zero bitmap");
            check(Pages.same(before, Pages.rows(b, 64)), "bitmap untouched by the refusals");
            equal(blocks, NativeSupport.liveAllocations(), "no block left behind");
        } finally {
            NativeSupport.freeBitmap(b);
        }
    }

    static void windowLevelTables() {
        long b = ramp(false);
        try {
            // Refusals leave the 16-bit data as they are.
            equal(-13, LIB.WindowLevelBitmap(b, 0, 11, null, null, null, 1, 0, 0), "count 1, no arrays");
            int[] one = {255};
            equal(-13, LIB.WindowLevelBitmap(b, 0, 11, one, one, one, 2, 0, 0), "arrays shorter than count");
            equal(-13, LIB.WindowLevelBitmapExt(b, 0, 11, new short[2], new short[1], new short[2], 2, 0, 0),
                  "Ext, one array short");
            equal(16, NativeSupport.layout(b)[0], "still 16 bits after the refusals");
            // Count 0 reaches the export with no table: its grey ramp, 8-bit grey.
            equal(1, LIB.WindowLevelBitmap(b, 0, 11, null, null, null, 0, 0, 0), "count 0, null arrays");
            equal(8, NativeSupport.layout(b)[0], "baked into 8-bit grey");
            byte[] last = NativeSupport.readRow(b, 63);
            check((last[63] & 0xFF) > (NativeSupport.readRow(b, 0)[0] & 0xFF), "a rising ramp");
        } finally {
            NativeSupport.freeBitmap(b);
        }
        // A colour table: entry i is {blue, green, red} from the low bytes.
        long c = Pages.grey16(4, 1, false, (x, y) -> x);
        try {
            int[] red = {0x1FF, 0, 0, 0};
            int[] green = {0, 0x1FF, 0, 7};
            int[] blue = {0, 0, 0x1FF, 9};
            equal(1, LIB.WindowLevelBitmap(c, 0, 1, red, green, blue, 4, 0, 0), "colour table");
            equal(24, NativeSupport.layout(c)[0], "24-bit colour");
            byte[] row = NativeSupport.readRow(c, 0);
            int[] pixels = new int[12];
            for (int i = 0; i < 12; ++i) {
                pixels[i] = row[i] & 0xFF;
            }
            // Pixel x took entry x; the channel order of the result is the export's.
            for (int x = 0; x < 4; ++x) {
                int[] px = Arrays.copyOfRange(pixels, 3 * x, 3 * x + 3);
                int[] rgb = {red[x] & 0xFF, green[x] & 0xFF, blue[x] & 0xFF};
                int[] bgr = {rgb[2], rgb[1], rgb[0]};
                check(Arrays.equals(px, rgb) || Arrays.equals(px, bgr),
                      "pixel " + x + ": " + Arrays.toString(px));
            }
        } finally {
            NativeSupport.freeBitmap(c);
        }
    }

    /** The 16-bit table: entry i is {blue, green, red, 0} as unsigned 16-bit values. */
    static void windowLevelWideTable() {
        long c = Pages.grey16(4, 1, false, (x, y) -> x);
        try {
            short[] red = {(short) 0xFFFF, 0, 0, 0x1234};
            short[] green = {0, (short) 0xFFFF, 0, 0x0567};
            short[] blue = {0, 0, (short) 0xFFFF, 0x089A};
            equal(1, LIB.WindowLevelBitmapExt(c, 0, 1, red, green, blue, 4, 0, 0), "16-bit colour table");
            equal(48, NativeSupport.layout(c)[0], "48-bit colour");
            byte[] row = NativeSupport.readRow(c, 0);
            for (int x = 0; x < 4; ++x) {
                int[] px = {Pages.sample16(row, 3 * x), Pages.sample16(row, 3 * x + 1), Pages.sample16(row, 3 * x + 2)};
                int[] rgb = {red[x] & 0xFFFF, green[x] & 0xFFFF, blue[x] & 0xFFFF};
                int[] bgr = {rgb[2], rgb[1], rgb[0]};
                check(Arrays.equals(px, rgb) || Arrays.equals(px, bgr), "pixel " + x + ": " + Arrays.toString(px));
            }
        } finally {
            NativeSupport.freeBitmap(c);
        }
    }

    static void singleResults() {
        long b = ramp(true);
        try {
            int[] lo = {-5, -6};
            int[] hi = {-7, -8};
            equal(-13, LIB.GetMinMaxVal(b, lo, hi, 1), "flags 1");
            equal(-13, LIB.GetMinMaxVal(b, new int[0], hi, 0), "empty minimum array");
            equal(-13, LIB.GetMinMaxVal(b, lo, null, 0), "null maximum array");
            check(Arrays.equals(new int[] {-5, -6}, lo) && Arrays.equals(new int[] {-7, -8}, hi),
                  "untouched after refusals");
            check(LIB.GetMinMaxVal(0, lo, hi, 0) != 1, "zero bitmap fails");
            check(lo[0] == -5 && hi[0] == -7, "untouched after a failed scan");
            equal(1, LIB.GetMinMaxVal(b, lo, hi, 0), "GetMinMaxVal through a high handle");
            check(Arrays.equals(new int[] {0, -6}, lo) && Arrays.equals(new int[] {4095, -8}, hi),
                  "only element 0 written: " + Arrays.toString(lo) + " " + Arrays.toString(hi));

            int[] shift = {99, 98};
            equal(-13, LIB.ShiftMinimumToZero(b, new int[0], 0), "ShiftMinimumToZero, empty array");
            int r = LIB.ShiftMinimumToZero(b, shift, 0);
            check(r == 1 ? shift[1] == 98 : shift[0] == 99, "shift written only on 1: " + r);

            double[] centre = {-1, -2};
            double[] width = {-3};
            equal(-13, LIB.GetLinearVOILUT(b, centre, new double[0], 0), "GetLinearVOILUT, empty array");
            equal(1, LIB.ApplyLinearVOILUT(b, 2048, 1024, 0), "ApplyLinearVOILUT");
            equal(1, LIB.GetLinearVOILUT(b, centre, width, 7), "GetLinearVOILUT ignores flags");
            check(Math.abs(centre[0] - 2048) < 1 && Math.abs(width[0] - 1024) < 2 && centre[1] == -2,
                  "window " + centre[0] + " " + width[0]);

            int[] number = {-1};
            int[] first = {-1};
            equal(-13, LIB.CountLUTColors(null, 4, number, new int[0], 0), "CountLUTColors, empty output");
            equal(-13, LIB.CountLUTColors(new vexakit.KyroColor[0], 0, number, first, 0), "empty table");
            vexakit.KyroColor[] two = {new vexakit.KyroColor(0, 1, 2, 3), new vexakit.KyroColor(0, 4, 5, 6)};
            equal(-13, LIB.CountLUTColors(two, 3, number, first, 0), "count above the table's length");
            equal(-13, LIB.CountLUTColors(null, 4, number, first, 0), "null table reaches the export");
            check(number[0] == -1 && first[0] == -1, "outputs untouched");
            // A ramp between constant ends, as 8-bit and as 16-bit colours.
            vexakit.KyroColor[] narrow = new vexakit.KyroColor[10];
            vexakit.KyroColor[] wide = new vexakit.KyroColor[10];
            for (int i = 0; i < 10; ++i) {
                int v = Math.max(0, Math.min(255, (i - 3) * 64));
                narrow[i] = new vexakit.KyroColor(0, v, v, v);
                wide[i] = new vexakit.KyroColor(0, v * 257, v * 257, v * 257);
            }
            int[] number16 = {-1};
            int[] first16 = {-1};
            equal(1, LIB.CountLUTColors(narrow, 10, number, first, 1), "CountLUTColors");
            equal(1, LIB.CountLUTColorsExt(wide, 10, number16, first16, 1), "CountLUTColorsExt");
            check(first[0] >= 2 && first[0] <= 4 && number[0] >= 3 && number[0] <= 6,
                  "ramp found: first " + first[0] + ", count " + number[0]);
            check(first[0] == first16[0] && number[0] == number16[0], "the same ramp in 16 bits");
        } finally {
            NativeSupport.freeBitmap(b);
        }
    }

    static void backgroundAndSigned() {
        equal(-814, LIB.SubtractBackgroundBitmap(0, 20, 0, 100, 0), "zero bitmap");
        long b = ramp(false);
        long m = Pages.grey16(64, 64, true, (x, y) -> (y * 64 + x) / 2);
        try {
            equal(1, LIB.SubtractBackgroundBitmap(b, 10, 0, 0, 0), "SubtractBackgroundBitmap");
            equal(-13, LIB.ConvertBitmapSignedToUnsigned(b, 0, 1), "signed to unsigned, flags 1");
            for (long h : new long[] {b, m}) {
                equal(1, LIB.ConvertBitmapUnsignedToSigned(h, 0), "to signed");
                check((NativeSupport.stateFlags(h) & SIGNED) != 0, "signed");
            }
            equal(1, LIB.DigitalSubtractBitmap(b, m, 0), "DigitalSubtractBitmap");
            check((NativeSupport.stateFlags(b) & SIGNED) != 0 && (NativeSupport.stateFlags(m) & SIGNED) != 0,
                  "both signed again after success");
            // Every allocation and every row call of the engine failing in
            // turn: the calls between the two conversions to unsigned and
            // the two conversions back.
            int failures = 0;
            for (int kind : new int[] {1, 2}) {
                long toUnsigned = calls(kind, () -> LIB.ConvertBitmapSignedToUnsigned(b, 0, 0))
                        + calls(kind, () -> LIB.ConvertBitmapSignedToUnsigned(m, 0, 0));
                long toSigned = calls(kind, () -> LIB.ConvertBitmapUnsignedToSigned(b, 0))
                        + calls(kind, () -> LIB.ConvertBitmapUnsignedToSigned(m, 0));
                long total = calls(kind, () -> LIB.DigitalSubtractBitmap(b, m, 0));
                for (long n = toUnsigned + 1; n <= total - toSigned; ++n) {
                    NativeSupport.injectFault(kind, n);
                    int r = LIB.DigitalSubtractBitmap(b, m, 0);
                    NativeSupport.injectFault(kind, 0);
                    check((NativeSupport.stateFlags(b) & SIGNED) != 0
                          && (NativeSupport.stateFlags(m) & SIGNED) != 0,
                          "both signed after engine fault " + kind + "/" + n + " (answer " + r + ")");
                    if (r != 1) {
                        ++failures;
                    }
                }
            }
            check(failures > 0, "injected faults made the work fail");
        } finally {
            NativeSupport.injectFault(1, 0);
            NativeSupport.injectFault(2, 0);
            NativeSupport.freeBitmap(b);
            NativeSupport.freeBitmap(m);
        }
    }

    /** Calls of the fault kind that body makes. */
    static long calls(int kind, java.util.function.IntSupplier body) {
        NativeSupport.injectFault(kind, 0);
        body.getAsInt();
        return NativeSupport.faultCalls(kind);
    }

    static void colourisation() {
        long src = Pages.bytes(4, 1, 8, false, (i, y) -> i * 80);
        long dst = NativeSupport.emptyRecord(true);
        try {
            Object[] entries = {new ColorizeEntry(100, 0x1FF, 0, 0), new ColorizeEntry(255, 0, 0, 200)};
            equal(-13, LIB.ColorizeGrayBitmap(dst, src, entries, 3, 0), "count above the array's length");
            equal(-13, LIB.ColorizeGrayBitmap(dst, src, entries, -1, 0), "negative count");
            equal(-13, LIB.ColorizeGrayBitmap(dst, src, entries, 0, 0), "a table of no entries");
            equal(-814, LIB.ColorizeGrayBitmap(dst, 0, entries, 2, 0), "zero source");
            equal(1, LIB.ColorizeGrayBitmap(dst, src, entries, 2, 0), "two colours");
            equal(24, NativeSupport.layout(dst)[0], "24-bit destination");
            byte[] row = NativeSupport.readRow(dst, 0);
            // Samples 0 and 80 take the first entry (red 0xFF), 160 and 240 the second (blue 200).
            for (int x = 0; x < 4; ++x) {
                int[] px = {row[3 * x] & 0xFF, row[3 * x + 1] & 0xFF, row[3 * x + 2] & 0xFF};
                int[] want = x < 2 ? new int[] {0, 0, 255} : new int[] {200, 0, 0};
                check(Arrays.equals(want, px), "pixel " + x + " (B, G, R): " + Arrays.toString(px));
            }
            NativeSupport.freeBitmap(dst);
            dst = NativeSupport.emptyRecord(false);
            equal(1, LIB.ColorizeGrayBitmap(dst, src, null, 0, 0), "built-in colours");
            equal(24, NativeSupport.layout(dst)[0], "24-bit destination, built-in colours");
        } finally {
            NativeSupport.freeBitmap(src);
            NativeSupport.freeBitmap(dst);
        }
    }

    /** Answers 1 to every report but the stop-th, which gets answer. */
    static final class StopAt {
        final int stop;
        final int answer;
        int reports;

        StopAt(int stop, int answer) {
            this.stop = stop;
            this.answer = answer;
        }

        public int report(int percent) {
            return ++reports == stop ? answer : 1;
        }
    }

    static void stoppingTheEnhancement() {
        long b = Pages.grey16(128, 128, false, (x, y) -> ((x * 37) ^ (y * 101)) & 0xFFF);
        try {
            byte[][] before = Pages.rows(b, 128);
            long blocks = NativeSupport.liveAllocations();
            StopAt stop = new StopAt(3, -4321);
            check(NativeSupport.forwardStatus(stop), "status callback installed");
            int r = LIB.MultiScaleEnhancementBitmap(b, 50, 2, 150, 2, 120, 0);
            NativeSupport.forwardStatus(null);
            equal(-4321, r, "the callback's answer");
            equal(3, stop.reports, "no report after the stop");
            check(Pages.same(before, Pages.rows(b, 128)), "bitmap as it was passed");
            equal(blocks, NativeSupport.liveAllocations(), "nothing left allocated");
            equal(1, LIB.MultiScaleEnhancementBitmap(b, 50, 2, 150, 2, 120, 0), "runs through unobserved");
            check(!Pages.same(before, Pages.rows(b, 128)), "and changes the bitmap");
        } finally {
            NativeSupport.forwardStatus(null);
            NativeSupport.freeBitmap(b);
        }
    }

    /** The standard's linear window on a modality value, 0..255. */
    static double window(double m, double centre, double width) {
        double c = centre - 0.5;
        double w = width - 1;
        if (m <= c - w / 2) {
            return 0;
        }
        if (m > c + w / 2) {
            return 255;
        }
        return ((m - c) / w + 0.5) * 255;
    }

    /** false when the corpus file is missing. */
    static boolean renderCorpusImage(String file) {
        double[] a = new double[8];
        long java = NativeSupport.loadCorpusDicom(file, a);
        if (java == 0) {
            return false;
        }
        long direct = NativeSupport.loadCorpusDicom(file, new double[8]);
        try {
            int rows = (int) a[0];
            int columns = (int) a[1];
            double centre = a[7] > 1 ? a[6] : 40;
            double width = a[7] > 1 ? a[7] : 400;
            int[] stored = new int[rows * columns];
            for (int y = 0; y < rows; ++y) {
                byte[] row = NativeSupport.readRow(java, y);
                for (int x = 0; x < columns; ++x) {
                    int v = Pages.sample16(row, x);
                    stored[y * columns + x] = a[3] != 0 ? (short) v : v;
                }
            }
            equal(1, LIB.ApplyLinearModalityLUT(java, a[4], a[5], 0x8), file + ": linear modality");
            equal(1, LIB.ApplyLinearVOILUT(java, centre, width, 0), file + ": linear VOI");
            equal(1, NativeSupport.convertToGray(java, 8), file + ": 8-bit render");
            equal(1, NativeSupport.renderDirect(direct, a[4], a[5], centre, width), file + ": native render");
            check(Pages.same(Pages.rows(direct, rows), Pages.rows(java, rows)), file + ": same bytes as native");
            int worst = 0;
            for (int y = 0; y < rows; ++y) {
                byte[] row = NativeSupport.readRow(java, y);
                for (int x = 0; x < columns; ++x) {
                    double m = (long) (stored[y * columns + x] * a[5] + a[4]);  // truncated
                    double d = Math.abs((row[x] & 0xFF) - window(m, centre, width));
                    worst = Math.max(worst, (int) Math.ceil(d - 1e-9));
                }
            }
            check(worst <= 1, file + ": within one grey level of the standard window, worst " + worst);
            return true;
        } finally {
            NativeSupport.freeBitmap(java);
            NativeSupport.freeBitmap(direct);
        }
    }

    static void corpusImages() {
        for (String file : new String[] {"dicom/CT_small.dcm", "dicom/MR_small.dcm"}) {
            if (!renderCorpusImage(file)) {
                System.out.println("       (" + file + " not in the corpus: run scripts/corpus)");
            }
        }
    }
}
