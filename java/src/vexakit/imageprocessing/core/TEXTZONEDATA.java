package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/** The text lines of a text zone. */
public class TEXTZONEDATA {
    public int _count;
    public VexaRect[] _rects = new VexaRect[0];

    public void Init(int count, VexaRect[] rects) {
        _count = count;
        _rects = rects;
    }
}
