/*
 * Opens an xcb connection, picks the screen the display name selects, and offers the round trips
 * the other harness code builds on. A constructed object has a connection that worked at that
 * moment; later breakage shows up through checkAlive, which sync calls at its end. Atoms are
 * looked up in a per-connection cache before the server is asked, which is why atom is not const.
 */
#include "XConnection.h"

#include <stdexcept>

namespace x11test {

XConnection::XConnection(const std::string& displayName) : displayName_(displayName) {
  connection_ = xcb_connect(displayName.c_str(), &screenNumber_);
  // xcb_connect returns an object even on failure. It must be released here, because the
  // destructor does not run when the constructor throws.
  if (int error = xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    throw std::runtime_error("cannot connect to X display " + displayName + " (xcb error " + std::to_string(error) +
                             ")");
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Steps to the chosen screen: number 0 takes no step, number 1 takes one.
  for (int i = 0; i < screenNumber_ && it.rem; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

XConnection::~XConnection() { xcb_disconnect(connection_); }

xcb_atom_t XConnection::atom(std::string_view name) {
  // The map's transparent comparison finds a string_view without building a string first.
  if (auto found = atoms_.find(name); found != atoms_.end()) return found->second;
  // The length excludes the terminating NUL, or another atom is interned.
  auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data());
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  if (!reply) throw std::runtime_error("cannot intern atom " + std::string(name));
  atoms_.emplace(std::string(name), reply->atom);
  return reply->atom;
}

std::string XConnection::atomName(xcb_atom_t atom) const {
  XcbReply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// Any request with a reply would do, since the server handles one connection's requests in order;
// this one is small and changes nothing. A lost reply is not examined, as checkAlive reports a
// broken connection.
void XConnection::sync() const {
  XcbReply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  checkAlive();
}

void XConnection::checkAlive() const {
  if (int error = xcb_connection_has_error(connection_))
    throw std::runtime_error("X connection to " + displayName_ + " broken (xcb error " + std::to_string(error) + ")");
}

// Screen 0 gives _NET_WM_CM_S0. A failed query reads the same as no owner.
xcb_window_t compositingManagerOwner(XConnection& connection) {
  const auto selection = connection.atom("_NET_WM_CM_S" + std::to_string(connection.screenNumber()));
  XcbReply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(connection.get(), xcb_get_selection_owner(connection.get(), selection), nullptr));
  return reply ? reply->owner : XCB_NONE;
}

}  // namespace x11test
