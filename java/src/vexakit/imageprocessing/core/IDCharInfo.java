package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/** One character of an ID-card zone: its box (inclusive) and its status. */
public class IDCharInfo {
    /** 0 ordinary, 1 wide blob of merged letters, 2 disconnected letter, 3 clipped to its band. */
    public int _status;
    public VexaRect _rc;

    public IDCharInfo(int status, VexaRect rc) {
        _status = status;
        _rc = rc;
    }
}
