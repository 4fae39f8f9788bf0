package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/**
 * Options of ExtractObjectsBitmap; _Data receives the extraction. _ROI is
 * read only with _UseROI, _ColorInfo only with flag 0x200.
 */
public class ExtractObjectsOptions {
    public long _uFlags;
    public boolean _UseROI;
    public VexaRect _ROI;
    public int _SmallNoiseThreshold;
    public int _LargeNoiseThreshold;
    public long _ContainerMinCount;
    public double _TableMaxBorderPercent;
    public int _TableSizeThreshold = -1;
    public ExObjColorInfo[] _ColorInfo;
    public int _MaxObjectCount;
    public ExObjData _Data;
}
