package vexakit.tests;

import static vexakit.tests.BindingTests.check;
import static vexakit.tests.BindingTests.equal;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import java.util.Random;

import vexakit.VexaPoint;
import vexakit.VexaRect;
import vexakit.imageprocessing.core.Regions;
import vexakit.imageprocessing.core.vkipcore;

/** Forms-recognition methods of the binding, run by BindingTests. */
final class FormsTests {
    private FormsTests() {
    }

    private static final vkipcore LIB = new vkipcore();

    /** A segment-matching header as a host holds it. */
    static final class Header {
        boolean IsInverted;
        double OffsetRatio;
        double[] OriginalRectRatios = new double[4];
        Regions[] ppRegions;
    }

    /** What GetIntIdentificationResult fills. */
    static final class Identification {
        int MasterFormIdx = -7;
        long pMasterForm = -7;
        int[] IsAlignmentFound;
        float[] Scale;
        int[] HorizShift;
        int[] VertShift;
        byte[] OtherCandidates;
        byte[] OtherCandidates_IfFailed;
    }

    static Regions region(int k) {
        return new Regions(new VexaPoint(10 * k + 5, 7 + k), new VexaRect(10 * k, 2, 10 * k + 9, 12 + k), 30 + k,
                           10, 11 + k, k == 1);
    }

    static Header header(int segments) {
        Header h = new Header();
        h.IsInverted = true;
        h.OffsetRatio = 1.25;
        h.OriginalRectRatios = new double[] {0.125, 0.25, 0.5, 0.75};
        h.ppRegions = new Regions[segments];
        for (int k = 0; k < segments; ++k) {
            h.ppRegions[k] = region(k);
        }
        return h;
    }

    static int[] fields(Regions r) {
        return new int[] {r.ObjectCenter.x, r.ObjectCenter.y, r.ObjectBoundries.left, r.ObjectBoundries.top,
                          r.ObjectBoundries.right, r.ObjectBoundries.bottom, r.ObjectSize, r.ObjectWidth,
                          r.ObjectHeight, r.Examined ? 1 : 0};
    }

    static void headerBytesRoundTrip() {
        Header h = header(3);
        int[] status = {99};
        byte[] bytes = LIB.SegmentMatchingHeaderInfoToByte(h, status);
        equal(1, status[0], "to bytes");
        equal(40 * 3 + 48, bytes.length, "40 N + 48 bytes");
        ByteBuffer b = ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN);
        equal(3, b.getInt(), "segment count first");
        for (int k = 0; k < 3; ++k) {
            int[] f = new int[10];
            for (int i = 0; i < 10; ++i) {
                f[i] = b.getInt();
            }
            check(Arrays.equals(fields(h.ppRegions[k]), f), "segment " + k + ": " + Arrays.toString(f));
        }
        equal(1, b.getInt(), "inverted flag");
        check(b.getDouble() == 1.25, "offset ratio");
        for (double r : h.OriginalRectRatios) {
            check(b.getDouble() == r, "rectangle ratio " + r);
        }

