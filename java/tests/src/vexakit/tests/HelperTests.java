package vexakit.tests;

import java.util.Arrays;

import vexakit.KyroColor;
import vexakit.VexaMatrix;
import vexakit.VexaPoint;
import vexakit.VexaRect;

/** Tests of the kernel's binding helpers, run by BindingTests. */
final class HelperTests {
    private HelperTests() {
    }

    static void same(int[] expected, int[] actual, String what) {
        if (!Arrays.equals(expected, actual)) {
            throw new AssertionError(what + ": expected " + Arrays.toString(expected) + ", got "
                                     + Arrays.toString(actual));
        }
    }

    static void fieldGetters() {
        long[] v = NativeSupport.getFields(new Fixture());
        if (!Arrays.equals(new long[] {7, 1, -(1L << 35), 500, 0, 0, 1, 1}, v)) {
            throw new AssertionError("getters " + Arrays.toString(v));
        }
    }

    static void fieldSetters() {
        Fixture f = new Fixture();
        int[] r = NativeSupport.setFields(f);
        // Nine setters succeed; a missing field and an ordinal out of range
        // answer 0; the rectangle and the int array read back.
        same(new int[] {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 2, 3, 4, 1, 80, -13}, r, "answers");
        BindingTests.equal(42, f.i, "i");
        BindingTests.check(f.z && f.f == 1.5f && f.d == 2.25 && f.j == 1L << 40, "scalars");
        BindingTests.check(f.mode == Fixture.Mode.THIRD, "enum " + f.mode);
        BindingTests.check(f.rect.left == 1 && f.rect.bottom == 4, "rect " + f.rect);
        same(new int[] {7, 80, 9}, f.ints, "int array field");
        BindingTests.check(Arrays.equals(new byte[] {-1, 2}, f.bytes), "byte array field");
        // A null rectangle field gets a new object.
        Fixture g = new Fixture();
        g.rect = null;
        NativeSupport.setFields(g);
        BindingTests.check(g.rect != null && g.rect.right == 3, "rect made " + g.rect);
    }

    static void singleValues() {
        same(new int[] {1, -3, 4, 50, 60}, NativeSupport.readRect(new VexaRect(-3, 4, 50, 60)), "rect");
        same(new int[] {-13, -1, -1, -1, -1}, NativeSupport.readRect(null), "null rect");
        same(new int[] {-1594, -1, -1, -1, -1}, NativeSupport.readRect(new VexaPoint(1, 2)),
             "object of another class");
        double[] m = NativeSupport.readMatrix(new VexaMatrix(0.5, 0.25, -0.25, 0.5, 10, -20));
        BindingTests.check(Arrays.equals(new double[] {1, 0.5, 0.25, -0.25, 0.5, 10, -20, 2}, m),
                           "matrix " + Arrays.toString(m));
        BindingTests.equal(1, (long) NativeSupport.readMatrix(new VexaMatrix())[7], "identity kind");
        BindingTests.equal(-13, (long) NativeSupport.readMatrix(null)[0], "null matrix");
    }

    static void arraysIn() {
        VexaPoint[] pts = {new VexaPoint(1, 2), new VexaPoint(-3, 4), new VexaPoint(5, -6)};
        same(new int[] {1, 1, 2, -3, 4}, NativeSupport.readPoints(pts, 2), "two of three points");
        same(new int[] {1}, NativeSupport.readPoints(new VexaPoint[0], 0), "no points");
        same(new int[] {-13}, NativeSupport.readPoints(pts, 4), "array shorter than count");
        same(new int[] {-13}, NativeSupport.readPoints(null, 1), "null array");
        same(new int[] {-13}, NativeSupport.readPoints(pts, -1), "negative count");
        VexaPoint[] holed = {new VexaPoint(1, 2), null};
        same(new int[] {-13}, NativeSupport.readPoints(holed, 2), "null element");
        Object[] mixed = {new VexaPoint(1, 2), new VexaRect()};
        same(new int[] {-1594}, NativeSupport.readPoints(mixed, 2), "element of another class");

        KyroColor[] colors = {new KyroColor(255, 0x12, 0x34, 0x56), new KyroColor(0, 300, 1, 2)};
        // RGBQUAD: blue, green, red, alpha (low bytes); then 0x00BBGGRR.
        same(new int[] {1, 0x56, 0x34, 0x12, 255, 2, 1, 300 & 0xFF, 0, 0x563412},
             NativeSupport.readColors(colors, 2, false), "8-bit colours");
        KyroColor[] deep = {new KyroColor(65535, 1000, 2000, 40000)};
        same(new int[] {1, 40000, 2000, 1000, 65535, RGB(1000, 2000, 40000)},
             NativeSupport.readColors(deep, 1, true), "16-bit colours");
        same(new int[] {-13}, NativeSupport.readColors(colors, 3, true), "short colour array");
    }

    static int RGB(int r, int g, int b) {
        return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
    }

    static void arraysOut() {
        Object[] rects = NativeSupport.writeRects(3);
        BindingTests.check(rects instanceof VexaRect[] && rects.length == 3, "rect array");
        VexaRect last = (VexaRect) rects[2];
        BindingTests.check(last.left == 2 && last.top == 3 && last.right == 4 && last.bottom == 5,
                           "rect " + last);
        BindingTests.equal(0, NativeSupport.writeRects(0).length, "empty rect array");

        // Into the caller's array: existing elements reused, null ones made.
        VexaPoint kept = new VexaPoint(-1, -1);
        VexaPoint[] target = {kept, null, new VexaPoint()};
        Object[] out = NativeSupport.writePoints(target, 3);
        BindingTests.check(out == target, "the caller's array is filled");
        BindingTests.check(target[0] == kept && kept.x == 0 && kept.y == 0, "element reused");
        BindingTests.check(target[1] != null && target[1].x == 1 && target[1].y == 10, "element made");
        BindingTests.check(target[2].x == 2 && target[2].y == 20, "last element");
        // A shorter array is replaced by a new one.
        Object[] grown = NativeSupport.writePoints(new VexaPoint[1], 2);
        BindingTests.check(grown instanceof VexaPoint[] && grown.length == 2
                           && ((VexaPoint) grown[1]).y == 10, "new point array");
    }
}
