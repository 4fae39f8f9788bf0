package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/**
 * One zone of AutoZoneBitmap. The binding writes the index, the type and
 * the location in place, and fills the text data of a text zone (type 0) or
 * the table data of a table zone (type 2); graphic (1) and rectangle-list
 * zones (3) carry only the three fields.
 */
public class VEXAZONEDATA {
    /** Position in reading order. */
    public int _index;
    /** 0 text, 1 graphic, 2 table, 3 rectangle list. */
    public int _zoneType;
    public VexaRect _location = new VexaRect();
    public TEXTZONEDATA _textZoneData = new TEXTZONEDATA();
    public TABLEZONEDATA _tableZoneData = new TABLEZONEDATA();
}
