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

// Rows of an input held for the band being made: the rows it shares with
// the band below stay, the others are read.
class TRowWindow {
 public:
  TRowWindow(Graphics::TBmpRowReader& in, int capacity) : in_(in) {
    rows_.SetPixelFormat(in.Format());
    rows_.SetSize(in.Info().Width, capacity);
  }

  TBitmap& Rows() { return rows_; }
  int First() const { return first_; }

  // Holds span: the rows it shares with those held now move to their new
  // places, the others are read (going up a bottom-up file, in its order).
  void Hold(TRowSpan span) {
    const int end = span.First + span.Count;
    const int keepFirst = std::max(span.First, first_), keepEnd = std::min(end, first_ + count_);
    const std::size_t bytes = static_cast<std::size_t>(rows_.Width()) * Graphics::BytesPerPixel(rows_.PixelFormat());
    if (keepFirst < keepEnd && span.First < first_) {  // down in the bitmap: the lowest row first
      for (int r = keepEnd - 1; r >= keepFirst; --r)
        std::memcpy(rows_.Scanline(r - span.First), rows_.Scanline(r - first_), bytes);
    } else if (keepFirst < keepEnd && span.First > first_) {
      for (int r = keepFirst; r < keepEnd; ++r)
        std::memcpy(rows_.Scanline(r - span.First), rows_.Scanline(r - first_), bytes);
    }
    const bool kept = keepFirst < keepEnd;
    first_ = span.First;
    count_ = span.Count;
    if (!kept) {
      in_.ReadRows(span.First, span.Count, rows_, 0);
      return;
    }
    if (keepEnd < end) in_.ReadRows(keepEnd, end - keepEnd, rows_, keepEnd - span.First);
    if (span.First < keepFirst) in_.ReadRows(span.First, keepFirst - span.First, rows_, 0);
  }

 private:
  Graphics::TBmpRowReader& in_;
  TBitmap rows_;
  int first_ = 0, count_ = 0;
};

// Runs work(0) .. work(parts - 1), work(0) on this thread and the others
// each on a thread of its own; the first exception is rethrown once all end.
template <typename Work>
void RunParts(unsigned parts, Work&& work) {
  std::vector<std::exception_ptr> errors(parts);
  std::vector<std::thread> threads;
  for (unsigned part = 1; part < parts; ++part)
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

unsigned ThreadsFor(const TBandSettings& settings, double work) {
  if (settings.Threads) return std::min(settings.Threads, 64u);
  return work >= kWorkForThreads ? std::clamp(std::thread::hardware_concurrency(), 1u, 64u) : 1;
}

}  // namespace

bool ReadsBottomFirst(const Graphics::TBmpRowReader& in) { return in.ByRows() && (in.BottomUp() || in.InAnyOrder()); }

void ResampleInBands(Graphics::TBmpRowReader& in, const UBmpTools::TResampleTables& tables,
                     const Graphics::TBmpWriteOptions& destOptions, const TByteSink& destFile,
                     const TByteSink* maskFile, const TBandSettings& settings) {
  const int dw = tables.DestWidth(), dh = tables.DestHeight();
  const int sw = tables.SourceWidth(), sh = tables.SourceHeight();
  Graphics::WriteBmpHeaders(dw, dh, pf32bit, destOptions, destFile);
  if (maskFile) Graphics::WriteBmpHeaders(dw, dh, pf32bit, {}, *maskFile);
  // A band's destination rows, and the source rows they read (as many more
  // as the scale, and a cluster's worth).
  const double destRow = 4.0 * dw * (maskFile ? 2 : 1);
  const double sourceRows = static_cast<double>(sh) / dh;
  const double rowBytes = destRow + sourceRows * 4.0 * sw;
  const int band = static_cast<int>(std::clamp(static_cast<double>(settings.BandBytes) / rowBytes, 1.0, double(dh)));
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
    bands.push_back({first, end - first, tables.SourceRows(first, end - first)});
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
  TRowWindow window(in, capacity);
  // The work of a band, roughly: its pixels times the taps of both axes.
  const double taps = std::max(1.0, sourceRows) + std::max(1.0, static_cast<double>(sw) / dw);
  const unsigned threads = std::min<unsigned>(ThreadsFor(settings, static_cast<double>(band) * dw * taps), band);
  std::vector<TBitmap> dests(threads), masks(maskFile ? threads : 0);
  for (const TBand& b : bands) {
    const int first = b.First, count = b.Count;
    window.Hold(b.Held);
    // Part k takes rows first + count * k / parts up to the next part's.
    const unsigned parts = std::min<unsigned>(threads, static_cast<unsigned>(count));
    auto from = [&](unsigned part) { return first + static_cast<int>(std::int64_t{count} * part / parts); };
    RunParts(parts, [&](unsigned part) {
      TBitmap& dest = dests[part];
      dest.SetPixelFormat(pf32bit);
      dest.SetSize(dw, from(part + 1) - from(part));
      UBmpTools::ResampleBand(tables, window.Rows(), window.First(), dest, from(part),
                              maskFile ? &masks[part] : nullptr);
    });
    for (unsigned part = parts; part-- > 0;) {
      Graphics::WriteBmpRows(dests[part], 0, dests[part].Height(), destFile);
      if (maskFile) Graphics::WriteBmpRows(masks[part], 0, masks[part].Height(), *maskFile);
    }
  }
  in.Finish();
}

