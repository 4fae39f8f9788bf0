package vexakit;

/** A rectangle in pixels; right and bottom are exclusive. */
public class VexaRect {
    public int left;
    public int top;
    public int right;
    public int bottom;

    public VexaRect() {
    }

    public VexaRect(int left, int top, int right, int bottom) {
        this.left = left;
        this.top = top;
        this.right = right;
        this.bottom = bottom;
    }

    @Override
    public String toString() {
        return "(" + left + ", " + top + ", " + right + ", " + bottom + ")";
    }
}
