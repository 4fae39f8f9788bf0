package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/**
 * The cells of a table zone. The binding writes the counts and the two int
 * arrays first, then hands each cell's rectangles to the setters.
 */
public class TABLEZONEDATA {
    public int _cellsCount;
    public int _rows;
    public int _columns;
    /** Per cell: 0 text, 1 graphic. */
    public int[] _cellTypes;
    /** Per cell: the cells nested inside it (null when the engine gives none). */
    public int[] _insideCellsNumber;
    public VexaRect[] _cells = new VexaRect[0];
    /** Per cell: the rectangle to draw (null entries when the engine gives none). */
    public VexaRect[] _boundsToDraw = new VexaRect[0];
    /** Per cell: its nested cells (null when it has none). */
    public VexaRect[][] _insideCells = new VexaRect[0][];

    private void room(int cell) {
        int n = Math.max(_cellsCount, cell + 1);
        if (_cells.length < n) {
            _cells = java.util.Arrays.copyOf(_cells, n);
            _boundsToDraw = java.util.Arrays.copyOf(_boundsToDraw, n);
            _insideCells = java.util.Arrays.copyOf(_insideCells, n);
        }
    }

    public void setCellRect(int cell, int left, int top, int right, int bottom) {
        room(cell);
        _cells[cell] = new VexaRect(left, top, right, bottom);
    }

    public void setBoundsToDraw(int cell, int left, int top, int right, int bottom) {
        room(cell);
        _boundsToDraw[cell] = new VexaRect(left, top, right, bottom);
    }

    public void setInsideCellRect(int cell, int inside, int left, int top, int right, int bottom) {
        room(cell);
        VexaRect[] list = _insideCells[cell];
        if (list == null || list.length <= inside) {
            int n = _insideCellsNumber != null && cell < _insideCellsNumber.length ? _insideCellsNumber[cell] : 0;
            list = java.util.Arrays.copyOf(list == null ? new VexaRect[0] : list, Math.max(n, inside + 1));
            _insideCells[cell] = list;
        }
        list[inside] = new VexaRect(left, top, right, bottom);
    }
}
