// Kernels and contribution tables.
//
// Every rounding point below is deliberate: values are rounded to float where
// the recipe says so and kept in long double (x87 extended) in between. A
// float kept wider, or an expression fused into an FMA, moves some weights by
// one and with them pixels; hence the toolkit's -ffp-contract=off.
#include <algorithm>
#include <cmath>

#include "UBmpTools.h"

namespace UBmpTools {

using Real = long double;

const float FilterRadius[ResampleFilterCount] = {1.0f, 1.0f, 1.0f, 2.0f, 3.0f, 2.0f};

namespace {

constexpr Real kPi = 3.14159265358979323846264338327950288L;
constexpr Real kTwoThirds = 2.0L / 3.0L;
constexpr Real kOneSixth = 1.0L / 6.0L;
constexpr Real kSixteenThirds = 16.0L / 3.0L;
constexpr Real kSevenThirds = 7.0L / 3.0L;
constexpr Real kThirtyTwoThirds = 32.0L / 3.0L;

float ToSingle(Real V) { return static_cast<float>(V); }

// Nearest integer, halves to even (the default rounding mode).
long long RoundHalfEven(Real V) { return std::llrint(V); }

using Kernel = float (*)(float);

Kernel KernelOf(TResampleFilter Filter) {
  switch (Filter) {
    case rfTriangle: return TriangleFilter;
    case rfBSpline: return BSplineFilter;
    case rfLanczos3: return Lanczos3Filter;
    case rfMitchell: return MitchellFilter;
    case rfAuto:
    case rfBox:
    default: return BoxFilter;
  }
}

}  // namespace

float BoxFilter(float X) { return (X > -0.5f && X <= 0.5f) ? 1.0f : 0.0f; }

float TriangleFilter(float X) {
  if (X < -1.0f || X >= 1.0f) return 0.0f;
  return X < 0.0f ? ToSingle(1.0L + X) : ToSingle(1.0L - X);
}

float BSplineFilter(float X) {
  const float a = std::fabs(X);
  if (a >= 2.0f) return 0.0f;
  if (a < 1.0f) {
    const float t = ToSingle(static_cast<Real>(a) * a);
    return ToSingle(0.5L * t * a - t + kTwoThirds);
  }
  const float u = ToSingle(2.0L - a);
  return ToSingle(static_cast<Real>(u) * u * kOneSixth * u);
}

float Sinc(float X) {
  const float y = ToSingle(kPi * X);
  if (y == 0.0f) return 1.0f;
  return ToSingle(std::sin(static_cast<Real>(y)) / y);
}

float Lanczos3Filter(float X) {
  const float a = std::fabs(X);
  if (a >= 3.0f) return 0.0f;
  const float s1 = Sinc(a);
  const float s2 = Sinc(ToSingle(a / 3.0L));
  return ToSingle(static_cast<Real>(s2) * s1);
}

float MitchellFilter(float X) {
  const float a = std::fabs(X);
  if (a >= 2.0f) return 0.0f;
  const float t = ToSingle(static_cast<Real>(a) * a);
  const float c = ToSingle(static_cast<Real>(t) * a);
  if (a < 1.0f) return ToSingle((7.0L * c - 12.0L * t + kSixteenThirds) / 6.0L);
  return ToSingle((-kSevenThirds * c + 12.0L * t - 20.0L * a + kThirtyTwoThirds) / 6.0L);
}

void BuildMappingTable(int DestSize, int SourceSize, TResampleFilter Filter, TMappingTable& Table,
                       bool Centered) {
  BuildMappingClusters(DestSize, SourceSize, Filter, 0, DestSize, Table, Centered);
}

void BuildMappingClusters(int DestSize, int SourceSize, TResampleFilter Filter, int First, int Count,
                          TMappingTable& Table, bool Centered) {
  Table.clear();
  if (SourceSize < 1 || DestSize < 1) return;
  First = std::clamp(First, 0, DestSize);
  const int end = First + std::clamp(Count, 0, DestSize - First);
  Table.resize(static_cast<std::size_t>(end - First));
  if (SourceSize == 1) {
    for (TCluster& cluster : Table) cluster.push_back({0, 256});
    return;
  }

  const float scale = Centered ? ToSingle(static_cast<Real>(DestSize) / SourceSize)
                               : ToSingle(static_cast<Real>(DestSize - 1) / (SourceSize - 1));
  const float radius = FilterRadius[Filter < ResampleFilterCount ? Filter : rfBox];
  if (scale == 0.0f) {
    if (!Table.empty()) Table[0].push_back({SourceSize / 2, 256});
    return;
  }
  const float inv = ToSingle(1.0L / scale);
  const bool reducing = scale < 1.0f;
  const float window = reducing ? ToSingle(static_cast<Real>(radius) * inv) : radius;
  const Kernel kernel = KernelOf(Filter);
  const int lastSource = SourceSize - 1;
  // No kernel is larger in magnitude anywhere than at 0, so no weight of a
  // reduction exceeds 256 * scale * |k(0)| (a product of two floats, exact
  // in long double). At most one half, every weight rounds to 0 and a window
  // would be scanned for nothing: each cluster takes the fallback directly.
  const bool noWeights = reducing && std::fabs(static_cast<Real>(kernel(0.0f))) * 256 * scale <= 0.5L;

  for (int i = First; i < end; ++i) {
    const float p = Centered ? ToSingle((i + 0.5L) * inv - 0.5L) : ToSingle(static_cast<Real>(i) * inv);
    const long long first = static_cast<long long>(std::floor(static_cast<Real>(p) - window));
    const long long last = static_cast<long long>(std::ceil(static_cast<Real>(p) + window));
    TCluster& cluster = Table[static_cast<std::size_t>(i - First)];
    long long sum = 0;
    for (long long j = first; !noWeights && j <= last; ++j) {
      long long weight;
      if (reducing) {
        const float x = ToSingle((p - static_cast<Real>(j)) * scale);
        weight = RoundHalfEven(static_cast<Real>(kernel(x)) * 256 * scale);
      } else {
        const float x = ToSingle(p - static_cast<Real>(j));
        weight = RoundHalfEven(static_cast<Real>(kernel(x)) * 256);
      }
      if (weight == 0) continue;
      const long long index = j < 0 ? 0 : (j > lastSource ? lastSource : j);
      cluster.push_back({static_cast<std::int32_t>(index), static_cast<std::int32_t>(weight)});
      sum += weight;
    }
    if (cluster.empty()) {
      // Floor(p) lies inside the source for every size an int holds in a
      // float exactly; the clamp keeps huge sizes from naming a pixel past
      // the edge through float rounding of p.
      const long long nearest = static_cast<long long>(std::floor(static_cast<Real>(p)));
      cluster.push_back({static_cast<std::int32_t>(nearest < 0 ? 0 : (nearest > lastSource ? lastSource : nearest)), 256});
    } else if (sum != 256) {
      cluster[(cluster.size() - 1) / 2].Weight += static_cast<std::int32_t>(256 - sum);
    }
  }
}

}  // namespace UBmpTools
