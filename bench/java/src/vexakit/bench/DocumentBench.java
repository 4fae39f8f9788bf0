package vexakit.bench;

import vexakit.VexaPoint;
import vexakit.VexaRect;
import vexakit.imageprocessing.core.CardZoneList;
import vexakit.imageprocessing.core.DETECTEDTABLEHEADER;
import vexakit.imageprocessing.core.InVoiceColumnBoundaries;
import vexakit.imageprocessing.core.InVoiceResultStruct;
import vexakit.imageprocessing.core.InVoiceTableInfo;
import vexakit.imageprocessing.core.Regions;
import vexakit.imageprocessing.core.TABLEHEADER;
import vexakit.imageprocessing.core.vkipcore;

/**
 * Times the tree-building document wrappers (IDCardZoning,
 * BusinessCardZoning, InvoiceSgmenter, TableHeaderDetection) on A4 pages,
 * clrIdentify with 50 masters and the segment-matching header byte round
 * trip of 1000 segments, each against its export on the same input. Run from BindingBench.
 */
final class DocumentBench {
    static {
        System.loadLibrary("vkip_jni_bench");
    }

    private DocumentBench() {
    }

    private static final vkipcore LIB = new vkipcore();

    /** kind 0 ID-card lines, 1 invoice, 2 ruled table header (A4); 3 a small form page varied by seed. */
    static native long newPage(int kind, int seed);

    static native long imageList(long[] pages);

    static native void destroyImageList(long list);

    /**
     * Nanoseconds of each run of the export (see the native side for which);
     * BenchNative.exportPeak then gives their largest native peak heap.
     */
    static native long[] timeExport(int which, long bitmap, long pristine, long aux, int reps);

    static final int[] INVOICE_COLUMNS = {150, 500, 1300, 1700, 2050, 2350};

    static InVoiceTableInfo invoiceTable() {
        InVoiceTableInfo t = new InVoiceTableInfo();
        t._headerZone = new VexaRect(150, 300, 2350, 380);
        t._columnsCount = 5;
        t._columnsBoundary = new InVoiceColumnBoundaries[5];
        for (int c = 0; c < 5; ++c) {
            t._columnsBoundary[c] = new InVoiceColumnBoundaries(INVOICE_COLUMNS[c], INVOICE_COLUMNS[c + 1]);
        }
        return t;
    }

    static final class Detections {
        int _count;
        DETECTEDTABLEHEADER[] headers;

        public void initDetectedTableHeaders(int n) {
            headers = new DETECTEDTABLEHEADER[n];
            for (int i = 0; i < n; ++i) {
                headers[i] = new DETECTEDTABLEHEADER();
            }
        }

        public DETECTEDTABLEHEADER getDetectedTableHeader(int i) {
            return headers[i];
        }
    }

    static final class Header {
        boolean IsInverted = true;
        double OffsetRatio = 1.25;
        double[] OriginalRectRatios = {0.1, 0.2, 0.3, 0.4};
        Regions[] ppRegions;
    }

    /**
     * Times reps runs of call and their native peak heap, running prepare
     * before and after each (neither timed nor in the peak).
     */
    static BindingBench.Run time(Runnable prepare, BindingBench.Call call, int reps, int expected) {
        return time(prepare, call, () -> { }, reps, expected);
    }

    static BindingBench.Run time(Runnable prepare, BindingBench.Call call, Runnable after, int reps,
                                 int expected) {
        long[] t = new long[reps];
        long peak = 0;
        for (int r = 0; r < reps; ++r) {
            prepare.run();
            BenchNative.startPeak();
            long t0 = System.nanoTime();
            int answer = call.run();
            t[r] = System.nanoTime() - t0;
            peak = Math.max(peak, BenchNative.peakBytes());
            after.run();
            if (answer != expected) {
                throw new IllegalStateException("the wrapper answered " + answer);
            }
        }
        return new BindingBench.Run(t, peak);
    }

