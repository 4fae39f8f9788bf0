package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/**
 * A table-header description as ExtractTableHeaderData writes it and
 * TableHeaderDetection reads it: its columns, ruling-line and label
 * rectangles are handed out by index.
 */
public class TABLEHEADER {
    public VexaRect _bounds = new VexaRect();
    public int _nTableColumnsCount;
    public int _nLinesCount;
    public int _nWordsCount;
    public boolean _bSingleLineHeader;
    public boolean _bInverted;
    public int _nTextAlignment;
    public int _nUpperHorizontalLine;
    public int _nLowerHorizontalLine;
    public int _nBitmapWidth;
    public int _nBitmapHeight;
    public InternalTABLEHEADERCOLUMN[] _columns = new InternalTABLEHEADERCOLUMN[0];
    public VexaRect[] _lineBounds = new VexaRect[0];
    public VexaRect[] _wordBounds = new VexaRect[0];

    /** Makes the column objects and empty line and label rectangles. */
    public void initTableHeader(int columns, int lines, int words) {
        _columns = new InternalTABLEHEADERCOLUMN[columns];
        for (int i = 0; i < columns; ++i) {
            _columns[i] = new InternalTABLEHEADERCOLUMN();
        }
        _lineBounds = InternalTABLEHEADERCOLUMN.emptyRects(lines);
        _wordBounds = InternalTABLEHEADERCOLUMN.emptyRects(words);
    }

    public InternalTABLEHEADERCOLUMN getTableColumn(int index) {
        return _columns[index];
    }

    public VexaRect getLineBound(int index) {
        return _lineBounds[index];
    }

    public VexaRect getWordBound(int index) {
        return _wordBounds[index];
    }
}
