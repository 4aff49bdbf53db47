#include "BandedCommands.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

#include "toolkit/UBmpTools.h"

namespace bmptool {

using Graphics::pf24bit;
using Graphics::pf32bit;
using Graphics::TBitmap;
using UBmpTools::TRowSpan;

namespace {

// Source rows held for the band being resampled: the rows it shares with
// the band below stay, the others are read.
class TSourceWindow {
 public:
  TSourceWindow(Graphics::TBmpRowReader& In, int Capacity) : in_(In) {
    rows_.SetPixelFormat(pf32bit);
    rows_.SetSize(In.Info().Width, Capacity);
  }

  const TBitmap& Rows() const { return rows_; }
  int First() const { return first_; }

  // Holds Span: the rows it shares with those held now move to their new
  // places, the others are read (going up a bottom-up file, in its order).
  void Hold(TRowSpan Span) {
    const int end = Span.First + Span.Count;
    const int keepFirst = std::max(Span.First, first_), keepEnd = std::min(end, first_ + count_);
    const std::size_t bytes = static_cast<std::size_t>(rows_.Width()) * 4;
    if (keepFirst < keepEnd && Span.First < first_) {  // down in the bitmap: the lowest row first
      for (int r = keepEnd - 1; r >= keepFirst; --r)
        std::memcpy(rows_.Scanline(r - Span.First), rows_.Scanline(r - first_), bytes);
    } else if (keepFirst < keepEnd && Span.First > first_) {
      for (int r = keepFirst; r < keepEnd; ++r)
        std::memcpy(rows_.Scanline(r - Span.First), rows_.Scanline(r - first_), bytes);
    }
    const bool kept = keepFirst < keepEnd;
    first_ = Span.First;
    count_ = Span.Count;
    if (!kept) {
      in_.ReadRows(Span.First, Span.Count, rows_, 0);
      return;
    }
    if (keepEnd < end) in_.ReadRows(keepEnd, end - keepEnd, rows_, keepEnd - Span.First);
    if (Span.First < keepFirst) in_.ReadRows(Span.First, keepFirst - Span.First, rows_, 0);
  }

