package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/**
 * What TextBlurDetector found: the sharp (non-blurred) and the blurred
 * blocks of the page and the extent of the blocks it judged.
 */
public class TextBlurDetectorResults {
    public final VexaRect[] nonBlurredBlocks;
    public final VexaRect[] blurredBlocks;
    public final VexaRect extent;

    public TextBlurDetectorResults(int nonBlurred, int blurred, int left, int top, int right, int bottom) {
        nonBlurredBlocks = new VexaRect[nonBlurred];
        blurredBlocks = new VexaRect[blurred];
        extent = new VexaRect(left, top, right, bottom);
    }

    public void setNonBlurredBlocks(int index, int left, int top, int right, int bottom) {
        nonBlurredBlocks[index] = new VexaRect(left, top, right, bottom);
    }

    public void setBlurredBlocks(int index, int left, int top, int right, int bottom) {
        blurredBlocks[index] = new VexaRect(left, top, right, bottom);
    }
}
