package vexakit.imageprocessing.core;

/** A run region of an object: its first and last run, their count and summed length. */
public class ExObjSegmentList {
    public long pHead;
    public long pTail;
    public long uCount;
    public long uTotalArea;
}
