package vexakit.tests;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import java.util.Map;
import java.util.TreeMap;

import vexakit.imageprocessing.core.vkipcore;

/** Every native method of the binding, reached by reflection. */
final class SurfaceTests {
    private SurfaceTests() {
    }

    /** Codes a call with zero and null arguments may answer. */
    static final int[] DOCUMENTED = {1, -1, -2, -13, -144, -789, -814};

    /**
     * Calls each native method with zeros and nulls: every one is bound (no
     * UnsatisfiedLinkError) and answers one of the documented codes.
     */
    static void zeroAndNullArguments() throws Exception {
        vkipcore lib = new vkipcore();
        Map<String, Integer> answers = new TreeMap<>();
        int natives = 0;
        for (Method m : vkipcore.class.getDeclaredMethods()) {
            if (!Modifier.isNative(m.getModifiers())) {
                continue;
            }
            ++natives;
            Class<?>[] types = m.getParameterTypes();
            Object[] args = new Object[types.length];
            for (int i = 0; i < types.length; ++i) {
                args[i] = types[i] == int.class ? (Object) 0
                        : types[i] == long.class ? (Object) 0L
                        : types[i] == double.class ? (Object) 0.0
                        : types[i] == boolean.class ? (Object) false
                        : null;
            }
            int r = (Integer) m.invoke(lib, args);
            answers.put(m.getName(), r);
            // Freeing a zero handle is not a failure: it answers 0.
            boolean freeOfNothing = m.getName().equals("FreeUnWarpBitmap") && r == 0;
            BindingTests.check(freeOfNothing || Arrays.stream(DOCUMENTED).anyMatch(c -> c == r),
                               m.getName() + " answered " + r);
        }
        BindingTests.check(natives >= 71, "native methods found: " + natives);
        BindingTests.equal(-13, answers.get("WatershedBitmap"), "WatershedBitmap without markers");
        BindingTests.equal(-13, answers.get("KMeansBitmapSegmentation"), "k-means without a result");
        BindingTests.equal(-13, answers.get("ApplyModalityLUT"), "ApplyModalityLUT without a table");
        BindingTests.equal(-814, answers.get("SubtractBackgroundBitmap"), "background of a zero bitmap");
        BindingTests.equal(-13, answers.get("CountLUTColors"), "CountLUTColors without outputs");
    }
}
