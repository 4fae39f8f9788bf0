package vexakit.tests;

import static vexakit.tests.BindingTests.check;
import static vexakit.tests.BindingTests.equal;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import vexakit.KyroColor;
import vexakit.VexaRect;
import vexakit.imageprocessing.core.AutoZoneResult;
import vexakit.imageprocessing.core.TABLEZONEDATA;
import vexakit.imageprocessing.core.VEXAZONEDATA;
import vexakit.imageprocessing.core.vkipcore;

/** AutoZoneBitmap, GetBitmapBackgroundColor and BasicOrientation from Java. */
final class ZoningTests {
    private ZoningTests() {
    }

    private static final vkipcore LIB = new vkipcore();

    static void add(List<Integer> v, VexaRect r) {
        if (r == null) {
            v.addAll(List.of(0, 0, 0, 0));
        } else {
            v.addAll(List.of(r.left, r.top, r.right, r.bottom));
        }
    }

    static boolean same(VexaRect r, int l, int t, int rr, int b) {
        return r != null && r.left == l && r.top == t && r.right == rr && r.bottom == b;
    }

    /** The managed tree in the layout of ZoningNative.zones. */
    static int[] flat(int answer, AutoZoneResult result) {
        List<Integer> v = new ArrayList<>(List.of(answer));
        addZones(v, result);
        return v.stream().mapToInt(Integer::intValue).toArray();
    }

    static void addZones(List<Integer> v, AutoZoneResult result) {
        v.add(result._zones.length);
        for (VEXAZONEDATA z : result._zones) {
            v.addAll(List.of(z._index, z._zoneType));
            add(v, z._location);
            if (z._zoneType == 0) {
                v.add(z._textZoneData._count);
                for (VexaRect r : z._textZoneData._rects) {
                    add(v, r);
                }
            } else if (z._zoneType == 2) {
                TABLEZONEDATA t = z._tableZoneData;
                v.addAll(List.of(t._rows, t._columns, t._cellsCount));
                for (int i = 0; i < t._cellsCount; ++i) {
                    v.add(t._cellTypes == null ? -1 : t._cellTypes[i]);
                    add(v, t._cells[i]);
                    add(v, t._boundsToDraw[i]);
                    int inside = t._insideCellsNumber == null ? -1 : t._insideCellsNumber[i];
                    v.add(inside);
                    for (int j = 0; t._insideCells[i] != null && j < inside; ++j) {
                        add(v, t._insideCells[i][j]);
                    }
                }
            }
        }
    }

    /** Eight lines of blocks, each underlined and followed by an empty square and a short word. */
    static Canvas underlinedLines() {
        Canvas c = new Canvas(1700, 2200);
        for (int r = 0; r < 8; ++r) {
            int y = 200 + r * 200;
            c.word(150, y, 10, 22, 34, 32).block(150, y + 44, 900, 3);
            c.block(1300, y - 5, 40, 3).block(1300, y + 32, 40, 3).block(1300, y - 5, 3, 40).block(1337, y - 5, 3, 40);
            c.word(1360, y, 4, 22, 34, 32);
        }
        return c;
    }

