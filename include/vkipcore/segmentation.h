/* Segmentation tools: clustering, region growing and edge-preserving
 * smoothing of medical images. */
#ifndef VKIPCORE_SEGMENTATION_H
#define VKIPCORE_SEGMENTATION_H

#include <stdint.h>

/* Clusters the grey values (8-bit grey working form, on the histogram) or
 * the colours (24-bit working form, per pixel) into at most clusterCount
 * clusters by k-means and repaints every pixel with its cluster's centre;
 * the bitmap keeps its working form. *centres receives a block of
 * *centreCount ints (release it with V_FreeKmeansOutput), one per cluster
 * with members: grey value x 65536, or colour channel 0 | 1 << 8 | 2 << 16.
 * When the image has no more colours than clusterCount, its colours are the
 * centres and the samples stay. initMode: 1 random pixels, 2 evenly spaced
 * levels, 3 initialCentres (grey in bits 8..15; colour channel 0 in bits
 * 0..7, 1 in 16..23, 2 in 8..15). 1, or: -814 null bitmap, null outputs,
 * or mode 3 without initialCentres; -144 data not allocated; -13 initMode
 * or clusterCount outside 1..255; -789 record size; -1 memory; the code
 * of a failed conversion or of the caller's status callback. */
VKIP_API(int) V_KMeansBitmapSegmentation(BitmapRecord* bitmap, int clusterCount, int32_t** centres,
                                         int32_t* centreCount, const int32_t* initialCentres,
                                         int initMode);

/* Releases a centre block of V_KMeansBitmapSegmentation: 0 for null,
 * otherwise the kernel's answer. */
VKIP_API(int) V_FreeKmeansOutput(int32_t* centreBlock);

/* Lambda-connected segmentation (lambda 0..1000 thousandths): regions grow
 * breadth-first from the interior while a neighbour's difference d to the
 * current pixel keeps M - d >= M x lambda (M the local 3 x 3 maximum), and
 * every interior pixel takes its segment's mean; the one-pixel border keeps
 * its values. Colour that is not 24-bit is converted to 24 bits; the bitmap
 * is left in view 1. 1, or: -814 null bitmap; -13 data not allocated,
 * lambda above 1000 or a depth other than 8, 16 or 24 after conversion;
 * -1364 colour order 2 with 32 bits; -1 memory. */
VKIP_API(int) V_LambdaConnectedness(BitmapRecord* bitmap, uint32_t lambda);

/* Perona-Malik diffusion over the 8-neighbourhood: iterations 1..300,
 * lambda 1..25 (hundredths), kappa 1..100, conduction 1 exponential or 2
 * rational. 8- and 16-bit bitmaps are made grey (16-bit samples diffuse as
 * one 0..65535 channel); colour channels diffuse apart, the fourth byte of
 * 32-bit pixels stays. 1, or: -2 no bitmap or data; -13 a parameter;
 * -1364 colour order 2 with 32 bits; -1541 depth not 8, 16, 24 or 32; -1
 * memory; the code of the caller's status callback (nothing written). */
VKIP_API(int) V_TADAnisotropicDiffusion(BitmapRecord* bitmap, int iterations, int lambda,
                                        int kappa, int conduction);

/* Speckle-reducing anisotropic diffusion: iterations 1..300, lambda 1..100
 * (hundredths); the speckle level is measured in the homogeneous rectangle
 * (stored rows; null: the image inset by 10 pixels). A channel without log
 * range comes back unchanged. The final progress answer, or: -814 null
 * bitmap; -2 data not allocated; -13 a parameter or an empty rectangle
 * inside the image; -1364; -1541; -1; the status callback's code. */
VKIP_API(int) V_SRADAnisotropicDiffusion(BitmapRecord* bitmap, int iterations, int lambda,
                                         const RECT* rectangle);

/* Marker-controlled watershed: every connected piece of the polylines
 * (polylineCount arrays of pointCounts[i] points, in the coordinates of
 * view 1) is a seed; the smoothed gradient is flooded from the seeds level
 * by level and every reached pixel takes its segment's mean (per channel
 * for colour, the fourth byte of 32 bits kept). The bitmap is left in view
 * 1, 8-bit colour in 24 bits. A single-colour bitmap is left alone. 1, or:
 * -814 null bitmap or missing polyline arrays; -2 data not allocated;
 * -1541 depth not 8, 16, 24 or 32; -1364 colour order 2 with 32 bits; -13
 * a negative polyline count or a point outside the image; -1 memory; the
 * code of a failed conversion or row call. */
VKIP_API(int) V_WatershedBitmap(BitmapRecord* bitmap, const POINT* const* polylines, const int32_t* pointCounts,
                                int32_t polylineCount);

/* Live wire: an interactive boundary tracer. V_GWireInit prepares a tool
 * for the bitmap (turned to view 1 and left so): per pixel the costs of the
 * eight steps to its neighbours, low where the gradient and the edges are
 * strong; weight 0..100 weighs those costs against bending (100: no bending
 * cost). *handle receives the tool as soon as it exists, whatever the build
 * answers. 1, or: -814 null bitmap or handle pointer; -144 data not
 * allocated; -13 weight above 100; -1 memory; a kernel answer. */
typedef struct GWireHandle GWireHandle;
VKIP_API(int) V_GWireInit(BitmapRecord* bitmap, GWireHandle** handle, uint32_t weight);

/* Sets the seed and computes the cheapest 8-connected path from it to
 * every pixel. Accepted after V_GWireInit and after a path query that
 * found a path. 1, or: 2 out of order (nothing changes); -13 a point
 * outside the image; -814 null handle; -2 a tool whose build failed; -1
 * memory; the answer of the caller's status callback. */
VKIP_API(int) V_GWireSetSeedPoint(GWireHandle* handle, int32_t x, int32_t y);
VKIP_API(int) V_GWireSetSeedPoint2(GWireHandle* handle, const POINT* point);

/* The cheapest path from the seed to (x, y): *points receives *count
 * points (release with V_FreeGWirePath), from the pixel next to the seed
 * to the target. 1 path found; 0 no path (the target is the seed, lies
 * outside the image, or no seed was set); -13 the tool is busy; -1 memory;
 * -814 null handle or outputs; -2 a tool whose build failed. */
VKIP_API(int) V_GWireGetMinPath(GWireHandle* handle, int32_t x, int32_t y, POINT** points, int32_t* count);
VKIP_API(int) V_GWireGetMinPath2(GWireHandle* handle, const POINT* point, POINT** points, int32_t* count);

/* Releases a path: 0 for null, otherwise the kernel's answer. */
VKIP_API(int) V_FreeGWirePath(POINT* points);

/* Releases the tool (nothing for null). */
VKIP_API(void) V_DestroyGWireHandle(GWireHandle* handle);

/* Level set segmentation: a curve that starts on the bitmap's region (or
 * the image inset by 20 pixels when it has none) moves between the mean
 * colours inside and outside it, weighed by insideWeight and outsideWeight,
 * and is smoothed; the object found becomes the region. Rows are taken in
 * stored order; other depths are read as 24-bit colour and keep their
 * data. 1, or: -814 null bitmap; -144 data not allocated; -1364 colour
 * order 2 with 32 bits; -1 memory; a kernel answer. On failure the bitmap
 * is as it was. */
VKIP_API(int) V_LevelsetBitmapRgn(BitmapRecord* bitmap, int32_t outsideWeight, int32_t insideWeight);

#endif /* VKIPCORE_SEGMENTATION_H */
