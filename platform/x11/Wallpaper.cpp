/*
 * Follows the root's background picture and copies its uncovered parts into a 24-bit bitmap. The
 * watch filters Qt's native events and only reports a change; it reads no pixels. Painting looks
 * the pixmap up afresh on each call, fetches the wanted rectangle in one request, subtracts the
 * other visible top-levels and copies what remains strip by strip.
 */
#include "Wallpaper.h"

#include <QCoreApplication>
#include <QRegion>
#include <QWidget>

#include <algorithm>

#include "toolkit/Graphics.h"
#include "toolkit/PixelLoops.h"
#include "x11/X11Support.h"

namespace X11Support::Detail {

namespace {

xcb_pixmap_t RootPicture(XcbContext& Context) {
  const xcb_atom_t Property = Context.Atom("_XROOTPMAP_ID");
  if (Property == XCB_ATOM_NONE) return XCB_NONE;
  xcb_connection_t* C = Context.Connection();
  XcbReply<xcb_get_property_reply_t> Reply(
      xcb_get_property_reply(C, xcb_get_property(C, 0, Context.Root(), Property, XCB_ATOM_PIXMAP, 0, 1), nullptr));
  // The request asks for one 32-bit unit of type PIXMAP. A missing property, or one of another
  // type, comes back with no value, so the length test must precede the read.
  if (!Reply || xcb_get_property_value_length(Reply.get()) < 4) return XCB_NONE;
  return *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(Reply.get()));
}

// Where viewable top-levels other than Own lie (screen coordinates).
QRegion CoveredByOthers(XcbContext& Context, xcb_window_t Own) {
  xcb_connection_t* C = Context.Connection();
  XcbReply<xcb_query_tree_reply_t> Tree(xcb_query_tree_reply(C, xcb_query_tree(C, Context.Root()), nullptr));
  QRegion Covered;
  if (!Tree) return Covered;
  const xcb_window_t* Children = xcb_query_tree_children(Tree.get());
  for (int Index = 0; Index < xcb_query_tree_children_length(Tree.get()); ++Index) {
    // Own is a child of the root, so for a framed window it has to be the frame. XCB_NONE matches
    // no child and leaves nothing out.
    if (Children[Index] == Own) continue;
    XcbReply<xcb_get_window_attributes_reply_t> Attributes(
        xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, Children[Index]), nullptr));
    // A window destroyed since the tree was read gives no reply and is skipped. Input-only windows
    // show nothing, so they hide no wallpaper.
    if (!Attributes || Attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        Attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
      continue;
    XcbReply<xcb_get_geometry_reply_t> Geometry(
        xcb_get_geometry_reply(C, xcb_get_geometry(C, Children[Index]), nullptr));
    // X gives the position of the border's outer corner but a size without the border. A window
    // 100 wide with a border of 2 therefore covers 104 pixels.
    if (Geometry)
      Covered += QRect(Geometry->x, Geometry->y, Geometry->width + 2 * Geometry->border_width,
                       Geometry->height + 2 * Geometry->border_width);
  }
  return Covered;
}

}  // namespace

WallpaperWatch::WallpaperWatch(XcbContext& Context, std::function<void()> Changed)
    : root_(Context.Root()), property_(Context.Atom("_XROOTPMAP_ID")), changed_(std::move(Changed)) {
  // Qt already follows the root's properties on its connection; asking once
  // more changes nothing for it.
  xcb_connection_t* C = Context.Connection();
  // Setting an event mask replaces the one this client had on the window. The current mask is read
  // and extended, since Qt shares the connection and would otherwise lose the root events it
  // selected.
  XcbReply<xcb_get_window_attributes_reply_t> Attributes(
      xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, root_), nullptr));
  const uint32_t Mask = (Attributes ? Attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(C, root_, XCB_CW_EVENT_MASK, &Mask);
  xcb_flush(C);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

WallpaperWatch::~WallpaperWatch() {
  // The application object may already be gone when the watch is destroyed, and then there is no
  // filter list to leave.
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WallpaperWatch::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) {
  if (EventType != "xcb_generic_event_t") return false;
  const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
  // The top bit only marks events sent by another client, so it is masked off before the type is
  // compared.
  if ((Event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
  const auto* Property = reinterpret_cast<const xcb_property_notify_event_t*>(Event);
  if (Property->window == root_ && Property->atom == property_ && changed_) changed_();
  // The event is passed on even after a match, so that Qt and other filters still see it.
  return false;
}

// Pixels under other windows, or off the screen, keep what Dest held before, so the caller decides
// what shows there. Each return of false comes before the first write to Dest.
bool PaintWallpaper(XcbContext& Context, Graphics::TBitmap& Dest, const QRect& Shows, QWidget* Own) {
  const xcb_pixmap_t Picture = RootPicture(Context);
  if (Picture == XCB_NONE || Dest.PixelFormat() != Graphics::pf24bit || Dest.Width() != Shows.width() ||
      Dest.Height() != Shows.height())
    return false;
  // GetImage fails for a rectangle that reaches outside the pixmap, so the request is clipped to
  // the screen. For Shows at x -50 with width 200, Wanted starts at x 0 and is 150 wide. A
  // rectangle wholly off the screen counts as done, with nothing written.
  const QRect Wanted = Shows & QRect(QPoint(), X11Support::ScreenSize());
  if (Wanted.isEmpty()) return true;
  xcb_connection_t* C = Context.Connection();
  XcbReply<xcb_get_image_reply_t> Image(
      xcb_get_image_reply(C,
                          xcb_get_image(C, XCB_IMAGE_FORMAT_Z_PIXMAP, Picture, static_cast<int16_t>(Wanted.x()),
                                        static_cast<int16_t>(Wanted.y()), static_cast<uint16_t>(Wanted.width()),
                                        static_cast<uint16_t>(Wanted.height()), ~0u),
                          nullptr));
  // 32 bits a pixel (blue, green, red, unused) at depth 24, as Xvfb and
  // every common server give it.
  if (!Image || Image->depth != 24 || xcb_get_image_data_length(Image.get()) < Wanted.width() * Wanted.height() * 4)
    return false;
  const xcb_window_t OwnTop =
      Own ? Context.ChildOfRootHolding(static_cast<xcb_window_t>(Own->window()->winId())) : XCB_NONE;
  const QRegion Open = QRegion(Wanted) - CoveredByOthers(Context, OwnTop);
  const std::uint8_t* Data = xcb_get_image_data(Image.get());
  for (const QRect& Part : Open) {
    for (int Y = Part.top(); Y <= Part.bottom(); ++Y) {
      // Data starts at Wanted's corner and Dest at Shows' corner, so the same screen pixel has a
      // different offset in each. With Wanted.x() 0 and Shows.x() -50, a part at x 10 is read from
      // byte 40 of its row and written to byte 180. Rows of 4-byte pixels need no padding, so the
      // row length in Data is simply the width times 4.
      const std::uint8_t* From =
          Data + (static_cast<std::size_t>(Y - Wanted.y()) * Wanted.width() + (Part.x() - Wanted.x())) * 4;
      std::uint8_t* To = Dest.Scanline(Y - Shows.y()) + static_cast<std::size_t>(Part.x() - Shows.x()) * 3;
      PixelLoops::Pack32To24(To, From, Part.width());
    }
  }
  return true;
}

}  // namespace X11Support::Detail
