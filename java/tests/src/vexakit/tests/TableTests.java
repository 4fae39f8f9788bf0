package vexakit.tests;

import static vexakit.tests.BindingTests.check;
import static vexakit.tests.BindingTests.equal;

import java.util.ArrayList;
import java.util.List;

import vexakit.VexaMatrix;
import vexakit.VexaRect;
import vexakit.imageprocessing.core.DETECTEDTABLEHEADER;
import vexakit.imageprocessing.core.InternalTABLEHEADERCOLUMN;
import vexakit.imageprocessing.core.TABLEHEADER;
import vexakit.imageprocessing.core.vkipcore;

/** Mark-validity, comparison and table-header methods of the binding, run by BindingTests. */
final class TableTests {
    private TableTests() {
    }

    private static final vkipcore LIB = new vkipcore();

    /** One estimated mark field. */
    static final class Field {
        VexaRect _rect;
        boolean _valid;

        Field(VexaRect rect, boolean valid) {
            _rect = rect;
            _valid = valid;
        }
    }

    static void estimatedMarks() {
        Canvas c = new Canvas(200, 100);
        c.block(20, 20, 30, 30);
        long page = c.bitmap(true);
        try {
            equal(-13, LIB.CheckEstimatedOmrValidity(page, null, 2, 0), "a null array reaches the export as none");
            Field inked = new Field(new VexaRect(18, 18, 52, 52), true);
            Field blank = new Field(new VexaRect(120, 20, 150, 50), true);
            Field[] fields = {inked, blank};
            equal(-13, LIB.CheckEstimatedOmrValidity(page, fields, 3, 0), "an array short of count");
            check(inked._valid && blank._valid, "nothing written after a refusal");
            equal(1, LIB.CheckEstimatedOmrValidity(page, fields, 2, 0), "CheckEstimatedOmrValidity");
            check(inked._valid, "the inked field is valid");
            check(!blank._valid, "the blank field is not");
            check(inked._rect.left <= 20 && inked._rect.right >= 49, "grown rectangle back: " + inked._rect);
        } finally {
            NativeSupport.freeBitmap(page);
        }
    }

    /** Colours and threshold of a comparison. */
    static final class CompareColours {
        long _uThreshold = 30;
        int _crReferenceBackground = 0xFFFFFF;
        int _crReferenceForeground = 0;
        int _crModifiedBackground = 0xFFFFFF;
        int _crModifiedForeground = 0;
        int _crOutputExternal = 0x808080;
        int _crOutputBackground = 0xFFFFFF;
        int _crOutputMatch = 0;
        int _crOutputAddition = 0x00FF00;
        int _crOutputDeletion = 0x0000FF;
        int _crOutputChange = 0xFF0000;
    }

    /** A status callback answering stop at its third report. */
    static final class Stopper {
        int reports;

        public int report(int percent) {
            return ++reports >= 3 ? -77 : 1;
        }
    }

    static void compareBitmaps() {
        long reference = new Canvas(120, 400).block(10, 10, 50, 50).bitmap(true);
        long modified = new Canvas(120, 400).block(40, 30, 50, 50).bitmap(false);
        long output = NativeSupport.emptyRecord(true);
        NativeSupport.setRecordSize(output, NativeSupport.recordSize(0));
        try {
            long blocks = NativeSupport.liveAllocations();
            check(LIB.CompareBitmap(reference, modified, output, new Object(), new CompareColours()) < -1000,
                  "a failed matrix conversion is answered");
            equal(0, NativeSupport.stateFlags(output), "refused before the comparison");
            Stopper stop = new Stopper();
            check(NativeSupport.forwardStatus(stop), "status callback installed");
            int r = LIB.CompareBitmap(reference, modified, output, new VexaMatrix(), new CompareColours());
            NativeSupport.forwardStatus(null);
            equal(-77, r, "the callback's stop");
            check(stop.reports >= 3, "stopped in the row loop");
            equal(blocks, NativeSupport.liveAllocations(), "nothing left after the stop");
            equal(1, LIB.CompareBitmap(reference, modified, output, null, new CompareColours()), "CompareBitmap");
            equal(3, NativeSupport.layout(output)[0], "a 3-bit difference image");
        } finally {
            NativeSupport.forwardStatus(null);
            NativeSupport.freeBitmap(reference);
            NativeSupport.freeBitmap(modified);
            NativeSupport.freeBitmap(output);
        }
    }

    // ---- Table headers -------------------------------------------------------------

    /** A description recording which columns were asked for; its columns record their labels. */
    static final class TableHeader extends TABLEHEADER {
        final List<Integer> asked = new ArrayList<>();

        @Override
        public void initTableHeader(int columnCount, int lineCount, int wordCount) {
            super.initTableHeader(columnCount, lineCount, wordCount);
            for (int i = 0; i < columnCount; ++i) {
                _columns[i] = new CountingColumn();
            }
        }

        @Override
        public InternalTABLEHEADERCOLUMN getTableColumn(int i) {
            asked.add(i);
            return super.getTableColumn(i);
        }
    }

    /** A column recording the label indexes asked for. */
    static final class CountingColumn extends InternalTABLEHEADERCOLUMN {
        final List<Integer> asked = new ArrayList<>();
        int inits;

        @Override
        public void initWordsBounds(int count) {
            ++inits;
            super.initWordsBounds(count);
        }

        @Override
        public VexaRect getWordBounds(int index) {
            asked.add(index);
            return super.getWordBounds(index);
        }
    }

    /** The detections TableHeaderDetection hands over. */
    static final class Detections {
        int _count = -1;
        DETECTEDTABLEHEADER[] headers;

        public void initDetectedTableHeaders(int count) {
            headers = new DETECTEDTABLEHEADER[count];
            for (int i = 0; i < count; ++i) {
                headers[i] = new DETECTEDTABLEHEADER();
            }
        }

