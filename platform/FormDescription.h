// FormDescription.h - the text form of a form description, parsed into a
// tree. The language is small:
//
//   object Form1: TForm1          a component: name, class
//     Left = 133                  property = value
//     Font.Name = 'MS Sans Serif'
//     object Button1: TButton     components placed on it
//       Caption = 'EXIT'
//       OnClick = Button1Click
//     end
//   end
//
// Values: integers (-11, $1FFFFFFF), identifiers (True, bsNone, clOlive, a
// method name), strings made of quoted pieces and character codes
// ('d'#233'placer' is "déplacer"; '' inside quotes is one quote; the result
// is UTF-8), sets ([fsBold, fsItalic]), lists of values (( 'Memo1' )) and
// binary blocks of hexadecimal digits ({0754...}). A line whose first
// non-blank characters are "//" is a comment.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

class EParserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TPropertyValue {
  enum class TKind : std::uint8_t { Integer, String, Identifier, Set, List, Binary };
  TKind Kind = TKind::Integer;
  std::int64_t Integer = 0;
  std::string Text;                   // String (UTF-8) or Identifier
  std::vector<std::string> Names;     // Set
  std::vector<TPropertyValue> Items;  // List
  std::vector<std::uint8_t> Bytes;    // Binary
};

struct TDescribedProperty {
  std::string Name;  // possibly dotted: "Font.Name"
  TPropertyValue Value;
  int Line = 0;
};

struct TDescribedObject {
  std::string Name;
  std::string ClassName;
  int Line = 0;
  std::vector<TDescribedProperty> Properties;  // in stored order
  std::vector<TDescribedObject> Children;      // in stored (creation) order
};

// Throws EParserError ("line N: what is wrong") on malformed text.
TDescribedObject ParseFormDescription(std::string_view Text);

}  // namespace Platform
