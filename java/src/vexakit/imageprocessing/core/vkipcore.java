package vexakit.imageprocessing.core;

/**
 * The image-processing library for Java hosts. Bitmaps are native bitmap
 * records named by their address in a long (0 means none); the library never
 * creates, copies or frees them. Methods answer 1 on success, otherwise a
 * negative code: -13 a missing argument or an array too short, -814 a zero
 * bitmap, or the code of the native operation.
 */
public class vkipcore {
    static {
        System.loadLibrary("vkipcore");
    }

    /**
     * Measures a page's skew and, unless flags ask only to measure, turns the
     * page straight. angle[0] receives the angle in hundredths of a degree
     * when the call answers 1 and is left alone otherwise.
     */
    public native int DeskewBitmap(long bitmap, int[] angle, int fillColour, int flags);

    /** Kept for old callers: does nothing and answers 1. */
    public native int clrApplyPrepDeskew(int value);

    /** Kept for old callers: does nothing and answers 1. */
    public native int clrApplyRealAlignment(int value);

    // ---- Medical imaging ----------------------------------------------------
    // descriptor: any object with the int fields _uNumberOfEntries,
    // _nFirstStoredPixelValueMapped and _uEntryBits. Entry i of the table is
    // the low 16 bits of table[i]; table must hold _uNumberOfEntries values.

    /** Maps every sample through a modality lookup table. */
    public native int ApplyModalityLUT(long bitmap, int[] table, Object descriptor, int flags);

    /** Installs a VOI lookup table as the bitmap's display table. */
    public native int ApplyVOILUT(long bitmap, int[] table, Object descriptor, int flags);

    /** Rewrites every sample x as trunc(x * slope + intercept). */
    public native int ApplyLinearModalityLUT(long bitmap, double intercept, double slope, int flags);

    /** Installs the linear VOI window (centre, width) as the display table. */
    public native int ApplyLinearVOILUT(long bitmap, double centre, double width, int flags);

    /** The linear window of the display table into centre[0] and width[0]. */
    public native int GetLinearVOILUT(long bitmap, double[] centre, double[] width, int flags);

    /**
     * Window level over bits lowBit..highBit with count colours taken from
     * the low bytes of red, green and blue; count 0 gives a grey ramp and
     * the arrays are then not read (they may be null).
     */
    public native int WindowLevelBitmap(long bitmap, int lowBit, int highBit, int[] red, int[] green,
                                        int[] blue, int count, int order, int flags);

    /** The same with 16-bit colour channels. */
    public native int WindowLevelBitmapExt(long bitmap, int lowBit, int highBit, short[] red, short[] green,
                                           short[] blue, int count, int order, int flags);

    /** Where the colour ramp of a table starts (first[0]) and its length (number[0]). */
    public native int CountLUTColors(vexakit.KyroColor[] table, int count, int[] number, int[] first, int mode);

    /** The same on 16-bit colours. */
    public native int CountLUTColorsExt(vexakit.KyroColor[] table, int count, int[] number, int[] first,
                                        int mode);

    public native int ConvertBitmapUnsignedToSigned(long bitmap, int type);

    public native int ConvertBitmapSignedToUnsigned(long bitmap, int type, int flags);

    /** The smallest and largest sample into minimum[0] and maximum[0]; flags must be 0. */
    public native int GetMinMaxVal(long bitmap, int[] minimum, int[] maximum, int flags);

    /** The lowest and highest used bit into low[0] and high[0]. */
    public native int GetMinMaxBits(long bitmap, int[] low, int[] high, int flags);

    /** Shifts the samples so that the smallest becomes 0; the shift into shift[0]. */
    public native int ShiftMinimumToZero(long bitmap, int[] shift, int flags);

    /** Undoes ShiftMinimumToZero. */
    public native int ShiftZeroToNegative(long bitmap, int shift, int unused1, int unused2, int unused3,
                                          int unused4, int flags);

    /** Selects bits lowBit..highBit of source, shifted, into destination. */
    public native int ShiftBitmapData(long destination, long source, int lowBit, int highBit, int shift,
                                      int bitsPerPixel, int flags);

