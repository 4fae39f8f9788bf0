package vexakit.tests;

import static vexakit.tests.BindingTests.check;
import static vexakit.tests.BindingTests.equal;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import vexakit.VexaPoint;
import vexakit.VexaRect;
import vexakit.imageprocessing.core.CardZoneList;
import vexakit.imageprocessing.core.IDCardCharInfo;
import vexakit.imageprocessing.core.IDCardZoneInfo;
import vexakit.imageprocessing.core.IDCharInfo;
import vexakit.imageprocessing.core.IDZoneInfo;
import vexakit.imageprocessing.core.InVoiceColumnBoundaries;
import vexakit.imageprocessing.core.InVoiceResultStruct;
import vexakit.imageprocessing.core.InVoiceRowResult;
import vexakit.imageprocessing.core.InVoiceTableInfo;
import vexakit.imageprocessing.core.vkipcore;

/** Identity-document, cheque and invoice methods of the binding, run by BindingTests. */
final class IdentityTests {
    private IdentityTests() {
    }

    private static final vkipcore LIB = new vkipcore();

    static int[] rect(VexaRect r) {
        return new int[] {r.left, r.top, r.right, r.bottom};
    }

    static void sameRect(int[] flat, int at, VexaRect r, String what) {
        check(Arrays.equals(Arrays.copyOfRange(flat, at, at + 4), rect(r)),
              what + ": native " + Arrays.toString(Arrays.copyOfRange(flat, at, at + 4)) + ", managed " + r);
    }

    /** The machine-readable-zone record a host passes. */
    static final class Mrz {
        VexaRect rcROI = new VexaRect();
        int uFlags;
        VexaRect rcMRZZone = new VexaRect(-1, -1, -1, -1);
        int nOrientationAngle = -1;
        boolean bVerticallyFlipped = true;
    }

    /** A record without its search rectangle. */
    static final class MrzWithoutSearch {
        int uFlags;
    }

