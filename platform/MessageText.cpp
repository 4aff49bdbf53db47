/*
 * Makes display text out of a raw message and an executable path.
 */
#include "platform/MessageText.h"

namespace Platform {

std::string ErrorBoxText(std::string_view Message) {
  std::string Text(Message);
  // "failed" gains a period, "Done!" does not, since '!' sorts below '.'; comparing unsigned makes
  // a closing UTF-8 byte count as above it.
  if (!Text.empty() && static_cast<unsigned char>(Text.back()) > static_cast<unsigned char>('.')) Text += '.';
  return Text;
}

std::string TitleFromExecutablePath(std::string_view Path) {
  const std::size_t Slash = Path.find_last_of('/');
  std::string_view Name = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
  return std::string(Name.substr(0, Name.find('.')));
}

}  // namespace Platform