    /**
     * Colours a grey source into destination. entries: objects with the int
     * fields _uThreshold, _rgbBlue, _rgbGreen and _rgbRed, at least count of
     * them; null for the built-in colours.
     */
    public native int ColorizeGrayBitmap(long destination, long source, Object[] entries, int count, int flags);

    public native int MultiScaleEnhancementBitmap(long bitmap, int contrast, int fineLevels, int fineGain,
                                                  int coarseLevels, int coarseGain, int flags);

    public native int TissueEqualizeBitmap(long bitmap, int mode);

    /** Rolling-ball background subtraction; a zero bitmap gives -814. */
    public native int SubtractBackgroundBitmap(long bitmap, int radius, int shrink, int gain, int flags);

    /** Subtracts the mask image from the live image. */
    public native int DigitalSubtractBitmap(long bitmap, long mask, int flags);

    // ---- Segmentation tools ---------------------------------------------------

    public native int OtsuThreshold(long bitmap, int classes);

    public native int LevelsetBitmapRgn(long bitmap, int outsideWeight, int insideWeight);

    public native int LambdaConnectedness(long bitmap, int lambda);

    public native int TADAnisotropicDiffusion(long bitmap, int iterations, int lambda, int kappa, int conduction);

    /** area must not be null (-13). */
    public native int SRADAnisotropicDiffusion(long bitmap, int iterations, int lambda, vexakit.VexaRect area);

    /** point must not be null (-13). */
    public native int ShrinkWrapTool(long bitmap, int threshold, vexakit.VexaPoint point, int radius, int flags);

    /**
     * Marker-controlled watershed. markers: an object with the int field
     * _size (n), a method int[] getLengths() answering n lengths and a
     * method Object[] getPoints(int i) answering exactly that many VexaPoint
     * objects for polyline i; anything else gives -13.
     */
    public native int WatershedBitmap(long bitmap, Object markers);

    /**
     * K-means segmentation into clusters colours. result: an object with the
     * int[] field _outCenters, which receives the packed centres. initial
     * (mode 3) holds at least clusters packed centres, or is null.
     */
    public native int KMeansBitmapSegmentation(long bitmap, int clusters, Object result, int[] initial, int mode);

    // ---- Geometry -------------------------------------------------------------
    // Results the library creates are copied into the bitmap named by
    // destination[0] (nothing is copied when it is 0) and released.

    /** DeskewBitmap within range (hundredths of a degree) at resolution steps. */
    public native int DeskewBitmapExt(long bitmap, int[] angle, int range, int resolution, int fillColour,
                                      int flags);

    public native int HighQualityRotateBitmap(long bitmap, int angle, int flags, int fillColour);

    public native int SizeBitmapInterpolate(long bitmap, int width, int height, int method);

    public native int PerspectiveDeskew(long bitmap);

    /** The quadrilateral of four corners into destination (required, -13 when 0). */
    public native int Keystone(long bitmap, vexakit.VexaPoint[] corners, long destination);

    /** Warps the four source corners onto the four target corners. */
    public native int ManualPerspectiveDeskew(long bitmap, vexakit.VexaPoint[] source, vexakit.VexaPoint[] target,
                                              long[] destination);

    /** Brings template into reference's frame from count pairs of points; destination may be null. */
    public native int AlignImages(long reference, long template, long[] destination,
                                  vexakit.VexaPoint[] referencePoints, vexakit.VexaPoint[] templatePoints,
                                  int count, int parameter);

    /** The page between two curved edges given by eight points. */
    public native int UnWarp(long bitmap, long[] destination, vexakit.VexaPoint[] points, int value);

    /** Releases a bitmap record and data the library allocated; 0 for a zero handle. */
    public native int FreeUnWarpBitmap(long bitmap);

    // ---- Cleanup with callbacks -------------------------------------------------
    // options: an object with the fields of the engine's record (see each
    // method); a removed area comes back as a kernel region value in the
    // long field _vexaregion, which the caller releases. callback: an object
    // with an int DoCallback of the shape given, or null; its answer steers
    // the engine for that item.