    static void codeLines() {
        long page = new Canvas(400, 200).bitmap(true);
        try {
            VexaRect out = new VexaRect();
            equal(-13, LIB.MICRDetection(page, null, out, 0), "MICRDetection without a search rectangle");
            check(LIB.MICRDetectionEXT(page, new VexaRect(0, 0, 399, 199), out, 0, new int[0]) == null,
                  "an empty status array: null");
            int[] status = {99};
            check(LIB.MICRDetectionEXT(page, null, out, 0, status) == null, "no search rectangle: null");
            equal(-13, status[0], "and -13 in status");
            status[0] = 99;
            Object characters = LIB.MICRDetectionEXT(page, new VexaRect(0, 0, 399, 199), out, 0, status);
            equal(1, status[0], "a blank page runs");
            check(characters == null, "no characters: null");
            equal(-13, LIB.CMC7Detection(page, null, 0), "CMC7Detection without out");
            equal(-13, LIB.CreditCardDetection(page, null, 0), "CreditCardDetection without out");
            equal(-13, LIB.CleanUpFormRecognitionField(page, new boolean[0]), "an empty flag array");
            check(LIB.DetectCountryFlag(page, new VexaRect(), 1000, new int[0]) == null, "flag, empty status");
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }

    static boolean zero(VexaRect r) {
        return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
    }

    /** The single-rectangle methods on a page without what they look for: 1 and a zero rectangle written. */
    static void emptyFindings() {
        long page = new Canvas(300, 200).block(40, 60, 20, 30).bitmap(true);
        try {
            VexaRect out = new VexaRect(-1, -1, -1, -1);
            equal(1, LIB.MICRDetection(page, new VexaRect(0, 0, 299, 199), out, 0), "MICRDetection");
            check(zero(out), "no code line: " + out);
            out = new VexaRect(-1, -1, -1, -1);
            equal(1, LIB.CMC7Detection(page, out, 0), "CMC7Detection");
            check(zero(out), "no CMC-7 line: " + out);
            out = new VexaRect(-1, -1, -1, -1);
            equal(1, LIB.CreditCardDetection(page, out, 0), "CreditCardDetection");
            check(zero(out), "no number line: " + out);
            int[] status = {99};
            check(LIB.DetectCountryFlag(page, null, 1000, status) == null, "no flag object: null");
            equal(-13, status[0], "no flag object");
            VexaRect flag = new VexaRect();
            check(LIB.DetectCountryFlag(page, flag, 1000, status) == null, "no flag found: null");
            equal(1, status[0], "DetectCountryFlag");
            check(zero(flag), "flag zeroed: " + flag);
            boolean[] text = {true};
            equal(1, LIB.CleanUpFormRecognitionField(page, text), "CleanUpFormRecognitionField");
            check(!text[0], "one component is not text");
            equal(1, LIB.CleanImageForBankChecks(page), "CleanImageForBankChecks");
            equal(-814, LIB.CleanImageForBankChecks(0), "zero bitmap");
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }

    // ---- Machine-readable zone ---------------------------------------------------

    static final int MRZ_W = 1240;
    static final int MRZ_H = 1748;

    /** Two lines of 44 ring letters and left-pointing chevron fillers near the bottom, a photo and text above. */
    static Canvas mrzPage() {
        Canvas c = new Canvas(MRZ_W, MRZ_H);
        c.block(80, 200, 301, 401);
        java.util.Random rng = new java.util.Random(5);
        for (int row = 0; row < 12; ++row) {
            int x = 450;
            int t = 220 + row * 50;
            while (x < 1150) {
                int w = 8 + rng.nextInt(20);
                int h = 14 + rng.nextInt(14);
                c.block(x, t + 28 - h, w + 1, h + 1);
                x += w + 3 + rng.nextInt(4) + (rng.nextInt(5) == 0 ? 25 : 0);
            }
        }
        int chars = 44;
        int left = (MRZ_W - chars * 21) / 2;
        int top = MRZ_H - 120 - 2 * 40;
        for (int line = 0; line < 2; ++line) {
            for (int i = 0; i < chars; ++i) {
                int l = left + i * 21;
                int t = top + line * 40;
                if (i % 4 == 3 || i > chars - 6) {
                    for (int y = t; y < t + 24; ++y) {
                        int d = Math.abs(y - (t + 12));
                        int x = l + d * 10 / 12;
                        c.block(x, y, Math.min(x + 3, l + 13) - x + 1, 1);
                    }
                    c.block(l + 10, t, 4, 2);
                    c.block(l + 10, t + 22, 4, 2);
                } else {
                    c.block(l, t, 14, 4);
                    c.block(l, t + 20, 14, 4);
                    c.block(l, t, 4, 24);
                    c.block(l + 10, t, 4, 24);
                }
            }
        }
        return c;
    }

    static void machineReadableZone() {
        Canvas c = mrzPage();
        long page = c.bitmap(true);
        long twin = c.bitmap(false);
        try {
            Mrz refused = new Mrz();
            equal(-13, LIB.MRZDetectionEx(page, null, 0), "no record");
            check(LIB.MRZDetectionEx(page, new MrzWithoutSearch(), 0) < -13, "a record without rcROI");
            equal(-13, LIB.MRZDetectionEx(page, refused, 1), "flags 1, after reading the record");
            check(refused.rcMRZZone.left == -1 && refused.nOrientationAngle == -1 && refused.bVerticallyFlipped,
                  "nothing written after -13");

            Mrz found = new Mrz();
            found.rcROI = new VexaRect(0, 0, MRZ_W, MRZ_H);
            equal(1, LIB.MRZDetectionEx(page, found, 0), "MRZDetectionEx");
            int[] expected = DocumentNative.mrz(twin, 0, 0, MRZ_W, MRZ_H);
            equal(1, expected[0], "the export");
            check(expected[3] > expected[1] && expected[4] > MRZ_H / 2, "the export finds the zone");
            sameRect(expected, 1, found.rcMRZZone, "zone");
            equal(expected[5], found.nOrientationAngle, "angle");
            check(!found.bVerticallyFlipped, "never flipped");
        } finally {
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(twin);
        }
    }

    /** The page turned a quarter clockwise: (x, y) goes to (height - 1 - y, x). */
    static Canvas quarterTurn(Canvas c) {
        Canvas t = new Canvas(c.height, c.width);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                t.px[x * t.width + (c.height - 1 - y)] = c.px[y * c.width + x];
            }
        }
        return t;
    }

