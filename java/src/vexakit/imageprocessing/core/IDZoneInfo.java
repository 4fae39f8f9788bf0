package vexakit.imageprocessing.core;

import java.util.ArrayList;
import java.util.List;

import vexakit.VexaRect;

/** One text-line zone of an ID card with its characters in reading order. */
public class IDZoneInfo {
    /** 0 for the zones of IDCardZoning. */
    public int _type;
    public VexaRect _mainRC;
    public int _charsCount;
    public int _allBlobsCount;
    public int _estimatedCharsNumbers_plusMerged;
    public int _mergedLettersCount;
    public int _disconnectedLettersCount;
    /** 0: IDCardZoning hands out only the zones that were kept. */
    public int _isDeleted;
    public final List<IDCharInfo> _chars = new ArrayList<>();

    public IDZoneInfo(int type, VexaRect mainRC, int charsCount, int allBlobsCount, int estimatedPlusMerged,
                      int mergedLetters, int disconnectedLetters, int isDeleted) {
        _type = type;
        _mainRC = mainRC;
        _charsCount = charsCount;
        _allBlobsCount = allBlobsCount;
        _estimatedCharsNumbers_plusMerged = estimatedPlusMerged;
        _mergedLettersCount = mergedLetters;
        _disconnectedLettersCount = disconnectedLetters;
        _isDeleted = isDeleted;
    }

    public void addCharInfo(IDCharInfo c) {
        _chars.add(c);
    }
}