    /**
     * options: int _uFlags, _iMinDotWidth, _iMinDotHeight, _iMaxDotWidth,
     * _iMaxDotHeight, long _bitmapRegion, _vexaregion. DoCallback(region,
     * left, top, right, bottom, nonInk, ink).
     */
    public native int DotRemoveBitmap(long bitmap, Object options, Object callback, int flags);

    /**
     * options: int _uFlags, _iMinInvertWidth, _iMinInvertHeight,
     * _iMinBlackPercent, _iMaxBlackPercent, long _bitmapRegion, _vexaregion.
     * DoCallback as for dots.
     */
    public native int InvertedTextBitmap(long bitmap, Object options, Object callback, int flags);

    /**
     * options: int _uFlags, _iMinLineLength, _iMaxLineWidth, _iWall,
     * _iMaxWallPercent, _iGapLength, _iVariance, _uRemoveFlags, long
     * _bitmapRegion, _vexaregion. DoCallback(region, top, left, length).
     */
    public native int LineRemoveBitmap(long bitmap, Object options, Object callback, int flags);

    /** options: int _uFlags, _iLength, long _bitmapRegion, _vexaregion. DoCallback of five ints. */
    public native int SmoothBitmap(long bitmap, Object options, Object callback, int flags);

    /**
     * options: int _uFlags, _uBorderToRemove, _iBorderPercent,
     * _iWhiteNoiseLength, _iVariance, long _hRgn (a region handle in and
     * out), _bitmapRegion. DoCallback(region, side, left, top, right, bottom).
     */
    public native int BorderRemoveBitmap(long bitmap, Object options, Object callback, int flags);

    /**
     * options: int nMinLength, nMaxWidth, nMinWallHeight, nMaxWallPercent,
     * nMaxSideteethLength, nMaxMidteethLength, nTeethSpacing, nGaps,
     * nVariance. areas null for the whole page. DoCallback(long region, int
     * length).
     */
    public native int RakeRemoveBitmap(long bitmap, boolean useDefaults, Object options, vexakit.VexaRect[] areas,
                                       Object callback, int flags);

    /**
     * options: int _uFlags, _iMinHoleCount, _iMaxHoleCount, _iMinHoleWidth,
     * _iMinHoleHeight, _iMaxHoleWidth, _iMaxHoleHeight, _iLocation, long
     * _pBitmapRegion, _vexaregion. DoCallback(region, left, top, right,
     * bottom, number, count, nonInk, ink).
     */
    public native int HolePunchRemoveBitmap(long bitmap, Object options, Object callback, int flags);

    public native int AutoTrimBitmap(long bitmap, int threshold, int flags);

    /** The content rectangle into rect, only on success. */
    public native int GetAutoTrimRect(long bitmap, int threshold, vexakit.VexaRect rect, int flags);

    /**
     * Whether the page is blank: blank[0], and the confidence in hundredths
     * of a per cent into value[0], only on success. margins: int
     * _uTopMargin, _uBottomMargin, _uLeftMargin, _uRightMargin (used with
     * flag 0x10000). level 0..100: how little ink makes a page non-blank.
     */
    public native int BlankPageDetectorBitmapEx(long bitmap, boolean[] blank, int[] value, Object margins, int level,
                                                int flags);

    /** BlankPageDetectorBitmapEx at level 50. */
    public native int BlankPageDetectorBitmap(long bitmap, boolean[] blank, int[] value, Object margins, int flags);

    // ---- Filters, frequency domain and page tests -----------------------------

    public native int MaxFilterBitmap(long bitmap, int size, int flags);

    public native int MedianFilterBitmap(long bitmap, int size, int flags);

    public native int MinFilterBitmap(long bitmap, int size, int flags);

    public native int DespeckleBitmap(long bitmap, int flags);

    /** The colour type into type[0] (1 two-tone, 2 grey, 3 colour) and its grade into value[0]. */
    public native int GetBitmapColorType(long bitmap, int[] type, int[] value, int flags);

    public native int InvertedPageBitmap(long bitmap, boolean[] inverted, int flags);

    /**
     * Windows like template; at most as many points as points holds (and
     * maximum); count[0] receives their number, points the top-left corners.
     * points null only prepares the template.
     */
    public native int CorrelationBitmap(long bitmap, long template, vexakit.VexaPoint[] points, int maximum,
                                        int[] count, int xStep, int yStep, int threshold, int flags);

