// Kernels and contribution tables.
//
// Every rounding point below is deliberate: values are rounded to float where
// the recipe says so and kept in long double (x87 extended) in between. A
// float kept wider, or an expression fused into an FMA, moves some weights by
// one and with them pixels; hence the toolkit's -ffp-contract=off.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "FlatTables.h"
#include "VectorTypes.h"
#include "toolkit/UBmpTools.h"

#if LUCENTA_AVX2_BUILD
#include <immintrin.h>
#endif

// The tables are the same wherever these hold; a build where they cannot
// stops here rather than giving other weights.
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384,
              "the contribution tables are defined with the x87 80-bit long double");
static_assert(FLT_EVAL_METHOD == 0, "floats must be rounded to float at every step (no wider evaluation)");
#ifdef __FAST_MATH__
#error "the contribution tables need IEEE arithmetic: build without -ffast-math"
#endif

namespace UBmpTools {

using Real = long double;

const float FilterRadius[ResampleFilterCount] = {1.0f, 1.0f, 1.0f, 2.0f, 3.0f, 2.0f};

namespace {

constexpr const char* kFilterNames[ResampleFilterCount] = {"auto",    "box",      "triangle",
                                                           "bspline", "lanczos3", "mitchell"};

}  // namespace

const char* ResampleFilterName(TResampleFilter filter) {
  return filter < ResampleFilterCount ? kFilterNames[filter] : "unknown";
}

TResampleFilter ResampleFilterByName(std::string_view name) {
  std::string known;
  for (int k = 0; k < ResampleFilterCount; ++k) {
    if (name == kFilterNames[k]) return static_cast<TResampleFilter>(k);
    known += (k == 0 ? "" : ", ") + std::string(kFilterNames[k]);
  }
  throw Graphics::EGraphicsError("unknown filter \"" + std::string(name) + "\" (" + known + ")");
}

namespace {

constexpr Real kPi = 3.14159265358979323846264338327950288L;
constexpr Real kTwoThirds = 2.0L / 3.0L;
constexpr Real kOneSixth = 1.0L / 6.0L;
constexpr Real kSixteenThirds = 16.0L / 3.0L;
constexpr Real kSevenThirds = 7.0L / 3.0L;
constexpr Real kThirtyTwoThirds = 32.0L / 3.0L;

float ToSingle(Real v) { return static_cast<float>(v); }

using Kernel = float (*)(float);

Kernel KernelOf(TResampleFilter filter) {
  switch (filter) {
    case rfTriangle:
      return TriangleFilter;
    case rfBSpline:
      return BSplineFilter;
    case rfLanczos3:
      return Lanczos3Filter;
    case rfMitchell:
      return MitchellFilter;
    case rfAuto:
    case rfBox:
    default:
      return BoxFilter;
  }
}

using namespace ToolkitVectors;

// Conversions between the lanes of two vectors.
struct TGenericConversions {
  template <typename To, typename From>
  static LUCENTA_INLINE void Convert(const From& v, To& out) {
    out = __builtin_convertvector(v, To);
  }
  // Whether every lane of a comparison's result is true.
  static LUCENTA_INLINE bool AllSet(const Integers4& v) { return (v[0] & v[1] & v[2] & v[3]) != 0; }
};

#if LUCENTA_AVX2_BUILD
// GCC 12 splits the generic conversions between four floats or integers
// and four doubles into halves that go through memory; the AVX2 build
// names its instructions, which convert alike (widening exactly, narrowing
// to the nearest, truncating to integers).
struct TAvx2Conversions {
  template <typename To, typename From>
  static inline LUCENTA_AVX2 void Convert(const From& v, To& out) {
    if constexpr (std::is_same_v<From, Floats4> && std::is_same_v<To, Doubles4>)
      out = reinterpret_cast<To>(_mm256_cvtps_pd(reinterpret_cast<__m128>(v)));
    else if constexpr (std::is_same_v<From, Doubles4> && std::is_same_v<To, Floats4>)
      out = reinterpret_cast<To>(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(v)));
    else if constexpr (std::is_same_v<From, Integers4> && std::is_same_v<To, Doubles4>)
      out = reinterpret_cast<To>(_mm256_cvtepi32_pd(reinterpret_cast<__m128i>(v)));
    else if constexpr (std::is_same_v<From, Doubles4> && std::is_same_v<To, Integers4>)
      out = reinterpret_cast<To>(_mm256_cvttpd_epi32(reinterpret_cast<__m256d>(v)));
    else
      out = __builtin_convertvector(v, To);
  }
  static inline LUCENTA_AVX2 bool AllSet(const Integers4& v) {
    return _mm_movemask_ps(reinterpret_cast<__m128>(v)) == 0xF;
  }
};
#endif

// sin(y)/y rounded to float, for a vector of values 0 < y <= 10, as the long
// double library sine gives it but without that sine's slow argument
// reduction: the quotient is estimated in double, to well within 2^-40 of
// its value, and the estimate decides the float only when everything within
// 2^-40 of it rounds to the same float. Where it does not (about once in
// 2^15 values) decided is 0 and the caller takes the library's path.
// kernel_sine_check compares every float argument the kernels pass with
// the library. Every lane is worked out alike (scalars stand for vectors of
// that value), so the width changes no value.
template <typename Conversions = TGenericConversions, typename Doubles, typename Integers, typename Floats>
LUCENTA_INLINE void QuickSincs(const Doubles& y, Floats& value, Integers& decided) {
  // y = k*pi + r with |r| <= pi/2 (a hair more after rounding). pi in three
  // parts: k (at most 3) times either of the first two is exact, and so is
  // y minus the first (the two lie within a factor 2 of each other).
  Integers k;
  Doubles kd;
  Conversions::Convert(y * 0x1.45f306dc9c883p-2 + 0.5, k);  // 1/pi
  Conversions::Convert(k, kd);
  const Doubles r = (y - kd * 0x1.921fb544p+1 - kd * 0x1.0b4611a6p-33) - kd * 0x1.3198a2e037073p-68;
  // sin r by its Taylor series to r^21 (the rest lies below 2^-59 of it),
  // in Estrin's order for a short chain.
  const Doubles z = r * r, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const Doubles p = (-0x1.5555555555555p-3 + z * 0x1.1111111111111p-7) +
                    z2 * (-0x1.a01a01a01a01ap-13 + z * 0x1.71de3a556c734p-19) +
                    z4 * ((-0x1.ae64567f544e4p-26 + z * 0x1.6124613a86d09p-33) +
                          z2 * (-0x1.ae7f3e733b81fp-41 + z * 0x1.952c77030ad4ap-49)) +
                    z8 * (-0x1.2f49b46814157p-57 + z * 0x1.71b8ef6dcf572p-66);
  // sin(k*pi + r) = (-1)^k sin r
  Doubles odd;
  Conversions::Convert(k & 1, odd);
  const Doubles sign = 1.0 - 2.0 * odd;
  const Doubles q = sign * (r + r * z * p) / y;
  const Doubles margin = (q < 0.0 ? -q : q) * 0x1p-40;
  Floats low, high;
  Conversions::Convert(q - margin, low);
  Conversions::Convert(q + margin, high);
  value = low;
  decided = low == high;
}

// The library's way: its long double sine of the float pi*x.
float LibrarySinc(float y) { return ToSingle(std::sin(static_cast<Real>(y)) / y); }

}  // namespace

