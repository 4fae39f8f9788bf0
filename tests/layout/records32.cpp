/* Compiled only for 32-bit x86 (scripts/check-layout32): checks that every
 * record keeps the byte offsets and sizes of the 32-bit build. Records of
 * later families add their checks here. Valid C and C++. */
#include "vkipcore.h"
#include "vkipcore_linetrace.h"
#if defined(__i386__)
#ifdef __cplusplus
// C++ and C spell the same compile-time check differently, static_assert and _Static_assert. Both
// accept a string literal as the message, which CHECK_OFF and CHECK_SIZE build from their
// arguments.
#define VK_STATIC_ASSERT static_assert
#else
#define VK_STATIC_ASSERT _Static_assert
#endif
// CHECK_OFF(RunList, runs, 100) stops the compile with the message RunList.runs if the field
// starts anywhere but byte 100. T is an ordinary macro argument, so a template type with a comma
// in its argument list would be split in two; the templates checked below take one argument.
#define CHECK_OFF(T, f, off) VK_STATIC_ASSERT(offsetof(T, f) == (off), #T "." #f)
// Complements the offset checks: a field added or widened after the last checked one moves no
// checked offset and shows up in the size alone.
#define CHECK_SIZE(T, n)     VK_STATIC_ASSERT(sizeof(T) == (n), "sizeof " #T)

// The fields named here do not cover the whole record; pixelData at 8, for example, does not
// directly follow a four-byte recordSize at 0. A field between two named ones that grows is still
// noticed when it pushes the next checked offset up.
CHECK_SIZE(BitmapRecord, 216);
CHECK_OFF(BitmapRecord, recordSize, 0);
CHECK_OFF(BitmapRecord, pixelData, 8);
CHECK_OFF(BitmapRecord, pixelWidth, 12);
CHECK_OFF(BitmapRecord, pixelHeight, 16);
CHECK_OFF(BitmapRecord, bitDepth, 20);
CHECK_OFF(BitmapRecord, rowStride, 24);
CHECK_OFF(BitmapRecord, stateFlags, 36);
CHECK_OFF(BitmapRecord, paletteCount, 40);
CHECK_OFF(BitmapRecord, paletteEntries, 44);
CHECK_OFF(BitmapRecord, viewCode, 48);
CHECK_OFF(BitmapRecord, channelOrder, 52);
CHECK_OFF(BitmapRecord, regionRuns, 68);
CHECK_OFF(BitmapRecord, dpiX, 72);
CHECK_OFF(BitmapRecord, dpiY, 76);
CHECK_OFF(BitmapRecord, lowestBit, 104);
CHECK_OFF(BitmapRecord, highestBit, 108);
CHECK_OFF(BitmapRecord, lutEntries, 112);
CHECK_OFF(BitmapRecord, lutCount, 116);
CHECK_OFF(BitmapRecord, minSample, 124);
CHECK_OFF(BitmapRecord, maxSample, 128);
CHECK_OFF(BitmapRecord, lut16Count, 172);
CHECK_OFF(BitmapRecord, lut16Entries, 176);
// The older size equals the offset of lut16Entries, so a record of that size ends just after
// lut16Count (172 + 4 = 176) and has no lut16Entries. Inserting anything earlier in BitmapRecord
// would break this match as well as the offsets.
VK_STATIC_ASSERT(VKB_BITMAP_RECORD_SIZE_OLD == 176, "older layout");

// The four bounds stand 4 bytes apart from 72 and end at 88, where rowIndexBytes starts; runs then
// takes the last four bytes, 100 to 104. The 72 bytes before the bounds are held in place only by
// the boundsLeft offset.
CHECK_SIZE(RunList, 104);
CHECK_OFF(RunList, boundsLeft, 72);
CHECK_OFF(RunList, boundsTop, 76);
CHECK_OFF(RunList, boundsRight, 80);
CHECK_OFF(RunList, boundsBottom, 84);
CHECK_OFF(RunList, rowIndexBytes, 88);
CHECK_OFF(RunList, rowIndex, 92);
CHECK_OFF(RunList, runBytes, 96);
CHECK_OFF(RunList, runs, 100);