    /** The same over a list of templates; indexes[i] receives the template of point i. */
    public native int CorrelationListBitmap(long bitmap, long templates, vexakit.VexaPoint[] points, int[] indexes,
                                            int maximum, int[] count, int xStep, int yStep, int threshold,
                                            int flags);

    /** patterns: the address of a bitmap list (type 7), else 0. */
    public native int HalfToneBitmap(long bitmap, int type, int angle, int dimension, long patterns, int flags);

    /**
     * Fourier transform through width x height complex values (objects with
     * the double fields r and i, row after row); values holds exactly that
     * many, or none (all zero, nothing written back).
     */
    public native int FFTBitmap(long bitmap, int width, int height, Object[] values, int flags);

    /** The spectrum of the values (as for FFTBitmap) drawn into the bitmap. */
    public native int FTDisplayBitmap(long bitmap, int width, int height, Object[] values, int flags);

    // ---- Binarization and image quality -----------------------------------------

    public native int AutoBinarizeBitmap(long bitmap, int factor, int flags);

    public native int AutoDocumentBinarization(long bitmap);

    public native int IntModAutoDocumentBinarization(long bitmap, int tiles, boolean prePass, boolean solver);

    /** Contrast-limited equalisation: alpha, tiles, clip factor, bin width, flags. */
    public native int CLAHE(long bitmap, int alpha, int tiles, int clip, int binWidth, int flags);

    /** options: a SauvolaBinarizeClass (another class gives -13), or null. */
    public native int SauvolaBinarize(long bitmap, Object options, int flags);

    public native int BinarizeZones(long bitmap, vexakit.VexaRect[] zones, int flags);

    public native int BrightnessDetection(long bitmap, float[] level, int flags);

    public native int BlurDetection(long bitmap, boolean[] blurred, double[] grade);

    /** result[0] receives a new TextBlurDetectorResults. */
    public native int TextBlurDetector(long bitmap, Object[] result);

    /**
     * result: an object with the boolean field _isWhiteRects and the methods
     * initLists(int, int), setBlackRectItem and setWhiteRectItem(int left,
     * int top, int right, int bottom, int index). The page is left in the
     * top-left view.
     */
    public native int FindBitmapRects(long bitmap, Object result);
    // ---- Marks, registration and barcodes ------------------------------------
    // OMR zones: objects with VexaRect _rcBounds and int _nState,
    // _uConfidence and _uFlags (the flags word, read by IntOMR only).
    // Registration-mark search records: objects with int _uType, _uWidth,
    // _uHeight, _uMinScale, _uMaxScale, _uSearchMarkCount and
    // _uMarkDetectedCount, VexaRect _rcRect and a method setPoint(int index,
    // int x, int y). Outputs are written only when the call answers 1.

    /** Undoes a form transformation on the page (shift, turn, scale). */
    public native int ApplyTransformationParameters(long bitmap, int xTranslation, int yTranslation, int angle,
                                                    int xScale, int yScale, int flags);

    /** 1 when the bitmap holds one registration mark of that size, 0 when not. */
    public native int IsRegMarkBitmap(long bitmap, int type, int minScale, int maxScale, int width, int height,
                                      int flags);

    /** Reads count zones, each with its own _uFlags; _nState and _uConfidence come back. */
    public native int IntOMR(long bitmap, Object[] zones, int count);

    /**
     * Reads count zones with one flags word; the states are written back and
     * the answer is 1 whatever the reading answered.
     */
    public native int OMR(long bitmap, Object[] zones, int count, int flags);

    /** The timing bars of the margins into result's VexaRect[] fields leftPattern and rightPattern. */
    public native int DetectOMRTimingPattern(long bitmap, Object result);

    /**
     * The marks of an OMR sheet: marks has boolean _useMinFilter and
     * _isMaster (read) and receives initialize(int count) and setData(int
     * index, int left, int top, int right, int bottom) per mark.
     */
    public native int DetectOmrMarks(long bitmap, Object marks);

    /** Searches each record's _rcRect for its registration marks. flags must be 0. */
    public native int SearchRegMarksBitmap(long bitmap, Object[] records, int count, int flags);

