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

typedef double Doubles2 __attribute__((vector_size(16)));
typedef std::int32_t Integers2 __attribute__((vector_size(8)));
typedef float Floats2 __attribute__((vector_size(8)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef std::int32_t Integers4 __attribute__((vector_size(16)));
typedef float Floats4 __attribute__((vector_size(16)));

// sin(y)/y rounded to float, for a vector of values 0 < y <= 10, as the long
// double library sine gives it but without that sine's slow argument
// reduction: the quotient is estimated in double, to well within 2^-40 of
// its value, and the estimate decides the float only when everything within
// 2^-40 of it rounds to the same float. Where it does not (about once in
// 2^15 values) Decided is 0 and the caller takes the library's path.
// kernel_sine_check compares every float argument the kernels pass with
// the library. Every lane is worked out alike (scalars stand for vectors of
// that value), so the width changes no value.
template <typename Doubles, typename Integers, typename Floats>
inline __attribute__((always_inline)) void QuickSincs(const Doubles& Y, Floats& Value, Integers& Decided) {
  // y = k*pi + r with |r| <= pi/2 (a hair more after rounding). pi in three
  // parts: k (at most 3) times either of the first two is exact, and so is
  // y minus the first (the two lie within a factor 2 of each other).
  const Integers k = __builtin_convertvector(Y * 0x1.45f306dc9c883p-2 + 0.5, Integers);  // 1/pi
  const Doubles kd = __builtin_convertvector(k, Doubles);
  const Doubles r = (Y - kd * 0x1.921fb544p+1 - kd * 0x1.0b4611a6p-33) - kd * 0x1.3198a2e037073p-68;
  // sin r by its Taylor series to r^21 (the rest lies below 2^-59 of it),
  // in Estrin's order for a short chain.
  const Doubles z = r * r, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const Doubles p = (-0x1.5555555555555p-3 + z * 0x1.1111111111111p-7) +
                    z2 * (-0x1.a01a01a01a01ap-13 + z * 0x1.71de3a556c734p-19) +
                    z4 * ((-0x1.ae64567f544e4p-26 + z * 0x1.6124613a86d09p-33) +
                          z2 * (-0x1.ae7f3e733b81fp-41 + z * 0x1.952c77030ad4ap-49)) +
                    z8 * (-0x1.2f49b46814157p-57 + z * 0x1.71b8ef6dcf572p-66);
  // sin(k*pi + r) = (-1)^k sin r
  const Doubles sign = 1.0 - 2.0 * __builtin_convertvector(k & 1, Doubles);
  const Doubles q = sign * (r + r * z * p) / Y;
  const Doubles margin = (q < 0.0 ? -q : q) * 0x1p-40;
  const Floats low = __builtin_convertvector(q - margin, Floats), high = __builtin_convertvector(q + margin, Floats);
  Value = low;
  Decided = low == high;
}

// The library's way: its long double sine of the float pi*x.
float LibrarySinc(float Y) { return ToSingle(std::sin(static_cast<Real>(Y)) / Y); }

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
  if (X > 0.0f && X <= 3.0f) {
    Floats2 value;
    Integers2 decided;
    QuickSincs(Doubles2{y, y}, value, decided);
    if (decided[0]) return value[0];
  }
  return LibrarySinc(y);
}

// Sinc(a) and Sinc(a/3) as one pair.
float Lanczos3Filter(float X) {
  const float a = std::fabs(X);
  if (a >= 3.0f) return 0.0f;
  const float third = ToSingle(a / 3.0L);
  const float y1 = ToSingle(kPi * a), y3 = ToSingle(kPi * third);
  // (0, or a NaN argument: the library's way throughout.)
  if (!(y3 > 0.0f)) return ToSingle(static_cast<Real>(Sinc(third)) * Sinc(a));
  Floats2 value;
  Integers2 decided;
  QuickSincs(Doubles2{y1, y3}, value, decided);
  const float s1 = decided[0] ? value[0] : LibrarySinc(y1);
  const float s2 = decided[1] ? value[1] : LibrarySinc(y3);
  return ToSingle(static_cast<Real>(s2) * s1);
}

namespace {

// Lanczos3Filter for two arguments, their four sines at once (in one
// vector where registers hold four doubles, else two at a time); each value
// is Lanczos3Filter's, step for step, and what it would hand to the library
// goes there here too.
template <bool Wide>
inline __attribute__((always_inline)) void Lanczos3Pair(const float* X, float* Values) {
  const float a0 = std::fabs(X[0]), a1 = std::fabs(X[1]);
  const float y10 = ToSingle(kPi * a0), y30 = ToSingle(kPi * ToSingle(a0 / 3.0L));
  const float y11 = ToSingle(kPi * a1), y31 = ToSingle(kPi * ToSingle(a1 / 3.0L));
  const bool quick0 = a0 < 3.0f && y30 > 0.0f, quick1 = a1 < 3.0f && y31 > 0.0f;
  // Lanes that are not wanted get a harmless argument.
  const double z10 = quick0 ? y10 : 1.0, z30 = quick0 ? y30 : 1.0, z11 = quick1 ? y11 : 1.0, z31 = quick1 ? y31 : 1.0;
  float v[4];
  bool d[4];
  if constexpr (Wide) {
    Floats4 value;
    Integers4 decided;
    QuickSincs(Doubles4{z10, z30, z11, z31}, value, decided);
    for (int m = 0; m < 4; ++m) v[m] = value[m], d[m] = decided[m];
  } else {
    Floats2 value0, value1;
    Integers2 decided0, decided1;
    QuickSincs(Doubles2{z10, z30}, value0, decided0);
    QuickSincs(Doubles2{z11, z31}, value1, decided1);
    v[0] = value0[0], v[1] = value0[1], v[2] = value1[0], v[3] = value1[1];
    d[0] = decided0[0], d[1] = decided0[1], d[2] = decided1[0], d[3] = decided1[1];
  }
  if (quick0)
    Values[0] = ToSingle(static_cast<Real>(d[1] ? v[1] : LibrarySinc(y30)) * (d[0] ? v[0] : LibrarySinc(y10)));
  else
    Values[0] = Lanczos3Filter(X[0]);
  if (quick1)
    Values[1] = ToSingle(static_cast<Real>(d[3] ? v[3] : LibrarySinc(y31)) * (d[2] ? v[2] : LibrarySinc(y11)));
  else
    Values[1] = Lanczos3Filter(X[1]);
}

template <bool Wide>
inline __attribute__((always_inline)) void Lanczos3Run(const float* X, float* Values, int Count) {
  int k = 0;
  for (; k + 2 <= Count; k += 2) Lanczos3Pair<Wide>(X + k, Values + k);
  if (k < Count) Values[k] = Lanczos3Filter(X[k]);
}

void Lanczos3RunPlain(const float* X, float* Values, int Count) { Lanczos3Run<false>(X, Values, Count); }

// The same steps with four lanes to a register: IEEE operations lane by
// lane, no fused multiply-add, so the same floats.
__attribute__((target("avx2"))) void Lanczos3RunAvx2(const float* X, float* Values, int Count) {
  Lanczos3Run<true>(X, Values, Count);
}

}  // namespace

void Lanczos3Filters(const float* X, float* Values, int Count) {
  static const bool avx2 = PixelLoopPath() == TPixelLoopPath::Avx2;
  if (avx2)
    Lanczos3RunAvx2(X, Values, Count);
  else
    Lanczos3RunPlain(X, Values, Count);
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

namespace {

// Floor and Ceil without touching the x87 control word: std::floor and
// std::ceil on long double switch its rounding mode there and back, and
// those switches cost more than the rest of a short window. The nearest
// integer comes from adding and taking away 1.5 * 2^63 (whose neighbours in
// long double are one apart), and is then moved by one where it lies on the
// wrong side. |V| < 2^53 here, so the integral value converts through double
// exactly.
constexpr Real kRoundToInteger = 0x1.8p63L;

long long FloorOf(Real V) {
  Real n = (V + kRoundToInteger) - kRoundToInteger;
  if (n > V) n -= 1;
  return static_cast<long long>(static_cast<double>(n));
}

long long CeilOf(Real V) {
  Real n = (V + kRoundToInteger) - kRoundToInteger;
  if (n < V) n += 1;
  return static_cast<long long>(static_cast<double>(n));
}

// Weights are rounded in double: a kernel value times 256 times the scale
// is a product of two floats and a power of two, exact in double as in long
// double, and no weight comes near 2^51, below which adding and taking away
// 1.5 * 2^52 rounds to the nearest integer, halves to even.
constexpr double kRoundWeight = 0x1.8p52;

struct TAxis {
  float Scale, Inv, Window;
  bool Reducing, Centered;
  int LastSource;
};

// The kernel values of one window.
template <Kernel K>
void KernelValues(const float* X, float* Values, int Count) {
  for (int k = 0; k < Count; ++k) Values[k] = K(X[k]);
}

template <>
void KernelValues<Lanczos3Filter>(const float* X, float* Values, int Count) {
  Lanczos3Filters(X, Values, Count);
}

// The window loop with its kernel known at compile time. The arguments of
// a window are worked out first and its kernel values all together, and
// each cluster is allocated once, at its final size.
template <Kernel K>
void FillClusters(const TAxis& A, int First, int End, TMappingTable& Table) {
  std::vector<float> arguments, values;
  std::vector<TContributor> entries;
  const double weightScale = A.Reducing ? 256.0 * A.Scale : 256.0;  // exact: a float times 2^8
  for (int i = First; i < End; ++i) {
    const float p = A.Centered ? ToSingle((i + 0.5L) * A.Inv - 0.5L) : ToSingle(static_cast<Real>(i) * A.Inv);
    const Real position = p;
    const long long first = FloorOf(position - A.Window);
    const long long last = CeilOf(position + A.Window);
    const int count = static_cast<int>(last - first + 1);
    arguments.resize(static_cast<std::size_t>(count));
    values.resize(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
      const Real offset = position - static_cast<Real>(first + n);
      arguments[static_cast<std::size_t>(n)] = A.Reducing ? ToSingle(offset * A.Scale) : ToSingle(offset);
    }
    KernelValues<K>(arguments.data(), values.data(), count);
    entries.clear();
    int sum = 0;
    for (int n = 0; n < count; ++n) {
      const double rounded = (static_cast<double>(values[static_cast<std::size_t>(n)]) * weightScale + kRoundWeight) -
                             kRoundWeight;
      if (rounded == 0) continue;
      const int weight = static_cast<int>(rounded);
      const long long j = first + n;
      const long long index = j < 0 ? 0 : (j > A.LastSource ? A.LastSource : j);
      entries.push_back({static_cast<std::int32_t>(index), weight});
      sum += weight;
    }
    TCluster& cluster = Table[static_cast<std::size_t>(i - First)];
    if (entries.empty()) {
      // Floor(p) lies inside the source for every size an int holds in a
      // float exactly; the clamp keeps huge sizes from naming a pixel past
      // the edge through float rounding of p.
      const long long nearest = FloorOf(position);
      cluster.push_back(
          {static_cast<std::int32_t>(nearest < 0 ? 0 : (nearest > A.LastSource ? A.LastSource : nearest)), 256});
      continue;
    }
    if (sum != 256) entries[(entries.size() - 1) / 2].Weight += 256 - sum;
    cluster.assign(entries.begin(), entries.end());
  }
}

// Every cluster takes the fallback entry (no weight can be non-zero).
void FallbackClusters(const TAxis& A, int First, int End, TMappingTable& Table) {
  for (int i = First; i < End; ++i) {
    const float p = A.Centered ? ToSingle((i + 0.5L) * A.Inv - 0.5L) : ToSingle(static_cast<Real>(i) * A.Inv);
    const long long nearest = FloorOf(p);
    Table[static_cast<std::size_t>(i - First)].push_back(
        {static_cast<std::int32_t>(nearest < 0 ? 0 : (nearest > A.LastSource ? A.LastSource : nearest)), 256});
  }
}

}  // namespace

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
  const TAxis axis{scale, inv, reducing ? ToSingle(static_cast<Real>(radius) * inv) : radius, reducing, Centered,
                   SourceSize - 1};
  // No kernel is larger in magnitude anywhere than at 0, so no weight of a
  // reduction exceeds 256 * scale * |k(0)| (a product of two floats, exact
  // in long double). At most one half, every weight rounds to 0 and a window
  // would be scanned for nothing: each cluster takes the fallback directly.
  if (reducing && std::fabs(static_cast<Real>(KernelOf(Filter)(0.0f))) * 256 * scale <= 0.5L) {
    FallbackClusters(axis, First, end, Table);
    return;
  }
  switch (Filter) {
    case rfTriangle: FillClusters<TriangleFilter>(axis, First, end, Table); break;
    case rfBSpline: FillClusters<BSplineFilter>(axis, First, end, Table); break;
    case rfLanczos3: FillClusters<Lanczos3Filter>(axis, First, end, Table); break;
    case rfMitchell: FillClusters<MitchellFilter>(axis, First, end, Table); break;
    case rfAuto:
    case rfBox:
    default: FillClusters<BoxFilter>(axis, First, end, Table); break;
  }
}

}  // namespace UBmpTools
