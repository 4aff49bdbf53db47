/*
 * Takes a selection with a 1x1 input-only window placed off screen; the connection is a member, so
 * ownership lasts as long as the object.
 */
#include "SelectionHolder.h"

namespace x11test {

SelectionHolder::SelectionHolder(const std::string& displayName, const std::string& selection)
    : connection_(displayName) {
  xcb_connection_t* c = connection_.get();
  owner_ = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, owner_, connection_.root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(c, owner_, connection_.atom(selection), XCB_CURRENT_TIME);
  // Requests may still sit in xcb's buffer; the round trip makes the server process them before
  // the constructor returns.
  connection_.sync();
}

}  // namespace x11test