        Header back = new Header();
        equal(1, LIB.SegmentMatchingHeaderInfoFromByte(back, bytes, bytes.length), "from bytes");
        check(back.IsInverted && back.OffsetRatio == 1.25, "flag and offset ratio");
        check(Arrays.equals(h.OriginalRectRatios, back.OriginalRectRatios), "ratios");
        equal(3, back.ppRegions.length, "segments");
        for (int k = 0; k < 3; ++k) {
            check(Arrays.equals(fields(h.ppRegions[k]), fields(back.ppRegions[k])), "segment " + k + " back");
        }
    }

    static void headerObjectRefusals() {
        long blocks = NativeSupport.liveAllocations();
        int[] status = {99};
        Header none = header(0);
        none.ppRegions = null;
        byte[] empty = LIB.SegmentMatchingHeaderInfoToByte(none, status);
        equal(1, status[0], "ppRegions null: no segments");
        equal(48, empty.length, "the fixed part only");
        equal(0, ByteBuffer.wrap(empty).order(ByteOrder.LITTLE_ENDIAN).getInt(), "count 0");
        for (int length : new int[] {3, 5}) {
            Header odd = header(1);
            odd.OriginalRectRatios = new double[length];
            status[0] = 99;
            check(LIB.SegmentMatchingHeaderInfoToByte(odd, status) == null, "ratios of " + length);
            equal(-13, status[0], "ratios of " + length);
        }
        Header holed = header(2);
        holed.ppRegions[1] = null;
        check(LIB.SegmentMatchingHeaderInfoToByte(holed, status) == null, "a missing segment");
        equal(-1, status[0], "a missing segment");
        Header noCentre = header(2);
        noCentre.ppRegions[0].ObjectCenter = null;
        check(LIB.SegmentMatchingHeaderInfoToByte(noCentre, status) == null, "a segment without centre");
        equal(-1594, status[0], "a segment without centre");
        check(LIB.SegmentMatchingHeaderInfoToByte(header(1), new int[0]) == null, "empty status");
        check(LIB.SegmentMatchingHeaderInfoToByte(null, status) == null, "no header");
        equal(-814, status[0], "no header");

        byte[] good = LIB.SegmentMatchingHeaderInfoToByte(header(2), status);
        Header target = new Header();
        equal(-13, LIB.SegmentMatchingHeaderInfoFromByte(target, good, good.length + 1), "length past the array");
        equal(-13, LIB.SegmentMatchingHeaderInfoFromByte(target, null, 0), "no bytes");
        equal(-13, LIB.SegmentMatchingHeaderInfoFromByte(null, good, good.length), "no header");
        for (int cut = 1; cut < good.length; cut += 7) {
            check(LIB.SegmentMatchingHeaderInfoFromByte(target, good, cut) != 1, "truncated to " + cut);
        }
        Random rng = new Random(17);
        for (int i = 0; i < 200; ++i) {
            byte[] noise = new byte[rng.nextInt(200)];
            rng.nextBytes(noise);
            if (noise.length >= 4 && rng.nextBoolean()) {
                int n = (noise.length - 48) / 40;
                ByteBuffer.wrap(noise).order(ByteOrder.LITTLE_ENDIAN).putInt(0, Math.max(n, 0));
            }
            LIB.SegmentMatchingHeaderInfoFromByte(target, noise, noise.length);
        }
        check(target.ppRegions == null || target.ppRegions.length >= 1, "whatever was taken was whole");
        equal(blocks, NativeSupport.liveAllocations(), "headers freed on every path");
    }

    static void unstructuredFields() {
        Canvas c = new Canvas(400, 300);
        for (int line = 0; line < 5; ++line) {
            c.word(40, 40 + 40 * line, 12, 12, 20, 26);
        }
        long page = c.bitmap(true);
        try {
            int[] status = {99};
            check(LIB.UnStructuredFieldMasterProcessing(page, null, new VexaRect(), status) == null, "no field");
            equal(-814, status[0], "no field");
            VexaRect field = new VexaRect(100, 120, 200, 150);
            byte[] master = LIB.UnStructuredFieldMasterProcessing(page, field, new VexaRect(40, 0, 0, 0), status);
            equal(1, status[0], "master processing");
            equal(56, master.length, "seven doubles");
            VexaRect out = new VexaRect();
            equal(-13, LIB.UnStructuredFieldFilledProcessing(new VexaRect(40, 40, 350, 219), out,
                                                             Arrays.copyOf(master, 55)), "55 bytes");
            equal(-13, LIB.UnStructuredFieldFilledProcessing(null, out, master), "no extent");
            double height = ByteBuffer.wrap(master).order(ByteOrder.LITTLE_ENDIAN).getDouble(0);
            check(height > 0 && height < 1, "height ratio " + height);
            equal(1, LIB.UnStructuredFieldFilledProcessing(new VexaRect(40, 40, 350, 219), out, master), "filled");
            check(out.right > out.left && out.bottom > out.top, "a field on the filled page: " + out);
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }

    static long list(long page) {
        long l = DocumentNative.imageList(new long[] {page});
        check(l != 0, "list made");
        return l;
    }

    static void identifierAndResults() {
        long blocks = NativeSupport.liveAllocations();
        long tracked = NativeSupport.liveTrackedObjects();
        long master = DocumentNative.drawnMaster(0);
        long tiny = Pages.bytes(40, 40, 8, false, (x, y) -> ((x / 8 + y / 8) % 2) * 255);
        long id = LIB.clrFormsIdentifier();
        long result = LIB.AllocateIntIdentificationResult();
        try {
            check((id >>> 32) != 0 && (result >>> 32) != 0, "native objects above 4 GiB");
            equal(0, LIB.clrGetMasterformsNumber(0), "zero handle");
            equal(1, LIB.clrAddMasterForm(id, list(master), false, new VexaRect[0], 0), "a drawn master");
            equal(-814, LIB.clrAddMasterFormFromXMLData(id, 0, new byte[4]), "no list");
            int[] status = {99};
            byte[] bytes = LIB.clrGetMasterInfoAsByteArray(id, list(master), false, new VexaRect[0], 0, status);
            equal(1, status[0], "master bytes");
            check(bytes.length > 100, "bytes: " + bytes.length);
            long spare = list(master);
            equal(-1, LIB.clrAddMasterFormFromXMLData(id, spare, Arrays.copyOf(bytes, bytes.length / 2)), "truncated");
            Random rng = new Random(3);
            for (int i = 0; i < 20; ++i) {
                byte[] noise = bytes.clone();
                for (int k = 0; k < 8; ++k) {
                    noise[rng.nextInt(noise.length)] = (byte) rng.nextInt();
                }
                int r = LIB.clrAddMasterFormFromXMLData(id, spare, Arrays.copyOf(noise, 16 + rng.nextInt(64)));
                check(r != 1, "random bytes refused: " + r);
            }
            equal(1, LIB.clrGetMasterformsNumber(id), "nothing added by refused bytes");
            equal(1, LIB.clrAddMasterFormFromXMLData(id, spare, bytes), "rebuilt from its bytes");
            equal(2, LIB.clrGetMasterformsNumber(id), "two masters");

            long filled = list(master);
            equal(1, LIB.clrIdentify(id, filled, result), "clrIdentify");
            Identification untouched = new Identification();
            equal(1, LIB.GetIntIdentificationResult(result, 0, untouched), "pageCount 0");
            check(untouched.MasterFormIdx == -7 && untouched.pMasterForm == -7 && untouched.Scale == null,
                  "nothing written for pageCount 0");
            Identification found = new Identification();
            equal(1, LIB.GetIntIdentificationResult(result, 2, found), "one page above the master's");
            check(found.pMasterForm != 0, "a master was identified");
            check(found.MasterFormIdx == 0 || found.MasterFormIdx == 1, "index " + found.MasterFormIdx);
            equal(1, found.IsAlignmentFound.length, "per-page arrays bounded by the one page");
            equal(1, found.Scale.length, "scale bounded");
            equal(1, found.HorizShift.length, "shift bounded");
            equal(1, found.IsAlignmentFound[0], "page aligned");
            check(Math.abs(found.Scale[0] - 1) < 0.02, "scale " + found.Scale[0]);
            equal(2, found.OtherCandidates.length, "candidate flags as asked");
            equal(-814, LIB.GetIntIdentificationResult(0, 1, found), "zero result");
            equal(-814, LIB.clrIdentify(id, filled, 0), "clrIdentify without a result");
            DocumentNative.destroyImageList(filled);

            while (LIB.clrGetMasterformsNumber(id) < 400) {
                equal(1, LIB.clrAddMasterForm(id, list(tiny), false, new VexaRect[0], 0), "filling up");
            }
            long refused = list(tiny);
            equal(-1, LIB.clrAddMasterForm(id, refused, false, new VexaRect[0], 0), "the 401st master");
            equal(-1, LIB.clrAddMasterFormFromXMLData(id, refused, bytes), "the 401st from bytes");
            equal(400, LIB.clrGetMasterformsNumber(id), "still 400");
            DocumentNative.destroyImageList(refused);
        } finally {
            equal(1, LIB.FreeIntIdentificationResult(result), "result freed");
            equal(1, LIB.clrfree(id), "identifier freed");
            NativeSupport.freeBitmap(master);
            NativeSupport.freeBitmap(tiny);
        }
        equal(-814, LIB.clrfree(0), "zero identifier");
        equal(blocks, NativeSupport.liveAllocations(), "allocations at baseline");
        equal(tracked, NativeSupport.liveTrackedObjects(), "tracked objects at baseline");
    }
}
