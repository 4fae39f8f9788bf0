package vexakit.imageprocessing.core;

/** The step of an outline crack, in the native order (rows grow downward). */
public enum ExObjDirection {
    Right,
    Up,
    Left,
    Down
}
