package vexakit.bench;

import vexakit.imageprocessing.core.AutoZoneResult;
import vexakit.imageprocessing.core.vkipcore;

/**
 * Times AutoZoneBitmap with its managed zone tree on a generated A4 page
 * (text lines over a ruled table, 300 dpi, 1 bit), with the classic and the
 * advanced engine, against the zoning export with its native outputs on the
 * same bitmap. Run from BindingBench.
 */
final class ZoningBench {
    static {
        System.loadLibrary("vkip_jni_bench");
    }

    private ZoningBench() {
    }

    private static final vkipcore LIB = new vkipcore();

    /** A generated page at dpi as a 1-bit bitmap; 0 without the page generator. */
    static native long newPage(int dpi);

    /** Nanoseconds of each run of the export with every output and their release; null when a run fails. */
    static native long[] timeExport(long bitmap, long pristine, int options, int reps);

    static void run(boolean tiny) {
        int reps = tiny ? 1 : 15;
        int warm = tiny ? 0 : 3;
        long page = newPage(tiny ? 100 : 300);
        if (page == 0) {
            System.out.println("AutoZoneBitmap A4: skipped (the page generator is not built)");
            return;
        }
        long pristine = BenchNative.duplicate(page);
        int[] status = {0};
        String[] names = {"AutoZoneBitmap A4, classic, managed tree", "AutoZoneBitmap A4, advanced, managed tree"};
        int[] options = {7, 0x2007};
        for (int row = 0; row < names.length; ++row) {
            int o = options[row];
            // The advanced engine's table bitmap is the caller's: released here, as the export's side does.
            BindingBench.Call wrapper = () -> {
                long tables = LIB.AutoZoneBitmap(page, new AutoZoneResult(), o, status);
                if (tables != 0) {
                    LIB.FreeUnWarpBitmap(tables);
                }
                return status[0];
            };
            BindingBench.timeWrapper(wrapper, page, pristine, warm, 1, 1);
            BindingBench.report(names[row], BindingBench.timeWrapper(wrapper, page, pristine, reps, 1, 1),
                                BindingBench.export(timeExport(page, pristine, o, reps)), 1);
        }
        BenchNative.free(page);
        BenchNative.free(pristine);
    }
}
