package vexakit.imageprocessing.core;

import vexakit.VexaPoint;

/** One unit crack of an outline: where it starts and which way it runs. */
public class ExObjOutlinePoint {
    public VexaPoint _Position = new VexaPoint();
    public ExObjDirection _Direction = ExObjDirection.Right;
}
