package vexakit.tests;

/** Native helpers of the mark and barcode tests: generated pages and the barcode export run directly. */
final class MarksNative {
    static {
        System.loadLibrary("vkip_jni_testsupport");
    }

    private MarksNative() {
    }

    /**
     * A generated page with a Code 128 (keep 1) or a QR code (keep 2) as a
     * new 8-bit bitmap, or 0 when pages with codes cannot be generated here.
     */
    static native long barcodePage(int seed, int keep);

    /**
     * The barcode export on page with a native reader answering 2 at call
     * stopAt (never at -1; no reader below -1): {answer, type, zone, calls,
     * per call: row stride, height and zone of the version}.
     */
    static native int[] analyzeBarcode(long page, int flags, int stopAt);
}
