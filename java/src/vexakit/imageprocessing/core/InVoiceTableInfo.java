package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/**
 * The table layout InvoiceSgmenter reads: the header row, _columnsCount
 * column ranges, the main column that starts each item and the
 * _omrFieldsCount check-box columns. The arrays must hold their counts.
 */
public class InVoiceTableInfo {
    public VexaRect _headerZone;
    public int _columnsCount;
    public InVoiceColumnBoundaries[] _columnsBoundary;
    public int[] _omrFielsIndcies;
    public int _omrFieldsCount;
    public int _mainIDIdx;
}
