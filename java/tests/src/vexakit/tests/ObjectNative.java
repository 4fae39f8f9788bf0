package vexakit.tests;

/** Native helpers of the object-extraction tests (in libvkip_jni_testsupport.so). */
final class ObjectNative {
    static {
        System.loadLibrary("vkip_jni_testsupport");
    }

    private ObjectNative() {
    }

    /**
     * The tree of the export run directly: {answer, result count, then per
     * result its four lists}; a list is -1 when absent, else its count and
     * its objects depth first, each as {left, top, right, bottom, hole,
     * pixels, children} followed by its children.
     */
    static native int[] walk(long bitmap, int flags, int smallNoise);
}
