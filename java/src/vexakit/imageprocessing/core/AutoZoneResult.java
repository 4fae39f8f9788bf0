package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/**
 * What AutoZoneBitmap hands over: the zones, the underlines with their
 * types and the check boxes, and the two page types of the advanced engine
 * (read by it on the way in). The binding sizes the result with Init, then
 * fills the objects getData answers. Any class with these fields and
 * methods may be passed instead.
 */
public class AutoZoneResult {
    public int _ditheringType;
    public int _dotMatrixType;
    public VEXAZONEDATA[] _zones = new VEXAZONEDATA[0];
    public VexaRect[] _underlines = new VexaRect[0];
    public int[] _underlineTypes = new int[0];
    public VexaRect[] _checkBoxes = new VexaRect[0];

    public void Init(int zones, int underlines, int checkBoxes) {
        _zones = new VEXAZONEDATA[zones];
        for (int i = 0; i < zones; ++i) {
            _zones[i] = new VEXAZONEDATA();
        }
        _underlines = new VexaRect[underlines];
        _underlineTypes = new int[underlines];
        _checkBoxes = new VexaRect[checkBoxes];
    }

    public void setRect(int left, int top, int right, int bottom, int index) {
        _underlines[index] = new VexaRect(left, top, right, bottom);
    }

    public void setUnderlineType(int index, int type) {
        _underlineTypes[index] = type;
    }

    public void setCheckBoxRect(int left, int top, int right, int bottom, int index) {
        _checkBoxes[index] = new VexaRect(left, top, right, bottom);
    }

    public VEXAZONEDATA getData(int index) {
        return _zones[index];
    }
}
