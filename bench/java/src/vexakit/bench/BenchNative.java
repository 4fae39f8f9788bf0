package vexakit.bench;

/** Native half of the timing driver (libvkip_jni_bench.so). */
final class BenchNative {
    static {
        System.loadLibrary("vkip_jni_bench");
    }

    private BenchNative() {
    }

    /** bits 16: 12-bit grey samples; 24: colour. 0 on failure. */
    static native long newBitmap(int width, int height, int bits);

    static native long duplicate(long bitmap);

    static native void restore(long target, long pristine);

    static native void free(long bitmap);

    static native long liveAllocations();

    /**
     * Nanoseconds of each run of the export (see the native side for which);
     * exportPeak then gives the largest native peak heap of the runs.
     */
    static native long[] timeExport(int which, long bitmap, long pristine, int[] table, int count, int length,
                                    int reps);

    static native int[] markerPoint(int i, int j, int width, int height, int count);

    /** A white 1-bit page with a 2 x 2 speck every pitch pixels. */
    static native long newSpeckPage(int width, int height, int pitch);

    /**
     * Native peak heap in bytes: the highest sum of the kernel allocator's
     * live blocks since startPeak, less the bytes in use at startPeak.
     */
    static native void startPeak();

    static native long peakBytes();

    /** The largest native peak heap of the runs of the last timeExport (of either driver). */
    static native long exportPeak();
}
