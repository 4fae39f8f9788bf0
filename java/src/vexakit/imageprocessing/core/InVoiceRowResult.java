package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/** One invoice item: its bounds, its cells and its ticked mark fields. */
public class InVoiceRowResult {
    public VexaRect _bounds;
    /** true: the row lies below the end of the table body. */
    public boolean _outsideTable;
    public VexaRect[] _cellRects;
    public int[] _cellColumns;
    public boolean[] _cellFlags;
    public VexaRect[] _omrRects;
    public int[] _omrColumns;

    public void initData(VexaRect bounds, int cells, int marks, boolean outsideTable) {
        _bounds = bounds;
        _outsideTable = outsideTable;
        _cellRects = new VexaRect[cells];
        _cellColumns = new int[cells];
        _cellFlags = new boolean[cells];
        _omrRects = new VexaRect[marks];
        _omrColumns = new int[marks];
    }

    public void setDataElement(int index, VexaRect rect, int column, boolean flag) {
        _cellRects[index] = rect;
        _cellColumns[index] = column;
        _cellFlags[index] = flag;
    }

    public void setOmrFields(int index, VexaRect rect, int column) {
        _omrRects[index] = rect;
        _omrColumns[index] = column;
    }
}
