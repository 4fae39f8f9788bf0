package vexakit.imageprocessing.core;

/** A native list of objects: its first and last object and their count. */
public class ExObjObjectList {
    public long pHead;
    public long pTail;
    public long uCount;
}
