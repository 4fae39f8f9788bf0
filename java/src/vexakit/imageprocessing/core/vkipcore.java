package vexakit.imageprocessing.core;

/**
 * The image-processing library for Java hosts. Bitmaps are native bitmap
 * records named by their address in a long (0 means none); the library never
 * creates, copies or frees them. Methods answer 1 on success, otherwise a
 * negative code: -13 a missing argument or an array too short, -814 a zero
 * bitmap, or the code of the native operation.
 */
public class vkipcore {
    static {
        System.loadLibrary("vkipcore");
    }

    /**
     * Measures a page's skew and, unless flags ask only to measure, turns the
     * page straight. angle[0] receives the angle in hundredths of a degree
     * when the call answers 1 and is left alone otherwise.
     */
    public native int DeskewBitmap(long bitmap, int[] angle, int fillColour, int flags);

    /** Kept for old callers: does nothing and answers 1. */
    public native int clrApplyPrepDeskew(int value);

    /** Kept for old callers: does nothing and answers 1. */
    public native int clrApplyRealAlignment(int value);
}
