/* Card zoning internals that other families and the binding call. */
#ifndef VKIPCORE_CARDS_H
#define VKIPCORE_CARDS_H

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"

/* Releases everything a zone list owns: the character and polygon arrays
 * of each of its _outRCCount zones, then the zone array; count and pointers
 * are zeroed. The list record itself belongs to the caller. Answers the
 * kernel free function's result for the zone array, 0 when there was none. */
int FreeZoneList(CardZoneList* zoneList);

/* One character's share of its zone's merged-letter and disconnected
 * counts: a wide blob (status 1) holds its truncated width-to-height ratio
 * in letters and adds that many less one to the estimate; a disconnected
 * letter (status 2) counts once. */
inline void CountZoneCharacter(IDCardZoneInfo& z, const IDCardCharInfo& c) {
  if (c._status == 1) {
    const int letters = static_cast<int>(c._w2HRatio);
    z._mergedLettersCount += letters;
    z._estimatedCharsNumbers_plusMerged += letters - 1;
  } else if (c._status == 2) {
    ++z._disconnectedLettersCount;
  }
}

/* The engine of V_CreditCardDetection (numberRect required). */
int DetectCreditCard(BitmapRecord* bitmap, RECT* numberRect);

/* The object records of a page (all components, holes folded in, no
 * filtering), collected with the status callback muted and freed at the end
 * of the scope or at the next collection. */
struct CardObjects {
  ObjectRecord* recs = nullptr;
  int count = 0;
  CardObjects() = default;
  ~CardObjects() { reset(); }
  CardObjects(const CardObjects&) = delete;
  CardObjects& operator=(const CardObjects&) = delete;
  void reset() {
    if (recs) VK_FREE(recs);
    recs = nullptr;
    count = 0;
  }
  /* 1, or the collector's code (nothing held then). */
  int Collect(BitmapRecord* b) {
    reset();
    int pixels = 0, tooMany = 0;
    return vkip::Muted([&] {
      return CollectObjectRecords(b, &recs, &count, nullptr, nullptr, 0, &pixels, 0, &tooMany, kObjectFilterNone,
                                  nullptr, nullptr, 0, 0, 0);
    });
  }
};

/* Stroke width of a component of ID-card field binarization from its outer
 * outline length a, its holes' outline lengths b, the tracer's further
 * outline count c and its pixel count p. */
int EstimateStrokeWidth(int a, int b, int c, int p);

/* Whether a character group of a field, judged by its main object (the
 * largest by pixel count), is pasted: not when it is lower than half the
 * line's mean height, has more than 6 larger holes (4 when the group's
 * profile flatness is below 0.3), has a stroke no wider than the line's
 * thinnest and more than 2 holes, is taller than the line's mean with more
 * than 2 holes, or is a long thin mark (stroke below 3, taller than 45). */
bool KeepsFieldGroup(const ObjectRecord& main, int meanHeight, int minStroke, float flatness);

#endif /* VKIPCORE_CARDS_H */