    /** The record on a page without a zone, with a search rectangle that cuts the zone, and on the page turned. */
    static void machineReadableZoneCases() {
        Canvas c = mrzPage();
        Canvas t = quarterTurn(c);
        long blank = new Canvas(MRZ_W, MRZ_H).block(80, 200, 301, 401).bitmap(true);
        long page = c.bitmap(true);
        long turned = t.bitmap(true);
        long turnedTwin = t.bitmap(false);
        try {
            Mrz none = new Mrz();
            none.rcROI = new VexaRect(0, 0, MRZ_W, MRZ_H);
            equal(1, LIB.MRZDetectionEx(blank, none, 0), "a page without a zone");
            check(zero(none.rcMRZZone), "no zone: " + none.rcMRZZone);
            check(!none.bVerticallyFlipped, "never flipped");

            // The zone's two lines cover rows 1548 to 1611.
            Mrz cut = new Mrz();
            cut.rcROI = new VexaRect(0, 0, MRZ_W, 1590);
            equal(1, LIB.MRZDetectionEx(page, cut, 0), "a search rectangle that cuts the zone");
            check(zero(cut.rcMRZZone), "no zone in a cut: " + cut.rcMRZZone);

            Mrz quarter = new Mrz();
            quarter.rcROI = new VexaRect(0, 0, MRZ_H, MRZ_W);
            equal(1, LIB.MRZDetectionEx(turned, quarter, 0), "the page turned");
            int[] expected = DocumentNative.mrz(turnedTwin, 0, 0, MRZ_H, MRZ_W);
            equal(1, expected[0], "the export on the page turned");
            sameRect(expected, 1, quarter.rcMRZZone, "turned zone");
            VexaRect z = quarter.rcMRZZone;
            check(z.bottom - z.top > z.right - z.left && z.left < MRZ_H / 2, "an upright zone near the left: " + z);
            check(quarter.nOrientationAngle == 90 || quarter.nOrientationAngle == 270,
                  "a quarter turn: " + quarter.nOrientationAngle);
            equal(expected[5], quarter.nOrientationAngle, "turned angle");
        } finally {
            NativeSupport.freeBitmap(blank);
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(turned);
            NativeSupport.freeBitmap(turnedTwin);
        }
    }

    // ---- ID cards ----------------------------------------------------------------------

    /**
     * Six lines of blocks, seven zones: four ordinary lines, one too low to
     * keep (deleted) and a broken letter that merges the line after it,
     * whose own zone stays deleted.
     */
    static Canvas idCard() {
        Canvas c = new Canvas(400, 420);
        for (int line = 0; line < 4; ++line) {
            c.word(36, 20 + 60 * line, 6, 14, 30, 20);
        }
        c.word(36, 270, 6, 14, 12, 20);
        int y = 320;
        c.word(36, y, 5, 14, 30, 20);
        c.block(136, y, 28, 14);
        c.block(136, y + 17, 28, 13);
        c.word(170, y, 5, 14, 30, 20);
        return c;
    }

    static void idCardZonesMatchTheExport() {
        Canvas c = idCard();
        long page = c.bitmap(true);
        long twin = c.bitmap(false);
        try {
            int[] status = {99};
            VexaRect box = new VexaRect(-1, -1, -1, -1);
            Object zones = LIB.IDCardZoning(page, 10, 100, false, false, box, false, status);
            equal(1, status[0], "IDCardZoning");
            int[] n = DocumentNative.idCardZones(twin, 10, 100);
            equal(1, n[0], "the export");
            equal(7, n[1], "the export's zones");
            equal(2, n[2], "of which deleted");
            IDZoneInfo[] kept = (IDZoneInfo[]) zones;
            equal(n[1] - n[2], kept.length, "one object per zone kept, of " + n[1]);
            int at = 3;
            for (IDZoneInfo z : kept) {
                sameRect(n, at, z._mainRC, "zone");
                int[] counts = {z._charsCount, z._allBlobsCount, z._estimatedCharsNumbers_plusMerged,
                                z._mergedLettersCount, z._disconnectedLettersCount};
                check(Arrays.equals(Arrays.copyOfRange(n, at + 4, at + 9), counts), "counts " + Arrays.toString(counts));
                equal(0, z._isDeleted, "kept");
                at += 9;
                equal(z._charsCount, z._chars.size(), "characters handed over");
                for (IDCharInfo ch : z._chars) {
                    equal(n[at], ch._status, "character status");
                    sameRect(n, at + 1, ch._rc, "character");
                    at += 5;
                }
            }
            equal(n.length, at, "every native field compared");
            check(Arrays.equals(new int[] {0, 0, 0, 0}, rect(box)), "no box asked for: zero box");
        } finally {
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(twin);
        }
    }

    static boolean white(long page, int height) {
        for (byte[] row : Pages.rows(page, height)) {
            for (int i = 0; i < 40 * 3; ++i) {
                if (row[i] != (byte) 0xFF) {
                    return false;
                }
            }
        }
        return true;
    }

