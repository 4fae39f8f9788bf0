package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/** One header row TableHeaderDetection found, with its label boxes. */
public class DETECTEDTABLEHEADER {
    public VexaRect _bounds = new VexaRect();
    /** Higher is better; 0 or below: rejected. */
    public int _nConfidence;
    public int _nWordsCount;
    public VexaRect[] _wordBounds = new VexaRect[0];

    public void initWordsBounds(int count) {
        _wordBounds = InternalTABLEHEADERCOLUMN.emptyRects(count);
    }

    public VexaRect getWordBounds(int index) {
        return _wordBounds[index];
    }
}
