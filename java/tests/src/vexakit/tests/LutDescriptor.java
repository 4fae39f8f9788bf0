package vexakit.tests;

/** The descriptor of a modality or VOI lookup table, as a Java host keeps it. */
final class LutDescriptor {
    int _uNumberOfEntries;
    int _nFirstStoredPixelValueMapped;
    int _uEntryBits;

    LutDescriptor(int entries, int first, int bits) {
        _uNumberOfEntries = entries;
        _nFirstStoredPixelValueMapped = first;
        _uEntryBits = bits;
    }
}
