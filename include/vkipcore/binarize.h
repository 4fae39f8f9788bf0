/* Document binarization: pages to two levels (ink 0, paper 255) and to
 * 1 bit per pixel. */
#ifndef VKIPCORE_BINARIZE_PUBLIC_H
#define VKIPCORE_BINARIZE_PUBLIC_H

/* Turns the page in place into 8-bit grey holding 0 (ink) and 255 (paper),
 * thresholding it through tilesPerSide x tilesPerSide tiles (0 means 50;
 * small, very large and elongated pages choose their own count). prePass
 * asks for the inverse-region pre-pass, peakTest for the three-peak tile
 * test; either one turns the dark-page shortcut off. The page is left in the
 * top-left view and 8-bit grey also when a later step fails; a page whose
 * shorter side is 4 pixels or less comes back grey, a 1-bit page unchanged.
 * 1, or: -814 null bitmap; -144 data not allocated; -789 record size;
 * -13 tilesPerSide negative or above 1024; -1 memory; or the code of a
 * failing kernel call. */
VKIP_API(int) V_IntModAutoDocumentBinarization(BitmapRecord* bitmap, int tilesPerSide,
                                               int prePass, int peakTest);

/* Binarizes the page as above (default tiles, pre-pass on, peak test off)
 * and replaces it by a 1-bit page of the same size, view and resolution:
 * palette entry 0 black, entry 1 white, a set bit exactly where the
 * two-level result was paper: 255, or 254 where an inverse region's mask
 * whitened a hole (on a page left grey, 255 alone). A 1-bit page returns 1
 * unchanged. On a failure
 * after the binarization the caller keeps the 8-bit two-level page. Codes as
 * V_IntModAutoDocumentBinarization, and those of the 1-bit page's
 * creation. */
VKIP_API(int) V_AutoDocumentBinarization(BitmapRecord* bitmap);

#endif
