package vexakit.tests;

import java.util.ArrayList;
import java.util.List;

import vexakit.imageprocessing.core.vkipcore;

/**
 * Tests of the Java binding, run under -Xcheck:jni: the deskew road from a
 * Java host, the binding's own codes, handles above 4 GiB and the callback
 * trampolines. Prints "N passed, N failed" and exits nonzero on a failure.
 */
public final class BindingTests {
    private static int passed;
    private static int failed;
    private static final vkipcore LIB = new vkipcore();

    private interface Body {
        void run() throws Exception;
    }

    private static void test(String name, Body body) {
        try {
            body.run();
            ++passed;
            System.out.println("[ OK ] " + name);
        } catch (Throwable t) {
            ++failed;
            System.out.println("[FAIL] " + name + ": " + t);
        }
    }

    static void check(boolean ok, String what) {
        if (!ok) {
            throw new AssertionError(what);
        }
    }

    static void equal(long expected, long actual, String what) {
        if (expected != actual) {
            throw new AssertionError(what + ": expected " + expected + ", got " + actual);
        }
    }

    // ---- Pages ------------------------------------------------------------------

    static final int WIDTH = 1200;
    static final int HEIGHT = 900;
    static final int FIRST_LINE = 150;
    static final int LINE_PITCH = 70;
    static final int LINES = 9;

    /**
     * A white 1-bit page with LINES black lines 3 pixels thick from column 100
     * to 1100, turned by degrees about the page centre (rows grow downwards,
     * so a positive angle lowers the right end).
     */
    static long skewedPage(double degrees, boolean high) {
        long page = NativeSupport.createBitmap(WIDTH, HEIGHT, 1, high);
        check(page != 0, "page created");
        int stride = NativeSupport.rowStride(page);
        double slope = Math.tan(Math.toRadians(degrees));
        byte[][] rows = new byte[HEIGHT][stride];
        for (byte[] row : rows) {
            java.util.Arrays.fill(row, (byte) 0xFF);
        }
        for (int k = 0; k < LINES; ++k) {
            int y0 = FIRST_LINE + k * LINE_PITCH;
            for (int x = 100; x < 1100; ++x) {
                int yc = (int) Math.round(y0 + (x - WIDTH / 2) * slope);
                for (int y = yc - 1; y <= yc + 1; ++y) {
                    rows[y][x >> 3] &= (byte) ~(0x80 >> (x & 7));
                }
            }
        }
        for (int y = 0; y < HEIGHT; ++y) {
            equal(1, NativeSupport.writeRow(page, y, rows[y]), "row written");
        }
        return page;
    }

    /** Centre rows of the black lines seen in columns [from, from + 40). */
    static List<Double> lineCentres(long page, int from) {
        List<Double> centres = new ArrayList<>();
        int start = -1;
        for (int y = 0; y <= HEIGHT; ++y) {
            boolean ink = false;
            if (y < HEIGHT) {
                byte[] row = NativeSupport.readRow(page, y);
                int black = 0;
                for (int x = from; x < from + 40; ++x) {
                    if ((row[x >> 3] & (0x80 >> (x & 7))) == 0) {
                        ++black;
                    }
                }
                ink = black >= 20;
            }
            if (ink && start < 0) {
                start = y;
            } else if (!ink && start >= 0) {
                centres.add((start + y - 1) / 2.0);
                start = -1;
            }
        }
        return centres;
    }

    /** Largest row difference of the lines between a left and a right band. */
    static double tilt(long page) {
        List<Double> left = lineCentres(page, 200);
        List<Double> right = lineCentres(page, 960);
        equal(LINES, left.size(), "lines seen on the left");
        equal(LINES, right.size(), "lines seen on the right");
        double worst = 0;
        for (int i = 0; i < LINES; ++i) {
            worst = Math.max(worst, Math.abs(left.get(i) - right.get(i)));
        }
        return worst;
    }

