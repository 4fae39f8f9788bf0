/* Medical imaging: services on deep grey data. */
#ifndef VKIPCORE_MEDICAL_H
#define VKIPCORE_MEDICAL_H

/* Moves signed grey data of 9 or more bits so that the smallest sample
 * becomes 0: every sample, minSample and maxSample rise by -minimum, the
 * signed flag is cleared and *shift receives -minimum. A minimum of 0 or more
 * changes nothing and gives *shift = 0. The whole bitmap is shifted (its
 * region is kept). 1, or: -814 null bitmap or null shift; -789 record size;
 * -1364 colour order 2 with 32 bits; -13 not grey, 8 bits or fewer, or
 * flags not 0; -1 memory; the code of a failed scan or row call (rows
 * already written stay shifted, the fields are then unchanged). */
VKIP_API(int) V_ShiftMinimumToZero(BitmapRecord* bitmap, int32_t* shift, uint32_t flags);

/* Undoes V_ShiftMinimumToZero: every sample, minSample and maxSample fall by
 * shift and the signed flag is set. The four values are not read. Codes as
 * V_ShiftMinimumToZero. */
VKIP_API(int) V_ShiftZeroToNegative(BitmapRecord* bitmap, int32_t shift, int32_t unused1,
                                    int32_t unused2, int32_t unused3, int32_t unused4,
                                    uint32_t flags);

#endif /* VKIPCORE_MEDICAL_H */
