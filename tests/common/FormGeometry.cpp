/*
 * Reads the form description at LUCENTA_FORM_DESCRIPTION and turns it into the rectangles tests
 * look for. MainForm calls Read, which takes the form's own bounds and has Placement find each
 * control; the numbers come from IntegerProperty. A missing control or number ends in an exception
 * that names it, never in a rectangle with a made-up zero.
 */
#include "FormGeometry.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "FormDescription.h"

namespace FormGeometry {

namespace {

int IntegerProperty(const Platform::TDescribedObject& Object, const std::string& Name) {
  for (const auto& Property : Object.Properties)
    if (Property.Name == Name && Property.Value.Kind == Platform::TPropertyValue::TKind::Integer)
      return static_cast<int>(Property.Value.Integer);
  throw std::runtime_error("the form description gives " + Object.Name + " no integer " + Name);
}

x11test::Rect Placement(const Platform::TDescribedObject& Form, const std::string& Name) {
  // Only the form's direct children are searched, so a control nested inside another one counts as
  // missing.
  for (const auto& Child : Form.Children)
    if (Child.Name == Name)
      return {IntegerProperty(Child, "Left"), IntegerProperty(Child, "Top"), IntegerProperty(Child, "Width"),
              IntegerProperty(Child, "Height")};
  throw std::runtime_error("the form description has no " + Name);
}

TFormGeometry Read() {
  std::ifstream File(LUCENTA_FORM_DESCRIPTION, std::ios::binary);
  if (!File) throw std::runtime_error(std::string("cannot read the form description ") + LUCENTA_FORM_DESCRIPTION);
  std::ostringstream Text;
  Text << File.rdbuf();
  const Platform::TDescribedObject Form = Platform::ParseFormDescription(Text.str());
  TFormGeometry Geometry;
  Geometry.Bounds = {IntegerProperty(Form, "Left"), IntegerProperty(Form, "Top"), IntegerProperty(Form, "ClientWidth"),
                     IntegerProperty(Form, "ClientHeight")};
  Geometry.Label = Placement(Form, "Label1");
  Geometry.Button = Placement(Form, "Button1");
  Geometry.Memo = Placement(Form, "Memo1");
  return Geometry;
}

}  // namespace

const TFormGeometry& MainForm() {
  // If Read throws, the static stays uninitialised and the next call tries again; after a success
  // the file is not read again.
  static const TFormGeometry Geometry = Read();
  return Geometry;
}

}  // namespace FormGeometry