// A size is a multiple of its type's alignment, so 28 rules out 8-byte alignment for this record.
// ftValues starts at 12, leaving 16 bytes to the end.
CHECK_SIZE(FrequencyArray, 28);
CHECK_OFF(FrequencyArray, ftSize, 0);
CHECK_OFF(FrequencyArray, ftWidth, 4);
CHECK_OFF(FrequencyArray, ftHeight, 8);
CHECK_OFF(FrequencyArray, ftValues, 12);
CHECK_SIZE(PredefinedFilter, 16);
CHECK_OFF(PredefinedFilter, rows, 4);
CHECK_OFF(PredefinedFilter, columns, 8);
CHECK_OFF(PredefinedFilter, data, 12);
CHECK_SIZE(DeskewOptions, 24);
CHECK_OFF(DeskewOptions, deskewFlags, 4);
CHECK_OFF(DeskewOptions, angle, 8);
CHECK_OFF(DeskewOptions, angleRange, 12);
CHECK_OFF(DeskewOptions, angleResolution, 16);
CHECK_OFF(DeskewOptions, fillColor, 20);
CHECK_SIZE(OrientationOptions, 12);
CHECK_OFF(OrientationOptions, orientationFlags, 4);
CHECK_OFF(OrientationOptions, orientation, 8);
CHECK_SIZE(LutDescriptor, 16);
CHECK_OFF(LutDescriptor, _uNumberOfEntries, 4);
CHECK_OFF(LutDescriptor, _nFirstStoredPixelValueMapped, 8);
CHECK_OFF(LutDescriptor, _uEntryBits, 12);
CHECK_SIZE(ColorizeEntry, 12);
// Blue comes before red, two bytes apart, and the threshold starts at 8. Swapping the colours
// would leave the size at 12, so the two offsets are what pins their order.
CHECK_OFF(ColorizeEntry, _rgbBlue, 4);
CHECK_OFF(ColorizeEntry, _rgbRed, 6);
CHECK_OFF(ColorizeEntry, _uThreshold, 8);
CHECK_SIZE(MarkerPair, 16);
CHECK_OFF(MarkerPair, x2, 8);
CHECK_SIZE(BackgroundOptions, 8);
CHECK_OFF(BackgroundOptions, pivot, 4);
#ifdef __cplusplus
/* The tracer's records (C++ headers). */
#include "vkipcore_imagerects.h"
#include "vkipcore_objects.h"
// These checks sit inside the C++ guard, so a compile as C passes over them; changes to the tracer
// or extraction records need the C++ compile to be tested.
CHECK_SIZE(ComponentRecord, 108);
CHECK_OFF(ComponentRecord, edges, 16);
CHECK_OFF(ComponentRecord, area, 20);
CHECK_OFF(ComponentRecord, classChanges, 32);
CHECK_OFF(ComponentRecord, junctions, 40);
CHECK_OFF(ComponentRecord, startX, 44);
CHECK_OFF(ComponentRecord, next, 56);
CHECK_OFF(ComponentRecord, blockLink, 60);
CHECK_OFF(ComponentRecord, checkBox, 64);
CHECK_OFF(ComponentRecord, shape1, 68);
CHECK_OFF(ComponentRecord, points, 76);
CHECK_SIZE(TraceStatistics, 96);
CHECK_OFF(TraceStatistics, rejected, 64);
CHECK_OFF(TraceStatistics, cells, 80);
CHECK_OFF(TraceStatistics, keepTiny, 84);
CHECK_OFF(TraceStatistics, checkBoxes, 92);
CHECK_SIZE(ComponentRect, 24);
// ComponentRect keeps next and blockLink side by side like ComponentRecord, but at 16 and 20
// instead of 56 and 60. Code that follows the links of one cannot read them through a pointer to
// the other.
CHECK_OFF(ComponentRect, next, 16);
CHECK_OFF(ComponentRect, blockLink, 20);
CHECK_SIZE(ObjectRecord, 452);
CHECK_OFF(ObjectRecord, aspect, 28);
CHECK_OFF(ObjectRecord, density, 40);
CHECK_OFF(ObjectRecord, holeFlag, 52);
CHECK_OFF(ObjectRecord, removed, 64);
CHECK_OFF(ObjectRecord, workWidth, 72);
// Between workWidth at 72 and this field lie 240 bytes checked only as a total. Two fields of
// equal size could change places there without failing the compile.
CHECK_OFF(ObjectRecord, checkBox, 312);
CHECK_OFF(ObjectRecord, seedX, 440);
/* Object extraction's internal records. */
#include "vkipcore_extract.h"
CHECK_SIZE(vkip::BufferedAllocator<ExObjObject>, 20);
CHECK_OFF(vkip::BufferedAllocator<ExObjObject>, used, 4);
CHECK_OFF(vkip::BufferedAllocator<ExObjObject>, live, 16);
CHECK_SIZE(vkip::BlockDescriptor<ExObjObject>, 8);
CHECK_SIZE(vkip::PooledNode<ExObjObject*>, 12);
CHECK_SIZE(ObjectRefList, 16);
CHECK_OFF(ObjectRefList, pool, 12);
// An odd size means an alignment of one byte: in an array the records start at 0, 37, 74 and so
// on. Padding added after direction or at the end would fail here, so the record must stay packed.
CHECK_SIZE(CrackRecord, 37);
CHECK_OFF(CrackRecord, direction, 24);
CHECK_OFF(CrackRecord, pending, 25);
CHECK_OFF(CrackRecord, backgroundPixels, 33);
CHECK_SIZE(ContentCacheNode, 44);
CHECK_OFF(ContentCacheNode, bounds, 12);
CHECK_OFF(ContentCacheNode, objects, 28);
CHECK_SIZE(ExtractionPools, 248);
// The span from 4 to 24 is 20 bytes, the size checked above for the allocator of ExObjObject, and
// cracks has the same span, 228 to 248. Growth in the allocator therefore has to be weighed
// against these offsets too.
CHECK_OFF(ExtractionPools, objects, 4);
CHECK_OFF(ExtractionPools, pfnReleaseUserData, 24);
CHECK_OFF(ExtractionPools, lists, 28);
CHECK_OFF(ExtractionPools, cracks, 228);
#endif

