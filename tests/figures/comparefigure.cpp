// comparefigure DRAWN.png FOLDER NAME: compares a drawn figure with the
// reference FOLDER/NAME.png by the renderer tests' per-pixel tolerance; on a
// mismatch the drawn image is left beside the reference as NAME.actual.png.
#include <cairo.h>

#include <cstdio>

#include "tests/support/golden.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: comparefigure DRAWN.png FOLDER NAME\n", stderr);
    return 2;
  }
  cairo_surface_t* drawn = cairo_image_surface_create_from_png(argv[1]);
  if (cairo_surface_status(drawn) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    cairo_surface_destroy(drawn);
    return 1;
  }
  const ::testing::AssertionResult same = MatchesGolden(drawn, argv[2], argv[3]);
  cairo_surface_destroy(drawn);
  if (!same) {
    std::fprintf(stderr, "%s\n", same.message());
    return 1;
  }
  return 0;
}
