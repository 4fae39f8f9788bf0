package vexakit.tests;

import vexakit.VexaPoint;

/**
 * Marker polylines of a watershed as a Java host hands them over. lengths
 * may announce other counts than the polylines hold, to test the binding's
 * refusal; getPoints counts its calls.
 */
class WatershedMarkers {
    int _size;
    final int[] lengths;
    final VexaPoint[][] polylines;
    int pointCalls;

    WatershedMarkers(int[] lengths, VexaPoint[][] polylines) {
        this._size = polylines.length;
        this.lengths = lengths;
        this.polylines = polylines;
    }

    WatershedMarkers(VexaPoint[][] polylines) {
        this(lengthsOf(polylines), polylines);
    }

    static int[] lengthsOf(VexaPoint[][] polylines) {
        int[] n = new int[polylines.length];
        for (int i = 0; i < n.length; ++i) {
            n[i] = polylines[i].length;
        }
        return n;
    }

    public int[] getLengths() {
        return lengths;
    }

    public Object[] getPoints(int i) {
        ++pointCalls;
        return polylines[i];
    }

    /** A marker list whose class lacks getPoints. */
    static final class WithoutPoints {
        int _size = 1;

        public int[] getLengths() {
            return new int[] {1};
        }
    }

    /** A marker list whose class lacks getLengths. */
    static final class WithoutLengths {
        int _size = 1;

        public Object[] getPoints(int i) {
            return new Object[] {new VexaPoint(1, 1)};
        }
    }

    /** A marker list whose getLengths answers null. */
    static final class NullLengths extends WatershedMarkers {
        NullLengths() {
            super(new VexaPoint[][] {{new VexaPoint(1, 1)}});
        }

        @Override
        public int[] getLengths() {
            return null;
        }
    }
}
