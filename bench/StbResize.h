// One resize by stb_image_resize2: In and Out are packed top-down rows of
// four bytes a pixel; Lanczos-3 or, when Lanczos is false, the triangle
// filter. Samplers are built afresh on every call, as the toolkit builds
// its tables on every call. False when stb refuses.
#pragma once

#include <cstdint>

bool StbResize(const std::uint8_t* In, int InWidth, int InHeight, std::uint8_t* Out, int OutWidth, int OutHeight,
               bool Lanczos);
