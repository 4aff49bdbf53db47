// PixelLoops.h - the toolkit's choice of SIMD code, the rounding of alpha
// products, and the row kernels that carry pixels between the 3-byte and
// the 4-byte layouts.
//
// One choice of SIMD code
//   Every dispatched pixel loop of the toolkit (the row kernels below, the
//   premultiply of PixelOps, the mask builder, the blend, the resampler's
//   loops and the contribution tables' vector steps) comes in two builds
//   that give the same bytes: one for AVX2 and the plain one (the baseline
//   instruction set, or no SIMD at all off x86-64). PixelLoopPath() makes
//   the choice once for the whole process, at its first call: AVX2 when the
//   processor has it, unless the environment variable LUCENTA_SIMD is
//   "plain" then, which forces the plain build of every one of those loops
//   so that tests can check it on any machine (other values change
//   nothing). Code of the AVX2 build is marked LUCENTA_AVX2 and runs only
//   where PixelLoopPath() says Avx2; nothing is chosen by the loader or by
//   the compiler's function clones, which would ignore the switch.
//
// Rounding
//   Div255Round(X) = (X + 127) div 255 for 0 <= X <= 65152: X / 255 to the
//   nearest integer (no X lies halfway). ScaleByAlpha(C, A) =
//   Div255Round(C * A), a colour byte scaled by an alpha byte. Every alpha
//   product of the toolkit and of the layers above it rounds through these.
//
// Row kernels (Count pixels; each writes Count pixels of Dst and nothing
// behind them, and reads nothing behind Src's Count pixels)
//   Pack32To24            bytes 0, 1, 2 of each 4-byte pixel into a 3-byte
//                         pixel. Dst may be Src or lie before it, so a row
//                         can be compacted in place. AVX2: eight pixels a
//                         step (a byte shuffle and a lane permute), then
//                         four; plain: four pixels a step in whole words
//                         (two 8-byte loads, three 4-byte stores).
//   Expand24To32          3-byte pixels into 4-byte ones whose fourth byte
//                         is 0. No overlap. AVX2: four pixels a step, one
//                         byte shuffle; plain: four a step in whole words.
//   Copy32ClearingFourth  4-byte pixels with the fourth byte set to 0. Dst
//                         may be Src. Both builds: four pixels a step, one
//                         16-byte AND.
//   The plain builds work in whole words on little-endian machines and a
//   byte at a time elsewhere.
// Count may be 0 (the pointers are not used then).
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
// The AVX2 build exists: functions marked LUCENTA_AVX2 are compiled for
// AVX2 whatever the flags of the rest, and are called only on that path.
#define LUCENTA_AVX2_BUILD 1
#define LUCENTA_AVX2 __attribute__((target("avx2")))
#else
#define LUCENTA_AVX2_BUILD 0
#define LUCENTA_AVX2
#endif

namespace PixelLoops {

enum class TPixelLoopPath { Plain, Avx2 };
TPixelLoopPath PixelLoopPath();

constexpr std::uint8_t Div255Round(int X) { return static_cast<std::uint8_t>((X + 127) / 255); }
constexpr std::uint8_t ScaleByAlpha(int C, int A) { return Div255Round(C * A); }

void Pack32To24(std::uint8_t* Dst, const std::uint8_t* Src, int Count);
void Expand24To32(std::uint8_t* Dst, const std::uint8_t* Src, int Count);
void Copy32ClearingFourth(std::uint8_t* Dst, const std::uint8_t* Src, int Count);

}  // namespace PixelLoops
