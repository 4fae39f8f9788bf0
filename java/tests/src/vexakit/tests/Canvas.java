package vexakit.tests;

/** A white 8-bit page drawn with black blocks, made into bitmaps. */
final class Canvas {
    final int width;
    final int height;
    final byte[] px;

    Canvas(int width, int height) {
        this.width = width;
        this.height = height;
        px = new byte[width * height];
        java.util.Arrays.fill(px, (byte) 0xFF);
    }

    /** Pixels [x, x + w) x [y, y + h) black. */
    Canvas block(int x, int y, int w, int h) {
        for (int yy = Math.max(y, 0); yy < Math.min(y + h, height); ++yy) {
            for (int xx = Math.max(x, 0); xx < Math.min(x + w, width); ++xx) {
                px[yy * width + xx] = 0;
            }
        }
        return this;
    }

    /** n blocks w x h standing for characters, pitch apart, from (x, y). */
    Canvas word(int x, int y, int n, int w, int h, int pitch) {
        for (int k = 0; k < n; ++k) {
            block(x + k * pitch, y, w, h);
        }
        return this;
    }

    long bitmap(boolean high) {
        return Pages.bytes(width, height, 8, high, (i, y) -> px[y * width + i]);
    }
}
