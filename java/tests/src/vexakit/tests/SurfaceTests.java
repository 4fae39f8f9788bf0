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
    static final int[] DOCUMENTED = {1, -1, -2, -13, -74, -144, -789, -814, -1593};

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
            Object value = m.invoke(lib, args);
            if (!(value instanceof Integer)) {
                zeroArgumentObject(lib, m.getName(), value);
                continue;
            }
            int r = (Integer) value;
            answers.put(m.getName(), r);
            if (m.getName().equals("clrGetMasterformsNumber")) {
                BindingTests.equal(0, r, "no masters behind a zero handle");
                continue;
            }
            // Freeing a zero handle is not a failure: it answers 0.
            boolean freeOfNothing = m.getName().equals("FreeUnWarpBitmap") && r == 0;
            BindingTests.check(freeOfNothing || Arrays.stream(DOCUMENTED).anyMatch(c -> c == r),
                               m.getName() + " answered " + r);
        }
        BindingTests.check(natives >= 141, "native methods found: " + natives);
        BindingTests.equal(-13, answers.get("WatershedBitmap"), "WatershedBitmap without markers");
        BindingTests.equal(-13, answers.get("KMeansBitmapSegmentation"), "k-means without a result");
        BindingTests.equal(-13, answers.get("ApplyModalityLUT"), "ApplyModalityLUT without a table");
        BindingTests.equal(-814, answers.get("SubtractBackgroundBitmap"), "background of a zero bitmap");
        BindingTests.equal(-13, answers.get("CountLUTColors"), "CountLUTColors without outputs");
        BindingTests.equal(-13, answers.get("InvoiceSgmenter"), "InvoiceSgmenter without a table");
        BindingTests.equal(-814, answers.get("clrAddMasterForm"), "clrAddMasterForm on a zero identifier");
        BindingTests.equal(-814, answers.get("GetIntIdentificationResult"), "a zero identification result");
        BindingTests.equal(-814, answers.get("DetectOMRTimingPattern"), "timing bars of a zero bitmap");
        BindingTests.equal(-13, answers.get("AnalyzeBarcode2"), "AnalyzeBarcode2 without outputs");
        BindingTests.equal(-814, answers.get("ExObjObjectFromUnmanaged"), "a zero object handle");
        BindingTests.equal(-1593, answers.get("ExtractObjectsBitmap"), "extraction without options");
        BindingTests.equal(-74, answers.get("ExtractObjectsCalculateContentBound"), "content bounds without items");
        BindingTests.equal(-13, answers.get("ExtractObjectsFreeData"), "release without an array");
    }

    /**
     * Methods that answer an object give null without a status array; the
     * handle makers answer a new native object, released here; the zoning
     * refuses to run without a status array.
     */
    static void zeroArgumentObject(vkipcore lib, String name, Object value) {
        if (value instanceof Long) {
            long handle = (Long) value;
            if (name.equals("AutoZoneBitmap")) {
                BindingTests.equal(-13, handle, "AutoZoneBitmap without a status array");
                return;
            }
            BindingTests.check(handle != 0, name + " made its object");
            if (name.equals("clrFormsIdentifier")) {
                BindingTests.equal(1, lib.clrfree(handle), "identifier released");
            } else {
                BindingTests.equal(1, lib.FreeIntIdentificationResult(handle), "result released");
            }
            return;
        }
        BindingTests.check(value == null, name + " answered an object without a status array");
    }
}
