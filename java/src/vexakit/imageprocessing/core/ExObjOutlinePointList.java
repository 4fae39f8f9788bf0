package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/** An object's outline: its first and last point, their count and its bounds. */
public class ExObjOutlinePointList {
    public long pHead;
    public long pTail;
    public long uCount;
    public VexaRect rcBounds = new VexaRect();
}