void MaskInBands(Graphics::TBmpRowReader& in, Graphics::TColor key, const Graphics::TBmpWriteOptions& pictureOptions,
                 const TByteSink& pictureFile, const TByteSink& maskFile, const TBandSettings& settings) {
  const int width = in.Info().Width, height = in.Info().Height;
  Graphics::WriteBmpHeaders(width, height, pf32bit, pictureOptions, pictureFile);
  Graphics::WriteBmpHeaders(width, height, pf24bit, {}, maskFile);
  const double rowBytes = 7.0 * width;
  const int band =
      static_cast<int>(std::clamp(static_cast<double>(settings.BandBytes) / rowBytes, 1.0, double(height)));
  TBitmap rows, mask;
  rows.SetPixelFormat(pf32bit);
  for (int end = height; end > 0; end -= band) {
    const int first = std::max(0, end - band), count = end - first;
    rows.SetSize(width, count);
    in.ReadRows(first, count, rows, 0);
    UBmpTools::BuildAlphaMask(rows, mask, key);
    Graphics::WriteBmpRows(rows, 0, count, pictureFile);
    Graphics::WriteBmpRows(mask, 0, count, maskFile);
  }
  in.Finish();
}

void BlendInBands(Graphics::TBmpRowReader& source, Graphics::TBmpRowReader& background, Graphics::TBmpRowReader* mask,
                  int top, int left, Graphics::TColor key, int desktopWidth, int desktopHeight,
                  const TByteSink& destFile, const TBandSettings& settings) {
  const int width = source.Info().Width, height = source.Info().Height;
  Graphics::WriteBmpHeaders(width, height, pf24bit, {}, destFile);
  // A band's rows of the picture, the mask, the result and the background.
  const double rowBytes = 3.0 * (2 * width + (mask ? mask->Info().Width : 0) + background.Info().Width);
  const int band =
      static_cast<int>(std::clamp(static_cast<double>(settings.BandBytes) / rowBytes, 1.0, double(height)));
  // The background rows under a band: its rows, each moved onto the desktop.
  TRowWindow under(background, band);
  TBitmap rows, maskRows, dest;
  rows.SetPixelFormat(pf24bit);
  maskRows.SetPixelFormat(pf24bit);
  for (int end = height; end > 0; end -= band) {
    const int first = std::max(0, end - band), count = end - first;
    rows.SetSize(width, count);
    source.ReadRows(first, count, rows, 0);
    if (mask) {
      maskRows.SetSize(mask->Info().Width, count);
      mask->ReadRows(first, count, maskRows, 0);
    }
    // Blending over just the rows under the band, as a desktop of their
    // height, clamps each point onto the row it is clamped onto over the
    // whole desktop (BackgroundArea); the columns are all there.
    const Graphics::TRect area = UBmpTools::BackgroundArea(static_cast<int>(std::int64_t{top} + first), left, width,
                                                           count, desktopWidth, desktopHeight);
    under.Hold({area.Top, area.Height});
    UBmpTools::TFixedDesktop desktop(desktopWidth, area.Height);
    UBmpTools::BlendOverBackground(dest, rows, &under.Rows(), mask ? &maskRows : nullptr,
                                   static_cast<int>(std::int64_t{top} + first - area.Top), left, key, desktop);
    Graphics::WriteBmpRows(dest, 0, count, destFile);
  }
  source.Finish();
  background.Finish();
  if (mask) mask->Finish();
}

}  // namespace bmptool
