package vexakit;

/** A point in pixels: x the column, y the row. */
public class VexaPoint {
    public int x;
    public int y;

    public VexaPoint() {
    }

    public VexaPoint(int x, int y) {
        this.x = x;
        this.y = y;
    }

    @Override
    public String toString() {
        return "(" + x + ", " + y + ")";
    }
}
