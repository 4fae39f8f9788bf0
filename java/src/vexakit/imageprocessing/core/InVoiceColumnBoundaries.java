package vexakit.imageprocessing.core;

/** The horizontal range of one invoice column, in pixels of the page. */
public class InVoiceColumnBoundaries {
    public int _start;
    public int _end;

    public InVoiceColumnBoundaries() {
    }

    public InVoiceColumnBoundaries(int start, int end) {
        _start = start;
        _end = end;
    }
}
