package vexakit.imageprocessing.core;

import vexakit.VexaRect;

/** One query of ExtractObjectsCalculateContentBound: _Content receives the content of _Input. */
public class ExObjContentBound {
    public VexaRect _Input = new VexaRect();
    public VexaRect _Content = new VexaRect();

    public ExObjContentBound() {
    }

    public ExObjContentBound(VexaRect input) {
        _Input = input;
    }
}