    /**
     * The transformation carrying three reference marks onto the same marks
     * found on the page; element 0 of each int array receives its value.
     */
    public native int GetTransformationParameters(long bitmap, vexakit.VexaPoint[] reference,
                                                  vexakit.VexaPoint[] found, int[] xTranslation,
                                                  int[] yTranslation, int[] angle, int[] xScale, int[] yScale,
                                                  int flags);

    /** The centre of mass of the mark at each of count rough positions into centres. */
    public native int GetMarksCenterMassBitmap(long bitmap, vexakit.VexaPoint[] marks, vexakit.VexaPoint[] centres,
                                               int count, int flags);

    /** aligned[0..3]: whether a straight edge runs along the left, top, right, bottom side. */
    public native int IsRectsAligned(long bitmap, vexakit.VexaRect rectangle, boolean[] aligned);

    /** noisy[i]: whether field i is dominated by specks. */
    public native int DetectNoisyFields(long bitmap, vexakit.VexaRect[] fields, int count, boolean[] noisy);

    /** The page's barcode zone into zone and its type (0 none, 1 linear, 2 QR) into type[0]. */
    public native int AnalyzeBarcode(long bitmap, int[] type, vexakit.VexaRect zone, int flags);

    /**
     * As AnalyzeBarcode; with flags 0x4 every binarized version of the zone
     * goes to callback's int DoCallback(long image, VexaRect zone) until it
     * answers 2.
     */
    public native int AnalyzeBarcode2(long bitmap, int[] type, vexakit.VexaRect zone, Object callback, int flags);

    // ---- Automatic zoning ---------------------------------------------------------

    /**
     * Zones the page into result (an AutoZoneResult, or any class with its
     * fields and methods). options: 0x1 text, 0x2 graphics, 0x4 tables (one
     * of 0x10007 at least); any of 0x1A000 selects the advanced engine.
     * status[0] receives 1 or the code. Answers the address of the advanced
     * engine's result bitmap (the caller's from then on; 0 from the classic
     * engine) on success, otherwise 0, or -1 / -1593 when a zone object's
     * class or VexaRect cannot be found; -13 without a status element.
     */
    public native long AutoZoneBitmap(long bitmap, Object result, int options, int[] status);

    /**
     * colours[i] receives the background colour of rects[i] (alpha 0) for
     * each of the count rectangles of a 1-bit page.
     */
    public native int GetBitmapBackgroundColor(long bitmap, vexakit.VexaRect[] rects, int count,
                                               vexakit.KyroColor[] colours, int flags);

    /** rotated[0] receives whether the first page of the list lies on its side. */
    public native int BasicOrientation(long bitmapList, boolean[] rotated);

    // ---- Identity documents, cheques and invoices --------------------------
    // The methods that answer an object write their code into status[0]
    // and answer null on failure; an absent or empty status array makes
    // them answer null without doing anything.

    /** The MICR code line inside search into out (inclusive). */
    public native int MICRDetection(long bitmap, vexakit.VexaRect search, vexakit.VexaRect out, int flags);

    /** The same; answers the line's look-alike candidates as a VexaRect array, or null. */
    public native Object MICRDetectionEXT(long bitmap, vexakit.VexaRect search, vexakit.VexaRect out, int flags,
                                          int[] status);

    /**
     * The machine-readable zone. mrz: an object with the fields VexaRect
     * rcROI and int uFlags (read), VexaRect rcMRZZone, int
     * nOrientationAngle and boolean bVerticallyFlipped (written). flags must be 0.
     */
    public native int MRZDetectionEx(long bitmap, Object mrz, int flags);

    /**
     * The text lines of an 8-bit ID card as IDZoneInfo objects (deleted
     * zones left out); box receives the upper-left box. With cleanUp the
     * card is whitened around the kept characters, also when the zoning
     * failed, and the clean-up's code is the answer.
     */
    public native Object IDCardZoning(long bitmap, int smallestLine, int largestLine, boolean boxSwitch,
                                      boolean reservedSwitch, vexakit.VexaRect box, boolean cleanUp, int[] status);

