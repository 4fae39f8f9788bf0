package vexakit.imageprocessing.core;

/** Which run regions ExtractObjectsCalculateRegion builds. */
public class ExObjCalcRegionOptions {
    public boolean _Horizontal;
    public boolean _Vertical;
}
