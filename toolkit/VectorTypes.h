// VectorTypes.h - the generic vector types and the inlining mark that the
// toolkit's SIMD loops share.
#pragma once

#include <cstdint>

// Bodies that the plain and the AVX2 build share: each build inlines its own
// copy, compiled for its instruction set.
#define LUCENTA_INLINE __attribute__((always_inline)) inline

namespace ToolkitVectors {

typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));
typedef std::uint32_t Words4 __attribute__((vector_size(16)));
typedef std::int32_t Integers2 __attribute__((vector_size(8)));
typedef std::int32_t Integers4 __attribute__((vector_size(16)));
typedef std::int32_t Integers8 __attribute__((vector_size(32)));
typedef float Floats2 __attribute__((vector_size(8)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

}  // namespace ToolkitVectors