        public DETECTEDTABLEHEADER getDetectedTableHeader(int i) {
            return headers[i];
        }
    }

    static final int[] RULES = {100, 400, 800, 1100};

    /** A ruled header of three columns over a body, moved by (dx, dy); the middle label is three words. */
    static Canvas ruledPage(int dx, int dy) {
        Canvas c = new Canvas(1300, 900);
        c.word(180 + dx, 130 + dy, 4, 14, 24, 20);
        for (int w = 0; w < 3; ++w) {
            c.word(430 + w * 120 + dx, 130 + dy, 3, 14, 24, 20);
        }
        c.word(860 + dx, 130 + dy, 5, 14, 24, 20);
        for (int row = 0; row < 6; ++row) {
            int y = 220 + 45 * row + dy;
            c.word(120 + dx, y, 3, 12, 20, 17);
            c.word(430 + dx, y, 8, 12, 20, 17);
            c.word(900 + dx, y, 4, 12, 20, 17);
        }
        c.block(100 + dx, 100 + dy, 1003, 3);
        c.block(100 + dx, 178 + dy, 1003, 3);
        for (int x : RULES) {
            c.block(x + dx, 100 + dy, 3, 420);
        }
        c.block(100 + dx, 517 + dy, 1003, 3);
        return c;
    }

    static void tableHeaders() {
        long page = ruledPage(0, 0).bitmap(true);
        long moved = ruledPage(30, 120).bitmap(false);
        long pageTwin = ruledPage(0, 0).bitmap(false);
        long movedTwin = ruledPage(30, 120).bitmap(false);
        try {
            int[] n = DocumentNative.tableHeaders(pageTwin, 100, 100, 1102, 180, 2, movedTwin);
            long blocks = NativeSupport.liveAllocations();
            TableHeader h = new TableHeader();
            equal(-13, LIB.ExtractTableHeaderData(page, null, h, 2), "no rectangle");
            equal(-13, LIB.TableHeaderDetection(page, h, null, 0), "no result");
            equal(1, LIB.ExtractTableHeaderData(page, new VexaRect(100, 100, 1102, 180), h, 2), "extract");
            equal(3, h._nTableColumnsCount, "three columns");
            equal(3, h._columns.length, "three column objects");
            CountingColumn middle = (CountingColumn) h._columns[1];
            equal(3, middle._nWordsCount, "three words in the middle column");
            equal(1, middle.inits, "its words made once");
            check(middle.asked.equals(List.of(0, 1, 2)), "written through indexes 0, 1, 2: " + middle.asked);
            for (int w = 0; w < 3; ++w) {
                VexaRect word = middle._wordBounds[w];
                check(Math.abs(word.left - (430 + 120 * w)) <= 2 && word.right > word.left, "word " + w + ": " + word);
            }
            check(h._bounds.left == 100 && h._bounds.right >= 1100, "bounds " + h._bounds);

            // Reading the description back asks for each rectangle once.
            h.asked.clear();
            for (InternalTABLEHEADERCOLUMN col : h._columns) {
                ((CountingColumn) col).asked.clear();
            }
            Detections found = new Detections();
            equal(1, LIB.TableHeaderDetection(moved, h, found, 0), "detect");
            check(h.asked.equals(List.of(0, 1, 2)), "columns read once each: " + h.asked);
            check(middle.asked.equals(List.of(0, 1, 2)), "middle words read through 0, 1, 2: " + middle.asked);
            check(found._count >= 1 && found.headers.length == found._count, "detections: " + found._count);
            DETECTEDTABLEHEADER best = found.headers[0];
            check(best._nConfidence > 0, "confidence " + best._nConfidence);

            // Field by field against the exports' own records.
            equal(1, n[0], "the extraction export");
            equal(n[1], h._nTableColumnsCount, "columns");
            int at = 2;
            for (InternalTABLEHEADERCOLUMN col : h._columns) {
                IdentityTests.sameRect(n, at, col._bounds, "column");
                equal(n[at + 4], col._nWordsCount, "column words");
                at += 5;
                for (VexaRect w : col._wordBounds) {
                    IdentityTests.sameRect(n, at, w, "column word");
                    at += 4;
                }
            }
            equal(1, n[at], "the detection export");
            equal(n[at + 1], found._count, "detections");
            at += 2;
            for (DETECTEDTABLEHEADER d : found.headers) {
                IdentityTests.sameRect(n, at, d._bounds, "detected bounds");
                equal(n[at + 4], d._nConfidence, "confidence");
                equal(n[at + 5], d._nWordsCount, "detected words");
                equal(d._nWordsCount, d._wordBounds.length, "word boxes made");
                at += 6;
                for (VexaRect w : d._wordBounds) {
                    IdentityTests.sameRect(n, at, w, "detected word");
                    at += 4;
                }
            }
            equal(n.length, at, "every native field compared");

            TableHeader bad = new TableHeader();
            bad._nTableColumnsCount = 1;
            bad._columns = new InternalTABLEHEADERCOLUMN[] {null};
            equal(-1, LIB.TableHeaderDetection(moved, bad, new Detections(), 0), "a column the getter cannot give");
            TableHeader shortWords = new TableHeader();
            shortWords._nWordsCount = 2;
            equal(-1, LIB.TableHeaderDetection(moved, shortWords, new Detections(), 0), "words beyond the getter");
            equal(blocks, NativeSupport.liveAllocations(), "descriptions freed");
        } finally {
            NativeSupport.freeBitmap(page);
            NativeSupport.freeBitmap(moved);
            NativeSupport.freeBitmap(pageTwin);
            NativeSupport.freeBitmap(movedTwin);
        }
    }
}