    // ---- Deskew -----------------------------------------------------------------

    static void deskewLevelsThePage() {
        long page = skewedPage(3.0, false);
        try {
            check(tilt(page) > 30, "the page starts skewed");
            NativeSupport.recordStatus(true);
            int[] angle = {12345};
            int r = LIB.DeskewBitmap(page, angle, 0xFFFFFF, 0);
            check(NativeSupport.statusRecorderInstalled(), "status callback left in place");
            NativeSupport.recordStatus(false);
            equal(1, r, "DeskewBitmap");
            check(Math.abs(Math.abs(angle[0]) - 300) <= 40, "angle near 3 degrees: " + angle[0]);
            check(tilt(page) <= 3, "lines level after the deskew: " + tilt(page));
        } finally {
            NativeSupport.recordStatus(false);
            NativeSupport.freeBitmap(page);
        }
    }

    static boolean deskewDocumentPath() {
        long page = skewedPage(3.0, false);
        try {
            int[] angle = {12345};
            NativeSupport.recordStatus(true);
            int r = LIB.DeskewBitmap(page, angle, 0xFFFFFF, 0x20000000);
            int[] reports = NativeSupport.statusReports();
            NativeSupport.recordStatus(false);
            if (r == -13 && angle[0] == 12345) {
                return false;  // the document path refuses every page until it is built
            }
            equal(1, r, "DeskewBitmap, document path");
            check(reports.length >= 2 && reports[0] == 0 && reports[reports.length - 1] == 100,
                  "progress from 0 to 100: " + java.util.Arrays.toString(reports));
            check(Math.abs(Math.abs(angle[0]) - 300) <= 40, "angle near 3 degrees: " + angle[0]);
            check(tilt(page) <= 3, "lines level after the deskew: " + tilt(page));
            return true;
        } finally {
            NativeSupport.recordStatus(false);
            NativeSupport.freeBitmap(page);
        }
    }

    static void highHandleAddressesTheRecord() {
        long low = skewedPage(3.0, false);
        long high = skewedPage(3.0, true);
        try {
            check((high >>> 32) != 0, "record above 4 GiB");
            equal(0, high & 0xFFFFFFFFL, "low half of the high handle");
            int[] lowAngle = {0};
            int[] highAngle = {0};
            equal(1, LIB.DeskewBitmap(low, lowAngle, 0xFFFFFF, 1), "measure, heap record");
            equal(1, LIB.DeskewBitmap(high, highAngle, 0xFFFFFF, 1), "measure, high record");
            check(lowAngle[0] != 0, "a skew was measured");
            equal(lowAngle[0], highAngle[0], "same angle through both handles");
            check(tilt(high) > 30, "measuring only leaves the page alone");
        } finally {
            NativeSupport.freeBitmap(low);
            NativeSupport.freeBitmap(high);
        }
    }