    static void idCardCleanUpAndRefusals() {
        // A 24-bit card: the zoning refuses its depth.
        long colour = Pages.bytes(40, 30, 24, true, (i, y) -> i < 30 && y > 5 && y < 20 ? 0 : 255);
        try {
            byte[][] before = Pages.rows(colour, 30);
            check(LIB.IDCardZoning(colour, 10, 100, false, false, new VexaRect(), true, new int[0]) == null,
                  "empty status: null");
            check(Pages.same(before, Pages.rows(colour, 30)), "and nothing ran");
            int[] status = {99};
            check(LIB.IDCardZoning(colour, 10, 100, false, false, new VexaRect(), false, status) == null,
                  "zoning refused");
            equal(-13, status[0], "the zoning's code");
            check(Pages.same(before, Pages.rows(colour, 30)), "the card untouched");
            Object none = LIB.IDCardZoning(colour, 10, 100, false, false, new VexaRect(), true, status);
            equal(1, status[0], "the clean-up's answer stands");
            equal(0, ((Object[]) none).length, "no zones");
            check(white(colour, 30), "the clean-up ran on the empty list");
            status[0] = 99;
            check(LIB.IDCardZoning(0, 10, 100, false, false, new VexaRect(), true, status) == null, "zero bitmap");
            equal(-814, status[0], "clean-up of a zero bitmap");
            check(LIB.IDCardZoning(colour, 10, 100, false, false, null, true, status) == null, "no box object");
            equal(-13, status[0], "no box object");
        } finally {
            NativeSupport.freeBitmap(colour);
        }
    }

    // ---- Business cards ----------------------------------------------------------------

    /** Four lines of blocks in three sizes. */
    static Canvas businessCard() {
        Canvas c = new Canvas(600, 360);
        c.word(40, 40, 12, 16, 30, 24);
        c.word(40, 110, 18, 12, 20, 18);
        c.word(40, 170, 18, 12, 20, 18);
        c.word(40, 250, 8, 10, 16, 14);
        return c;
    }

    static void add(List<Integer> v, VexaRect r) {
        v.addAll(List.of(r.left, r.top, r.right, r.bottom));
    }

    /** The managed tree in the layout of DocumentNative.businessCardZones. */
    static int[] flat(int answer, int median, CardZoneList l) {
        List<Integer> v = new ArrayList<>(List.of(answer, median, l._outRCCount, l._needDeskew, l._isRotated,
                                                  Float.floatToRawIntBits(l._deskewRatio)));
        for (IDCardZoneInfo z : l._zones) {
            add(v, z._mainRC);
            add(v, z._mainRCExcludeOddCharsHeights);
            v.addAll(List.of(z._isDeleted, z._overlapedZone, z._charsCount, z._estimatedCharsNumbers_plusMerged,
                             z._mergedLettersCount, z._disconnectedLettersCount, z._allBlobsCount,
                             z._polygonPointSCount, z._verticalShift, z._minH, z._maxH, z._charsCountAroundMedian,
                             z._medianCharHeights, z._oddCharsHeight, Float.floatToRawIntBits(z._oneCharsHightRatio)));
            for (IDCardCharInfo ch : z._chars) {
                add(v, ch._rc);
                v.addAll(List.of(ch._height, ch._width, Float.floatToRawIntBits(ch._w2HRatio),
                                 ch._isAroundTextLineMedianHeight, ch._fontWidth, ch._status));
            }
            for (VexaPoint p : z._polygonPoints) {
                v.addAll(List.of(p.x, p.y));
            }
        }
        return v.stream().mapToInt(Integer::intValue).toArray();
    }

    /** Every zone (deleted ones too), character and point equals the export's on the same card. */
    static void businessCardZonesMatchTheExport() {
        Canvas c = businessCard();
        for (boolean cleanUp : new boolean[] {false, true}) {
            long page = c.bitmap(true);
            long twin = c.bitmap(false);
            try {
                long blocks = NativeSupport.liveAllocations();
                CardZoneList zones = new CardZoneList();
                int[] value = {5};
                int r = LIB.BusinessCardZoning(page, 8, 60, zones, value, 0, cleanUp);
                equal(blocks, NativeSupport.liveAllocations(), "the zone list freed");
                int[] n = DocumentNative.businessCardZones(twin, 8, 60, 5, 0, cleanUp);
                equal(1, n[0], "the export");
                check(n[2] >= 4, "the export's zones: " + n[2]);
                int[] got = flat(r, value[0], zones);
                check(Arrays.equals(n, got), "cleanUp " + cleanUp + ": native " + Arrays.toString(n) + ", managed "
                                             + Arrays.toString(got));
                check(Pages.same(Pages.rows(twin, 360), Pages.rows(page, 360)), "the same pixels after the call");
            } finally {
                NativeSupport.freeBitmap(page);
                NativeSupport.freeBitmap(twin);
            }
        }
    }

