// One resize by stb_image_resize2: In and Out are packed top-down rows of
// four bytes a pixel. Samplers are built afresh on every call, as the
// toolkit builds its tables on every call. False when stb refuses.
#pragma once

#include <cstdint>

// stb's own filters, and a Lanczos-3 of ours given through its callbacks
// (it has none built in).
enum class TStbFilter { Box, Triangle, CubicBSpline, CatmullRom, Mitchell, PointSample, Lanczos3 };

bool StbResize(const std::uint8_t* In, int InWidth, int InHeight, std::uint8_t* Out, int OutWidth, int OutHeight,
               TStbFilter Filter);