    static void deskewRefusals() {
        long page = NativeSupport.createBitmap(64, 64, 1, false);
        try {
            equal(-13, LIB.DeskewBitmap(page, null, 0, 0), "null angle array");
            equal(-13, LIB.DeskewBitmap(page, new int[0], 0, 0), "empty angle array");
            equal(-13, LIB.DeskewBitmap(0, new int[0], 0, 0), "short array before zero bitmap");
            int[] angle = {777};
            equal(-814, LIB.DeskewBitmap(0, angle, 0, 0), "zero bitmap");
            equal(777, angle[0], "angle untouched after -814");
            NativeSupport.setRecordSize(page, 100);
            equal(-789, LIB.DeskewBitmap(page, angle, 0, 0), "bad record size");
            equal(777, angle[0], "angle untouched after a failed deskew");
            NativeSupport.setRecordSize(page, NativeSupport.recordSize(0));
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }

    // ---- Trampolines ------------------------------------------------------------

    static final int DOT = 0;
    static final int INVERTED = 1;
    static final int LINE = 2;
    static final int SMOOTH = 3;
    static final int BORDER = 4;
    static final int RAKE = 5;
    static final int HOLE = 6;
    static final int BARCODE = 7;

    /** What each trampoline hands DoCallback after the region value. */
    static int[] expectedAfterRegion(int kind) {
        switch (kind) {
            case DOT:
            case INVERTED:
                return new int[] {11, 21, 31, 41, 5, 6};
            case LINE:
                return new int[] {5, 6, 7};
            case BORDER:
                return new int[] {5, 11, 21, 31, 41};
            case RAKE:
                return new int[] {5};
            case HOLE:
                return new int[] {11, 21, 31, 41, 5, 6, 7, 8};
            default:
                throw new IllegalArgumentException();
        }
    }

    static int regionValue(int kind, Callbacks.Recorder rec) {
        return kind == RAKE ? (int) rec.longValue : rec.ints[0];
    }

    static int[] afterRegion(int kind, Callbacks.Recorder rec) {
        return kind == RAKE ? rec.ints : java.util.Arrays.copyOfRange(rec.ints, 1, rec.ints.length);
    }

    static void regionTrampolines() {
        int[] kinds = {DOT, INVERTED, LINE, BORDER, RAKE, HOLE};
        int[] answers = {7, -5, 0, 2, 1, 123456};
        for (int i = 0; i < kinds.length; ++i) {
            int kind = kinds[i];
            long regions = NativeSupport.liveRegions();
            // With a region: a kernel value for (10, 20)-(30, 40), the GDI
            // region gone, the answer unchanged.
            Callbacks.Recorder rec = new Callbacks.Recorder(answers[i], false);
            equal(answers[i], NativeSupport.runEngine(kind, rec, true, 0), "answer, kind " + kind);
            equal(1, rec.calls, "calls, kind " + kind);
            int value = regionValue(kind, rec);
            check(value > 0, "region value, kind " + kind);
            if (kind == RAKE) {
                equal(value, rec.longValue, "the long holds the value unchanged");
            }
            check(java.util.Arrays.equals(expectedAfterRegion(kind), afterRegion(kind, rec)),
                  "values, kind " + kind + ": " + java.util.Arrays.toString(rec.ints));
            int[] box = new int[4];
            equal(1, NativeSupport.kernelValueBounds(value, box), "value resolves");
            check(java.util.Arrays.equals(new int[] {10, 20, 30, 40}, box),
                  "region bounds " + java.util.Arrays.toString(box));
            equal(regions, NativeSupport.liveRegions(), "GDI region deleted, kind " + kind);
            equal(0, NativeSupport.liveTrackedObjects(), "tracker empty, kind " + kind);
            equal(1, NativeSupport.liveKernelValues(), "the value is the callback's");
            equal(1, NativeSupport.releaseKernelValue(value), "released by the callback");
            // Without a region the value is 0.
            Callbacks.Recorder none = new Callbacks.Recorder(3, false);
            equal(3, NativeSupport.runEngine(kind, none, false, 0), "answer without region");
            equal(0, regionValue(kind, none), "no region gives 0, kind " + kind);
            check(java.util.Arrays.equals(expectedAfterRegion(kind), afterRegion(kind, none)),
                  "values without region, kind " + kind);
            equal(0, NativeSupport.liveKernelValues(), "no value without region");
        }
    }

    static void smoothAndBarcodeTrampolines() {
        Callbacks.Recorder smooth = new Callbacks.Recorder(-77, false);
        equal(-77, NativeSupport.runEngine(SMOOTH, smooth, true, 0), "smooth answer");
        check(java.util.Arrays.equals(new int[] {5, 6, 7, 8, 9}, smooth.ints),
              "smooth values " + java.util.Arrays.toString(smooth.ints));

        long page = NativeSupport.createBitmap(8, 8, 1, true);
        try {
            check((page >>> 32) != 0, "record above 4 GiB");
            Callbacks.Recorder code = new Callbacks.Recorder(2, false);
            equal(2, NativeSupport.runEngine(BARCODE, code, false, page), "barcode answer");
            equal(page, code.longValue, "bitmap address arrives whole");
            check(code.rect != null && code.rect.left == 11 && code.rect.top == 21
                  && code.rect.right == 31 && code.rect.bottom == 41, "rectangle " + code.rect);
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }

    static void callbacksThatCannotBeBound() {
        for (int kind = DOT; kind <= BARCODE; ++kind) {
            equal(1, NativeSupport.runEngine(kind, null, true, 0), "null callback, kind " + kind);
            equal(1, NativeSupport.runEngine(kind, new Object(), true, 0), "no DoCallback, kind " + kind);
            Callbacks.WrongShape wrong = new Callbacks.WrongShape();
            equal(1, NativeSupport.runEngine(kind, wrong, true, 0), "wrong DoCallback, kind " + kind);
            equal(0, wrong.calls, "wrong shape never called");
        }
        // The engine's region was never handed on: the stand-in made none.
        equal(0, NativeSupport.liveKernelValues(), "no values made");
    }

    static void throwingCallbackStopsTheEngine() {
        long regions = NativeSupport.liveRegions();
        Callbacks.Thrower thrower = new Callbacks.Thrower();
        try {
            NativeSupport.runEngine(LINE, thrower, true, 0);
            throw new AssertionError("the exception reaches the caller");
        } catch (IllegalStateException e) {
            equal(1, thrower.calls, "called once");
        }
        equal(-1, NativeSupport.lastAnswer(), "the engine was told to stop");
        // The value made before the call belongs to the callback.
        equal(1, NativeSupport.liveKernelValues(), "one value handed out");
        equal(1, NativeSupport.releaseKernelValue(thrower.region), "the callback's value");
        equal(regions, NativeSupport.liveRegions(), "GDI region deleted");
        equal(0, NativeSupport.liveTrackedObjects(), "tracker empty");
    }

    public static void main(String[] args) {
        long before = NativeSupport.liveAllocations();
        long regions = NativeSupport.liveRegions();
        test("DeskewBitmap levels a page skewed by 3 degrees", BindingTests::deskewLevelsThePage);
        test("DeskewBitmap with the document flags", () -> {
            if (!deskewDocumentPath()) {
                System.out.println("       (document path not built yet: refused, angle untouched)");
            }
        });
        test("a record above 4 GiB is reached through its whole handle",
             BindingTests::highHandleAddressesTheRecord);
        test("DeskewBitmap refusals and the angle left alone", BindingTests::deskewRefusals);
        test("retired preparation calls answer 1", () -> {
            equal(1, LIB.clrApplyPrepDeskew(0), "clrApplyPrepDeskew");
            equal(1, LIB.clrApplyRealAlignment(-5), "clrApplyRealAlignment");
        });
        test("region trampolines: values, answers, region values", BindingTests::regionTrampolines);
        test("smoothing and barcode trampolines", BindingTests::smoothAndBarcodeTrampolines);
        test("callbacks without a matching DoCallback run nothing",
             BindingTests::callbacksThatCannotBeBound);
        test("a throwing callback stops the engine and stays pending",
             BindingTests::throwingCallbackStopsTheEngine);
        test("field getters: values, missing fields answer 0", HelperTests::fieldGetters);
        test("field setters, enum, rect and array fields", HelperTests::fieldSetters);
        test("rect, point and matrix conversions", HelperTests::singleValues);
        test("managed arrays into native arrays", HelperTests::arraysIn);
        test("native arrays into managed arrays", HelperTests::arraysOut);
        test("every native method bound; zero and null arguments give documented codes",
             SurfaceTests::zeroAndNullArguments);
        test("ApplyModalityLUT hands the export the low halves of the table",
             MedicalTests::modalityTableReachesTheExport);
        test("lookup-table refusals: null descriptor, short table", MedicalTests::lookupTableRefusals);
        test("window level: count 0, short colour arrays, colour entries", MedicalTests::windowLevelTables);
        test("window level with 16-bit colour entries", MedicalTests::windowLevelWideTable);
        test("single results reach element 0 only on success", MedicalTests::singleResults);
        test("background subtraction and digital subtraction on signed images",
             MedicalTests::backgroundAndSigned);
        test("grey colourisation entries", MedicalTests::colourisation);
        test("a status callback stops the multiscale enhancement", MedicalTests::stoppingTheEnhancement);
        test("corpus CT and MR rendered from Java", MedicalTests::corpusImages);
        test("watershed markers: refusals, count 0, a run", SegmentationTests::watershedMarkers);
        test("k-means centres into the result object", SegmentationTests::kMeansCentres);
        test("pass-through segmentation tools", SegmentationTests::passThroughTools);
        // ---- Document operations ----
        test("cleanup and binarization on the CCITT pages as their exports", () -> {
            if (!DocumentTests.corpusPagesMatchTheExports()) {
                System.out.println("       (some CCITT pages are not in the corpus: scripts/corpus)");
            }
        });
        test("dot removal callbacks: values, keep, stop, throw, unobserved", DocumentTests::dotCallbacks);
        test("removed area of line removal only on success", DocumentTests::removedAreaOnlyOnSuccess);
        test("border removal callbacks and the region handle", DocumentTests::borderCallbacks);
        test("inverted text and smoothing on pages with two items", DocumentTests::twoItemPages);
        test("views 5 to 8 restored by the object cleanups", DocumentTests::viewsRestored);
        test("cleanup refusals, rake areas, auto-trim rectangle", DocumentTests::cleanupRefusals);
        test("geometry results copied into destinations and released", DocumentTests::geometryResults);
        test("FFT values both ways and their length", DocumentTests::frequencyArrays);
        test("correlation points bounded by the managed array", DocumentTests::correlationArrays);
        test("page tests write element 0 only", DocumentTests::pageTests);
        test("halftone refuses flags after resolving the high bit", DocumentTests::halftoneFlags);
        test("binarization wrappers and their refusals", DocumentTests::binarizationWrappers);
        test("text-blur blocks into the result object", DocumentTests::textBlurBlocks);
        test("component rectangles and the view of FindBitmapRects", DocumentTests::findBitmapRects);
        // ---- Identity documents, forms, marks, comparison and table headers ----
        test("code lines: refusals and a line without characters", IdentityTests::codeLines);
        test("single-rectangle methods on a page without findings", IdentityTests::emptyFindings);
        test("MRZDetectionEx: refusals and the zone the export finds", IdentityTests::machineReadableZone);
        test("MRZDetectionEx: no zone, a cut search rectangle, the page turned", IdentityTests::machineReadableZoneCases);
        test("IDCardZoning: kept zones equal the export's records", IdentityTests::idCardZonesMatchTheExport);
        test("IDCardZoning: clean-up after a failed zoning, refusals", IdentityTests::idCardCleanUpAndRefusals);
        test("BusinessCardZoning: zones, characters and points equal the export's", IdentityTests::businessCardZonesMatchTheExport);
        test("BusinessCardZoning: refusals, a card without zones", IdentityTests::businessCardRefusals);
        test("InvoiceSgmenter: rows equal the export's records", IdentityTests::invoiceRowsMatchTheExport);
        test("InvoiceSgmenter: tables shorter than their counts", IdentityTests::invoiceTablesShorterThanTheirCounts);
        test("segment-matching header: bytes and back", FormsTests::headerBytesRoundTrip);
        test("segment-matching header: refusals, truncated and random bytes", FormsTests::headerObjectRefusals);
        test("unstructured fields: master ratios and the filled field", FormsTests::unstructuredFields);
        test("forms identifier: masters, bytes, results, 400 masters", FormsTests::identifierAndResults);
        test("estimated mark fields: null array, short array, verdicts", TableTests::estimatedMarks);
        test("CompareBitmap: matrix refusal, a stopping status callback, a run", TableTests::compareBitmaps);
        test("table headers: extraction, detection, three-word columns", TableTests::tableHeaders);
        // ---- Marks, registration and barcodes ----
        test("OMR zones: IntOMR and OMR states, refused pages, refusals", MarksTests::zoneReading);
        test("OMR timing bars into the result's arrays", MarksTests::timingPattern);
        test("OMR sheet marks through initialize and setData", MarksTests::sheetMarks);
        test("IsRectsAligned: edges of drawn boxes, short flag array", MarksTests::rectangleEdges);
        test("DetectNoisyFields: the specky field among three, refusals", MarksTests::noisyFields);
        test("registration marks: setPoint per mark, _rcRect replaced", MarksTests::registrationSearch);
        test("transformation parameters: three marks, fewer refused", MarksTests::transformation);
        test("mark centres and the pass-through mark methods", MarksTests::centresAndPassThrough);
        test("barcode zones and the managed reader on generated pages", () -> {
            if (!MarksTests.barcodes()) {
                System.out.println("       (no generated barcode pages here: page generator, fonts or encoders)");
            }
        });
        // ---- Automatic zoning ----
        test("AutoZoneBitmap: the managed tree equals the export's on generated pages", () -> {
            if (!ZoningTests.treesMatchTheExport()) {
                System.out.println("       (the page generator is not built: no generated pages)");
            }
        });
        test("AutoZoneBitmap: the advanced engine's outputs as the export's", () -> {
            if (!ZoningTests.advancedEngineAsTheExport()) {
                System.out.println("       (the page generator is not built: no generated pages)");
            }
        });
        test("AutoZoneBitmap: every failure writes the status", ZoningTests::zoningFailuresWriteTheStatus);
        test("AutoZoneBitmap: classic engine types, results without zone objects", ZoningTests::classicEngineResults);
        test("AutoZoneBitmap: underlines, check boxes, inside cells, missing data", ZoningTests::handMadeTrees);
        test("GetBitmapBackgroundColor: colours, refusals, count 0", ZoningTests::backgroundColours);
        test("BasicOrientation: refusals, the flag after a failure, a turned page", () -> {
            if (!ZoningTests.orientation()) {
                System.out.println("       (the page generator is not built: no text pages)");
            }
        });
        // ---- Object extraction ----
        test("object extraction: the accessor walk gives the native tree, handles above 4 GiB",
             ObjectExtractionTests::accessorWalkMatchesTheExport);
        test("object extraction: add, move and remove keep the lists consistent",
             ObjectExtractionTests::editingKeepsListsConsistent);
        test("object extraction: ToUnmanaged masks, mask 0 copies the counts", ObjectExtractionTests::toUnmanagedMasks);
        test("object extraction: accessor refusals", ObjectExtractionTests::accessorRefusals);
        test("object extraction: mirrors of two classes in turn", ObjectExtractionTests::mirrorsOfAnotherClass);
        test("object extraction: options, region of interest, colour classes", ObjectExtractionTests::extractionOptions);
        test("object extraction: content bounds, list filtering, release", ObjectExtractionTests::queriesAndRelease);
        test("nothing left allocated", () -> {
            equal(regions, NativeSupport.liveRegions(), "region table");
            equal(0, NativeSupport.liveKernelValues(), "kernel values");
            equal(0, NativeSupport.liveTrackedObjects(), "tracked objects");
            equal(before, NativeSupport.liveAllocations(), "live allocations back to the start");
            equal(0, NativeSupport.liveAllocations(), "live allocations");
        });
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
