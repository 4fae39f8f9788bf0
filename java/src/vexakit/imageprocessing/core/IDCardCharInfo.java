package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/** One character of a business-card zone: one component of the card. */
public class IDCardCharInfo {
    /** The component, inclusive. */
    public VexaRect _rc = new VexaRect();
    public int _height;
    public int _width;
    /** _width / _height. */
    public float _w2HRatio;
    public int _isAroundTextLineMedianHeight;
    /** Estimated stroke width. */
    public int _fontWidth;
    /** 0 ordinary, 1 wide blob of merged letters, 2 disconnected letter, 3 clipped to its band. */
    public int _status;
}
