package vexakit.tests;

/** One colour of a grey colourisation: samples up to the threshold take it. */
final class ColorizeEntry {
    int _uThreshold;
    int _rgbBlue;
    int _rgbGreen;
    int _rgbRed;

    ColorizeEntry(int threshold, int red, int green, int blue) {
        _uThreshold = threshold;
        _rgbRed = red;
        _rgbGreen = green;
        _rgbBlue = blue;
    }
}
