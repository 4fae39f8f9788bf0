package vexakit.imageprocessing.core;

/** Options of ExtractObjectsFilterList; a negative threshold is no limit on that side. */
public class ExObjFilterListOptions {
    public boolean _ReportRemovedObjects;
    public boolean _InvertRange;
    public int _SmallObjectThreshold = -1;
    public int _LargeObjectThreshold = -1;
}
