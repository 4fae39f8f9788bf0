package vexakit.bench;

import vexakit.imageprocessing.core.ExObjData;
import vexakit.imageprocessing.core.ExObjObject;
import vexakit.imageprocessing.core.ExObjObjectList;
import vexakit.imageprocessing.core.ExObjResult;
import vexakit.imageprocessing.core.ExtractObjectsOptions;
import vexakit.imageprocessing.core.vkipcore;

/**
 * Times the accessor walk of an extraction tree of 10,000 objects (2 x 2
 * specks every 10 pixels on 1000 x 1000): data, result and list accessors,
 * then ExObjObjectFromUnmanaged with every field for each object, against
 * the native walk reading the same fields. Reported per accessor (target
 * within 2 us an accessor). Run from BindingBench.
 */
final class ObjectBench {
    static {
        System.loadLibrary("vkip_jni_bench");
    }

    private ObjectBench() {
    }

    private static final vkipcore LIB = new vkipcore();

    static native long[] timeNativeWalk(long data, int expected, int reps);

    /** A side x side 1-bit page with a 2 x 2 object speck every pitch pixels (freed with BenchNative.free). */
    static native long newObjectPage(int side, int pitch);

    /** Accessor calls of one walk; the objects seen are checked against expected. */
    static int walk(long data, int expected) {
        ExObjData d = new ExObjData(data);
        ExObjResult r = new ExObjResult();
        ExObjObjectList l = new ExObjObjectList();
        ExObjObject m = new ExObjObject();
        int calls = 0;
        int objects = 0;
        calls += LIB.ExObjDataFromUnmanaged(data, d);
        calls += LIB.ExObjResultFromUnmanaged(d.pHead, r);
        calls += LIB.ExObjObjectListFromUnmanaged(r.pObjects, l, 7);
        for (long o = l.pHead; o != 0; o = m.pNext, ++objects) {
            calls += LIB.ExObjObjectFromUnmanaged(o, m, 0x1FF);
        }
        if (objects != expected || calls != objects + 3) {
            throw new IllegalStateException("the walk saw " + objects + " objects, " + calls + " good calls");
        }
        return calls;
    }

    static void run(boolean tiny) {
        int side = tiny ? 200 : 1000;
        int objects = (side / 10) * (side / 10);
        int reps = tiny ? 1 : 15;
        long page = newObjectPage(side, 10);
        ExtractObjectsOptions o = new ExtractObjectsOptions();
        if (LIB.ExtractObjectsBitmap(page, o) != 1) {
            throw new IllegalStateException("extraction refused");
        }
        long data = o._Data.handle;
        int calls = objects + 3;
        for (int w = 0; w < (tiny ? 0 : 3); ++w) {
            walk(data, objects);
        }
        long[] t = new long[reps];
        long peak = 0;
        for (int r = 0; r < reps; ++r) {
            BenchNative.startPeak();
            long t0 = System.nanoTime();
            walk(data, objects);
            t[r] = System.nanoTime() - t0;
            peak = Math.max(peak, BenchNative.peakBytes());
        }
        long[] native_ = timeNativeWalk(data, objects, reps);
        if (native_ == null) {
            throw new IllegalStateException("the native walk saw another tree");
        }
        BindingBench.report("Accessor walk " + objects + " objects, per accessor", new BindingBench.Run(t, peak),
                            BindingBench.export(native_), calls);
        System.out.printf("%-40s %s%n", "    target 2000 ns an accessor",
                          BindingBench.median(t) / (double) calls <= 2000 ? "met" : "missed");
        if (LIB.ExtractObjectsFreeData(new long[] {data}) != 1) {
            throw new IllegalStateException("data not released");
        }
        BenchNative.free(page);
    }
}
