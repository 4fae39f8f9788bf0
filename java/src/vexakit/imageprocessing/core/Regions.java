package vexakit.imageprocessing.core;

import vexakit.VexaPoint;
import vexakit.VexaRect;

/** One text block of a segment-matching header. */
public class Regions {
    public VexaPoint ObjectCenter;
    public VexaRect ObjectBoundries;
    public int ObjectSize;
    public int ObjectWidth;
    public int ObjectHeight;
    public boolean Examined;

    public Regions(VexaPoint center, VexaRect bounds, int size, int width, int height, boolean examined) {
        ObjectCenter = center;
        ObjectBoundries = bounds;
        ObjectSize = size;
        ObjectWidth = width;
        ObjectHeight = height;
        Examined = examined;
    }
}