    /** A result that counts the calls of its methods. */
    static class CountingZones extends CardZoneList {
        int calls;

        @Override
        public void initResults(int count) {
            ++calls;
            super.initResults(count);
        }

        @Override
        public void initZoneInfo(int zone, int chars, int points) {
            ++calls;
            super.initZoneInfo(zone, chars, points);
        }
    }

    /** The four list fields without the methods. */
    static final class FieldsOnly {
        int _outRCCount = -5;
        int _needDeskew;
        int _isRotated;
        float _deskewRatio;
    }

    /** A result whose zone getter answers null. */
    static final class NoZoneObjects extends CardZoneList {
        @Override
        public IDCardZoneInfo getCardZoneInfo(int zone) {
            return null;
        }
    }

    /** A character class getter that throws. */
    static final class ThrowingCharacters extends CardZoneList {
        @Override
        public IDCardCharInfo getCardCharInfo(int zone, int character) {
            throw new IllegalStateException("no characters");
        }
    }

    static void businessCardRefusals() {
        long page = businessCard().bitmap(false);
        long blank = new Canvas(300, 200).bitmap(false);
        try {
            byte[][] before = Pages.rows(page, 360);
            long blocks = NativeSupport.liveAllocations();
            int[] value = {7};
            CardZoneList zones = new CardZoneList();
            zones._outRCCount = -5;
            equal(-13, LIB.BusinessCardZoning(page, 8, 60, null, value, 0, true), "no result");
            equal(-13, LIB.BusinessCardZoning(page, 8, 60, zones, new int[0], 0, true), "an empty value array");
            check(Pages.same(before, Pages.rows(page, 360)), "nothing ran");
            equal(-814, LIB.BusinessCardZoning(0, 8, 60, zones, value, 0, false), "zero bitmap");
            equal(7, value[0], "value kept after a failure");
            equal(-5, zones._outRCCount, "result untouched after a failure");

            // Refusals once the zoning ran: the list is freed all the same.
            Object[][] cases = {
                {new FieldsOnly(), -1, "no methods"},
                {new NoZoneObjects(), -1, "a null zone object"},
                {new ThrowingCharacters(), -1, "a throwing character getter"},
                {new Object(), -1594, "no list fields"},
            };
            for (Object[] k : cases) {
                equal((Integer) k[1], LIB.BusinessCardZoning(page, 8, 60, k[0], null, 0, false), (String) k[2]);
            }
            FieldsOnly fields = (FieldsOnly) cases[0][0];
            check(fields._outRCCount >= 4, "the list fields set before the methods: " + fields._outRCCount);

            CountingZones none = new CountingZones();
            none._outRCCount = -5;
            none._deskewRatio = -1f;
            equal(1, LIB.BusinessCardZoning(blank, 8, 60, none, null, 0, false), "a card without zones");
            equal(0, none._outRCCount, "no zones");
            check(none._deskewRatio != -1f, "the ratio written: " + none._deskewRatio);
            equal(0, none.calls, "no result method called");
            equal(blocks, NativeSupport.liveAllocations(), "nothing left allocated");
        } finally {
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(blank);
        }
    }

    // ---- Invoices ----------------------------------------------------------------------

    static final int[][] COLUMNS = {{50, 200}, {200, 500}, {500, 700}, {700, 950}};

    /** A main line whose second-column text runs into the third, a continuation line, and a second item. */
    static Canvas invoicePage() {
        Canvas c = new Canvas(1000, 400);
        c.word(60, 100, 4, 12, 20, 17);
        c.word(220, 100, 20, 12, 20, 17);
        c.word(720, 100, 5, 12, 20, 17);
        c.word(220, 136, 6, 12, 20, 17);
        c.word(60, 220, 3, 12, 20, 17);
        c.word(220, 220, 8, 12, 20, 17);
        return c;
    }

