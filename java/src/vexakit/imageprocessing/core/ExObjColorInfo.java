package vexakit.imageprocessing.core;

import vexakit.KyroColor;

/** One colour class of colour mode: the colour and the largest RGB distance that still counts. */
public class ExObjColorInfo {
    public KyroColor _Color;
    public long _Threshold;

    public ExObjColorInfo() {
    }

    public ExObjColorInfo(KyroColor color, long threshold) {
        _Color = color;
        _Threshold = threshold;
    }
}