    static void run(boolean tiny) {
        int reps = tiny ? 1 : 15;
        int warm = tiny ? 0 : 5;
        String[] names = {"IDCardZoning A4", "BusinessCardZoning A4", "InvoiceSgmenter A4", "TableHeaderDetection A4"};
        int[] kinds = {0, 0, 1, 2};
        int[] exports = {0, 5, 1, 2};
        for (int row = 0; row < names.length; ++row) {
            int kind = kinds[row];
            long page = newPage(kind, 0);
            long pristine = BenchNative.duplicate(page);
            BindingBench.Call wrapper;
            if (exports[row] == 5) {
                wrapper = () -> LIB.BusinessCardZoning(page, 8, 0, new CardZoneList(), null, 0, false);
            } else if (kind == 0) {
                int[] status = {0};
                wrapper = () -> {
                    LIB.IDCardZoning(page, 10, 100, false, false, new VexaRect(), false, status);
                    return status[0];
                };
            } else if (kind == 1) {
                InVoiceTableInfo t = invoiceTable();
                wrapper = () -> LIB.InvoiceSgmenter(page, t, new InVoiceResultStruct());
            } else {
                TABLEHEADER h = new TABLEHEADER();
                long copy = BenchNative.duplicate(pristine);
                int r = LIB.ExtractTableHeaderData(copy, new VexaRect(150, 300, 2353, 404), h, 2);
                BenchNative.free(copy);
                if (r != 1) {
                    throw new IllegalStateException("ExtractTableHeaderData answered " + r);
                }
                wrapper = () -> LIB.TableHeaderDetection(page, h, new Detections(), 0);
            }
            Runnable restore = () -> BenchNative.restore(page, pristine);
            time(restore, wrapper, warm, 1);
            BindingBench.report(names[row], time(restore, wrapper, reps, 1),
                                BindingBench.export(timeExport(exports[row], page, pristine, 0, reps)), 1);
            BenchNative.free(page);
            BenchNative.free(pristine);
        }

        long id = LIB.clrFormsIdentifier();
        int masters = tiny ? 3 : 50;
        long[] pages = new long[masters];
        for (int k = 0; k < masters; ++k) {
            pages[k] = newPage(3, k);
            LIB.clrAddMasterForm(id, imageList(new long[] {pages[k]}), false, new VexaRect[0], 0);
        }
        long probe = pages[masters / 2];
        long[] filled = {0, 0};
        Runnable prepare = () -> {
            filled[0] = imageList(new long[] {probe});
            filled[1] = LIB.AllocateIntIdentificationResult();
        };
        Runnable after = () -> {
            destroyImageList(filled[0]);
            LIB.FreeIntIdentificationResult(filled[1]);
        };
        BindingBench.report("clrIdentify " + masters + " masters",
                            time(prepare, () -> LIB.clrIdentify(id, filled[0], filled[1]), after, reps, 1),
                            BindingBench.export(timeExport(3, 0, probe, id, reps)), 1);
        LIB.clrfree(id);
        for (long p : pages) {
            BenchNative.free(p);
        }

        Header h = new Header();
        h.ppRegions = new Regions[1000];
        for (int i = 0; i < 1000; ++i) {
            h.ppRegions[i] = new Regions(new VexaPoint(i + 5, 7), new VexaRect(i, 2, i + 9, 12), 30, 10, 11, false);
        }
        Header back = new Header();
        int[] status = {0};
        BindingBench.Call roundTrip = () -> {
            byte[] b = LIB.SegmentMatchingHeaderInfoToByte(h, status);
            return status[0] == 1 ? LIB.SegmentMatchingHeaderInfoFromByte(back, b, b.length) : -1;
        };
        time(() -> { }, roundTrip, tiny ? 0 : 200, 1);
        BindingBench.report("header bytes 1000 segments, round trip", time(() -> { }, roundTrip, tiny ? 1 : 101, 1),
                            BindingBench.export(timeExport(4, 0, 0, 0, tiny ? 1 : 101)), 1);
    }
}