    /**
     * The advanced engine's options on underlined lines and on a generated
     * page of grid tables: the status is the answer of the export with every
     * output, and on success the managed result holds its types,
     * underlines, check boxes and zones, the result bitmap's address is
     * answered and the native blocks are freed. False when the page
     * generator is not built (the underlined page still runs).
     */
    static boolean advancedEngineAsTheExport() {
        long generated = ZoningNative.page(2, 5, 200, false);
        long[] pages = generated == 0 ? new long[] {underlinedLines().bitmap(false)}
                                      : new long[] {underlinedLines().bitmap(false), generated};
        for (long page : pages) {
            long twin = NativeSupport.duplicate(page);
            try {
                long blocks = NativeSupport.liveAllocations();
                AutoZoneResult result = new AutoZoneResult();
                int[] status = {99};
                long answer = LIB.AutoZoneBitmap(page, result, 0x2007, status);
                int[] n = ZoningNative.allOutputs(twin, 0x2007);
                equal(n[0], status[0], "the export's answer");
                if (status[0] != 1) {
                    equal(0, answer, "nothing answered after a failure");
                    equal(0, result._zones.length, "the result untouched after a failure");
                    equal(blocks, NativeSupport.liveAllocations(), "nothing left after a failure");
                    System.out.println("       (the advanced engine answers " + status[0] + " in this build)");
                    continue;
                }
                List<Integer> v = new ArrayList<>(List.of(status[0], result._ditheringType, result._dotMatrixType,
                                                          result._underlines.length));
                for (int i = 0; i < result._underlines.length; ++i) {
                    add(v, result._underlines[i]);
                    v.add(result._underlineTypes[i]);
                }
                v.add(result._checkBoxes.length);
                for (VexaRect r : result._checkBoxes) {
                    add(v, r);
                }
                v.add(answer != 0 ? 1 : 0);
                addZones(v, result);
                int[] got = v.stream().mapToInt(Integer::intValue).toArray();
                check(Arrays.equals(n, got), "native " + Arrays.toString(n) + ", managed " + Arrays.toString(got));
                if (page == pages[0]) {
                    check(result._underlines.length > 0, "underlines found");
                }
                if (answer != 0) {
                    equal(1, LIB.FreeUnWarpBitmap(answer), "the result bitmap released");
                }
                equal(blocks, NativeSupport.liveAllocations(), "the native outputs freed");
            } finally {
                NativeSupport.freeBitmap(page);
                NativeSupport.freeBitmap(twin);
            }
        }
        return generated != 0;
    }

    /**
     * Generated pages (text lines over a ruled table, grid tables, a text
     * page in columns): the managed tree holds the export's zones in the
     * same order with the same types, rectangles, lines and cells, and the
     * native tree is freed. False when the page generator is not built.
     */
    static boolean treesMatchTheExport() {
        int[][] pages = {{0, 3, 200}, {2, 5, 200}, {1, 7, 150}};
        for (int[] p : pages) {
            long page = ZoningNative.page(p[0], p[1], p[2], false);
            if (page == 0) {
                return false;
            }
            long twin = NativeSupport.duplicate(page);
            try {
                long blocks = NativeSupport.liveAllocations();
                AutoZoneResult result = new AutoZoneResult();
                int[] status = {99};
                equal(0, LIB.AutoZoneBitmap(page, result, 7, status), "no result bitmap from the classic engine");
                equal(blocks, NativeSupport.liveAllocations(), "the native tree freed");
                int[] n = ZoningNative.zones(twin, 7);
                equal(1, n[0], "the export, page kind " + p[0]);
                int[] got = flat(status[0], result);
                check(Arrays.equals(n, got), "page kind " + p[0] + ": native " + Arrays.toString(n) + ", managed "
                                             + Arrays.toString(got));
                long texts = Arrays.stream(result._zones).filter(z -> z._zoneType == 0).count();
                long tables = Arrays.stream(result._zones).filter(z -> z._zoneType == 2).count();
                check(texts > 0, "text zones on page kind " + p[0]);
                check(p[0] == 1 || tables > 0, "a table zone on page kind " + p[0]);
            } finally {
                NativeSupport.freeBitmap(page);
                NativeSupport.freeBitmap(twin);
            }
        }
        return true;
    }

    /** Three lines of blocks. */
    static Canvas lines(int width, int height) {
        Canvas c = new Canvas(width, height);
        for (int k = 0; k < 3; ++k) {
            c.word(20, 20 + 40 * k, 8, 10, 16, 16);
        }
        return c;
    }

    /** A result whose getData answers null. */
    static final class NoZoneObjects extends AutoZoneResult {
        @Override
        public VEXAZONEDATA getData(int index) {
            return null;
        }
    }

    /** A result whose getData throws. */
    static final class ThrowingZones extends AutoZoneResult {
        @Override
        public VEXAZONEDATA getData(int index) {
            throw new IllegalStateException("no zones");
        }
    }

