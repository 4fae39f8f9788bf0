package vexakit;

/**
 * An affine mapping of points: x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
 * The default is the identity.
 */
public class VexaMatrix {
    public double m11 = 1.0;
    public double m12;
    public double m21;
    public double m22 = 1.0;
    public double dx;
    public double dy;

    public VexaMatrix() {
    }

    public VexaMatrix(double m11, double m12, double m21, double m22, double dx, double dy) {
        this.m11 = m11;
        this.m12 = m12;
        this.m21 = m21;
        this.m22 = m22;
        this.dx = dx;
        this.dy = dy;
    }
}
