/* Compiled only for 32-bit x86 (scripts/check-layout32): checks that every
 * record keeps the byte offsets and sizes of the 32-bit build. Records of
 * later families add their checks here. Valid C and C++. */
#include "vkipcore.h"
#if defined(__i386__)
#ifdef __cplusplus
#define VK_STATIC_ASSERT static_assert
#else
#define VK_STATIC_ASSERT _Static_assert
#endif
#define CHECK_OFF(T, f, off) VK_STATIC_ASSERT(offsetof(T, f) == (off), #T "." #f)
#define CHECK_SIZE(T, n)     VK_STATIC_ASSERT(sizeof(T) == (n), "sizeof " #T)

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
VK_STATIC_ASSERT(VKB_BITMAP_RECORD_SIZE_OLD == 176, "older layout");

CHECK_SIZE(RunList, 104);
CHECK_OFF(RunList, boundsLeft, 72);
CHECK_OFF(RunList, boundsTop, 76);
CHECK_OFF(RunList, boundsRight, 80);
CHECK_OFF(RunList, boundsBottom, 84);
CHECK_OFF(RunList, rowIndexBytes, 88);
CHECK_OFF(RunList, rowIndex, 92);
CHECK_OFF(RunList, runBytes, 96);
CHECK_OFF(RunList, runs, 100);

CHECK_SIZE(FrequencyArray, 28);
CHECK_OFF(FrequencyArray, ftSize, 0);
CHECK_OFF(FrequencyArray, ftWidth, 4);
CHECK_OFF(FrequencyArray, ftHeight, 8);
CHECK_OFF(FrequencyArray, ftValues, 12);
CHECK_SIZE(PredefinedFilter, 16);
CHECK_OFF(PredefinedFilter, rows, 4);
CHECK_OFF(PredefinedFilter, columns, 8);
CHECK_OFF(PredefinedFilter, data, 12);
#ifdef __cplusplus
/* The tracer's records (C++ headers). */
#include "vkipcore_imagerects.h"
#include "vkipcore_objects.h"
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
CHECK_OFF(ComponentRect, next, 16);
CHECK_OFF(ComponentRect, blockLink, 20);
CHECK_SIZE(ObjectRecord, 452);
CHECK_OFF(ObjectRecord, aspect, 28);
CHECK_OFF(ObjectRecord, density, 40);
CHECK_OFF(ObjectRecord, holeFlag, 52);
CHECK_OFF(ObjectRecord, removed, 64);
CHECK_OFF(ObjectRecord, workWidth, 72);
CHECK_OFF(ObjectRecord, checkBox, 312);
CHECK_OFF(ObjectRecord, seedX, 440);
#endif

CHECK_SIZE(SauvolaOptions, 20);
CHECK_OFF(SauvolaOptions, _nWSize, 4);
CHECK_OFF(SauvolaOptions, _dKFactor, 8);
CHECK_OFF(SauvolaOptions, _nRFactor, 16);
CHECK_SIZE(CompareOptions, 48);
CHECK_OFF(CompareOptions, _uThreshold, 4);
CHECK_OFF(CompareOptions, _crReferenceBackground, 8);
CHECK_OFF(CompareOptions, _crModifiedBackground, 16);
CHECK_OFF(CompareOptions, _crOutputExternal, 24);
CHECK_OFF(CompareOptions, _crOutputMatch, 32);
CHECK_OFF(CompareOptions, _crOutputChange, 44);
CHECK_SIZE(LineRemoveOptions, 48);
CHECK_OFF(LineRemoveOptions, _uFlags, 4);
CHECK_OFF(LineRemoveOptions, _iMinLineLength, 8);
CHECK_OFF(LineRemoveOptions, _iWall, 16);
CHECK_OFF(LineRemoveOptions, _iVariance, 28);
CHECK_OFF(LineRemoveOptions, _uRemoveFlags, 32);
CHECK_OFF(LineRemoveOptions, _hRgn, 36);
CHECK_OFF(LineRemoveOptions, _bitmapRegion, 40);
CHECK_OFF(LineRemoveOptions, _uBitmapRegionSize, 44);
CHECK_SIZE(BorderRemoveOptions, 36);
CHECK_OFF(BorderRemoveOptions, _uBorderToRemove, 8);
CHECK_OFF(BorderRemoveOptions, _iVariance, 20);
CHECK_OFF(BorderRemoveOptions, _hRgn, 24);
CHECK_OFF(BorderRemoveOptions, _bitmapRegion, 28);
CHECK_OFF(BorderRemoveOptions, _uBitmapRegionSize, 32);
CHECK_SIZE(PolynomialCoefficients, 48);
CHECK_SIZE(PerspectiveCoefficients, 32);
CHECK_SIZE(TransformBuffer, 144);
CHECK_SIZE(ManualDeskewCorners, 68);
CHECK_OFF(ManualDeskewCorners, source, 4);
CHECK_OFF(ManualDeskewCorners, target, 36);
#else
#error "records32.cpp is compiled for 32-bit x86 only"
#endif
