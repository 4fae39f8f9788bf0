/* Card zoning internals that other families and the binding call. */
#ifndef VKIPCORE_CARDS_H
#define VKIPCORE_CARDS_H

#include "vkipcore.h"

/* Releases everything a zone list owns: the character and polygon arrays
 * of each of its _outRCCount zones, then the zone array; count and pointers
 * are zeroed. The list record itself belongs to the caller. Answers the
 * kernel free function's result for the zone array, 0 when there was none. */
int FreeZoneList(CardZoneList* zoneList);

/* The engine of V_CreditCardDetection (numberRect required). */
int DetectCreditCard(BitmapRecord* bitmap, RECT* numberRect);

#endif /* VKIPCORE_CARDS_H */
