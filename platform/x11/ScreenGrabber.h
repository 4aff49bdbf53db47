// ScreenGrabber.h - copies a rectangle of the root window into a pf24bit
// bitmap, through a MIT-SHM segment that is kept between captures, or
// through a plain GetImage where shared memory does not work (a remote
// display). A large rectangle is read in bands, so the segment stays small
// (at most SegmentLimit bytes) whatever the screen's size.
#pragma once

#include "PixelRows.h"
#include "XcbContext.h"

#include <cstddef>
#include <cstdint>

namespace Graphics {
class TBitmap;
}

namespace X11Support::Detail {

class ScreenGrabber {
 public:
  explicit ScreenGrabber(XcbContext& Context);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // False when the root's pixel layout is one RowConverter cannot read.
  bool Supported() const { return format_.Supported(); }
  // Captures Width x Height pixels from root point (X, Y) on. A rectangle
  // not wholly on the root (the screen shrank under the request) comes out
  // black.
  void Capture(Graphics::TBitmap& Dest, int X, int Y, int Width, int Height, bool AllowShm);
  // Bytes of shared memory a capture may keep: a band of rows this large
  // takes about 0.1 ms to read at 1920 pixels a row, and a window-sized
  // capture fits in one band.
  static constexpr std::size_t SegmentLimit = 1 << 20;
  bool LastUsedShm() const { return lastUsedShm_; }

 private:
  // A System V segment the server has attached; the id is already removed,
  // so the memory goes away with the last detach even if the process dies.
  struct Segment {
    std::uint32_t ServerId = 0;  // xcb_shm_seg_t
    std::uint8_t* Memory = nullptr;
    std::size_t Size = 0;
  };

  bool CaptureShm(Graphics::TBitmap& Dest, int X, int Y, int Width, int Height);
  void CaptureDirect(Graphics::TBitmap& Dest, int X, int Y, int Width, int Height);
  bool EnsureSegment(std::size_t Size);
  void DropSegment(bool TellServer);

  XcbContext& context_;
  ServerPixelFormat format_;
  RowConverter convert_;
  bool shmWorks_;
  Segment segment_;
  bool lastUsedShm_ = false;
};

}  // namespace X11Support::Detail