    /** Every refusal and failure writes status[0] and returns 0; the result stays as it was. */
    static void zoningFailuresWriteTheStatus() {
        long page = lines(200, 160).bitmap(true);
        long thin = new Canvas(7, 100).bitmap(false);
        long badSize = lines(200, 160).bitmap(false);
        NativeSupport.setRecordSize(badSize, 100);
        try {
            Object[][] cases = {
                {page, 0x8, -13, "options without 0x10007"},
                {thin, 7, -11, "a 7 x 100 page"},
                {0L, 7, -2, "a zero bitmap"},
                {badSize, 7, -789, "the engine's refusal"},
            };
            for (Object[] k : cases) {
                AutoZoneResult r = new AutoZoneResult();
                r._ditheringType = 5;
                int[] status = {99};
                equal(0, LIB.AutoZoneBitmap((Long) k[0], r, (Integer) k[1], status), (String) k[3]);
                equal((Integer) k[2], status[0], (String) k[3]);
                equal(0, r._zones.length, "no zones: " + k[3]);
                equal(5, r._ditheringType, "types untouched: " + k[3]);
            }
            int[] status = {99};
            equal(0, LIB.AutoZoneBitmap(page, null, 7, status), "no result");
            equal(-13, status[0], "no result");
            AutoZoneResult r = new AutoZoneResult();
            r._ditheringType = 5;
            equal(-13, LIB.AutoZoneBitmap(page, r, 7, null), "no status array");
            equal(-13, LIB.AutoZoneBitmap(page, r, 7, new int[0]), "an empty status array");
            equal(5, r._ditheringType, "nothing ran without a status element");
            ThrowingZones thrower = new ThrowingZones();
            status[0] = 99;
            equal(0, LIB.AutoZoneBitmap(page, thrower, 7, status), "a throwing getData");
            equal(-1, status[0], "a throwing getData");
        } finally {
            NativeSupport.setRecordSize(badSize, NativeSupport.recordSize(0));
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(thin);
            NativeSupport.freeBitmap(badSize);
        }
    }

