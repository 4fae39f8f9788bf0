package vexakit.tests;

/** Receives the packed cluster centres of a k-means segmentation. */
final class KMeansResult {
    int[] _outCenters;
}
