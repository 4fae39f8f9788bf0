package vexakit.imageprocessing.core;

import vexakit.VexaPoint;
import vexakit.VexaRect;

/** One text-line zone of a business card with its characters and outline. */
public class IDCardZoneInfo {
    public VexaRect _mainRC = new VexaRect();
    public VexaRect _mainRCExcludeOddCharsHeights = new VexaRect();
    public int _charsCount;
    public int _estimatedCharsNumbers_plusMerged;
    public int _mergedLettersCount;
    public int _disconnectedLettersCount;
    public int _allBlobsCount;
    /** 1: the zone failed a test; it stays in the list. */
    public int _isDeleted;
    public int _overlapedZone;
    public IDCardCharInfo[] _chars = new IDCardCharInfo[0];
    /** The outline, one point per corner. */
    public VexaPoint[] _polygonPoints = new VexaPoint[0];
    public int _polygonPointSCount;
    public int _verticalShift;
    public int _minH;
    public int _maxH;
    public float _oneCharsHightRatio;
    public int _charsCountAroundMedian;
    public int _medianCharHeights;
    public int _oddCharsHeight;
}
