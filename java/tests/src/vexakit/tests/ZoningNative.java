package vexakit.tests;

/** Native helpers of the zoning tests: generated pages, the export's tree, the tree filling on hand-made records. */
final class ZoningNative {
    static {
        System.loadLibrary("vkip_jni_testsupport");
    }

    private ZoningNative() {
    }

    /**
     * A generated page as a new 1-bit bitmap, or 0 without the page
     * generator: kind 0 text lines over a ruled table, 1 a text page in
     * columns, 2 ruled grid tables; turned gives it a quarter turn.
     */
    static native long page(int kind, int seed, int dpi, boolean turned);

    /**
     * The zoning export's tree: {answer, zones, per zone: index, type,
     * rectangle, text: lines and their rectangles, table: rows, columns,
     * cells, per cell: type or -1, rectangle, bounds or zeros, inside count
     * or -1, inside rectangles}.
     */
    static native int[] zones(long bitmap, int options);

    /**
     * V_IntAutoZoneBitmap with every output, the types starting at 0:
     * {answer, dithering type, dot-matrix type, underlines, per underline
     * its rectangle and type, check boxes and their rectangles, 1 when a
     * result bitmap came, then the zones as zones() lists them}.
     */
    static native int[] allOutputs(long bitmap, int options);

    /** Palette entry index of a bitmap: red, green, blue and its fourth byte. */
    static native void setPaletteEntry(long bitmap, int index, int red, int green, int blue, int fourth);

    /** The binding's tree filling on hand-made records: {code, 1 when the code is the answer itself}. */
    static native int[] fillTree(Object result, int variant);
}