CHECK_SIZE(SauvolaOptions, 20);
CHECK_OFF(SauvolaOptions, _nWSize, 4);
// The 8 bytes from here to _nRFactor and the total of 20 fit an alignment of 4. Aligning the
// record to 8 would round its size up to 24.
CHECK_OFF(SauvolaOptions, _dKFactor, 8);
CHECK_OFF(SauvolaOptions, _nRFactor, 16);
CHECK_SIZE(CompareOptions, 48);
CHECK_OFF(CompareOptions, _uThreshold, 4);
CHECK_OFF(CompareOptions, _crReferenceBackground, 8);
CHECK_OFF(CompareOptions, _crModifiedBackground, 16);
CHECK_OFF(CompareOptions, _crOutputExternal, 24);
CHECK_OFF(CompareOptions, _crOutputMatch, 32);
// The four colours above are 8 bytes apart, but this one starts 12 after _crOutputMatch, so the
// spacing cannot be used to work out an offset. It fills the last four bytes, 44 to 48.
CHECK_OFF(CompareOptions, _crOutputChange, 44);
CHECK_SIZE(LineRemoveOptions, 48);
CHECK_OFF(LineRemoveOptions, _uFlags, 4);
CHECK_OFF(LineRemoveOptions, _iMinLineLength, 8);
CHECK_OFF(LineRemoveOptions, _iWall, 16);
CHECK_OFF(LineRemoveOptions, _iVariance, 28);
CHECK_OFF(LineRemoveOptions, _uRemoveFlags, 32);
// The region handle comes before _bitmapRegion and its size here and in BorderRemoveOptions. The
// dot, inverted text, hole punch, staple and smooth records put it after them.
CHECK_OFF(LineRemoveOptions, _hRgn, 36);
CHECK_OFF(LineRemoveOptions, _bitmapRegion, 40);
CHECK_OFF(LineRemoveOptions, _uBitmapRegionSize, 44);
CHECK_SIZE(BorderRemoveOptions, 36);
CHECK_OFF(BorderRemoveOptions, _uBorderToRemove, 8);
CHECK_OFF(BorderRemoveOptions, _iVariance, 20);
CHECK_OFF(BorderRemoveOptions, _hRgn, 24);
CHECK_OFF(BorderRemoveOptions, _bitmapRegion, 28);
CHECK_OFF(BorderRemoveOptions, _uBitmapRegionSize, 32);
CHECK_SIZE(RegMarkSearchRecord, 52);
CHECK_OFF(RegMarkSearchRecord, _uType, 4);
CHECK_OFF(RegMarkSearchRecord, _uMaxScale, 20);
CHECK_OFF(RegMarkSearchRecord, _rcRect, 24);
CHECK_OFF(RegMarkSearchRecord, _uSearchMarkCount, 40);
CHECK_OFF(RegMarkSearchRecord, points, 44);
CHECK_OFF(RegMarkSearchRecord, _uMarkDetectedCount, 48);
CHECK_SIZE(LineTraceRow, 12);
CHECK_SIZE(LineTrace, 72);
CHECK_OFF(LineTrace, stepRow, 12);
CHECK_OFF(LineTrace, slant, 28);
CHECK_OFF(LineTrace, widthBound, 32);
CHECK_OFF(LineTrace, relativeChange, 48);
CHECK_OFF(LineTrace, firstCentre, 52);
CHECK_OFF(LineTrace, rows, 60);
CHECK_OFF(LineTrace, removed, 68);
CHECK_SIZE(LineTraceItem, 8);
CHECK_SIZE(LineTraceList, 12);
CHECK_OFF(LineTraceList, last, 8);

