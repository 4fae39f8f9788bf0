package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/** One column of a table-header description with its label boxes. */
public class InternalTABLEHEADERCOLUMN {
    public VexaRect _bounds = new VexaRect();
    public int _nWordsCount;
    public double _dWidthRatioToOriginal;
    public double _dHeightRatioToOriginal;
    public double _dNextColumnRatio;
    public double _dPrevColumnRatio;
    public double _dTopWordRatio;
    public double _dLeftWordRatio;
    public double _dBottomWordRatio;
    public double _dRightWordRatio;
    public boolean _bIsNoisy;
    public boolean _bIsCapitalLetterWords;
    public boolean _bEstimatedBounds;
    public boolean _bVerticalLinesDetected;
    public VexaRect[] _wordBounds = new VexaRect[0];

    /** Makes count empty label boxes. */
    public void initWordsBounds(int count) {
        _wordBounds = emptyRects(count);
    }

    static VexaRect[] emptyRects(int count) {
        VexaRect[] r = new VexaRect[count];
        for (int i = 0; i < count; ++i) {
            r[i] = new VexaRect();
        }
        return r;
    }

    public VexaRect getWordBounds(int index) {
        return _wordBounds[index];
    }
}
