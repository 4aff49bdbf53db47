// FlatTables.h - contribution tables in one piece, for the resampler.
//
// A TFlatTable holds the clusters of a contribution table one after
// another: cluster i is Entries[Ends[i - 1] .. Ends[i] - 1] (from 0 for the
// first), entry for entry the cluster that BuildMappingClusters gives. No
// cluster is empty.
//
// TRuns holds the same clusters as runs of weights for consecutive source
// indices, as the fast pixel loops read them.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/UBmpTools.h"

namespace UBmpTools {

struct TFlatTable {
  std::vector<TContributor> Entries;
  std::vector<std::int32_t> Ends;
};

// The clusters of a table as runs of weights for consecutive source
// indices: run i covers Starts[i] .. Starts[i] + Length(i) - 1, its weights
// from Weights[Offsets[i]]. Entries naming the same index (the clamped ones
// at the edges) are merged by adding their weights, which changes no sum
// and keeps the bound (|a + b| <= |a| + |b|); indices between entries that
// the table leaves out get weight 0.
struct TRuns {
  std::vector<std::int32_t> Starts, Offsets, Weights;
  int Longest = 0;
  // The largest sum of absolute weights of a cluster, as the table has them.
  std::int64_t LargestAbsoluteSum = 0;
  // Whether every weight fits 16 bits, as vpmaddwd takes them (no table
  // comes near; the AVX2 byte passes check all the same).
  bool FitInt16 = true;

  std::size_t Size() const { return Starts.size(); }
  int Length(std::size_t i) const { return Offsets[i + 1] - Offsets[i]; }
  const std::int32_t* Of(std::size_t i) const { return Weights.data() + Offsets[i]; }
};

// Clusters first .. first + count - 1 (cut to the table), as
// BuildMappingClusters takes them.
void BuildFlatTable(int destSize, int sourceSize, TResampleFilter filter, int first, int count, bool centered,
                    TFlatTable& table);

// The runs of a whole table, built straight from the windows' weights
// without the table: the runs that MakeRuns gives for BuildFlatTable's.
void BuildRuns(int destSize, int sourceSize, TResampleFilter filter, bool centered, TRuns& runs);

// The runs of a flat table.
void MakeRuns(const TFlatTable& table, TRuns& runs);

}  // namespace UBmpTools
