package vexakit.tests;

/** Native helpers of the tests (libvkip_jni_testsupport.so). */
final class NativeSupport {
    static {
        System.loadLibrary("vkip_jni_testsupport");
    }

    private NativeSupport() {
    }

    /** A zero-filled bitmap; high puts its record above 4 GiB. 0 on failure. */
    static native long createBitmap(int width, int height, int bits, boolean high);

    /** The same with a colour order (2: the grey layout of 12 and 16 bits). */
    static native long createImage(int width, int height, int bits, int order, boolean high);

    /** A zeroed record without data (freeBitmap releases what an export put in it). */
    static native long emptyRecord(boolean high);

    static native void freeBitmap(long bitmap);

    static native int stateFlags(long bitmap);

    static native void setStateFlags(long bitmap, int flags);

    /** {bitDepth, channelOrder, lowestBit, highestBit}. */
    static native int[] layout(long bitmap);

    /** The kernel's fault injection: the n-th call of kind from now fails (0 disarms). */
    static native void injectFault(int kind, long n);

    static native long faultCalls(int kind);

    /**
     * Installs a status callback on this thread that answers each report
     * with status.report(percent); null removes it.
     */
    static native boolean forwardStatus(Object status);

    /**
     * A corpus DICOM image in a new 16-bit grey bitmap; attributes (8 values)
     * receives rows, columns, high bit, signed, rescale intercept and slope,
     * window centre and width. 0 when the file is not there.
     */
    static native long loadCorpusDicom(String relative, double[] attributes);

    static native int convertToGray(long bitmap, int bits);

    /** The native display chain: linear modality, linear VOI, 8-bit grey. */
    static native int renderDirect(long bitmap, double intercept, double slope, double centre, double width);

    static native int rowStride(long bitmap);

    static native void setRecordSize(long bitmap, int size);

    /** 0: the current record size, 1: the older one. */
    static native int recordSize(int which);

    static native int writeRow(long bitmap, int row, byte[] data);

    static native byte[] readRow(long bitmap, int row);

    static native long liveAllocations();

    static native long liveTrackedObjects();

    static native long liveRegions();

    static native long liveKernelValues();

    static native int releaseKernelValue(int value);

    static native int kernelValueBounds(int value, int[] box);

    static native void recordStatus(boolean on);

    static native boolean statusRecorderInstalled();

    static native int[] statusReports();

    /** Drives the callback trampoline of kind through the binding frame. */
    static native int runEngine(int kind, Object callback, boolean withRegion, long bitmap);

    /** The answer the trampoline gave in the last runEngine. */
    static native int lastAnswer();

    // ---- The kernel's binding helpers (see the native side for the layouts) ----

    static native long[] getFields(Object fixture);

    static native int[] setFields(Object fixture);

    static native int[] readRect(Object rect);

    static native int[] readPoints(Object[] points, int count);

    static native int[] readColors(Object[] colors, int count, boolean wide);

    static native double[] readMatrix(Object matrix);

    static native Object[] writePoints(Object[] target, int count);

    static native Object[] writeRects(int count);

    // ---- Document operations ----------------------------------------------------

    /** A corpus page (e.g. "ccitt/page1.pbm") in a new bitmap; 0 when it is not there. */
    static native long loadCorpusPage(String relative);

    /** A deep copy in a new record. */
    static native long duplicate(long bitmap);

    static native int viewCode(long bitmap);

    /** Rewrites the stored data into view, the picture unchanged. */
    static native int changeView(long bitmap, int view);

    /**
     * The export behind a cleanup wrapper (kind as runEngine) with a native
     * callback answering 1; fields: the record's fields after its size.
     */
    static native int exportCleanup(int kind, long bitmap, int[] fields, int flags);

    /** What the native callback of the last exportCleanup saw, item after item, without regions. */
    static native int[] exportItems();

    /** 0 auto document, 1 tiled (a tiles), 2 automatic (a, b), 3 Sauvola {a, k, b} (k below 0: null). */
    static native int exportBinarize(int kind, long bitmap, int a, int b, double k);

    /** {answer, sharp blocks, blurred blocks} of the text-blur export. */
    static native int[] textBlurCounts(long bitmap);

    static native void deleteRegionHandle(long region);

    static native int pixelHeight(long bitmap);

    static native void setHighestBit(long bitmap, int bit);

    /** A new bitmap list holding a copy of the bitmap. */
    static native long listOf(long bitmap);

    static native void freeList(long list);
}