    /**
     * The text lines of a business card into result (a CardZoneList, or any
     * class with its fields and methods), deleted zones included. value
     * (or null) holds the median character height in [0], written back on
     * success; an empty value array is refused (-13). With cleanUp the card
     * is whitened around the characters of its text-like zones.
     */
    public native int BusinessCardZoning(long bitmap, int minSize, int maxSize, Object result, int[] value, int flags,
                                         boolean cleanUp);

    /** The number line of a payment card into out; 1 also when out cannot be written. */
    public native int CreditCardDetection(long bitmap, vexakit.VexaRect out, int flags);

    /** The flag (searched when flag is empty) back into flag; answers the emblem rectangles. */
    public native Object DetectCountryFlag(long bitmap, vexakit.VexaRect flag, int referenceArea, int[] status);

    /** Erases the frames of a field image; value[0] tells whether the rest reads as text. */
    public native int CleanUpFormRecognitionField(long bitmap, boolean[] value);

    public native int CleanImageForBankChecks(long bitmap);

    /** The CMC-7 code line into out. */
    public native int CMC7Detection(long bitmap, vexakit.VexaRect out, int flags);

    /**
     * The line items of an invoice: table is an InVoiceTableInfo whose
     * arrays hold their counts (-13 otherwise), result an
     * InVoiceResultStruct (or any object with _rowsNumber; initData(int)
     * and _rowsInfo receive the rows when the class has them).
     */
    public native int InvoiceSgmenter(long bitmap, Object table, Object result);

    // ---- Forms recognition --------------------------------------------------
    // Header objects: any class with boolean IsInverted, double OffsetRatio,
    // double[] OriginalRectRatios (exactly 4) and Regions[] ppRegions.
    // Identifiers, bitmap lists and identification results are native
    // handles in longs.

    /** Learns the header inside rect; boundaries (or null) holds count column ends. */
    public native int SegmentMatchingHeaderProcessing(long bitmap, vexakit.VexaRect rect, int count, int[] boundaries,
                                                      Object header);

    /** Finds the header on a filled page: its rectangle into out, the score into score[0]. */
    public native int SegmentMatchingFilledProcessing(long bitmap, Object header, vexakit.VexaRect out,
                                                      double[] score);

    /** The header's bytes (40 N + 48, little-endian), or null. */
    public native byte[] SegmentMatchingHeaderInfoToByte(Object header, int[] status);

    /** The header read from the first length bytes. */
    public native int SegmentMatchingHeaderInfoFromByte(Object header, byte[] bytes, int length);

    /** The field's ratios on a master page as 56 bytes (seven doubles), or null. */
    public native byte[] UnStructuredFieldMasterProcessing(long bitmap, vexakit.VexaRect field,
                                                           vexakit.VexaRect page, int[] status);

    /** The field's rectangle on a filled page with text extent rect. */
    public native int UnStructuredFieldFilledProcessing(vexakit.VexaRect rect, vexakit.VexaRect out, byte[] master);

    /** A new forms identifier, 0 when none can be made. */
    public native long clrFormsIdentifier();

    /** Releases the identifier, its masters and their bitmap lists. */
    public native int clrfree(long identifier);

    /** Adds a master built from the bitmap list; -1 when refused (also past 400 masters). */
    public native int clrAddMasterForm(long identifier, long bitmapList, boolean fieldFlag, vexakit.VexaRect[] fields,
                                       int count);

    /** Adds a master rebuilt from the bytes of clrGetMasterInfoAsByteArray. */
    public native int clrAddMasterFormFromXMLData(long identifier, long bitmapList, byte[] data);

    /** The master's feature bytes, or null; the list is destroyed by the call. */
    public native byte[] clrGetMasterInfoAsByteArray(long identifier, long bitmapList, boolean fieldFlag,
                                                     vexakit.VexaRect[] fields, int count, int[] status);

    /** Number of masters held; 0 for a zero handle. */
    public native int clrGetMasterformsNumber(long identifier);

    /** A new zeroed identification result, 0 when none can be made. */
    public native long AllocateIntIdentificationResult();

    public native int FreeIntIdentificationResult(long result);

    public native int clrIdentify(long identifier, long bitmapList, long result);