float BoxFilter(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TriangleFilter(float x) {
  if (x < -1.0f || x >= 1.0f) return 0.0f;
  return x < 0.0f ? ToSingle(1.0L + x) : ToSingle(1.0L - x);
}

float BSplineFilter(float x) {
  const float a = std::fabs(x);
  if (a >= 2.0f) return 0.0f;
  if (a < 1.0f) {
    const float t = ToSingle(static_cast<Real>(a) * a);
    return ToSingle(0.5L * t * a - t + kTwoThirds);
  }
  const float u = ToSingle(2.0L - a);
  return ToSingle(static_cast<Real>(u) * u * kOneSixth * u);
}

float Sinc(float x) {
  const float y = ToSingle(kPi * x);
  if (y == 0.0f) return 1.0f;
  if (x > 0.0f && x <= 3.0f) {
    Floats2 value;
    Integers2 decided;
    QuickSincs(Doubles2{y, y}, value, decided);
    if (decided[0]) return value[0];
  }
  return LibrarySinc(y);
}

// Sinc(a) and Sinc(a/3) as one pair.
float Lanczos3Filter(float x) {
  const float a = std::fabs(x);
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

// pi as the long double holds it, in three parts of 25, 24 and 10
// significant bits: the first two make a double, the third is what that
// double leaves out.
constexpr double kPiHigh = 0x1.921fb5p+1, kPiMiddle = 0x1.110b46p-25, kPiLow = 0x1.1a8p-53;
static_assert(static_cast<Real>(kPiHigh) + kPiMiddle + kPiLow == kPi);

// Rounds lanes of t to float where everything within 2^-50 of them
// rounds to the same float (decided), t being within 2^-52 of the exact
// value. A long double step rounds within 2^-63 of the exact value, so
// such a lane's float is the one the long double steps give, however many
// of them round on the way.
template <typename Conversions, bool NonNegative = false, typename Doubles, typename Floats, typename Integers>
LUCENTA_INLINE void DecidedSingles(const Doubles& t, Floats& value, Integers& decided) {
  Doubles margin;
  if constexpr (NonNegative)
    margin = t * 0x1p-50;
  else
    margin = (t < 0.0 ? -t : t) * 0x1p-50;
  Floats low, high;
  Conversions::Convert(t - margin, low);
  Conversions::Convert(t + margin, high);
  value = low;
  decided = low == high;
}

// ToSingle(kPi * a) for floats a >= 0: kPiHigh + kPiMiddle (exact in
// double) lies within 2^-54.5 of kPi relatively, and its product with a
// rounds once, within 2^-53: together within 2^-52 of kPi * a.
constexpr double kPiDouble = kPiHigh + kPiMiddle;
static_assert(kPiDouble - kPiHigh == kPiMiddle);

template <typename Conversions, typename Doubles, typename Floats, typename Integers>
LUCENTA_INLINE void PiTimes(const Doubles& a, Floats& value, Integers& decided) {
  DecidedSingles<Conversions, true>(a * kPiDouble, value, decided);
}

// Lanczos3Filter for four arguments, every step in vectors: a / 3 in float
// (ToSingle(a / 3.0L) for every float a from 0 to 3: a quotient by 3 never
// lies near enough to the middle between two floats for the long double
// rounding on the way to move it), the arguments of the sines as PiTimes
// gives them, the four sines' quotients as QuickSincs gives them, and
// their product in double (exact: two floats). A lane that any of these
// cannot decide, or whose argument is 0 or not a number, takes
// Lanczos3Filter itself.
template <typename Conversions>
LUCENTA_INLINE void Lanczos3Quad(const float* x, float* values) {
  Floats4 lanes;
  std::memcpy(&lanes, x, sizeof lanes);
  const Floats4 a = lanes < 0.0f ? -lanes : lanes;
  const Integers4 zero = a >= 3.0f;
  const Floats4 third = a / 3.0f;
  Doubles4 wide;
  Floats4 y1, y3, s1, s3;
  Integers4 d1, d3, e1, e3;
  Conversions::Convert(a, wide);
  PiTimes<Conversions>(wide, y1, d1);
  Conversions::Convert(third, wide);
  PiTimes<Conversions>(wide, y3, d3);
  const Integers4 quick = ~zero & (y3 > 0.0f) & d1 & d3;
  // Lanes that are not wanted get a harmless argument.
  const Floats4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  y1 = quick ? y1 : one;
  y3 = quick ? y3 : one;
  Conversions::Convert(y1, wide);
  QuickSincs<Conversions>(wide, s1, e1);
  Conversions::Convert(y3, wide);
  QuickSincs<Conversions>(wide, s3, e3);
  Doubles4 w1, w3;
  Conversions::Convert(s1, w1);
  Conversions::Convert(s3, w3);
  Floats4 value;
  Conversions::Convert(w3 * w1, value);
  value = zero ? Floats4{} : value;
  std::memcpy(values, &value, sizeof value);
  const Integers4 done = zero | (quick & e1 & e3);
  if (!Conversions::AllSet(done))
    for (int m = 0; m < 4; ++m)
      if (!done[m]) values[m] = Lanczos3Filter(x[m]);
}

// Whole vectors of four, then the last ones padded with arguments outside
// the window.
template <typename Conversions>
LUCENTA_INLINE void Lanczos3Run(const float* x, float* values, int count) {
  int k = 0;
  for (; k + 4 <= count; k += 4) Lanczos3Quad<Conversions>(x + k, values + k);
  if (k < count) {
    float padded[4] = {3.0f, 3.0f, 3.0f, 3.0f}, v[4];
    std::memcpy(padded, x + k, sizeof(float) * static_cast<std::size_t>(count - k));
    Lanczos3Quad<Conversions>(padded, v);
    std::memcpy(values + k, v, sizeof(float) * static_cast<std::size_t>(count - k));
  }
}

void Lanczos3RunPlain(const float* x, float* values, int count) { Lanczos3Run<TGenericConversions>(x, values, count); }

// The same steps with four lanes to a register: IEEE operations lane by
// lane, no fused multiply-add, so the same floats.
LUCENTA_AVX2 void Lanczos3RunAvx2(const float* x, float* values, int count) {
#if LUCENTA_AVX2_BUILD
  Lanczos3Run<TAvx2Conversions>(x, values, count);
#else
  Lanczos3Run<TGenericConversions>(x, values, count);
#endif
}

}  // namespace

void Lanczos3Filters(const float* x, float* values, int count) {
  static const bool avx2 = PixelLoopPath() == TPixelLoopPath::Avx2;
  if (avx2)
    Lanczos3RunAvx2(x, values, count);
  else
    Lanczos3RunPlain(x, values, count);
}

float MitchellFilter(float x) {
  const float a = std::fabs(x);
  if (a >= 2.0f) return 0.0f;
  const float t = ToSingle(static_cast<Real>(a) * a);
  const float c = ToSingle(static_cast<Real>(t) * a);
  if (a < 1.0f) return ToSingle((7.0L * c - 12.0L * t + kSixteenThirds) / 6.0L);
  return ToSingle((-kSevenThirds * c + 12.0L * t - 20.0L * a + kThirtyTwoThirds) / 6.0L);
}

namespace {

// The cubic kernels four arguments at a time, in double. Each step of the
// long double recipe is exact in double too, or rounds there within 2^-53
// of its result, and the constants lie within 2^-53 of the long double
// ones; summed over the steps (with room to spare) the estimate lies within
// the margin given below of the value of the long double steps, which
// round within 2^-63. A lane whose whole margin rounds to one float takes
// that float: the recipe's. The others (about one in 2^20, and NaN) take
// the scalar kernel. t = a*a and c = t*a round to float once from exact
// products, as in the recipe; 2 - a is exact for 1 <= a <= 2.
//   BSplineFilter, a < 1: (t*a/2 - t) + 2/3, every term at most 1: within
//     2^-52 of the recipe's value; margin 2^-49.
//   BSplineFilter, 1 <= a < 2: (u*u/6)*u, products alone: within 2^-51 of
//     the value, relatively; margin 2^-49 of it.
//   MitchellFilter, a < 1: ((7c - 12t) + 16/3) / 6, terms below 18: within
//     2^-50; margin 2^-47.
//   MitchellFilter, 1 <= a < 2: ((((-7/3)c + 12t) - 20a) + 32/3) / 6, terms
//     below 48: within 2^-48; margin 2^-46.
template <typename Conversions, bool Mitchell>
LUCENTA_INLINE void CubicQuad(const float* x, float* values) {
  Floats4 v;
  std::memcpy(&v, x, sizeof v);
  const Floats4 af = v < 0.0f ? -v : v;
  Doubles4 a, t, c;
  Floats4 rounded;
  Conversions::Convert(af, a);
  Conversions::Convert(a * a, rounded);
  Conversions::Convert(rounded, t);
  const auto near = a < 1.0;
  Doubles4 q, margin;
  if constexpr (Mitchell) {
    Conversions::Convert(t * a, rounded);
    Conversions::Convert(rounded, c);
    const Doubles4 inner = ((7.0 * c - 12.0 * t) + static_cast<double>(kSixteenThirds)) / 6.0;
    const Doubles4 outer =
        (((-static_cast<double>(kSevenThirds) * c + 12.0 * t) - 20.0 * a) + static_cast<double>(kThirtyTwoThirds)) /
        6.0;
    q = near ? inner : outer;
    margin = near ? Doubles4{} + 0x1p-47 : Doubles4{} + 0x1p-46;
  } else {
    const Floats4 uf = 2.0f - af;
    Doubles4 u;
    Conversions::Convert(uf, u);
    const Doubles4 inner = (0.5 * t * a - t) + static_cast<double>(kTwoThirds);
    const Doubles4 outer = u * u * static_cast<double>(kOneSixth) * u;
    q = near ? inner : outer;
    margin = near ? Doubles4{} + 0x1p-49 : (q < 0.0 ? -q : q) * 0x1p-49;
  }
  Floats4 low, high;
  Conversions::Convert(q - margin, low);
  Conversions::Convert(q + margin, high);
  const Integers4 zero = af >= 2.0f;
  const Integers4 done = zero | ((af < 2.0f) & (low == high));
  const Floats4 value = zero ? Floats4{} : low;
  std::memcpy(values, &value, sizeof value);
  if (!Conversions::AllSet(done))
    for (int m = 0; m < 4; ++m)
      if (!done[m]) values[m] = Mitchell ? MitchellFilter(x[m]) : BSplineFilter(x[m]);
}

// Whole vectors of four, then the last ones padded with arguments outside
// the kernel.
template <typename Conversions, bool Mitchell>
LUCENTA_INLINE void CubicRun(const float* x, float* values, int count) {
  int k = 0;
  for (; k + 4 <= count; k += 4) CubicQuad<Conversions, Mitchell>(x + k, values + k);
  if (k < count) {
    float padded[4] = {2.0f, 2.0f, 2.0f, 2.0f}, v[4];
    std::memcpy(padded, x + k, sizeof(float) * static_cast<std::size_t>(count - k));
    CubicQuad<Conversions, Mitchell>(padded, v);
    std::memcpy(values + k, v, sizeof(float) * static_cast<std::size_t>(count - k));
  }
}

template <bool Mitchell>
void CubicRunPlain(const float* x, float* values, int count) {
  CubicRun<TGenericConversions, Mitchell>(x, values, count);
}

template <bool Mitchell>
LUCENTA_AVX2 void CubicRunAvx2(const float* x, float* values, int count) {
#if LUCENTA_AVX2_BUILD
  CubicRun<TAvx2Conversions, Mitchell>(x, values, count);
#else
  CubicRun<TGenericConversions, Mitchell>(x, values, count);
#endif
}

template <bool Mitchell>
void CubicFilters(const float* x, float* values, int count) {
  static const bool avx2 = PixelLoopPath() == TPixelLoopPath::Avx2;
  if (avx2)
    CubicRunAvx2<Mitchell>(x, values, count);
  else
    CubicRunPlain<Mitchell>(x, values, count);
}

}  // namespace

void BSplineFilters(const float* x, float* values, int count) { CubicFilters<false>(x, values, count); }

void MitchellFilters(const float* x, float* values, int count) { CubicFilters<true>(x, values, count); }

void BuildMappingTable(int destSize, int sourceSize, TResampleFilter filter, TMappingTable& table, bool centered) {
  BuildMappingClusters(destSize, sourceSize, filter, 0, destSize, table, centered);
}

namespace {

// Floor and Ceil without touching the x87 control word: std::floor and
// std::ceil on long double switch its rounding mode there and back, and
// those switches cost more than the rest of a short window. The nearest
// integer comes from adding and taking away 1.5 * 2^63 (whose neighbours in
// long double are one apart), and is then moved by one where it lies on the
// wrong side. |v| < 2^53 here, so the integral value converts through double
// exactly.
constexpr Real kRoundToInteger = 0x1.8p63L;

long long FloorOf(Real v) {
  Real n = (v + kRoundToInteger) - kRoundToInteger;
  if (n > v) n -= 1;
  return static_cast<long long>(static_cast<double>(n));
}

long long CeilOf(Real v) {
  Real n = (v + kRoundToInteger) - kRoundToInteger;
  if (n < v) n += 1;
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

// The position of destination pixel i in the source, and FloorOf(p -
// Window) and CeilOf(p + Window), as the long double steps give them; in
// double where its steps are exact. i * Inv has at most 29 + 24
// significant bits for i < 2^29, so it rounds to float only once; the sum
// of two floats is exact where the rounding error that TwoSum finds is 0,
// and then its floor and ceiling are those of the exact sum.
constexpr double kRoundToIntegerD = 0x1.8p52;  // |V| < 2^51 here

inline bool ExactSum(double a, double b, double& sum) {
  sum = a + b;
  const double bVirtual = sum - a;
  return (a - (sum - bVirtual)) + (b - bVirtual) == 0;
}

inline void WindowOf(const TAxis& a, int i, float& p, long long& first, long long& last) {
  if (!a.Centered && i < (1 << 29)) {
    p = static_cast<float>(static_cast<double>(i) * a.Inv);
    double low, high;
    if (ExactSum(p, -static_cast<double>(a.Window), low) && ExactSum(p, a.Window, high)) {
      double n = (low + kRoundToIntegerD) - kRoundToIntegerD;
      if (n > low) n -= 1;
      double m = (high + kRoundToIntegerD) - kRoundToIntegerD;
      if (m < high) m += 1;
      first = static_cast<long long>(n);
      last = static_cast<long long>(m);
      return;
    }
  } else {
    p = a.Centered ? ToSingle((i + 0.5L) * a.Inv - 0.5L) : ToSingle(static_cast<Real>(i) * a.Inv);
  }
  const Real position = p;
  first = FloorOf(position - a.Window);
  last = CeilOf(position + a.Window);
}

// The arguments of a window the recipe's way: (p - j) * Scale when
// reducing, else p - j, in long double, rounded to float.
float RecipeArgument(const TAxis& a, float p, long long j) {
  const Real offset = static_cast<Real>(p) - static_cast<Real>(j);
  return a.Reducing ? ToSingle(offset * a.Scale) : ToSingle(offset);
}

// The same for j = first, first + 1, ..., four at a time in double (see
// DecidedSingles): the difference of a float and an integer rounds once
// there, the product with the scale once more, together within 2^-52 of
// the exact value. x has room for whole vectors.
template <typename Conversions>
LUCENTA_INLINE void WindowArguments(const TAxis& a, float p, long long first, float* x, int count) {
  const Doubles4 steps = {0.0, 1.0, 2.0, 3.0};
  const double position = p, scale = a.Scale;
  if (!a.Reducing && (p == 0.0f || std::fabs(p) >= 0x1p-20f)) {
    // p - j exactly, in double as in long double: p is a multiple of
    // 2^-43 (or 0) and the difference lies within the kernel's radius plus
    // one, at most 4, so it needs fewer than 53 bits. Rounded to float once.
    for (int n = 0; n < count; n += 4) {
      Floats4 value;
      Conversions::Convert(position - (static_cast<double>(first + n) + steps), value);
      std::memcpy(x + n, &value, sizeof value);
    }
    return;
  }
  for (int n = 0; n < count; n += 4) {
    Doubles4 t = position - (static_cast<double>(first + n) + steps);
    if (a.Reducing) t = t * scale;
    Floats4 value;
    Integers4 decided;
    DecidedSingles<Conversions>(t, value, decided);
    std::memcpy(x + n, &value, sizeof value);
    if (!Conversions::AllSet(decided))
      for (int m = 0; m < 4; ++m)
        if (!decided[m] && n + m < count) x[n + m] = RecipeArgument(a, p, first + n + m);
  }
}

// The kernel values of the windows.
template <Kernel K, typename Conversions>
LUCENTA_INLINE void KernelValues(const float* x, float* values, int count) {
  if constexpr (K == Lanczos3Filter) {
    Lanczos3Run<Conversions>(x, values, count);
  } else if constexpr (K == BSplineFilter || K == MitchellFilter) {
    CubicRun<Conversions, K == MitchellFilter>(x, values, count);
  } else if constexpr (K == TriangleFilter) {
    // TriangleFilter in float: 1 - |x| rounded once is ToSingle(1.0L - |x|)
    // for every float |x| < 1 (the long double difference is exact down to
    // |x| = 2^-40, and below that every value rounds to 1). The arguments
    // of a window are never NaN.
    for (int k = 0; k < count; ++k) {
      const float a = std::fabs(x[k]);
      values[k] = a < 1.0f ? 1.0f - a : 0.0f;
    }
  } else {
    for (int k = 0; k < count; ++k) values[k] = K(x[k]);
  }
}

// Source pixel j clamped into the source (the entries at either edge name
// the edge pixel).
inline std::int32_t ClampedSource(const TAxis& a, long long j) {
  return static_cast<std::int32_t>(j < 0 ? 0 : (j > a.LastSource ? a.LastSource : j));
}

// The entry of a cluster whose weights all round to 0: the source pixel
// under the destination pixel's position p. Floor(p) lies inside the
// source for every size an int holds in a float exactly; the clamp keeps
// huge sizes from naming a pixel past the edge through float rounding of p.
inline TContributor FallbackEntry(const TAxis& a, float p) { return {ClampedSource(a, FloorOf(p)), 256}; }

// One window: the position of its destination pixel, its first source
// pixel and its number of arguments.
struct TWindow {
  float P;
  long long First;
  int Count;
};

// The window of destination pixel i, its arguments written to x (which has
// room for the whole window and three more). Every kernel is 0 from its
// radius outwards (the box from half its radius), so arguments there at
// either end of the window, which can only give weights of 0, are left
// out.
template <typename Conversions>
LUCENTA_INLINE TWindow TrimmedWindow(const TAxis& a, int i, float radius, float* x) {
  TWindow window;
  long long last;
  WindowOf(a, i, window.P, window.First, last);
  int count = static_cast<int>(last - window.First + 1);
  WindowArguments<Conversions>(a, window.P, window.First, x, count);
  int lead = 0;
  while (lead < count && std::fabs(x[lead]) >= radius) ++lead;
  while (count > lead && std::fabs(x[count - 1]) >= radius) --count;
  count -= lead;
  window.First += lead;
  if (lead > 0)
    for (int n = 0; n < count; ++n) x[n] = x[n + lead];
  window.Count = count;
  return window;
}

// Where the clusters go: a flat table, entry by entry (TFlatSink), or
// runs for the fast pixel loops (TRunSink). Both take each cluster from its
// window's rounded weights: the weights that are not 0, their sum made 256
// by the middle one; or the fallback entry when every weight is 0.
class TFlatSink {
 public:
  explicit TFlatSink(TFlatTable& table) : table_(table) {
    table_.Entries.clear();
    table_.Ends.clear();
  }

  void Reserve(std::size_t clusters, std::size_t entriesEach) {
    table_.Entries.reserve(clusters * entriesEach);
    table_.Ends.reserve(clusters);
  }

  // A cluster of one entry of weight 256.
  void Single(std::int32_t source) {
    table_.Entries.push_back({source, 256});
    table_.Ends.push_back(static_cast<std::int32_t>(table_.Entries.size()));
  }

  void Cluster(const TAxis& a, const TWindow& window, const std::int32_t* weights) {
    const std::size_t begin = table_.Entries.size();
    int sum = 0;
    for (int n = 0; n < window.Count; ++n) {
      if (weights[n] == 0) continue;
      table_.Entries.push_back({ClampedSource(a, window.First + n), weights[n]});
      sum += weights[n];
    }
    const std::size_t entries = table_.Entries.size() - begin;
    if (entries == 0)
      table_.Entries.push_back(FallbackEntry(a, window.P));
    else if (sum != 256)
      table_.Entries[begin + (entries - 1) / 2].Weight += 256 - sum;
    table_.Ends.push_back(static_cast<std::int32_t>(table_.Entries.size()));
  }

 private:
  TFlatTable& table_;
};

// The runs straight from the weights, without the entries in between:
// what MakeRuns makes of the flat table's clusters.
class TRunSink {
 public:
  explicit TRunSink(TRuns& runs) : runs_(runs) {
    runs_.Starts.clear();
    runs_.Offsets.assign(1, 0);
    runs_.Weights.clear();
    runs_.Longest = 0;
    runs_.LargestAbsoluteSum = 0;
    runs_.FitInt16 = true;
  }

  void Reserve(std::size_t clusters, std::size_t entriesEach) {
    runs_.Weights.reserve(clusters * entriesEach);
    runs_.Starts.reserve(clusters);
    runs_.Offsets.reserve(clusters + 1);
  }

  void Single(std::int32_t source) {
    *Grow(1) = 256;
    Close(source, 1, 256);
  }

  void Cluster(const TAxis& a, const TWindow& window, const std::int32_t* weights) {
    int low = 0, high = window.Count - 1;
    while (low <= high && weights[low] == 0) ++low;
    if (low > high) {
      Single(FallbackEntry(a, window.P).SourceIndex);
      return;
    }
    while (weights[high] == 0) --high;
    const long long firstSource = window.First + low, lastSource = window.First + high;
    if (firstSource >= 0 && lastSource <= a.LastSource) {
      // Inside the source: the weights as they are.
      const int length = high - low + 1;
      std::int32_t* run = Grow(length);
      int sum = 0, zeros = 0, absoluteSum = 0;
      for (int n = 0; n < length; ++n) {
        const std::int32_t w = weights[low + n];
        run[n] = w;
        sum += w;
        absoluteSum += w < 0 ? -w : w;
        zeros += w == 0;
      }
      if (sum != 256) {
        // The middle entry of those that are not 0 takes the difference.
        const int middle = zeros == 0 ? (length - 1) / 2 : NthNonZero(run, (length - zeros - 1) / 2);
        absoluteSum += std::abs(run[middle] + 256 - sum) - std::abs(run[middle]);
        run[middle] += 256 - sum;
      }
      Close(static_cast<std::int32_t>(firstSource), length, absoluteSum);
      return;
    }
    // At an edge, entries clamped to the same source pixel are merged.
    // Clamped indices only grow with n, so the run spans the clamped first
    // and last of the weights that are not 0.
    const std::int32_t start = ClampedSource(a, firstSource);
    const int length = ClampedSource(a, lastSource) - start + 1;
    std::int32_t* run = Grow(length);
    std::fill(run, run + length, 0);
    int sum = 0, entries = 0;
    std::int64_t absoluteSum = 0;
    for (int n = low; n <= high; ++n) {
      if (weights[n] == 0) continue;
      run[ClampedSource(a, window.First + n) - start] += weights[n];
      sum += weights[n];
      absoluteSum += std::abs(weights[n]);
      ++entries;
    }
    if (sum != 256) {
      const int n = low + NthNonZero(weights + low, (entries - 1) / 2);
      run[ClampedSource(a, window.First + n) - start] += 256 - sum;
      absoluteSum += std::abs(weights[n] + 256 - sum) - std::abs(weights[n]);
    }
    Close(start, length, absoluteSum);
  }

  void Finish() {
    runs_.Weights.resize(size_);
    runs_.FitInt16 = std::all_of(runs_.Weights.begin(), runs_.Weights.end(), [](std::int32_t w) {
      return w >= std::numeric_limits<std::int16_t>::min() && w <= std::numeric_limits<std::int16_t>::max();
    });
  }

 private:
  // Room for a run of length weights at the end of the runs. (The vector
  // grows up to a thousand weights at a time within its capacity: resizing
  // it for every run would cost more than the run, and clearing more than
  // the capacity reserved would cost a small table more than its weights.)
  std::int32_t* Grow(int length) {
    const std::size_t end = size_ + static_cast<std::size_t>(length);
    std::vector<std::int32_t>& weights = runs_.Weights;
    if (end > weights.size()) weights.resize(std::max(end, std::min(weights.capacity(), weights.size() + 1024)));
    std::int32_t* run = weights.data() + size_;
    size_ = end;
    return run;
  }

  // The position of the nth (from 0) weight that is not 0.
  static int NthNonZero(const std::int32_t* weights, int nth) {
    int n = 0;
    for (;; ++n)
      if (weights[n] != 0 && nth-- == 0) return n;
  }

  void Close(std::int32_t start, int length, std::int64_t absoluteSum) {
    runs_.Starts.push_back(start);
    runs_.Offsets.push_back(static_cast<std::int32_t>(size_));
    runs_.Longest = std::max(runs_.Longest, length);
    runs_.LargestAbsoluteSum = std::max(runs_.LargestAbsoluteSum, absoluteSum);
  }

  TRuns& runs_;
  std::size_t size_ = 0;  // weights written
};

// The clusters of destination pixels first .. end - 1 with the kernel known
// at compile time. The windows of many clusters are worked out first, their
// arguments one window after another in one array, then all their kernel
// values together and all their weights rounded at once; then the
// clusters go one after another into the sink.
template <Kernel K, typename Conversions, typename Sink>
LUCENTA_INLINE void FillClusters(const TAxis& a, int first, int end, float radius, Sink& sink) {
  constexpr std::size_t kBatch = 4096;  // arguments at a time, about
  std::vector<TWindow> windows;
  std::vector<float> arguments, values;
  std::vector<std::int32_t> rounded;
  const double weightScale = a.Reducing ? 256.0 * a.Scale : 256.0;  // exact: a float times 2^8
  const long long span = CeilOf(2.0L * a.Window) + 2;
  sink.Reserve(static_cast<std::size_t>(end - first), static_cast<std::size_t>(std::min(span, 64LL)));
  // (Sized for the batch that the table needs, not for a whole one: a small
  // table would spend more on clearing the buffer than on its weights.)
  const std::size_t needed =
      static_cast<std::size_t>(end - first) * static_cast<std::size_t>(std::min(span, 1LL << 20));
  arguments.resize(static_cast<std::size_t>(std::min(span, 1LL << 20)) + std::min(needed, kBatch) + 3);
  for (int i = first; i < end;) {
    windows.clear();
    std::size_t total = 0;
    for (; i < end && (windows.empty() || total < kBatch); ++i) {
      // (No window has more than span arguments.)
      const std::size_t room = total + static_cast<std::size_t>(span) + 3;
      if (arguments.size() < room) arguments.resize(room);
      windows.push_back(TrimmedWindow<Conversions>(a, i, radius, arguments.data() + total));
      total += static_cast<std::size_t>(windows.back().Count);
    }
    values.resize(total);
    KernelValues<K, Conversions>(arguments.data(), values.data(), static_cast<int>(total));
    // (A loop the compiler turns into vectors; the rounded values are
    // whole numbers, so converting them to int is exact.)
    rounded.resize(total);
    for (std::size_t k = 0; k < total; ++k)
      rounded[k] =
          static_cast<std::int32_t>((static_cast<double>(values[k]) * weightScale + kRoundWeight) - kRoundWeight);
    const std::int32_t* weights = rounded.data();
    for (const TWindow& window : windows) {
      sink.Cluster(a, window, weights);
      weights += window.Count;
    }
  }
}

template <typename Conversions, typename Sink>
LUCENTA_INLINE void FillTable(TResampleFilter filter, const TAxis& a, int first, int end, float radius, Sink& sink) {
  switch (filter) {
    case rfTriangle:
      FillClusters<TriangleFilter, Conversions>(a, first, end, radius, sink);
      break;
    case rfBSpline:
      FillClusters<BSplineFilter, Conversions>(a, first, end, radius, sink);
      break;
    case rfLanczos3:
      FillClusters<Lanczos3Filter, Conversions>(a, first, end, radius, sink);
      break;
    case rfMitchell:
      FillClusters<MitchellFilter, Conversions>(a, first, end, radius, sink);
      break;
    case rfAuto:
    case rfBox:
    default:
      FillClusters<BoxFilter, Conversions>(a, first, end, radius, sink);
      break;
  }
}

template <typename Sink>
void FillTablePlain(TResampleFilter filter, const TAxis& a, int first, int end, float radius, Sink& sink) {
  FillTable<TGenericConversions>(filter, a, first, end, radius, sink);
}

// The same steps with the vectors of the AVX2 build; the scalar steps are
// the same IEEE operations in either (no fused multiply-add), and the long
// double ones are x87 operations in both.
template <typename Sink>
LUCENTA_AVX2 void FillTableAvx2(TResampleFilter filter, const TAxis& a, int first, int end, float radius, Sink& sink) {
#if LUCENTA_AVX2_BUILD
  FillTable<TAvx2Conversions>(filter, a, first, end, radius, sink);
#else
  FillTable<TGenericConversions>(filter, a, first, end, radius, sink);
#endif
}

// Every cluster takes the fallback entry (no weight can be non-zero).
template <typename Sink>
void FallbackClusters(const TAxis& a, int first, int end, Sink& sink) {
  for (int i = first; i < end; ++i) {
    const float p = a.Centered ? ToSingle((i + 0.5L) * a.Inv - 0.5L) : ToSingle(static_cast<Real>(i) * a.Inv);
    sink.Single(FallbackEntry(a, p).SourceIndex);
  }
}

template <typename Sink>
void BuildClusters(int destSize, int sourceSize, TResampleFilter filter, int first, int count, bool centered,
                   Sink& sink) {
  if (sourceSize < 1 || destSize < 1) return;
  first = std::clamp(first, 0, destSize);
  const int end = first + std::clamp(count, 0, destSize - first);
  if (end == first) return;
  sink.Reserve(static_cast<std::size_t>(end - first), 1);
  if (sourceSize == 1) {
    for (int i = first; i < end; ++i) sink.Single(0);
    return;
  }

  const float scale = centered ? ToSingle(static_cast<Real>(destSize) / sourceSize)
                               : ToSingle(static_cast<Real>(destSize - 1) / (sourceSize - 1));
  const float radius = FilterRadius[filter < ResampleFilterCount ? filter : rfBox];
  if (scale == 0.0f) {
    // (Only a destination of one pixel, so a table of one cluster.)
    sink.Single(sourceSize / 2);
    return;
  }
  const float inv = ToSingle(1.0L / scale);
  const bool reducing = scale < 1.0f;
  const TAxis axis{scale,    inv,      reducing ? ToSingle(static_cast<Real>(radius) * inv) : radius,
                   reducing, centered, sourceSize - 1};
  // No kernel is larger in magnitude anywhere than at 0, so no weight of a
  // reduction exceeds 256 * scale * |k(0)| (a product of two floats, exact
  // in long double). At most one half, every weight rounds to 0 and a window
  // would be scanned for nothing: each cluster takes the fallback directly.
  if (reducing && std::fabs(static_cast<Real>(KernelOf(filter)(0.0f))) * 256 * scale <= 0.5L) {
    FallbackClusters(axis, first, end, sink);
    return;
  }
  static const bool avx2 = PixelLoopPath() == TPixelLoopPath::Avx2;
  if (avx2)
    FillTableAvx2(filter, axis, first, end, radius, sink);
  else
    FillTablePlain(filter, axis, first, end, radius, sink);
}

}  // namespace

void BuildFlatTable(int destSize, int sourceSize, TResampleFilter filter, int first, int count, bool centered,
                    TFlatTable& table) {
  TFlatSink sink(table);
  BuildClusters(destSize, sourceSize, filter, first, count, centered, sink);
}

void BuildRuns(int destSize, int sourceSize, TResampleFilter filter, bool centered, TRuns& runs) {
  TRunSink sink(runs);
  BuildClusters(destSize, sourceSize, filter, 0, destSize, centered, sink);
  sink.Finish();
}

void BuildMappingClusters(int destSize, int sourceSize, TResampleFilter filter, int first, int count,
                          TMappingTable& table, bool centered) {
  TFlatTable flat;
  BuildFlatTable(destSize, sourceSize, filter, first, count, centered, flat);
  table.resize(flat.Ends.size());
  std::int32_t begin = 0;
  for (std::size_t i = 0; i < flat.Ends.size(); ++i) {
    table[i].assign(flat.Entries.begin() + begin, flat.Entries.begin() + flat.Ends[i]);
    begin = flat.Ends[i];
  }
}

}  // namespace UBmpTools
