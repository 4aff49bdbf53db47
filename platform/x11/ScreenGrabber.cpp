/*
 * Copies a rectangle of the root window into a 24-bit bitmap, through a shared memory segment
 * where the server allows it and through plain GetImage replies otherwise. The root's pixel layout
 * is read once, at construction, and both paths convert their rows with it. When the shared path
 * fails part way, the plain one starts again from the top row and overwrites what was written. The
 * segment is kept from one capture to the next and replaced only when it is too small.
 */
#include "ScreenGrabber.h"

#include "toolkit/Graphics.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace X11Support::Detail {

namespace {

ServerPixelFormat RootPixelFormat(const xcb_setup_t* Setup, const xcb_screen_t* Screen) {
  ServerPixelFormat Format;
  Format.MsbFirst = Setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  // Zero here and in the masks below replaces the struct's defaults: a root depth without a pixmap
  // format, or a root visual that is neither TrueColor nor DirectColor, then fails Supported()
  // instead of passing for ordinary 32-bit pixels.
  Format.BitsPerPixel = 0;
  for (auto It = xcb_setup_pixmap_formats_iterator(Setup); It.rem; xcb_format_next(&It)) {
    if (It.data->depth == Screen->root_depth) {
      Format.BitsPerPixel = It.data->bits_per_pixel;
      Format.ScanlinePad = It.data->scanline_pad;
    }
  }
  Format.RedMask = Format.GreenMask = Format.BlueMask = 0;
  for (auto Depth = xcb_screen_allowed_depths_iterator(Screen); Depth.rem; xcb_depth_next(&Depth)) {
    for (auto Visual = xcb_depth_visuals_iterator(Depth.data); Visual.rem; xcb_visualtype_next(&Visual)) {
      if (Visual.data->visual_id != Screen->root_visual) continue;
      if (Visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || Visual.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) {
        Format.RedMask = Visual.data->red_mask;
        Format.GreenMask = Visual.data->green_mask;
        Format.BlueMask = Visual.data->blue_mask;
      }
    }
  }
  return Format;
}

// libxcb caches this reply and keeps owning it, so it must not be freed or put into an XcbReply.
bool ServerHasShm(xcb_connection_t* Connection) {
  const xcb_query_extension_reply_t* Extension = xcb_get_extension_data(Connection, &xcb_shm_id);
  return Extension && Extension->present;
}

// Rows per GetImage request in the plain path: replies of about 4 MB keep the
// peak memory low, and all requests are sent before the first reply is read.
constexpr int BandBytes = 4 << 20;

}  // namespace

// convert_ is built from format_, so format_ has to be declared before it in the class.
ScreenGrabber::ScreenGrabber(XcbContext& Context)
    : context_(Context),
      format_(RootPixelFormat(xcb_get_setup(Context.Connection()), Context.Screen())),
      convert_(format_),
      shmWorks_(ServerHasShm(Context.Connection())) {}

ScreenGrabber::~ScreenGrabber() {
  // The connection may be closed already; the server drops its attachment
  // when it is, so only the local mapping is released here.
  DropSegment(false);
}

void ScreenGrabber::Capture(Graphics::TBitmap& Dest, int X, int Y, int Width, int Height, bool AllowShm) {
  Dest.SetPixelFormat(Graphics::pf24bit);
  Dest.SetSize(Width, Height);
  // Cleared before the early return, so an empty rectangle or a fallback to the plain path never
  // leaves the previous capture's answer.
  lastUsedShm_ = false;
  if (Width <= 0 || Height <= 0) return;
  if (AllowShm && shmWorks_ && CaptureShm(Dest, X, Y, Width, Height)) {
    lastUsedShm_ = true;
    return;
  }
  CaptureDirect(Dest, X, Y, Width, Height);
}

// The old segment goes before the new one is made, so a failure leaves none. Failing to create or
// map memory is not held against the server: shmWorks_ stays set and the next capture tries again.
bool ScreenGrabber::EnsureSegment(std::size_t Size) {
  if (segment_.Memory && segment_.Size >= Size) return true;
  DropSegment(true);

  const int Id = shmget(IPC_PRIVATE, Size, IPC_CREAT | 0600);
  if (Id < 0) return false;
  void* Memory = shmat(Id, nullptr, 0);
  if (Memory == reinterpret_cast<void*>(-1)) {
    shmctl(Id, IPC_RMID, nullptr);
    return false;
  }
  xcb_connection_t* C = context_.Connection();
  const xcb_shm_seg_t ServerId = xcb_generate_id(C);
  // Waits for the server's answer, which both the removal of the id and the fallback depend on.
  // The last argument, 0, asks for a writable attachment, as the server writes the pixels into it.
  XcbReply<xcb_generic_error_t> Error(xcb_request_check(C, xcb_shm_attach_checked(C, ServerId, Id, 0)));
  // Removing the id only now: the server must have attached first.
  shmctl(Id, IPC_RMID, nullptr);
  if (Error) {
    shmdt(Memory);
    shmWorks_ = false;  // another host, or no access: never try again
    return false;
  }
  segment_ = {ServerId, static_cast<std::uint8_t*>(Memory), Size};
  return true;
}

