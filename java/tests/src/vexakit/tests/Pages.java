package vexakit.tests;

import java.util.Arrays;
import java.util.function.IntBinaryOperator;

/** Small bitmaps for the wrapper tests, written and read row by row. */
final class Pages {
    private Pages() {
    }

    /** A 16-bit grey bitmap whose sample (x, y) is value(x, y). */
    static long grey16(int width, int height, boolean high, IntBinaryOperator value) {
        long b = NativeSupport.createImage(width, height, 16, 2, high);
        BindingTests.check(b != 0, "16-bit bitmap created");
        byte[] row = new byte[NativeSupport.rowStride(b)];
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int v = value.applyAsInt(x, y);
                row[2 * x] = (byte) v;
                row[2 * x + 1] = (byte) (v >> 8);
            }
            BindingTests.equal(1, NativeSupport.writeRow(b, y, row), "row written");
        }
        return b;
    }

    /** A bitmap of bits 8 or 24 whose byte i of row y is value(i, y). */
    static long bytes(int width, int height, int bits, boolean high, IntBinaryOperator value) {
        long b = NativeSupport.createBitmap(width, height, bits, high);
        BindingTests.check(b != 0, bits + "-bit bitmap created");
        byte[] row = new byte[NativeSupport.rowStride(b)];
        for (int y = 0; y < height; ++y) {
            for (int i = 0; i < width * bits / 8; ++i) {
                row[i] = (byte) value.applyAsInt(i, y);
            }
            BindingTests.equal(1, NativeSupport.writeRow(b, y, row), "row written");
        }
        return b;
    }

    /** Sample (x, y) of a 16-bit bitmap. */
    static int sample16(byte[] row, int x) {
        return (row[2 * x] & 0xFF) | (row[2 * x + 1] & 0xFF) << 8;
    }

    static byte[][] rows(long bitmap, int height) {
        byte[][] r = new byte[height][];
        for (int y = 0; y < height; ++y) {
            r[y] = NativeSupport.readRow(bitmap, y);
        }
        return r;
    }

    static boolean same(byte[][] a, byte[][] b) {
        return Arrays.deepEquals(a, b);
    }
}
