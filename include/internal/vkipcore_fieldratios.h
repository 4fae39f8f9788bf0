/* The byte form of a FieldRatioRecord: exactly 56 bytes, seven
 * little-endian doubles in the record's order, the same on every build. */
#ifndef VKIPCORE_FIELDRATIOS_H
#define VKIPCORE_FIELDRATIOS_H

#include <cstddef>
#include <cstdint>

#include "vkipcore.h"

inline constexpr size_t kFieldRatioBytes = 56;

/* Reads a record from host bytes: 1, or -13 unless length is 56 and all
 * seven values are finite (-814 for a null pointer). */
int ReadFieldRatioRecord(const uint8_t* bytes, size_t length, FieldRatioRecord* record);
void WriteFieldRatioRecord(const FieldRatioRecord* record, uint8_t bytes[kFieldRatioBytes]);

#endif /* VKIPCORE_FIELDRATIOS_H */