    /** The classic engine's types, and a result without zone objects. */
    static void classicEngineResults() {
        long page = lines(300, 200).bitmap(true);
        try {
            long blocks = NativeSupport.liveAllocations();
            AutoZoneResult r = new AutoZoneResult();
            r._ditheringType = 5;
            r._dotMatrixType = 7;
            int[] status = {99};
            equal(0, LIB.AutoZoneBitmap(page, r, 1, status), "text zoning");
            equal(1, status[0], "text zoning");
            equal(0, r._ditheringType, "dithering type of the classic engine");
            equal(1, r._dotMatrixType, "dot-matrix type of the classic engine");
            check(r._zones.length > 0, "zones found");
            check(r._zones[0]._location.right > r._zones[0]._location.left, "zone 0 has its rectangle");

            NoZoneObjects none = new NoZoneObjects();
            none._ditheringType = 5;
            status[0] = 99;
            equal(0, LIB.AutoZoneBitmap(page, none, 1, status), "null zone objects");
            equal(1, status[0], "null zone objects end the zones with 1");
            equal(r._zones.length, none._zones.length, "Init still sized the result");
            equal(0, none._ditheringType, "the types still written");
            for (VEXAZONEDATA z : none._zones) {
                check(same(z._location, 0, 0, 0, 0) && z._textZoneData._count == 0, "nothing filled");
            }
            equal(blocks, NativeSupport.liveAllocations(), "the native tree freed");
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }

    /** A table that counts its setter calls. */
    static class CountingTable extends TABLEZONEDATA {
        int cells;
        int bounds;
        int inside;

        @Override
        public void setCellRect(int cell, int left, int top, int right, int bottom) {
            ++cells;
            super.setCellRect(cell, left, top, right, bottom);
        }

        @Override
        public void setBoundsToDraw(int cell, int left, int top, int right, int bottom) {
            ++bounds;
            super.setBoundsToDraw(cell, left, top, right, bottom);
        }

        @Override
        public void setInsideCellRect(int cell, int j, int left, int top, int right, int bottom) {
            ++inside;
            super.setInsideCellRect(cell, j, left, top, right, bottom);
        }
    }

    /** A table whose cell setter throws. */
    static final class ThrowingTable extends TABLEZONEDATA {
        @Override
        public void setCellRect(int cell, int left, int top, int right, int bottom) {
            throw new IllegalStateException("no cells");
        }
    }

    /** A result whose zones hold counting (or throwing) tables. */
    static final class TableResult extends AutoZoneResult {
        final boolean throwing;

        TableResult(boolean throwing) {
            this.throwing = throwing;
        }

        @Override
        public void Init(int zones, int underlines, int checkBoxes) {
            super.Init(zones, underlines, checkBoxes);
            for (VEXAZONEDATA z : _zones) {
                z._tableZoneData = throwing ? new ThrowingTable() : new CountingTable();
            }
        }

        CountingTable table(int zone) {
            return (CountingTable) _zones[zone]._tableZoneData;
        }
    }

    /**
     * Hand-made records (underlines, check boxes, inside cells and missing
     * data, which the classic engine never gives): what each managed object
     * receives.
     */
    static void handMadeTrees() {
        TableResult r = new TableResult(false);
        equal(1, ZoningNative.fillTree(r, 0)[0], "inside counts without rectangles");
        equal(3, r._zones.length, "zones");
        equal(3, r._ditheringType, "dithering type");
        equal(4, r._dotMatrixType, "dot-matrix type");
        check(r._underlines.length == 2 && same(r._underlines[1], 10, 60, 90, 62), "underlines");
        check(Arrays.equals(new int[] {1, 2}, r._underlineTypes), "underline types");
        check(r._checkBoxes.length == 1 && same(r._checkBoxes[0], 300, 300, 320, 320), "check box");
        VEXAZONEDATA text = r._zones[0];
        check(text._index == 1 && text._zoneType == 0 && same(text._location, 5, 5, 95, 45), "text zone");
        check(text._textZoneData._count == 2 && same(text._textZoneData._rects[0], 10, 10, 90, 20)
              && same(text._textZoneData._rects[1], 10, 30, 90, 40), "text lines, edges ordered");
        check(r._zones[1]._zoneType == 1 && r._zones[1]._textZoneData._count == 0, "graphic zone: fields only");
        CountingTable t = r.table(2);
        equal(2, t.cells, "setCellRect per cell");
        equal(2, t.bounds, "setBoundsToDraw per cell");
        equal(0, t.inside, "no setInsideCellRect without inside rectangles");
        check(t._rows == 1 && t._columns == 2 && t._cellsCount == 2, "table counts");
        check(Arrays.equals(new int[] {0, 1}, t._cellTypes), "cell types");
        check(Arrays.equals(new int[] {1, 2}, t._insideCellsNumber), "inside counts");
        check(same(t._cells[1], 150, 100, 200, 130) && same(t._boundsToDraw[0], 99, 99, 151, 131), "cell rectangles");

        r = new TableResult(false);
        equal(1, ZoningNative.fillTree(r, 1)[0], "inside rectangles");
        t = r.table(2);
        equal(3, t.inside, "one setInsideCellRect per inside rectangle");
        check(same(t._insideCells[1][1], 175, 105, 190, 120), "inside rectangle");

        r = new TableResult(false);
        equal(1, ZoningNative.fillTree(r, 2)[0], "zones without data");
        check(r._zones[0]._index == 1 && r._zones[0]._textZoneData._count == 0, "a text zone without data: fields only");
        equal(0, r.table(2).cells, "a table zone without data ends the zones");
        check(same(r._zones[3]._location, 0, 0, 0, 0), "the zone after it untouched");

        int[] thrown = ZoningNative.fillTree(new TableResult(true), 0);
        check(thrown[0] == -1 && thrown[1] == 0, "a throwing setter: " + Arrays.toString(thrown));
    }

    /** A 64 x 32 1-bit page: the left half white, the right half black. */
    static long halves(boolean high) {
        long page = NativeSupport.createBitmap(64, 32, 1, high);
        byte[] row = new byte[NativeSupport.rowStride(page)];
        Arrays.fill(row, 0, 4, (byte) 0xFF);
        for (int y = 0; y < 32; ++y) {
            equal(1, NativeSupport.writeRow(page, y, row), "row written");
        }
        return page;
    }

    static boolean sameColour(KyroColor c, int alpha, int red, int green, int blue) {
        return c != null && c.alpha == alpha && c.red == red && c.green == green && c.blue == blue;
    }

    static void backgroundColours() {
        long page = halves(true);
        long grey = NativeSupport.createBitmap(16, 16, 8, false);
        try {
            long blocks = NativeSupport.liveAllocations();
            // The palette's fourth bytes are set: the colours' alpha is 0 all the same.
            ZoningNative.setPaletteEntry(page, 0, 10, 20, 30, 0x77);
            ZoningNative.setPaletteEntry(page, 1, 200, 150, 100, 0x55);
            VexaRect[] rects = {new VexaRect(0, 0, 32, 32), new VexaRect(32, 0, 64, 32)};
            KyroColor[] colours = new KyroColor[2];
            equal(1, LIB.GetBitmapBackgroundColor(page, rects, 2, colours, 0), "two rectangles");
            check(sameColour(colours[0], 0, 200, 150, 100), "white half: entry 1's colour");
            check(sameColour(colours[1], 0, 10, 20, 30), "black half: entry 0's colour");

            Object[][] refusals = {
                {null, new KyroColor[2], 2, "no rectangles"},
                {rects, null, 2, "no colours"},
                {rects, new KyroColor[3], 3, "rectangles shorter than the count"},
                {new VexaRect[3], new KyroColor[1], 2, "colours shorter than the count"},
                {rects, new KyroColor[2], -1, "a negative count"},
                {new VexaRect[] {rects[0], null}, new KyroColor[2], 2, "a null rectangle"},
            };
            for (Object[] k : refusals) {
                equal(-13, LIB.GetBitmapBackgroundColor(page, (VexaRect[]) k[0], (Integer) k[2], (KyroColor[]) k[1], 0),
                      (String) k[3]);
            }
            KyroColor[] none = new KyroColor[0];
            equal(1, LIB.GetBitmapBackgroundColor(page, new VexaRect[0], 0, none, 0), "count 0");
            equal(-27, LIB.GetBitmapBackgroundColor(grey, new VexaRect[0], 0, none, 0), "count 0 reaches the export");
            KyroColor[] kept = new KyroColor[2];
            equal(-2, LIB.GetBitmapBackgroundColor(0, rects, 2, kept, 0), "a zero bitmap");
            check(kept[0] == null && kept[1] == null, "no colours after a failure");
            equal(blocks, NativeSupport.liveAllocations(), "both arrays freed");
        } finally {
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(grey);
        }
    }

    /** Refusals, a failing export that still writes the flag, a text page upright and turned. */
    static boolean orientation() {
        long page = lines(100, 100).bitmap(false);
        long list = NativeSupport.listOf(page);
        long empty = DocumentNative.imageList(new long[0]);
        try {
            equal(-13, LIB.BasicOrientation(list, null), "no flag array");
            equal(-13, LIB.BasicOrientation(list, new boolean[0]), "an empty flag array");
            boolean[] rotated = {true};
            equal(-13, LIB.BasicOrientation(0, rotated), "a zero list");
            check(rotated[0], "flag untouched by a refusal");
            equal(-2, LIB.BasicOrientation(empty, rotated), "an empty list");
            check(!rotated[0], "the flag written after a failed export");
        } finally {
            NativeSupport.freeBitmap(page);
            NativeSupport.freeList(list);
            DocumentNative.destroyImageList(empty);
        }
        for (boolean turned : new boolean[] {false, true}) {
            long text = ZoningNative.page(1, 201, 200, turned);
            if (text == 0) {
                return false;
            }
            long pages = NativeSupport.listOf(text);
            try {
                boolean[] rotated = {!turned};
                equal(1, LIB.BasicOrientation(pages, rotated), "text page, turned " + turned);
                equal(turned ? 1 : 0, rotated[0] ? 1 : 0, "on its side");
            } finally {
                NativeSupport.freeList(pages);
                NativeSupport.freeBitmap(text);
            }
        }
        return true;
    }
}
