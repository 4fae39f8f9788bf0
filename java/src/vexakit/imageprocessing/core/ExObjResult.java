package vexakit.imageprocessing.core;

/** One result of an extraction: handles of its object lists (0 when absent). */
public class ExObjResult {
    public long pObjects;
    public long pSmallNoise;
    public long pLargeNoise;
    public long pContainers;
}