 private:
  Graphics::TBmpRowReader& in_;
  TBitmap rows_;
  int first_ = 0, count_ = 0;
};

// Runs Work(0) .. Work(Parts - 1), Work(0) on this thread and the others
// each on a thread of its own; the first exception is rethrown once all end.
template <typename Work>
void RunParts(unsigned Parts, Work&& work) {
  std::vector<std::exception_ptr> errors(Parts);
  std::vector<std::thread> threads;
  for (unsigned part = 1; part < Parts; ++part)
    threads.emplace_back([&, part] {
      try {
        work(part);
      } catch (...) {
        errors[part] = std::current_exception();
      }
    });
  try {
    work(0);
  } catch (...) {
    errors[0] = std::current_exception();
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

// Below this many destination pixels times taps a band is resampled on one
// thread: starting threads would cost more than they save.
constexpr double kWorkForThreads = 1 << 20;

unsigned ThreadsFor(const TBandSettings& Settings, double Work) {
  if (Settings.Threads) return std::min(Settings.Threads, 64u);
  return Work >= kWorkForThreads ? std::clamp(std::thread::hardware_concurrency(), 1u, 64u) : 1;
}

}  // namespace

bool ReadsBottomFirst(const Graphics::TBmpRowReader& In) { return In.ByRows() && (In.BottomUp() || In.InAnyOrder()); }

void ResampleInBands(Graphics::TBmpRowReader& In, const UBmpTools::TResampleTables& Tables,
                     const Graphics::TBmpWriteOptions& DestOptions, const TByteSink& Dest, const TByteSink* Mask,
                     const TBandSettings& Settings) {
  const int dw = Tables.DestWidth(), dh = Tables.DestHeight();
  const int sw = Tables.SourceWidth(), sh = Tables.SourceHeight();
  Graphics::WriteBmpHeaders(dw, dh, pf32bit, DestOptions, Dest);
  if (Mask) Graphics::WriteBmpHeaders(dw, dh, pf32bit, {}, *Mask);
  // A band's destination rows, and the source rows they read (as many more
  // as the scale, and a cluster's worth).
  const double destRow = 4.0 * dw * (Mask ? 2 : 1);
  const double sourceRows = static_cast<double>(sh) / dh;
  const double rowBytes = destRow + sourceRows * 4.0 * sw;
  const int band = static_cast<int>(std::clamp(static_cast<double>(Settings.BandBytes) / rowBytes, 1.0, double(dh)));
  // The source rows held for each band, the bottom one first. A cluster
  // may name fewer rows than its neighbours (a destination row that falls
  // on a source row takes that row alone), so that a band can need rows
  // that the one below it does not: each band holds, besides its own,
  // every row held before that a band above it needs, and no row is read
  // twice.
  struct TBand {
    int First, Count;
    TRowSpan Held;
  };
  std::vector<TBand> bands;
  for (int end = dh; end > 0; end -= band) {
    const int first = std::max(0, end - band);
    bands.push_back({first, end - first, Tables.SourceRows(first, end - first)});
  }
  int lowest = std::numeric_limits<int>::max(), highest = -1;
  for (auto b = bands.rbegin(); b != bands.rend(); ++b) {
    highest = std::max(highest, b->Held.First + b->Held.Count);
    b->Held.Count = highest;  // an end for now
  }
  int capacity = 0;
  for (TBand& b : bands) {
    lowest = std::min(lowest, b.Held.First);
    b.Held = {lowest, b.Held.Count - lowest};
    capacity = std::max(capacity, b.Held.Count);
  }
  TSourceWindow window(In, capacity);
  // The work of a band, roughly: its pixels times the taps of both axes.
  const double taps = std::max(1.0, sourceRows) + std::max(1.0, static_cast<double>(sw) / dw);
  const unsigned threads = std::min<unsigned>(ThreadsFor(Settings, static_cast<double>(band) * dw * taps), band);
  std::vector<TBitmap> dests(threads), masks(Mask ? threads : 0);
  for (const TBand& b : bands) {
    const int first = b.First, count = b.Count;
    window.Hold(b.Held);
    // Part k takes rows first + count * k / parts up to the next part's.
    const unsigned parts = std::min<unsigned>(threads, static_cast<unsigned>(count));
    auto from = [&](unsigned Part) { return first + static_cast<int>(std::int64_t{count} * Part / parts); };
    RunParts(parts, [&](unsigned Part) {
      TBitmap& dest = dests[Part];
      dest.SetPixelFormat(pf32bit);
      dest.SetSize(dw, from(Part + 1) - from(Part));
      UBmpTools::ResampleBand(Tables, window.Rows(), window.First(), dest, from(Part), Mask ? &masks[Part] : nullptr);
    });
    for (unsigned part = parts; part-- > 0;) {
      Graphics::WriteBmpRows(dests[part], 0, dests[part].Height(), Dest);
      if (Mask) Graphics::WriteBmpRows(masks[part], 0, masks[part].Height(), *Mask);
    }
  }
}

void MaskInBands(Graphics::TBmpRowReader& In, Graphics::TColor Key, const Graphics::TBmpWriteOptions& PictureOptions,
                 const TByteSink& Picture, const TByteSink& Mask, const TBandSettings& Settings) {
  const int width = In.Info().Width, height = In.Info().Height;
  Graphics::WriteBmpHeaders(width, height, pf32bit, PictureOptions, Picture);
  Graphics::WriteBmpHeaders(width, height, pf24bit, {}, Mask);
  const double rowBytes = 7.0 * width;
  const int band =
      static_cast<int>(std::clamp(static_cast<double>(Settings.BandBytes) / rowBytes, 1.0, double(height)));
  TBitmap rows, mask;
  rows.SetPixelFormat(pf32bit);
  for (int end = height; end > 0; end -= band) {
    const int first = std::max(0, end - band), count = end - first;
    rows.SetSize(width, count);
    In.ReadRows(first, count, rows, 0);
    UBmpTools::BuildAlphaMask(rows, mask, Key);
    Graphics::WriteBmpRows(rows, 0, count, Picture);
    Graphics::WriteBmpRows(mask, 0, count, Mask);
  }
}

}  // namespace bmptool