    static InVoiceTableInfo table() {
        InVoiceTableInfo t = new InVoiceTableInfo();
        t._headerZone = new VexaRect(50, 20, 950, 60);
        t._columnsCount = COLUMNS.length;
        t._columnsBoundary = new InVoiceColumnBoundaries[COLUMNS.length];
        for (int i = 0; i < COLUMNS.length; ++i) {
            t._columnsBoundary[i] = new InVoiceColumnBoundaries(COLUMNS[i][0], COLUMNS[i][1]);
        }
        t._mainIDIdx = 0;
        return t;
    }

    static int[] flatTable() {
        int[] t = new int[6 + 2 * COLUMNS.length + 1];
        int[] head = {50, 20, 950, 60, 0, COLUMNS.length};
        System.arraycopy(head, 0, t, 0, 6);
        for (int i = 0; i < COLUMNS.length; ++i) {
            t[6 + 2 * i] = COLUMNS[i][0];
            t[7 + 2 * i] = COLUMNS[i][1];
        }
        return t;
    }

    /** A result class without initData(int): only _rowsNumber is written. */
    static final class BareResult {
        int _rowsNumber = -5;
        InVoiceRowResult[] _rowsInfo;
    }

    static void invoiceRowsMatchTheExport() {
        Canvas c = invoicePage();
        long page = c.bitmap(true);
        long twin = c.bitmap(false);
        long bare = c.bitmap(false);
        try {
            InVoiceResultStruct result = new InVoiceResultStruct();
            equal(1, LIB.InvoiceSgmenter(page, table(), result), "InvoiceSgmenter");
            int[] n = DocumentNative.invoice(twin, flatTable());
            equal(1, n[0], "the export");
            equal(n[1], result._rowsNumber, "rows");
            check(n[1] >= 2, "two items: " + n[1]);
            int at = 2;
            for (InVoiceRowResult row : result._rowsInfo) {
                sameRect(n, at, row._bounds, "row");
                equal(n[at + 4], row._outsideTable ? 1 : 0, "outside flag");
                equal(n[at + 5], row._cellRects.length, "cells");
                at += 6;
                for (int j = 0; j < row._cellRects.length; ++j) {
                    equal(n[at], row._cellColumns[j], "cell column");
                    sameRect(n, at + 1, row._cellRects[j], "cell");
                    equal(n[at + 5], row._cellFlags[j] ? 1 : 0, "cell flag");
                    at += 6;
                }
                equal(n[at], row._omrRects.length, "mark fields");
                at += 1 + 5 * row._omrRects.length;
            }
            equal(n.length, at, "every native field compared");

            BareResult only = new BareResult();
            equal(1, LIB.InvoiceSgmenter(bare, table(), only), "a result class without initData");
            equal(n[1], only._rowsNumber, "_rowsNumber written");
            check(only._rowsInfo == null, "nothing else");
        } finally {
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(twin);
            NativeSupport.freeBitmap(bare);
        }
    }

    static void invoiceTablesShorterThanTheirCounts() {
        long page = invoicePage().bitmap(false);
        try {
            byte[][] before = Pages.rows(page, 400);
            long blocks = NativeSupport.liveAllocations();
            InVoiceResultStruct result = new InVoiceResultStruct();
            equal(-13, LIB.InvoiceSgmenter(page, null, result), "no table");
            equal(-13, LIB.InvoiceSgmenter(page, table(), null), "no result");
            InVoiceTableInfo shortColumns = table();
            shortColumns._columnsCount = 5;
            equal(-13, LIB.InvoiceSgmenter(page, shortColumns, result), "4 ranges for 5 columns");
            InVoiceTableInfo shortMarks = table();
            shortMarks._omrFieldsCount = 2;
            shortMarks._omrFielsIndcies = new int[] {3};
            equal(-13, LIB.InvoiceSgmenter(page, shortMarks, result), "1 index for 2 mark columns");
            InVoiceTableInfo negative = table();
            negative._omrFieldsCount = -1;
            equal(-13, LIB.InvoiceSgmenter(page, negative, result), "a negative count");
            InVoiceTableInfo holed = table();
            holed._columnsBoundary[2] = null;
            equal(-13, LIB.InvoiceSgmenter(page, holed, result), "a missing range");
            InVoiceTableInfo noHeader = table();
            noHeader._headerZone = null;
            equal(-1, LIB.InvoiceSgmenter(page, noHeader, result), "no header zone");
            equal(0, result._rowsNumber, "nothing written");
            check(Pages.same(before, Pages.rows(page, 400)), "the segmenter never ran");
            equal(blocks, NativeSupport.liveAllocations(), "index and range blocks freed");
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }
}
