/* Text orientation: the pieces of V_DetectBitmapDeskewOrientation.
 *
 *   DetectTextOrientation   0 or 90 for a page, from a binarized copy
 *   VoteOnNeighbours        the vote of the kept component rectangles:
 *                           +1 for a close neighbour beside, -1 above or
 *                           below (the first nearest in list order)
 *   OrientationFromVote     90 when the vote is below 0 and either at most
 *                           -5 or from at most 100 rectangles, else 0
 *   GrowInkUnderMask        regrows the ink of a filtered 8-bit marker
 *                           inside the ink of the unfiltered mask */
#ifndef VKIPCORE_ORIENTATION_H
#define VKIPCORE_ORIENTATION_H

#include <cstdint>

#include "vkipcore.h"

/* A component's rectangle for the vote, inclusive on all four sides. */
struct OrientationRect {
  int32_t height, width, left, top, right, bottom;
};

int DetectTextOrientation(BitmapRecord* page, int32_t* orientationOut);
int VoteOnNeighbours(const OrientationRect* rects, int count, int diagonal);
int OrientationFromVote(int vote, int kept);
void GrowInkUnderMask(BitmapRecord* marker, BitmapRecord* mask);

#endif /* VKIPCORE_ORIENTATION_H */
