package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/**
 * One extracted object. Long fields hold handles of native records (0 for
 * none); rcTotalBounds is filled in place, so it must be set.
 */
public class ExObjObject {
    public long pPrev;
    public long pNext;
    public boolean bWhiteOnBlack;
    public VexaRect rcTotalBounds = new VexaRect();
    public long pOutline;
    public long pRegionHorizontal;
    public long pRegionVertical;
    public int uImmediatePixelCount;
    public long pChildren;
    public int uImmediateChildCount;
    public long pSiblings;
}
