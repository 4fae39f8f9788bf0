package vexakit.tests;

/** Native helpers of the document tests: the exports run directly, their records flattened. */
final class DocumentNative {
    static {
        System.loadLibrary("vkip_jni_testsupport");
    }

    private DocumentNative() {
    }

    /**
     * {answer, zones, deleted zones, then per kept zone: mainRC, chars,
     * blobs, estimated, merged, disconnected, per character status and rect}.
     */
    static native int[] idCardZones(long bitmap, int smallest, int largest);

    /**
     * The business-card zoning export (then the clean-up with cleanUp):
     * {answer, median, zones, needDeskew, isRotated, deskewRatio bits, per
     * zone: two rects, fourteen ints, a ratio's bits, per character: rect,
     * height, width, ratio bits, three ints, per point: x, y}.
     */
    static native int[] businessCardZones(long bitmap, int smallest, int largest, int median, int flags,
                                          boolean cleanUp);

    /** {answer, zone rect, angle} of the machine-readable-zone export. */
    static native int[] mrz(long bitmap, int left, int top, int right, int bottom);

    /**
     * table: {header rect, main column, column count, ranges, mark count,
     * mark columns}; answers {answer, rows, per row: bounds, outside, cells,
     * (column, rect, flag) per cell, marks, (column, rect) per mark}.
     */
    static native int[] invoice(long bitmap, int[] table);

    /** Drawn master form k (0..2) as a new 8-bit bitmap. */
    static native long drawnMaster(int k);

    /** A new bitmap list holding copies of the bitmaps. */
    static native long imageList(long[] pages);

    static native void destroyImageList(long list);

    /**
     * The header of page inside (l, t, r, b) described and detected on
     * moved: {extract answer, columns, per column: bounds, words, word
     * rects, detect answer, count, per header: bounds, confidence, words,
     * word rects}.
     */
    static native int[] tableHeaders(long page, int l, int t, int r, int b, int alignment, long moved);
}