// From here on the object extraction records are outside the C++ guard, so both the C and the C++
// compile check them.
CHECK_SIZE(ExObjData, 20);
CHECK_OFF(ExObjData, pInternal, 4);
CHECK_OFF(ExObjData, uCount, 16);
CHECK_SIZE(ExObjResult, 32);
CHECK_OFF(ExObjResult, uReserved, 4);
CHECK_OFF(ExObjResult, pObjects, 16);
CHECK_OFF(ExObjResult, pContainers, 28);
CHECK_SIZE(ExObjObjectList, 16);
CHECK_OFF(ExObjObjectList, uCount, 12);
CHECK_SIZE(ExObjObject, 104);
CHECK_OFF(ExObjObject, bWhiteOnBlack, 12);
CHECK_OFF(ExObjObject, rcTotalBounds, 16);
CHECK_OFF(ExObjObject, pOutline, 32);
CHECK_OFF(ExObjObject, pRegionVertical, 40);
CHECK_OFF(ExObjObject, uImmediatePixelCount, 44);
CHECK_OFF(ExObjObject, pChildren, 52);
CHECK_OFF(ExObjObject, uImmediateChildCount, 56);
CHECK_OFF(ExObjObject, pSiblings, 64);
CHECK_OFF(ExObjObject, pUserData, 68);
CHECK_OFF(ExObjObject, reserved, 72);
CHECK_SIZE(ExObjOutlinePointList, 32);
CHECK_OFF(ExObjOutlinePointList, rcBounds, 4);
CHECK_OFF(ExObjOutlinePointList, pHead, 20);
CHECK_OFF(ExObjOutlinePointList, uCount, 28);
// _Direction has just the final byte, 20 to 21. Padding the record to a multiple of 4 would make
// it 24 and shift every later point in an array.
CHECK_SIZE(ExObjOutlinePoint, 21);
CHECK_OFF(ExObjOutlinePoint, _Position, 12);
CHECK_OFF(ExObjOutlinePoint, _Direction, 20);
CHECK_SIZE(ExObjSegmentList, 20);
CHECK_OFF(ExObjSegmentList, uTotalArea, 16);
CHECK_SIZE(ExObjSegment, 28);
CHECK_OFF(ExObjSegment, rcSegment, 12);
CHECK_SIZE(ExObjColorInfo, 12);
CHECK_SIZE(ExtractObjectsOptions, 52);
CHECK_OFF(ExtractObjectsOptions, _uFlags, 8);
CHECK_OFF(ExtractObjectsOptions, _ROI, 12);
CHECK_OFF(ExtractObjectsOptions, _ContainerMinCount, 24);
CHECK_OFF(ExtractObjectsOptions, _TableMaxBorderPercent, 28);
CHECK_OFF(ExtractObjectsOptions, _TableSizeThreshold, 36);
CHECK_OFF(ExtractObjectsOptions, _ColorInfo, 40);
CHECK_OFF(ExtractObjectsOptions, _MaxObjectCount, 48);
CHECK_SIZE(ExtractObjectsInternalOptions, 76);
// The 52 bytes of ExtractObjectsOptions fit exactly between 4 and pfnObjectCreated at 56. Adding
// four bytes to those options would move the callback to 60 and fail both records.
CHECK_OFF(ExtractObjectsInternalOptions, _Options, 4);
CHECK_OFF(ExtractObjectsInternalOptions, pfnObjectCreated, 56);
CHECK_OFF(ExtractObjectsInternalOptions, uSecondMinObjectExtent, 72);
CHECK_SIZE(ContentBoundRecord, 36);
CHECK_OFF(ContentBoundRecord, _Content, 20);
CHECK_SIZE(ContentBoundOptions, 24);
CHECK_OFF(ContentBoundOptions, _InternalCache, 8);
CHECK_OFF(ContentBoundOptions, _FullObjectMargin, 20);
CHECK_SIZE(CalcRegionOptions, 8);
CHECK_SIZE(FilterListOptions, 20);
CHECK_OFF(FilterListOptions, _RemovedObjects, 8);
CHECK_OFF(FilterListOptions, _LargeObjectThreshold, 16);
CHECK_SIZE(BarcodeCandidateOptions, 48);
CHECK_OFF(BarcodeCandidateOptions, dScaled, 12);
CHECK_OFF(BarcodeCandidateOptions, dMaxSize, 28);
CHECK_OFF(BarcodeCandidateOptions, nMinConfidence, 36);
CHECK_SIZE(BarcodeCandidateResult, 12);
CHECK_OFF(BarcodeCandidateResult, uCount, 8);
CHECK_SIZE(BarcodeCandidateArea, 176);
CHECK_OFF(BarcodeCandidateArea, rcSquare, 20);
CHECK_OFF(BarcodeCandidateArea, dConfidence, 40);
CHECK_SIZE(DotRemoveOptions, 36);
CHECK_OFF(DotRemoveOptions, _iMaxDotHeight, 20);
CHECK_OFF(DotRemoveOptions, _bitmapRegion, 24);
CHECK_OFF(DotRemoveOptions, _uBitmapRegionSize, 28);
// The handle closes the record here, after _bitmapRegion and _uBitmapRegionSize, the reverse of
// LineRemoveOptions; the shared field names do not mean a shared layout.
CHECK_OFF(DotRemoveOptions, _hRgn, 32);
CHECK_SIZE(InvertedTextOptions, 36);
CHECK_OFF(InvertedTextOptions, _iMaxBlackPercent, 20);
CHECK_OFF(InvertedTextOptions, _bitmapRegion, 24);
CHECK_OFF(InvertedTextOptions, _hRgn, 32);
CHECK_SIZE(HolePunchOptions, 48);
CHECK_OFF(HolePunchOptions, _iLocation, 32);
CHECK_OFF(HolePunchOptions, _pBitmapRegion, 36);
CHECK_OFF(HolePunchOptions, _uBitmapRegionSize, 40);
CHECK_OFF(HolePunchOptions, _hRgn, 44);
CHECK_SIZE(StapleOptions, 32);
CHECK_OFF(StapleOptions, _iLocation, 16);
CHECK_OFF(StapleOptions, _bitmapRegion, 20);
CHECK_OFF(StapleOptions, _hRgn, 28);
CHECK_SIZE(SmoothOptions, 24);
CHECK_OFF(SmoothOptions, _iLength, 8);
CHECK_OFF(SmoothOptions, _bitmapRegion, 12);
CHECK_OFF(SmoothOptions, _uBitmapRegionSize, 16);
CHECK_OFF(SmoothOptions, _hRgn, 20);
CHECK_SIZE(RakeRemoveOptions, 36);
CHECK_OFF(RakeRemoveOptions, nVariance, 32);

