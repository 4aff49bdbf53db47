// stb_image_resize2 for resample_versus, compiled here from its own
// directory (LUCENTA_PEERS_DIR) with its AVX2 and FMA paths: the peer at
// its fastest. Four channels treated alike, edges clamped, one thread.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STBIR_USE_FMA
#include "stb_image_resize2.h"

#include <cmath>

#include "StbResize.h"

namespace {

// Lanczos-3 (stb has none built in); x is in the kernel's own units.
float Lanczos3(float X, float, void*) {
  const float a = std::fabs(X);
  if (a >= 3.0f) return 0.0f;
  if (a < 1e-6f) return 1.0f;
  const float t = 3.14159265f * a;
  return 3.0f * std::sin(t) * std::sin(t / 3.0f) / (t * t);
}

float Support3(float, void*) { return 3.0f; }

}  // namespace

bool StbResize(const std::uint8_t* In, int InWidth, int InHeight, std::uint8_t* Out, int OutWidth, int OutHeight,
               TStbFilter Filter) {
  STBIR_RESIZE resize;
  stbir_resize_init(&resize, In, InWidth, InHeight, InWidth * 4, Out, OutWidth, OutHeight, OutWidth * 4, STBIR_4CHANNEL,
                    STBIR_TYPE_UINT8);
  stbir_set_edgemodes(&resize, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP);
  static const stbir_filter kOwn[] = {STBIR_FILTER_BOX,        STBIR_FILTER_TRIANGLE, STBIR_FILTER_CUBICBSPLINE,
                                      STBIR_FILTER_CATMULLROM, STBIR_FILTER_MITCHELL, STBIR_FILTER_POINT_SAMPLE};
  if (Filter == TStbFilter::Lanczos3)
    stbir_set_filter_callbacks(&resize, Lanczos3, Support3, Lanczos3, Support3);
  else
    stbir_set_filters(&resize, kOwn[static_cast<int>(Filter)], kOwn[static_cast<int>(Filter)]);
  return stbir_resize_extended(&resize) != 0;
}