    /**
     * Copies a result into out (fields MasterFormIdx, pMasterForm,
     * IsAlignmentFound, Scale, HorizShift, VertShift, OtherCandidates,
     * OtherCandidates_IfFailed); per-page arrays get at most the pages the
     * result holds.
     */
    public native int GetIntIdentificationResult(long result, int pageCount, Object out);

    // ---- Mark validity, comparison and table headers ------------------------

    /** fields: objects with VexaRect _rect and boolean _valid, both written back on success. */
    public native int CheckEstimatedOmrValidity(long bitmap, Object[] fields, int count, int unused);

    /**
     * A colour-coded difference of modified against reference into output.
     * matrix: a VexaMatrix or null; options: an object with long
     * _uThreshold and the ten int colours, or null.
     */
    public native int CompareBitmap(long reference, long modified, long output, Object matrix, Object options);

    /** Finds the rows repeating the described header; result receives them. */
    public native int TableHeaderDetection(long bitmap, Object tableHeader, Object result, int flags);

    /** Describes the header marked by header into out. */
    public native int ExtractTableHeaderData(long bitmap, vexakit.VexaRect header, Object out, int flags);

    // ---- Object extraction ----------------------------------------------------
    // The native tree travels as handles: longs holding whole native
    // addresses. Accessors copy one record into a mirror (FromUnmanaged), a
    // mirror into a record (ToUnmanaged) or a next link into next[0] (Next);
    // each answers -814 for a zero handle, -789 for a handle of another
    // record kind, -1593 for a null mirror and 0 when a mirror lacks a field.
    // Object masks: 0x1 pPrev, 0x2 pNext, 0x4 bWhiteOnBlack, 0x8
    // rcTotalBounds, 0x10 pOutline, 0x20 pRegionHorizontal, 0x40
    // pRegionVertical, 0x80 pChildren, 0x100 pSiblings (the two counts
    // always); list masks: 0x1 pHead, 0x2 pTail, 0x4 uCount.

    public native int ExObjDataFromUnmanaged(long data, Object out);

    public native int ExObjResultFromUnmanaged(long result, Object out);

    public native int ExObjObjectListFromUnmanaged(long list, Object out, int mask);

    public native int ExObjObjectListToUnmanaged(long list, Object in, int mask);

    public native int ExObjObjectFromUnmanaged(long object, Object out, int mask);

    public native int ExObjObjectToUnmanaged(long object, Object in, int mask);

    public native int ExObjOutlinePointListFromUnmanaged(long outline, Object out);

    public native int ExObjOutlinePointFromUnmanaged(long point, Object out);

    public native int ExObjSegmentListFromUnmanaged(long segments, Object out);

    public native int ExObjSegmentFromUnmanaged(long segment, vexakit.VexaRect out);

    public native int ExObjResultNext(long result, long[] next);

    public native int ExObjOutlinePointNext(long point, long[] next);

    public native int ExObjSegmentNext(long segment, long[] next);

    /** Extracts the objects of a page; options._Data receives the new extraction. */
    public native int ExtractObjectsBitmap(long bitmap, Object options);

    /**
     * Adds a copy of object (no links or sub-lists) to list, before or after
     * target (0: at the front or end); newObject[0] receives its handle.
     */
    public native int ExtractObjectsAddObject(long data, long list, Object object, long target, boolean before,
                                              long[] newObject);

    public native int ExtractObjectsMoveObject(long data, long list, long object, long targetList, long target,
                                               boolean before);

    /** Takes object out of list and releases it with everything below it. */
    public native int ExtractObjectsRemoveObject(long data, long list, long object);

    /** items: ExObjContentBound objects; objects: the object handles to search, or null for all. */
    public native int ExtractObjectsCalculateContentBound(long data, Object[] items, long[] objects, Object options);

    public native int ExtractObjectsCalculateRegion(long data, long[] objects, Object options);

    /** With _ReportRemovedObjects the list of removed objects goes into removed[0]. */
    public native int ExtractObjectsFilterList(long data, long list, Object options, long[] removed);

    /** Releases the extraction in data[0], which becomes 0. */
    public native int ExtractObjectsFreeData(long[] data);
}