void ScreenGrabber::DropSegment(bool TellServer) {
  if (!segment_.Memory) return;
  if (TellServer) xcb_shm_detach(context_.Connection(), segment_.ServerId);
  shmdt(segment_.Memory);
  segment_ = {};
}

bool ScreenGrabber::CaptureShm(Graphics::TBitmap& Dest, int X, int Y, int Width, int Height) {
  const std::size_t Stride = format_.BytesPerLine(Width);
  // At least one row, even if it alone exceeds SegmentLimit, and no more than the image has. With
  // room for 10 rows, a height of 25 is fetched as 10, 10 and 5.
  const int BandRows = static_cast<int>(std::clamp<std::size_t>(SegmentLimit / Stride, 1, Height));
  if (!EnsureSegment(Stride * BandRows)) return false;

  xcb_connection_t* C = context_.Connection();
  for (int Top = 0; Top < Height; Top += BandRows) {
    const int Rows = std::min(BandRows, Height - Top);
    // Every band lands at offset 0 of the same segment, so its rows must be converted before the
    // next request is sent; the requests cannot be queued ahead as in CaptureDirect().
    const auto Cookie = xcb_shm_get_image(C, context_.Root(), static_cast<int16_t>(X), static_cast<int16_t>(Y + Top),
                                          static_cast<uint16_t>(Width), static_cast<uint16_t>(Rows), ~0u,
                                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.ServerId, 0);
    xcb_generic_error_t* RawError = nullptr;
    XcbReply<xcb_shm_get_image_reply_t> Reply(xcb_shm_get_image_reply(C, Cookie, &RawError));
    XcbReply<xcb_generic_error_t> Error(RawError);
    if (!Reply) {
      // BadMatch: the rectangle is not on the screen (it shrank under the
      // request); anything else means the segment cannot be used with this
      // server.
      if (!Error || Error->error_code != XCB_MATCH) {
        // A missing reply without an error, as on a broken connection, ends up here too. After a
        // BadMatch the segment and shmWorks_ stay, and the next capture uses shared memory again.
        DropSegment(true);
        shmWorks_ = false;
      }
      return false;
    }
    for (int Row = 0; Row < Rows; ++Row) convert_(segment_.Memory + Row * Stride, Dest.Scanline(Top + Row), Width);
  }
  return true;
}

void ScreenGrabber::CaptureDirect(Graphics::TBitmap& Dest, int X, int Y, int Width, int Height) {
  xcb_connection_t* C = context_.Connection();
  const int Stride = format_.BytesPerLine(Width);
  // A 1920-pixel row of 32 bits takes 7680 bytes, so a band has 546 rows and a height of 1080
  // needs two requests, of 546 and 534 rows.
  const int BandRows = std::max(1, BandBytes / std::max(1, Stride));

  std::vector<xcb_get_image_cookie_t> Cookies;
  for (int Top = 0; Top < Height; Top += BandRows) {
    const int Rows = std::min(BandRows, Height - Top);
    Cookies.push_back(xcb_get_image(C, XCB_IMAGE_FORMAT_Z_PIXMAP, context_.Root(), static_cast<int16_t>(X),
                                    static_cast<int16_t>(Y + Top), static_cast<uint16_t>(Width),
                                    static_cast<uint16_t>(Rows), ~0u));
  }
  // Walks the bands again with the same arithmetic as the sending loop; cookies are in sending
  // order, so each reply meets its own rows.
  int Top = 0;
  for (const auto& Cookie : Cookies) {
    const int Rows = std::min(BandRows, Height - Top);
    XcbReply<xcb_get_image_reply_t> Reply(xcb_get_image_reply(C, Cookie, nullptr));
    // A reply shorter than its rows would be read past its end, so it counts as failed. A failed
    // band turns black while the others keep their pixels, and the caller is not told.
    const bool Complete = Reply && xcb_get_image_data_length(Reply.get()) >= Stride * Rows;
    const std::uint8_t* Data = Complete ? xcb_get_image_data(Reply.get()) : nullptr;
    for (int Line = 0; Line < Rows; ++Line) {
      std::uint8_t* Row = Dest.Scanline(Top + Line);
      if (Data)
        convert_(Data + static_cast<std::size_t>(Line) * Stride, Row, Width);
      else
        std::memset(Row, 0, static_cast<std::size_t>(Width) * 3);
    }
    Top += Rows;
  }
}

}  // namespace X11Support::Detail
