/* Uses the installed library from C: the public header, the module load
 * hook and a bitmap made by the kernel library that comes with it. */
#include <stdio.h>
#include <string.h>

#include <vkipcore.h>

int main(void) {
  BitmapRecord bmp;
  int rc;
  memset(&bmp, 0, sizeof bmp);
  rc = VEXA_Load();
  if (rc != VKIP_OK) {
    fprintf(stderr, "VEXA_Load returned %d\n", rc);
    return 1;
  }
  rc = CreateImage(&bmp, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 32, 8, 8, 2, NULL, 1,
                   NULL, 0);
  if (rc != VKIP_OK || bmp.pixelWidth != 32 || bmp.rowStride != 32) {
    fprintf(stderr, "CreateImage returned %d\n", rc);
    return 1;
  }
  FreeImageData(&bmp);
  printf("vkipcore consumer: ok\n");
  return 0;
}
