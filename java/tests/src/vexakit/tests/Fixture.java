package vexakit.tests;

import vexakit.VexaRect;

/** An object whose fields the kernel's field helpers read and write. */
final class Fixture {
    enum Mode { FIRST, SECOND, THIRD }

    int i = 7;
    boolean z = true;
    long j = -(1L << 35);
    double d = 0.5;
    float f;
    VexaRect rect = new VexaRect(5, 6, 7, 8);
    int[] ints;
    byte[] bytes = new byte[1];
    Mode mode = Mode.FIRST;
}
