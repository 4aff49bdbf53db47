#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FlatTables.h"
#include "toolkit/UBmpTools.h"

using namespace UBmpTools;

namespace {

// "0:256 / 0:128 1:128 / 1:256"
std::string Text(const TMappingTable& Table) {
  std::string out;
  for (std::size_t i = 0; i < Table.size(); ++i) {
    if (i) out += " / ";
    for (std::size_t k = 0; k < Table[i].size(); ++k) {
      if (k) out += ' ';
      out += std::to_string(Table[i][k].SourceIndex) + ":" + std::to_string(Table[i][k].Weight);
    }
  }
  return out;
}

std::string Table(int Dest, int Source, TResampleFilter Filter, bool Centered = false) {
  TMappingTable t;
  BuildMappingTable(Dest, Source, Filter, t, Centered);
  return Text(t);
}

std::string Cluster(int Dest, int Source, TResampleFilter Filter, int Index) {
  TMappingTable t;
  BuildMappingTable(Dest, Source, Filter, t);
  return Text({t.at(static_cast<std::size_t>(Index))});
}

}  // namespace

TEST(MappingTable, WorkedExamples) {
  const struct {
    int dest, source;
    TResampleFilter filter;
    bool centered;
    const char* table;
  } cases[] = {
      {3, 0, rfBox, false, ""},
      {0, 3, rfBox, false, ""},
      {-2, 3, rfTriangle, false, ""},
      {4, 1, rfLanczos3, false, "0:256 / 0:256 / 0:256 / 0:256"},
      {1, 2, rfTriangle, false, "1:256"},
      {1, 4, rfMitchell, false, "2:256"},
      {1, 5, rfLanczos3, false, "2:256"},
      {3, 3, rfBox, false, "0:256 / 1:256 / 2:256"},
      {3, 3, rfLanczos3, false, "0:256 / 1:256 / 2:256"},
      {5, 5, rfBSpline, false,
       "0:43 0:170 1:43 / 0:43 1:170 2:43 / 1:43 2:170 3:43 / 2:43 3:170 4:43 / 3:43 4:170 4:43"},
      {5, 5, rfMitchell, false,
       "0:14 0:228 1:14 / 0:14 1:228 2:14 / 1:14 2:228 3:14 / 2:14 3:228 4:14 / 3:14 4:228 4:14"},
      {3, 2, rfTriangle, false, "0:256 / 0:128 1:128 / 1:256"},
      {3, 2, rfBox, false, "0:256 / 0:256 / 1:256"},
      {3, 2, rfAuto, false, "0:256 / 0:256 / 1:256"},
      {3, 2, rfBSpline, false, "0:43 0:170 1:43 / 0:5 0:123 1:123 1:5 / 0:43 1:170 1:43"},
      {3, 2, rfLanczos3, false, "0:256 / 0:6 0:-35 0:158 1:156 1:-35 1:6 / 1:256"},
      {3, 2, rfMitchell, false, "0:14 0:228 1:14 / 0:-9 0:137 1:137 1:-9 / 0:14 1:228 1:14"},
      {2, 3, rfTriangle, false, "0:64 0:128 1:64 / 1:64 2:128 2:64"},
      {2, 4, rfTriangle, false, "0:28 0:57 0:86 1:57 2:28 / 1:28 2:57 3:86 3:57 3:28"},
      {3, 1025, rfBox, false, "0:256 / 512:256 / 1024:256"},
      {3, 2, rfTriangle, true, "0:43 0:213 / 0:128 1:128 / 1:213 1:43"},
      {2, 4, rfBox, true, "0:128 1:128 / 2:128 3:128"},
      {1, 4, rfTriangle, true, "0:8 0:24 0:40 1:56 2:56 3:40 3:24 3:8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Table(c.dest, c.source, c.filter, c.centered), c.table)
        << c.dest << " from " << c.source << " filter " << int(c.filter) << (c.centered ? " centred" : "");
}

// The two tables that fit the program's picture (261 x 114) to its window
// (260 x 127). Clusters 208 and 233 move when scale and inverse are kept in
// double instead of float.
TEST(MappingTable, FormPictureClusters) {
  const struct {
    int dest, source, index;
    const char* cluster;
  } cases[] = {
      {260, 261, 0, "0:1 0:254 1:1"},
      {260, 261, 1, "1:255 2:2 3:-1"},
      {260, 261, 2, "1:-1 2:256 3:2 4:-1"},
      {260, 261, 233, "232:-7 233:25 234:251 235:-17 236:4"},
      {260, 261, 258, "257:-1 258:2 259:255"},
      {260, 261, 259, "259:1 260:254 260:1"},
      {127, 114, 0, "0:256"},
      {127, 114, 1, "0:-6 0:25 1:251 2:-19 3:5"},
      {127, 114, 2, "0:1 0:-14 1:56 2:237 3:-31 4:7"},
      {127, 114, 3, "0:3 1:-22 2:90 3:214 4:-37 5:8"},
      {127, 114, 125, "110:5 111:-19 112:251 113:25 113:-6"},
      {127, 114, 126, "113:256"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Cluster(c.dest, c.source, rfLanczos3, c.index), c.cluster) << c.dest << " cluster " << c.index;
}

// 1024 to 3 with the box: every weight in the window rounds to 1, and the
// correction falls on the earlier middle entry.
TEST(MappingTable, StrongBoxReduction) {
  TMappingTable t;
  BuildMappingTable(3, 1024, rfBox, t);
  ASSERT_EQ(t.size(), 3u);
  ASSERT_EQ(t[0].size(), 511u);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(t[0][k].SourceIndex, 0);
  EXPECT_EQ(t[0][255].Weight, -254);
  EXPECT_EQ(t[0][510].SourceIndex, 255);
  ASSERT_EQ(t[1].size(), 512u);
  EXPECT_EQ(t[1].front().SourceIndex, 256);
  EXPECT_EQ(t[1].back().SourceIndex, 767);
  EXPECT_EQ(t[1][255].SourceIndex, 511);
  EXPECT_EQ(t[1][255].Weight, -255);
}

// The correction can bring an entry to weight 0; the entry stays in place.
TEST(MappingTable, CorrectionMayLeaveAZeroWeight) {
  TMappingTable t;
  BuildMappingTable(2, 34, rfBox, t);
  ASSERT_EQ(t.size(), 2u);
  ASSERT_EQ(t[0].size(), 33u);
  EXPECT_EQ(t[0][16].SourceIndex, 0);
  EXPECT_EQ(t[0][16].Weight, 0);
  EXPECT_EQ(t[0][17].SourceIndex, 1);
  EXPECT_EQ(t[1][16].SourceIndex, 33);
  EXPECT_EQ(t[1][16].Weight, 0);
}

namespace {

// Clusters First .. First + Count - 1 of the table as the recipe reads,
// every window position evaluated: the model that the builder's shortcuts
// must match entry for entry.
TMappingTable EveryPosition(int Dest, int Source, TResampleFilter Filter, bool Centered, int First = 0,
                            int Count = -1) {
  using Real = long double;
  auto single = [](Real V) { return static_cast<float>(V); };
  TMappingTable table;
  if (Dest < 1 || Source < 1) return table;
  const int end = Count < 0 ? Dest : First + Count;
  table.resize(static_cast<std::size_t>(end - First));
  if (Source == 1) {
    for (TCluster& cluster : table) cluster.push_back({0, 256});
    return table;
  }
  float (*const kernels[])(float) = {BoxFilter,     BoxFilter,      TriangleFilter,
                                     BSplineFilter, Lanczos3Filter, MitchellFilter};
  const auto kernel = kernels[Filter];
  const float scale = single(Centered ? static_cast<Real>(Dest) / Source : static_cast<Real>(Dest - 1) / (Source - 1));
  if (scale == 0.0f) {
    table[0].push_back({Source / 2, 256});
    return table;
  }
  const float inv = single(1.0L / scale);
  const bool reducing = scale < 1.0f;
  const float window = reducing ? single(static_cast<Real>(FilterRadius[Filter]) * inv) : FilterRadius[Filter];
  auto clamped = [Source](long long J) { return static_cast<std::int32_t>(std::clamp<long long>(J, 0, Source - 1)); };
  for (int i = First; i < end; ++i) {
    const float p = single(Centered ? (i + 0.5L) * inv - 0.5L : static_cast<Real>(i) * inv);
    const auto first = static_cast<long long>(std::floor(static_cast<Real>(p) - window));
    const auto last = static_cast<long long>(std::ceil(static_cast<Real>(p) + window));
    TCluster& cluster = table[static_cast<std::size_t>(i - First)];
    long long sum = 0;
    for (long long j = first; j <= last; ++j) {
      const Real offset = p - static_cast<Real>(j);
      const long long weight = reducing ? std::llrint(static_cast<Real>(kernel(single(offset * scale))) * 256 * scale)
                                        : std::llrint(static_cast<Real>(kernel(single(offset))) * 256);
      if (weight == 0) continue;
      cluster.push_back({clamped(j), static_cast<std::int32_t>(weight)});
      sum += weight;
    }
    if (cluster.empty())
      cluster.push_back({clamped(static_cast<long long>(std::floor(p))), 256});
    else
      cluster[(cluster.size() - 1) / 2].Weight += static_cast<std::int32_t>(256 - sum);
  }
  return table;
}

}  // namespace

// Around the strongest reduction at which a weight can still be non-zero
// (256 * scale * k(0) = 1/2: scale 1/512 for box, triangle and lanczos3,
// about 1/341 for bspline and 1/455 for mitchell), where the builder stops
// scanning windows: both sides of it, the fallback entry at Floor(p) with p
// between pixels, and the tables taken a few clusters at a time.
TEST(MappingTable, StrongReductionsMatchEveryPositionEvaluated) {
  for (bool centered : {false, true})
    for (int f = 0; f < ResampleFilterCount; ++f) {
      const auto filter = static_cast<TResampleFilter>(f);
      float (*const kernels[])(float) = {BoxFilter,     BoxFilter,      TriangleFilter,
                                         BSplineFilter, Lanczos3Filter, MitchellFilter};
      const double boundary = 0.5 / (256 * std::fabs(static_cast<double>(kernels[f](0.0f))));
      for (int dest : {2, 4, 7})
        for (int step = -4; step <= 4; ++step) {
          const int source = static_cast<int>((dest - (centered ? 0 : 1)) / boundary) + (centered ? 0 : 1) + step;
          TMappingTable whole;
          BuildMappingTable(dest, source, filter, whole, centered);
          ASSERT_EQ(Text(whole), Text(EveryPosition(dest, source, filter, centered)))
              << dest << " from " << source << " filter " << f << (centered ? " centred" : "");
          TMappingTable parts, part;
          for (int first = 0; first < dest; first += 3) {
            BuildMappingClusters(dest, source, filter, first, 3, part, centered);
            parts.insert(parts.end(), part.begin(), part.end());
          }
          EXPECT_EQ(Text(parts), Text(whole)) << dest << " from " << source << " in parts of 3";
        }
    }
}

// The builder works out a window's kernel values together (Lanczos-3 two
// arguments at a time, odd counts included) and rounds floor, ceil and the
// weights its own way: every entry against the model, for every filter, on
// the resampler's usual sizes and on windows of both parities.
TEST(MappingTable, MatchesEveryPositionEvaluated) {
  const std::pair<int, int> sizes[] = {{260, 261}, {127, 114}, {130, 261}, {57, 114}, {33, 261}, {14, 114},
                                       {522, 261}, {228, 114}, {7, 4},     {4, 7},    {9, 5},    {100, 99},
                                       {99, 100},  {37, 200},  {200, 37},  {64, 64},  {3, 1000}, {1000, 3}};
  for (bool centered : {false, true})
    for (int f = 0; f < ResampleFilterCount; ++f)
      for (const auto& [dest, source] : sizes) {
        const auto filter = static_cast<TResampleFilter>(f);
        TMappingTable built;
        BuildMappingTable(dest, source, filter, built, centered);
        ASSERT_EQ(Text(built), Text(EveryPosition(dest, source, filter, centered)))
            << dest << " from " << source << " filter " << f << (centered ? " centred" : "");
      }
}

// The builder works out positions and window ends in double only below
// 2^29 destination pixels, where that is exact: clusters on both sides of
// that boundary and at the end of the longest tables, where positions are
// large and the window ends and arguments lose the low bits of a double.
TEST(MappingTable, ClustersOfHugeTablesMatchEveryPositionEvaluated) {
  const std::pair<int, int> sizes[] = {{(1 << 29) + 5, 3}, {(1 << 29) + 5, 1000},          {INT_MAX, 7},
                                       {INT_MAX, 1 << 24}, {INT_MAX - (1 << 24), INT_MAX}, {1 << 30, INT_MAX}};
  for (bool centered : {false, true})
    for (int f = 0; f < ResampleFilterCount; ++f)
      for (const auto& [dest, source] : sizes)
        for (int first : {(1 << 29) - 3, dest - 6}) {
          const auto filter = static_cast<TResampleFilter>(f);
          TMappingTable built;
          BuildMappingClusters(dest, source, filter, first, 6, built, centered);
          ASSERT_EQ(Text(built), Text(EveryPosition(dest, source, filter, centered, first, 6)))
              << dest << " from " << source << " filter " << f << (centered ? " centred" : "") << " from cluster "
              << first;
        }
}

// Where every weight rounds to 0 the cluster is the source pixel at or
// before the position: Floor(p), also when p lies nearer the next pixel.
// (4 from 2000: p = 666.33, 1332.67; centred 4 from 4000: p = 499.5, ...)
// A reduction this strong costs no
// more than its table, however long the source.
TEST(MappingTable, FallbackTakesThePixelAtOrBeforeThePosition) {
  EXPECT_EQ(Table(4, 2000, rfBox), "0:256 / 666:256 / 1332:256 / 1999:256");
  EXPECT_EQ(Table(4, 4000, rfBox, true), "499:256 / 1499:256 / 2499:256 / 3499:256");
  EXPECT_EQ(Table(2, INT_MAX, rfLanczos3), "0:256 / 2147483646:256");
}

// |k(x)| <= |k(0)| for every kernel: the builder skips the windows of
// strong reductions on that bound.
TEST(Kernels, NoneIsLargerThanAtZero) {
  float (*const kernels[])(float) = {BoxFilter, TriangleFilter, BSplineFilter, Lanczos3Filter, MitchellFilter};
  for (const auto kernel : kernels) {
    const float peak = std::fabs(kernel(0.0f));
    float worst = 0, at = 0;
    for (int n = -400000; n <= 400000; ++n) {
      const float x = n / 100000.0f;
      if (std::fabs(kernel(x)) > worst) worst = std::fabs(kernel(x)), at = x;
    }
    for (float x = 1e-3f; x > 1e-30f; x /= 1.7f)
      for (const float y : {x, -x})
        if (std::fabs(kernel(y)) > worst) worst = std::fabs(kernel(y)), at = y;
    EXPECT_LE(worst, peak) << "at " << at;
  }
}

TEST(MappingTable, InvariantsOverManySizesAndEveryFilter) {
  std::vector<int> sizes;
  for (int s = 1; s <= 40; ++s) sizes.push_back(s);
  for (int s : {63, 64, 100, 127, 255, 256, 257, 260, 261, 500, 1023, 1025, 2000}) sizes.push_back(s);
  for (bool centered : {false, true})
    for (int f = 0; f < ResampleFilterCount; ++f)
      for (int dest : sizes)
        for (int source : sizes) {
          TMappingTable t;
          BuildMappingTable(dest, source, static_cast<TResampleFilter>(f), t, centered);
          ASSERT_EQ(t.size(), static_cast<std::size_t>(dest));
          const int smallest = t.front().front().SourceIndex, largest = t.back().back().SourceIndex;
          // Checked with plain code and reported once per table: an assertion
          // per entry would dominate the run time.
          std::string fault;
          if (smallest < 0 || largest >= source) fault = "index outside the source";
          for (const TCluster& cluster : t) {
            if (cluster.empty()) fault = "empty cluster";
            int sum = 0, previous = smallest;
            for (const TContributor& e : cluster) {
              sum += e.Weight;
              if (e.SourceIndex < previous) fault = "index decreases";
              if (e.SourceIndex < smallest || e.SourceIndex > largest)
                fault = "first/last entries do not bound the table";
              previous = e.SourceIndex;
            }
            if (sum != 256) fault = "weights add up to " + std::to_string(sum);
          }
          ASSERT_EQ(fault, "") << dest << " from " << source << " filter " << f << (centered ? " centred" : "");
        }
}

// The fast loops take runs built straight from the windows' weights; they
// must be the runs of the flat table, weight for weight (merged edges, the
// correction on the middle entry, the fallback), with the same bounds.
TEST(MappingTable, RunsFromTheWindowsAreTheTablesRuns) {
  std::vector<int> sizes;
  for (int s = 1; s <= 40; ++s) sizes.push_back(s);
  for (int s : {63, 100, 127, 255, 257, 261, 500, 1025, 2000}) sizes.push_back(s);
  for (bool centered : {false, true})
    for (int f = 0; f < ResampleFilterCount; ++f)
      for (int dest : sizes)
        for (int source : sizes) {
          const auto filter = static_cast<TResampleFilter>(f);
          TFlatTable flat;
          TRuns expected, built;
          BuildFlatTable(dest, source, filter, 0, dest, centered, flat);
          MakeRuns(flat, expected);
          BuildRuns(dest, source, filter, centered, built);
          const bool same = built.Starts == expected.Starts && built.Offsets == expected.Offsets &&
                            built.Weights == expected.Weights && built.Longest == expected.Longest &&
                            built.LargestAbsoluteSum == expected.LargestAbsoluteSum &&
                            built.FitInt16 == expected.FitInt16;
          ASSERT_TRUE(same) << dest << " from " << source << " filter " << f << (centered ? " centred" : "");
        }
}

TEST(Kernels, EdgesOfTheirSupport) {
  EXPECT_EQ(BoxFilter(0.5f), 1.0f);
  EXPECT_EQ(BoxFilter(-0.5f), 0.0f);
  EXPECT_EQ(TriangleFilter(-1.0f), 0.0f);
  EXPECT_EQ(TriangleFilter(1.0f), 0.0f);
  EXPECT_EQ(TriangleFilter(0.25f), 0.75f);
  EXPECT_EQ(BSplineFilter(2.0f), 0.0f);
  EXPECT_FLOAT_EQ(BSplineFilter(0.0f), 2.0f / 3.0f);
  EXPECT_EQ(Sinc(0.0f), 1.0f);
  EXPECT_EQ(Lanczos3Filter(0.0f), 1.0f);
  EXPECT_EQ(Lanczos3Filter(-3.0f), 0.0f);
  EXPECT_EQ(MitchellFilter(2.0f), 0.0f);
  EXPECT_FLOAT_EQ(MitchellFilter(0.0f), 8.0f / 9.0f);
  EXPECT_FLOAT_EQ(MitchellFilter(1.0f), 1.0f / 18.0f);
}

TEST(Kernels, NamesBothWays) {
  const std::pair<const char*, TResampleFilter> names[] = {{"auto", rfAuto},         {"box", rfBox},
                                                           {"triangle", rfTriangle}, {"bspline", rfBSpline},
                                                           {"lanczos3", rfLanczos3}, {"mitchell", rfMitchell}};
  for (const auto& [name, filter] : names) {
    EXPECT_STREQ(ResampleFilterName(filter), name);
    EXPECT_EQ(ResampleFilterByName(name), filter) << name;
  }
  for (const char* unknown : {"", "Lanczos3", "lanczos", "lanczos3 ", "mitchell\n"}) {
    try {
      ResampleFilterByName(unknown);
      ADD_FAILURE() << "no error for \"" << unknown << "\"";
    } catch (const Graphics::EGraphicsError& e) {
      EXPECT_EQ(std::string(e.what()),
                "unknown filter \"" + std::string(unknown) + "\" (auto, box, triangle, bspline, lanczos3, mitchell)");
    }
  }
}

// The batch kernels give the scalar kernels' floats: a sweep of [0, 2.5]
// in steps of some thousand floats, every float near 0, 1 and 2 (where the
// cubics' pieces meet, or their values near 0 leave the quick way
// undecided), both signs, a NaN; in every lane of a vector and in padded
// ones.
TEST(Kernels, BatchCubicsAreTheScalarOnes) {
  auto bits = [](float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  };
  std::vector<float> x;
  auto add = [&x](std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    x.push_back(f);
    x.push_back(-f);
  };
  for (std::uint32_t b = 0; b <= bits(2.5f); b += 1999) add(b);
  for (float edge : {0.0f, 1.0f, 2.0f})
    for (std::uint32_t b = bits(edge) > 4096 ? bits(edge) - 4096 : 0; b <= bits(edge) + 4096; ++b) add(b);
  x.push_back(std::nanf(""));
  std::vector<float> wantB(x.size()), wantM(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    wantB[k] = BSplineFilter(x[k]);
    wantM[k] = MitchellFilter(x[k]);
  }
  for (std::size_t count : {x.size(), x.size() - 1, x.size() - 2, x.size() - 3}) {
    std::vector<float> bspline(count), mitchell(count);
    BSplineFilters(x.data(), bspline.data(), static_cast<int>(count));
    MitchellFilters(x.data(), mitchell.data(), static_cast<int>(count));
    int faults = 0;
    for (std::size_t k = 0; k < count && faults < 5; ++k) {
      if (bits(bspline[k]) != bits(wantB[k]))
        ADD_FAILURE() << "bspline " << x[k] << ": " << bspline[k] << ", " << wantB[k], ++faults;
      if (bits(mitchell[k]) != bits(wantM[k]))
        ADD_FAILURE() << "mitchell " << x[k] << ": " << mitchell[k] << ", " << wantM[k], ++faults;
    }
  }
}
