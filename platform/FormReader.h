// FormReader.h - turns a parsed description into a live form: sets the
// form's properties, creates the listed components (owned by the form,
// placed on the form or on the windowed control they are listed in),
// stores them in the published fields of the same name and binds events to
// the published methods of the names given. Properties are set in stored
// order; the components settle (Loaded) once everything has been read.
//
// Errors (an unknown class or property, a value of the wrong kind, a method
// that does not exist or does not fit the event) throw EReadError naming
// the component, the property and the line.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "FormDescription.h"

namespace Platform {

class TForm;
class TPublishedTable;

class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void ReadForm(TForm& Form, const TDescribedObject& Description, const TPublishedTable& Published);

// The text of the description stored as a Qt resource ":/forms/<Name>".
// Storage holds it when the resource is compressed; an uncompressed one is
// read in place, where the executable carries it, for as long as the
// program runs.
std::string_view FormResourceText(std::string_view Name, std::string& Storage);

}  // namespace Platform