// This record and the next two are checked by size alone, so reordering equal-sized fields inside
// them would pass unnoticed.
CHECK_SIZE(PolynomialCoefficients, 48);
CHECK_SIZE(PerspectiveCoefficients, 32);
CHECK_SIZE(TransformBuffer, 144);
CHECK_SIZE(ManualDeskewCorners, 68);
// source and target take 32 bytes each: 4 + 32 = 36, and 36 + 32 = 68.
CHECK_OFF(ManualDeskewCorners, source, 4);
CHECK_OFF(ManualDeskewCorners, target, 36);
CHECK_SIZE(CardZoneList, 20);
CHECK_OFF(CardZoneList, _outRCCount, 4);
CHECK_OFF(CardZoneList, _deskewRatio, 16);
CHECK_SIZE(SegmentRecord, 40);
CHECK_OFF(SegmentRecord, left, 8);
CHECK_OFF(SegmentRecord, pixelCount, 24);
CHECK_OFF(SegmentRecord, examined, 36);
CHECK_SIZE(SegmentHeaderInfo, 52);
CHECK_OFF(SegmentHeaderInfo, count, 4);
CHECK_OFF(SegmentHeaderInfo, inverted, 8);
// The five ratios start at 12, 20, 28, 36 and 44 and end at 52. With 8-byte alignment the first
// would move to 16 and the record would grow to 56.
CHECK_OFF(SegmentHeaderInfo, gapRatio, 12);
CHECK_OFF(SegmentHeaderInfo, leftRatio, 20);
CHECK_OFF(SegmentHeaderInfo, rightRatio, 28);
CHECK_OFF(SegmentHeaderInfo, topRatio, 36);
CHECK_OFF(SegmentHeaderInfo, bottomRatio, 44);
CHECK_SIZE(FieldRatioRecord, 56);
CHECK_OFF(FieldRatioRecord, bottomMargin, 48);

