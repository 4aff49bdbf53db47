// Kernels and contribution tables.
//
// Every rounding point below is deliberate: values are rounded to float where
// the recipe says so and kept in long double (x87 extended) in between. A
// float kept wider, or an expression fused into an FMA, moves some weights by
// one and with them pixels; hence the toolkit's -ffp-contract=off.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "FlatTables.h"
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

typedef double Doubles2 __attribute__((vector_size(16)));
typedef std::int32_t Integers2 __attribute__((vector_size(8)));
typedef float Floats2 __attribute__((vector_size(8)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef std::int32_t Integers4 __attribute__((vector_size(16)));
typedef float Floats4 __attribute__((vector_size(16)));

// Conversions between the lanes of two vectors.
struct TGenericConversions {
  template <typename To, typename From>
  static inline __attribute__((always_inline)) void Convert(const From& V, To& Out) {
    Out = __builtin_convertvector(V, To);
  }
  // Whether every lane of a comparison's result is true.
  static inline __attribute__((always_inline)) bool AllSet(const Integers4& V) {
    return (V[0] & V[1] & V[2] & V[3]) != 0;
  }
};

#if LUCENTA_AVX2_BUILD
// GCC 12 splits the generic conversions between four floats or integers
// and four doubles into halves that go through memory; the AVX2 build
// names its instructions, which convert alike (widening exactly, narrowing
// to the nearest, truncating to integers).
struct TAvx2Conversions {
  template <typename To, typename From>
  static inline LUCENTA_AVX2 void Convert(const From& V, To& Out) {
    if constexpr (std::is_same_v<From, Floats4> && std::is_same_v<To, Doubles4>)
      Out = reinterpret_cast<To>(_mm256_cvtps_pd(reinterpret_cast<__m128>(V)));
    else if constexpr (std::is_same_v<From, Doubles4> && std::is_same_v<To, Floats4>)
      Out = reinterpret_cast<To>(_mm256_cvtpd_ps(reinterpret_cast<__m256d>(V)));
    else if constexpr (std::is_same_v<From, Integers4> && std::is_same_v<To, Doubles4>)
      Out = reinterpret_cast<To>(_mm256_cvtepi32_pd(reinterpret_cast<__m128i>(V)));
    else if constexpr (std::is_same_v<From, Doubles4> && std::is_same_v<To, Integers4>)
      Out = reinterpret_cast<To>(_mm256_cvttpd_epi32(reinterpret_cast<__m256d>(V)));
    else
      Out = __builtin_convertvector(V, To);
  }
  static inline LUCENTA_AVX2 bool AllSet(const Integers4& V) {
    return _mm_movemask_ps(reinterpret_cast<__m128>(V)) == 0xF;
  }
};
#endif

// sin(y)/y rounded to float, for a vector of values 0 < y <= 10, as the long
// double library sine gives it but without that sine's slow argument
// reduction: the quotient is estimated in double, to well within 2^-40 of
// its value, and the estimate decides the float only when everything within
// 2^-40 of it rounds to the same float. Where it does not (about once in
// 2^15 values) Decided is 0 and the caller takes the library's path.
// kernel_sine_check compares every float argument the kernels pass with
// the library. Every lane is worked out alike (scalars stand for vectors of
// that value), so the width changes no value.
template <typename Conversions = TGenericConversions, typename Doubles, typename Integers, typename Floats>
inline __attribute__((always_inline)) void QuickSincs(const Doubles& Y, Floats& Value, Integers& Decided) {
  // y = k*pi + r with |r| <= pi/2 (a hair more after rounding). pi in three
  // parts: k (at most 3) times either of the first two is exact, and so is
  // y minus the first (the two lie within a factor 2 of each other).
  Integers k;
  Doubles kd;
  Conversions::Convert(Y * 0x1.45f306dc9c883p-2 + 0.5, k);  // 1/pi
  Conversions::Convert(k, kd);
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
  Doubles odd;
  Conversions::Convert(k & 1, odd);
  const Doubles sign = 1.0 - 2.0 * odd;
  const Doubles q = sign * (r + r * z * p) / Y;
  const Doubles margin = (q < 0.0 ? -q : q) * 0x1p-40;
  Floats low, high;
  Conversions::Convert(q - margin, low);
  Conversions::Convert(q + margin, high);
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

// pi as the long double holds it, in three parts of 25, 24 and 10
// significant bits: the first two make a double, the third is what that
// double leaves out.
constexpr double kPiHigh = 0x1.921fb5p+1, kPiMiddle = 0x1.110b46p-25, kPiLow = 0x1.1a8p-53;
#if LDBL_MANT_DIG == 64
static_assert(static_cast<Real>(kPiHigh) + kPiMiddle + kPiLow == kPi);
// The quick steps below stand for x87 long double arithmetic; elsewhere
// the kernels go the recipe's way throughout.
constexpr bool kQuickArguments = true;
#else
constexpr bool kQuickArguments = false;
#endif

// Rounds lanes of T to float where everything within 2^-50 of them
// rounds to the same float (Decided), T being within 2^-52 of the exact
// value. A long double step rounds within 2^-63 of the exact value, so
// such a lane's float is the one the long double steps give, however many
// of them round on the way.
template <typename Conversions, bool NonNegative = false, typename Doubles, typename Floats, typename Integers>
inline __attribute__((always_inline)) void DecidedSingles(const Doubles& T, Floats& Value, Integers& Decided) {
  Doubles margin;
  if constexpr (NonNegative)
    margin = T * 0x1p-50;
  else
    margin = (T < 0.0 ? -T : T) * 0x1p-50;
  Floats low, high;
  Conversions::Convert(T - margin, low);
  Conversions::Convert(T + margin, high);
  Value = low;
  Decided = low == high;
}

// ToSingle(kPi * A) for floats A >= 0: kPiHigh + kPiMiddle (exact in
// double) lies within 2^-54.5 of kPi relatively, and its product with A
// rounds once, within 2^-53: together within 2^-52 of kPi * A.
constexpr double kPiDouble = kPiHigh + kPiMiddle;
static_assert(kPiDouble - kPiHigh == kPiMiddle);

template <typename Conversions, typename Doubles, typename Floats, typename Integers>
inline __attribute__((always_inline)) void PiTimes(const Doubles& A, Floats& Value, Integers& Decided) {
  DecidedSingles<Conversions, true>(A * kPiDouble, Value, Decided);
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
inline __attribute__((always_inline)) void Lanczos3Quad(const float* X, float* Values) {
  Floats4 x;
  std::memcpy(&x, X, sizeof x);
  const Floats4 a = x < 0.0f ? -x : x;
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
  std::memcpy(Values, &value, sizeof value);
  const Integers4 done = zero | (quick & e1 & e3);
  if (!Conversions::AllSet(done))
    for (int m = 0; m < 4; ++m)
      if (!done[m]) Values[m] = Lanczos3Filter(X[m]);
}

// Whole vectors of four, then the last ones padded with arguments outside
// the window.
template <typename Conversions>
inline __attribute__((always_inline)) void Lanczos3Run(const float* X, float* Values, int Count) {
  int k = 0;
  for (; k + 4 <= Count; k += 4) Lanczos3Quad<Conversions>(X + k, Values + k);
  if (k < Count) {
    float x[4] = {3.0f, 3.0f, 3.0f, 3.0f}, v[4];
    std::memcpy(x, X + k, sizeof(float) * static_cast<std::size_t>(Count - k));
    Lanczos3Quad<Conversions>(x, v);
    std::memcpy(Values + k, v, sizeof(float) * static_cast<std::size_t>(Count - k));
  }
}

void Lanczos3RunPlain(const float* X, float* Values, int Count) {
  if constexpr (kQuickArguments)
    Lanczos3Run<TGenericConversions>(X, Values, Count);
  else
    for (int k = 0; k < Count; ++k) Values[k] = Lanczos3Filter(X[k]);
}

// The same steps with four lanes to a register: IEEE operations lane by
// lane, no fused multiply-add, so the same floats.
LUCENTA_AVX2 void Lanczos3RunAvx2(const float* X, float* Values, int Count) {
#if LUCENTA_AVX2_BUILD
  Lanczos3Run<TAvx2Conversions>(X, Values, Count);
#else
  Lanczos3Run<TGenericConversions>(X, Values, Count);
#endif
}

}  // namespace

void Lanczos3Filters(const float* X, float* Values, int Count) {
  static const bool avx2 = kQuickArguments && PixelLoopPath() == TPixelLoopPath::Avx2;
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

void BuildMappingTable(int DestSize, int SourceSize, TResampleFilter Filter, TMappingTable& Table, bool Centered) {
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

// The position of destination pixel I in the source, and FloorOf(p -
// Window) and CeilOf(p + Window), as the long double steps give them; in
// double where its steps are exact. I * Inv has at most 29 + 24
// significant bits for I < 2^29, so it rounds to float only once; the sum
// of two floats is exact where the rounding error that TwoSum finds is 0,
// and then its floor and ceiling are those of the exact sum.
constexpr double kRoundToIntegerD = 0x1.8p52;  // |V| < 2^51 here

inline bool ExactSum(double A, double B, double& Sum) {
  Sum = A + B;
  const double b = Sum - A;
  return (A - (Sum - b)) + (B - b) == 0;
}

inline void WindowOf(const TAxis& A, int I, float& P, long long& First, long long& Last) {
  if (!A.Centered && I < (1 << 29)) {
    P = static_cast<float>(static_cast<double>(I) * A.Inv);
    double low, high;
    if (ExactSum(P, -static_cast<double>(A.Window), low) && ExactSum(P, A.Window, high)) {
      double n = (low + kRoundToIntegerD) - kRoundToIntegerD;
      if (n > low) n -= 1;
      double m = (high + kRoundToIntegerD) - kRoundToIntegerD;
      if (m < high) m += 1;
      First = static_cast<long long>(n);
      Last = static_cast<long long>(m);
      return;
    }
  } else {
    P = A.Centered ? ToSingle((I + 0.5L) * A.Inv - 0.5L) : ToSingle(static_cast<Real>(I) * A.Inv);
  }
  const Real position = P;
  First = FloorOf(position - A.Window);
  Last = CeilOf(position + A.Window);
}

// The arguments of a window the recipe's way: (p - j) * Scale when
// reducing, else p - j, in long double, rounded to float.
float RecipeArgument(const TAxis& A, float P, long long J) {
  const Real offset = static_cast<Real>(P) - static_cast<Real>(J);
  return A.Reducing ? ToSingle(offset * A.Scale) : ToSingle(offset);
}

// The same for J = First, First + 1, ..., four at a time in double (see
// DecidedSingles): the difference of a float and an integer rounds once
// there, the product with the scale once more, together within 2^-52 of
// the exact value. X has room for whole vectors.
template <typename Conversions>
inline __attribute__((always_inline)) void ArgumentsRun(const TAxis& A, float P, long long First, float* X, int Count) {
  const Doubles4 steps = {0.0, 1.0, 2.0, 3.0};
  const double p = P, scale = A.Scale;
  for (int n = 0; n < Count; n += 4) {
    Doubles4 t = p - (static_cast<double>(First + n) + steps);
    if (A.Reducing) t = t * scale;
    Floats4 value;
    Integers4 decided;
    DecidedSingles<Conversions>(t, value, decided);
    std::memcpy(X + n, &value, sizeof value);
    if (!Conversions::AllSet(decided))
      for (int m = 0; m < 4; ++m)
        if (!decided[m] && n + m < Count) X[n + m] = RecipeArgument(A, P, First + n + m);
  }
}

// The arguments of a window; Conversions as in the kernel steps.
template <typename Conversions>
inline __attribute__((always_inline)) void WindowArguments(const TAxis& A, float P, long long First, float* X,
                                                           int Count) {
  if constexpr (kQuickArguments)
    ArgumentsRun<Conversions>(A, P, First, X, Count);
  else
    for (int n = 0; n < Count; ++n) X[n] = RecipeArgument(A, P, First + n);
}

// The kernel values of the windows.
template <Kernel K, typename Conversions>
inline __attribute__((always_inline)) void KernelValues(const float* X, float* Values, int Count) {
  if constexpr (K == Lanczos3Filter && kQuickArguments) {
    Lanczos3Run<Conversions>(X, Values, Count);
  } else if constexpr (K == TriangleFilter) {
    // TriangleFilter in float: 1 - |x| rounded once is ToSingle(1.0L - |x|)
    // for every float |x| < 1 (the long double difference is exact down to
    // |x| = 2^-40, and below that every value rounds to 1). The arguments
    // of a window are never NaN.
    for (int k = 0; k < Count; ++k) {
      const float a = std::fabs(X[k]);
      Values[k] = a < 1.0f ? 1.0f - a : 0.0f;
    }
  } else {
    for (int k = 0; k < Count; ++k) Values[k] = K(X[k]);
  }
}

// The window loop with its kernel known at compile time. The arguments of
// the windows of many clusters are worked out first, one window after
// another in one array, then all their kernel values together; the
// clusters go one after another into one table. Every kernel is 0 from
// its radius outwards (the box from half its radius), so arguments there
// at either end of a window, which can only give weights of 0, are left
// out before any kernel value is worked out.
template <Kernel K, typename Conversions>
inline __attribute__((always_inline)) void FillClusters(const TAxis& A, int First, int End, float Radius,
                                                        TFlatTable& Table) {
  constexpr std::size_t kBatch = 4096;  // arguments at a time, about
  struct TWindow {
    float P;
    long long First;
    int Count;
  };
  std::vector<TWindow> windows;
  std::vector<float> arguments, values;
  std::vector<std::int32_t> rounded;
  const double weightScale = A.Reducing ? 256.0 * A.Scale : 256.0;  // exact: a float times 2^8
  const long long span = CeilOf(2.0L * A.Window) + 2;
  Table.Entries.reserve(static_cast<std::size_t>(End - First) * static_cast<std::size_t>(std::min(span, 64LL)));
  // (Sized for the batch that the table needs, not for a whole one: a small
  // table would spend more on clearing the buffer than on its weights.)
  const std::size_t needed =
      static_cast<std::size_t>(End - First) * static_cast<std::size_t>(std::min(span, 1LL << 20));
  arguments.resize(static_cast<std::size_t>(std::min(span, 1LL << 20)) + std::min(needed, kBatch) + 3);
  for (int i = First; i < End;) {
    windows.clear();
    std::size_t total = 0;
    for (; i < End && (windows.empty() || total < kBatch); ++i) {
      float p;
      long long first, last;
      WindowOf(A, i, p, first, last);
      int count = static_cast<int>(last - first + 1);
      // (WindowArguments writes whole vectors.)
      if (arguments.size() < total + static_cast<std::size_t>(count) + 3)
        arguments.resize(total + static_cast<std::size_t>(count) + 3);
      float* x = arguments.data() + total;
      WindowArguments<Conversions>(A, p, first, x, count);
      int lead = 0;
      while (lead < count && std::fabs(x[lead]) >= Radius) ++lead;
      while (count > lead && std::fabs(x[count - 1]) >= Radius) --count;
      count -= lead;
      first += lead;
      if (lead > 0)
        for (int n = 0; n < count; ++n) x[n] = x[n + lead];
      windows.push_back({p, first, count});
      total += static_cast<std::size_t>(count);
    }
    values.resize(total);
    KernelValues<K, Conversions>(arguments.data(), values.data(), static_cast<int>(total));
    // All the batch's weights rounded at once (a loop the compiler turns
    // into vectors; the rounded values are whole numbers, so converting
    // them to int is exact).
    rounded.resize(total);
    for (std::size_t k = 0; k < total; ++k)
      rounded[k] =
          static_cast<std::int32_t>((static_cast<double>(values[k]) * weightScale + kRoundWeight) - kRoundWeight);
    const std::int32_t* value = rounded.data();
    for (const TWindow& w : windows) {
      const std::size_t begin = Table.Entries.size();
      int sum = 0;
      for (int n = 0; n < w.Count; ++n) {
        const int weight = value[n];
        if (weight == 0) continue;
        const long long j = w.First + n;
        const long long index = j < 0 ? 0 : (j > A.LastSource ? A.LastSource : j);
        Table.Entries.push_back({static_cast<std::int32_t>(index), weight});
        sum += weight;
      }
      value += w.Count;
      const std::size_t entries = Table.Entries.size() - begin;
      if (entries == 0) {
        // Floor(p) lies inside the source for every size an int holds in a
        // float exactly; the clamp keeps huge sizes from naming a pixel past
        // the edge through float rounding of p.
        const long long nearest = FloorOf(w.P);
        Table.Entries.push_back(
            {static_cast<std::int32_t>(nearest < 0 ? 0 : (nearest > A.LastSource ? A.LastSource : nearest)), 256});
      } else if (sum != 256) {
        Table.Entries[begin + (entries - 1) / 2].Weight += 256 - sum;
      }
      Table.Ends.push_back(static_cast<std::int32_t>(Table.Entries.size()));
    }
  }
}

template <typename Conversions>
inline __attribute__((always_inline)) void FillTable(TResampleFilter Filter, const TAxis& A, int First, int End,
                                                     float Radius, TFlatTable& Table) {
  switch (Filter) {
    case rfTriangle:
      FillClusters<TriangleFilter, Conversions>(A, First, End, Radius, Table);
      break;
    case rfBSpline:
      FillClusters<BSplineFilter, Conversions>(A, First, End, Radius, Table);
      break;
    case rfLanczos3:
      FillClusters<Lanczos3Filter, Conversions>(A, First, End, Radius, Table);
      break;
    case rfMitchell:
      FillClusters<MitchellFilter, Conversions>(A, First, End, Radius, Table);
      break;
    case rfAuto:
    case rfBox:
    default:
      FillClusters<BoxFilter, Conversions>(A, First, End, Radius, Table);
      break;
  }
}

void FillTablePlain(TResampleFilter Filter, const TAxis& A, int First, int End, float Radius, TFlatTable& Table) {
  FillTable<TGenericConversions>(Filter, A, First, End, Radius, Table);
}

// The same steps with the vectors of the AVX2 build; the scalar steps are
// the same IEEE operations in either (no fused multiply-add), and the long
// double ones are x87 operations in both.
LUCENTA_AVX2 void FillTableAvx2(TResampleFilter Filter, const TAxis& A, int First, int End, float Radius,
                                TFlatTable& Table) {
#if LUCENTA_AVX2_BUILD
  FillTable<TAvx2Conversions>(Filter, A, First, End, Radius, Table);
#else
  FillTable<TGenericConversions>(Filter, A, First, End, Radius, Table);
#endif
}

// Every cluster takes the fallback entry (no weight can be non-zero).
void FallbackClusters(const TAxis& A, int First, int End, TFlatTable& Table) {
  for (int i = First; i < End; ++i) {
    const float p = A.Centered ? ToSingle((i + 0.5L) * A.Inv - 0.5L) : ToSingle(static_cast<Real>(i) * A.Inv);
    const long long nearest = FloorOf(p);
    Table.Entries.push_back(
        {static_cast<std::int32_t>(nearest < 0 ? 0 : (nearest > A.LastSource ? A.LastSource : nearest)), 256});
    Table.Ends.push_back(static_cast<std::int32_t>(Table.Entries.size()));
  }
}

}  // namespace

void BuildFlatTable(int DestSize, int SourceSize, TResampleFilter Filter, int First, int Count, bool Centered,
                    TFlatTable& Table) {
  Table.Entries.clear();
  Table.Ends.clear();
  if (SourceSize < 1 || DestSize < 1) return;
  First = std::clamp(First, 0, DestSize);
  const int end = First + std::clamp(Count, 0, DestSize - First);
  if (end == First) return;
  Table.Entries.reserve(static_cast<std::size_t>(end - First));
  Table.Ends.reserve(static_cast<std::size_t>(end - First));
  if (SourceSize == 1) {
    for (int i = First; i < end; ++i) {
      Table.Entries.push_back({0, 256});
      Table.Ends.push_back(static_cast<std::int32_t>(Table.Entries.size()));
    }
    return;
  }

  const float scale = Centered ? ToSingle(static_cast<Real>(DestSize) / SourceSize)
                               : ToSingle(static_cast<Real>(DestSize - 1) / (SourceSize - 1));
  const float radius = FilterRadius[Filter < ResampleFilterCount ? Filter : rfBox];
  if (scale == 0.0f) {
    // (Only a destination of one pixel, so a table of one cluster.)
    Table.Entries.push_back({SourceSize / 2, 256});
    Table.Ends.push_back(1);
    return;
  }
  const float inv = ToSingle(1.0L / scale);
  const bool reducing = scale < 1.0f;
  const TAxis axis{scale,    inv,      reducing ? ToSingle(static_cast<Real>(radius) * inv) : radius,
                   reducing, Centered, SourceSize - 1};
  // No kernel is larger in magnitude anywhere than at 0, so no weight of a
  // reduction exceeds 256 * scale * |k(0)| (a product of two floats, exact
  // in long double). At most one half, every weight rounds to 0 and a window
  // would be scanned for nothing: each cluster takes the fallback directly.
  if (reducing && std::fabs(static_cast<Real>(KernelOf(Filter)(0.0f))) * 256 * scale <= 0.5L) {
    FallbackClusters(axis, First, end, Table);
    return;
  }
  static const bool avx2 = PixelLoopPath() == TPixelLoopPath::Avx2;
  if (avx2)
    FillTableAvx2(Filter, axis, First, end, radius, Table);
  else
    FillTablePlain(Filter, axis, First, end, radius, Table);
}

void BuildMappingClusters(int DestSize, int SourceSize, TResampleFilter Filter, int First, int Count,
                          TMappingTable& Table, bool Centered) {
  TFlatTable flat;
  BuildFlatTable(DestSize, SourceSize, Filter, First, Count, Centered, flat);
  Table.resize(flat.Ends.size());
  std::int32_t begin = 0;
  for (std::size_t i = 0; i < flat.Ends.size(); ++i) {
    Table[i].assign(flat.Entries.begin() + begin, flat.Entries.begin() + flat.Ends[i]);
    begin = flat.Ends[i];
  }
}

}  // namespace UBmpTools
