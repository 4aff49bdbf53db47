// FlatTables.h - contribution tables in one piece, for the resampler.
//
// A TFlatTable holds the clusters of a contribution table one after
// another: cluster i is Entries[Ends[i - 1] .. Ends[i] - 1] (from 0 for the
// first), entry for entry the cluster that BuildMappingClusters gives. No
// cluster is empty.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/UBmpTools.h"

namespace UBmpTools {

struct TFlatTable {
  std::vector<TContributor> Entries;
  std::vector<std::int32_t> Ends;
};

// Clusters first .. first + count - 1 (cut to the table), as
// BuildMappingClusters takes them.
void BuildFlatTable(int destSize, int sourceSize, TResampleFilter filter, int first, int count, bool centered,
                    TFlatTable& table);

}  // namespace UBmpTools