// Nine fields at steps of four fill all 36 bytes, so here the list accounts for the whole record.
// A narrower IsAlignmentFound could still pass, since padding may keep Scale at 12.
CHECK_SIZE(IntIdentificationResult, 36);
CHECK_OFF(IntIdentificationResult, MasterFormIdx, 0);
CHECK_OFF(IntIdentificationResult, pMasterForm, 4);
CHECK_OFF(IntIdentificationResult, IsAlignmentFound, 8);
CHECK_OFF(IntIdentificationResult, Scale, 12);
CHECK_OFF(IntIdentificationResult, HorizShift, 16);
CHECK_OFF(IntIdentificationResult, VertShift, 20);
CHECK_OFF(IntIdentificationResult, OtherCandidates, 24);
CHECK_OFF(IntIdentificationResult, OtherCandidates_IfFailed, 28);
CHECK_OFF(IntIdentificationResult, MatchCost, 32);

CHECK_SIZE(IDCardZoneInfo, 100);
CHECK_OFF(IDCardZoneInfo, _mainRCExcludeOddCharsHeights, 16);
CHECK_OFF(IDCardZoneInfo, _charsCount, 32);
CHECK_OFF(IDCardZoneInfo, _allBlobsCount, 48);
CHECK_OFF(IDCardZoneInfo, _isDeleted, 52);
CHECK_OFF(IDCardZoneInfo, _chars, 60);
CHECK_OFF(IDCardZoneInfo, _polygonPoints, 64);
CHECK_OFF(IDCardZoneInfo, _polygonPointSCount, 68);
CHECK_OFF(IDCardZoneInfo, _oneCharsHightRatio, 84);
CHECK_OFF(IDCardZoneInfo, _oddCharsHeight, 96);
CHECK_SIZE(IDCardCharInfo, 44);
CHECK_OFF(IDCardCharInfo, _component, 16);
CHECK_OFF(IDCardCharInfo, _height, 20);
CHECK_OFF(IDCardCharInfo, _w2HRatio, 28);
CHECK_OFF(IDCardCharInfo, _status, 40);

// The five fields cover the record completely, 16 + 4 = 20, so any added field that takes space
// changes the size or an offset.
CHECK_SIZE(ObjectInfo, 20);
CHECK_OFF(ObjectInfo, left, 0);
CHECK_OFF(ObjectInfo, top, 4);
CHECK_OFF(ObjectInfo, right, 8);
CHECK_OFF(ObjectInfo, bottom, 12);
CHECK_OFF(ObjectInfo, columns, 16);
#else
#error "records32.cpp is compiled for 32-bit x86 only"
#endif
