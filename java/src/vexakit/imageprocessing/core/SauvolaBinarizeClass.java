package vexakit.imageprocessing.core;

/** Options of SauvolaBinarize: the half window, k and R of the threshold. */
public class SauvolaBinarizeClass {
    /** Half window w: the window is 2w + 1 pixels square (below 2: 2). */
    public int _nWSize;
    /** k, the weight of the deviation (below 0: 0). */
    public double _dKFactor;
    /** R, the deviation that counts as full contrast. */
    public int _nRFactor;

    public SauvolaBinarizeClass() {
    }

    public SauvolaBinarizeClass(int wSize, double kFactor, int rFactor) {
        _nWSize = wSize;
        _dKFactor = kFactor;
        _nRFactor = rFactor;
    }
}
