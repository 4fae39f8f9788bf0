package vexakit.tests;

import vexakit.VexaRect;

/** Managed callback objects for the trampoline tests. */
final class Callbacks {
    private Callbacks() {
    }

    /**
     * Answers every DoCallback shape with answer and records what arrived.
     * With release set, a region value it receives is released at once.
     */
    static final class Recorder {
        final int answer;
        final boolean release;
        int calls;
        int[] ints = new int[0];
        long longValue;
        VexaRect rect;

        Recorder(int answer, boolean release) {
            this.answer = answer;
            this.release = release;
        }

        private int take(boolean region, int... values) {
            ++calls;
            ints = values.clone();
            if (region && release && values[0] != 0) {
                NativeSupport.releaseKernelValue(values[0]);
            }
            return answer;
        }

        public int DoCallback(int a, int b, int c, int d, int e, int f, int g) {
            return take(true, a, b, c, d, e, f, g);
        }

        public int DoCallback(int a, int b, int c, int d) {
            return take(true, a, b, c, d);
        }

        public int DoCallback(int a, int b, int c, int d, int e) {
            return take(false, a, b, c, d, e);
        }

        public int DoCallback(int a, int b, int c, int d, int e, int f) {
            return take(true, a, b, c, d, e, f);
        }

        public int DoCallback(long region, int a) {
            longValue = region;
            if (release && region != 0) {
                NativeSupport.releaseKernelValue((int) region);
            }
            return take(false, a);
        }

        public int DoCallback(int a, int b, int c, int d, int e, int f, int g, int h, int i) {
            return take(true, a, b, c, d, e, f, g, h, i);
        }

        public int DoCallback(long bitmap, VexaRect box) {
            longValue = bitmap;
            rect = box;
            return take(false);
        }
    }

    /** A DoCallback of a shape no trampoline uses. */
    static final class WrongShape {
        int calls;

        public int DoCallback(String s) {
            ++calls;
            return 0;
        }
    }

    /** Throws from the line callback. */
    static final class Thrower {
        int calls;
        int region;

        public int DoCallback(int a, int b, int c, int d) {
            ++calls;
            region = a;
            throw new IllegalStateException("thrown by the callback");
        }
    }
}
