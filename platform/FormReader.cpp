/*
 * Applies a parsed form description to a live TForm. TForm::ReadDescription fetches the text and
 * ReadDescriptionText has it parsed; ReadForm then sets the form's own properties and
 * ReadComponents walks the tree, creating children and recursing into containers. Each property
 * goes through SetProperty, which offers it to one setter per class until one knows the name, and
 * the As... converters check and translate the value. A TSite travels along with the form, the
 * published table and the current position, so that a failure at any depth becomes an EReadError
 * with its place. Loading brackets the whole read: components begin it when created and end it
 * together.
 */
#include "FormReader.h"

#include <QResource>
#include <QString>
#include <QWidget>
#include <array>
#include <initializer_list>
#include <limits>
#include <utility>

#include "StartupTrace.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/Published.h"
#include "platform/StdCtrls.h"
#include "toolkit/BmpFile.h"
#include "toolkit/LittleEndian.h"

namespace Platform {

namespace {

using TKind = TPropertyValue::TKind;

// Where a property is being read, for the messages.
struct TSite {
  // Both references must outlive the site. Copies of a site share them, while the position fields
  // below are separate in each copy.
  TForm& Form;
  const TPublishedTable& Published;
  std::string Component;
  std::string Property;
  int Line = 0;

  // Being noreturn, it can end a converter that returns a value without a dummy return after it.
  [[noreturn]] void Fail(const std::string& Why) const {
    throw EReadError("Error reading " + Component + "." + Property + " (line " + std::to_string(Line) + "): " + Why);
  }
};

// Kinds are never converted into one another: a quoted '12' is no integer, and a quoted 'True' is
// no boolean.
void ExpectKind(const TPropertyValue& Value, TKind Kind, const TSite& Site) {
  if (Value.Kind != Kind) Site.Fail("Invalid property value");
}

// The parser stores 64-bit integers, so the range is checked before narrowing: $1FFFFFFF
// (536870911) passes, while $FFFFFFFF (4294967295) fails instead of wrapping to -1.
int AsInt(const TPropertyValue& Value, const TSite& Site) {
  ExpectKind(Value, TKind::Integer, Site);
  if (Value.Integer < std::numeric_limits<int>::min() || Value.Integer > std::numeric_limits<int>::max())
    Site.Fail("Invalid property value");
  return static_cast<int>(Value.Integer);
}

// Booleans arrive as identifiers and are compared exactly, so "true" in lower case is refused.
bool AsBool(const TPropertyValue& Value, const TSite& Site) {
  ExpectKind(Value, TKind::Identifier, Site);
  if (Value.Text == "True") return true;
  if (Value.Text == "False") return false;
  Site.Fail("Invalid property value");
}

std::string AsString(const TPropertyValue& Value, const TSite& Site) {
  ExpectKind(Value, TKind::String, Site);
  return Value.Text;
}

// A colour is either a number or a name known to ColorFromName. Numbers may use all 32 bits, so
// $FF000000 is accepted here although AsInt would refuse it; negative numbers are not.
TColor AsColor(const TPropertyValue& Value, const TSite& Site) {
  if (Value.Kind == TKind::Integer) {
    if (Value.Integer < 0 || Value.Integer > 0xFFFFFFFF) Site.Fail("Invalid property value");
    return static_cast<TColor>(Value.Integer);
  }
  ExpectKind(Value, TKind::Identifier, Site);
  if (auto Color = ColorFromName(Value.Text)) return *Color;
  Site.Fail("Invalid property value");
}

// The caller's table is the complete list of accepted spellings, compared exactly. An element
// missing from it is an error even if the enum has it, so a new enum value has to be added at the
// call as well.
template <class E>
E AsEnum(const TPropertyValue& Value, const TSite& Site, std::initializer_list<std::pair<std::string_view, E>> Names) {
  ExpectKind(Value, TKind::Identifier, Site);
  for (const auto& [Name, Element] : Names)
    if (Name == Value.Text) return Element;
  Site.Fail("Invalid property value");
}

// Combines the named elements into a bit mask: [fsBold, fsItalic] gives fsBold | fsItalic, an
// empty set gives 0, and a repeated name changes nothing. One unknown name fails the whole set.
unsigned AsSet(const TPropertyValue& Value, const TSite& Site,
               std::initializer_list<std::pair<std::string_view, unsigned>> Names) {
  ExpectKind(Value, TKind::Set, Site);
  unsigned Bits = 0;
  for (const std::string& Element : Value.Names) {
    bool Known = false;
    for (const auto& [Name, Bit] : Names)
      if (Name == Element) {
        Bits |= Bit;
        Known = true;
      }
    if (!Known) Site.Fail("Invalid property value");
  }
  return Bits;
}

// Each item must itself be a string; one of another kind fails the whole property. An empty list
// gives no lines.
std::vector<std::string> AsStrings(const TPropertyValue& Value, const TSite& Site) {
  ExpectKind(Value, TKind::List, Site);
  std::vector<std::string> Lines;
  for (const TPropertyValue& Item : Value.Items) Lines.push_back(AsString(Item, Site));
  return Lines;
}

// Turns a method name into a callable for an event of type TEvent. The name is looked up in the
// form's published table, also when the event belongs to a button or a timer.
template <class TEvent>
TEvent AsEvent(const TPropertyValue& Value, const TSite& Site) {
  ExpectKind(Value, TKind::Identifier, Site);
  const TPublishedTable::TMethod* Method = Site.Published.FindMethod(Value.Text);
  if (!Method) Site.Fail("Method " + Value.Text + " not found");
  // The handler is bound to the form being read, so that form has to outlive the components
  // holding it.
  TBoundMethod Bound = Method->Bind(Site.Form);
  // The bound method is a variant; get_if gives null when it holds another signature, such as a
  // notify handler named for OnMouseDown.
  if (auto* Event = std::get_if<TEvent>(&Bound)) return std::move(*Event);
  Site.Fail("Method " + Value.Text + " does not fit this event");
}

// Takes a plain number or one of the two names listed; other charsets have to be written as
// numbers.
int AsCharset(const TPropertyValue& Value, const TSite& Site) {
  if (Value.Kind == TKind::Integer) return AsInt(Value, Site);
  return AsEnum<int>(Value, Site, {{"ANSI_CHARSET", 0}, {"DEFAULT_CHARSET", DEFAULT_CHARSET}});
}

// "Picture.Data": the graphic's class name (one length byte, then ASCII),
// the data's length (4 bytes, little-endian), then the data: a BMP file.
void ReadPictureData(TImage& Image, const TPropertyValue& Value, const TSite& Site) {
  // Worked example: "TBitmap" has 7 letters, so the header is 1 + 7 + 4 = 12 bytes, and a block of
  // 100 bytes must declare a length of 88.
  ExpectKind(Value, TKind::Binary, Site);
  const std::vector<std::uint8_t>& Bytes = Value.Bytes;
  if (Bytes.empty()) Site.Fail("Picture data is empty");
  const std::size_t NameLength = Bytes[0];
  // Has to come before the name and the length are read, since both lie within these bytes. It
  // also keeps the subtraction in the length check below from wrapping around.
  if (Bytes.size() < 1 + NameLength + 4) Site.Fail("Picture data is truncated");
  const std::string ClassName(Bytes.begin() + 1, Bytes.begin() + 1 + static_cast<std::ptrdiff_t>(NameLength));
  if (ClassName != "TBitmap") Site.Fail("Unsupported graphic class " + ClassName);
  // Points at the length field; the bitmap itself starts four bytes later, at L + 4.
  const std::uint8_t* L = Bytes.data() + 1 + NameLength;
  const std::uint32_t Length = LittleEndian::ReadU32(L);
  // The length must match exactly: missing bytes and extra bytes at the end are both refused.
  if (Length != Bytes.size() - (1 + NameLength + 4))
    Site.Fail("Picture data holds " + std::to_string(Bytes.size() - (1 + NameLength + 4)) +
              " bytes of bitmap, its header says " + std::to_string(Length));
  // A decoding error knows nothing of the form, so it is rethrown through Fail to gain the
  // component and the line.
  try {
    Graphics::LoadBmp(Image.Picture(), L + 4, Length);
  } catch (const Graphics::EGraphicsError& Error) {
    Site.Fail(Error.what());
  }
}

// The contract shared by the Set...Property functions: true means the name was known and the value
// applied, false means the name is unknown here and another class may try it. A bad value throws;
// it never returns false, which would be reported as a missing property.
bool SetComponentProperty(TComponent& Component, const std::string& Name, const TPropertyValue& Value,
                          const TSite& Site) {
  if (Name == "Tag")
    Component.SetTag(AsInt(Value, Site));
  else
    return false;
  return true;
}

// Dotted names such as "Font.Name" are matched as whole strings; there is no general walk into
// sub-objects, so a further font property needs its own branch.
bool SetControlProperty(TControl& Control, const std::string& Name, const TPropertyValue& Value, const TSite& Site) {
  if (Name == "Left")
    Control.SetLeft(AsInt(Value, Site));
  else if (Name == "Top")
    Control.SetTop(AsInt(Value, Site));
  else if (Name == "Width")
    Control.SetWidth(AsInt(Value, Site));
  else if (Name == "Height")
    Control.SetHeight(AsInt(Value, Site));
  else if (Name == "Align")
    Control.SetAlign(AsEnum<TAlign>(Value, Site, {{"alNone", alNone}, {"alClient", alClient}}));
  else if (Name == "Visible")
    Control.SetVisible(AsBool(Value, Site));
  else if (Name == "Enabled")
    Control.SetEnabled(AsBool(Value, Site));
  else if (Name == "Color")
    Control.SetColor(AsColor(Value, Site));
  else if (Name == "ParentColor")
    Control.SetParentColor(AsBool(Value, Site));
  else if (Name == "ParentFont")
    Control.SetParentFont(AsBool(Value, Site));
  else if (Name == "Font.Name")
    Control.Font().SetName(AsString(Value, Site));
  else if (Name == "Font.Height")
    Control.Font().SetHeight(AsInt(Value, Site));
  else if (Name == "Font.Color")
    Control.Font().SetColor(AsColor(Value, Site));
  else if (Name == "Font.Charset")
    Control.Font().SetCharset(AsCharset(Value, Site));
  else if (Name == "Font.Style")
    Control.Font().SetStyle(AsSet(
        Value, Site,
        {{"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}}));
  else if (Name == "OnMouseDown")
    Control.OnMouseDown = AsEvent<TMouseEvent>(Value, Site);
  else
    return false;
  return true;
}

bool SetWinControlProperty(TWinControl& Control, const std::string& Name, const TPropertyValue& Value,
                           const TSite& Site) {
  if (Name == "TabOrder")
    Control.SetTabOrder(AsInt(Value, Site));
  else if (Name == "DoubleBuffered")
    Control.SetDoubleBuffered(AsBool(Value, Site));
  else
    return false;
  return true;
}

// Holds only what is particular to a form. Left, Color or Visible of a form return false here and
// are picked up by SetControlProperty.
bool SetFormProperty(TForm& Form, const std::string& Name, const TPropertyValue& Value, const TSite& Site) {
  if (Name == "Caption")
    Form.SetCaption(AsString(Value, Site));
  else if (Name == "ClientWidth")
    Form.SetClientWidth(AsInt(Value, Site));
  else if (Name == "ClientHeight")
    Form.SetClientHeight(AsInt(Value, Site));
  else if (Name == "BorderStyle")
    Form.SetBorderStyle(AsEnum<TFormBorderStyle>(Value, Site,
                                                 {{"bsNone", bsNone},
                                                  {"bsSingle", bsSingle},
                                                  {"bsSizeable", bsSizeable},
                                                  {"bsDialog", bsDialog},
                                                  {"bsToolWindow", bsToolWindow},
                                                  {"bsSizeToolWin", bsSizeToolWin}}));
  else if (Name == "BorderIcons")
    Form.SetBorderIcons(AsSet(
        Value, Site,
        {{"biSystemMenu", biSystemMenu}, {"biMinimize", biMinimize}, {"biMaximize", biMaximize}, {"biHelp", biHelp}}));
  else if (Name == "BorderWidth")
    Form.SetBorderWidth(AsInt(Value, Site));
  else if (Name == "TransparentColor")
    Form.SetTransparentColor(AsBool(Value, Site));
  else if (Name == "TransparentColorValue")
    Form.SetTransparentColorValue(AsColor(Value, Site));
  else if (Name == "Scaled")
    Form.SetScaled(AsBool(Value, Site));
  else if (Name == "Position")
    Form.SetPosition(AsEnum<TPosition>(Value, Site,
                                       {{"poDesigned", poDesigned},
                                        {"poDefault", poDefault},
                                        {"poDefaultPosOnly", poDefaultPosOnly},
                                        {"poDefaultSizeOnly", poDefaultSizeOnly},
                                        {"poScreenCenter", poScreenCenter},
                                        {"poDesktopCenter", poDesktopCenter}}));
  else if (Name == "OldCreateOrder")
    Form.SetOldCreateOrder(AsBool(Value, Site));
  else if (Name == "PixelsPerInch")
    Form.SetPixelsPerInch(AsInt(Value, Site));
  else if (Name == "TextHeight")
    Form.SetTextHeight(AsInt(Value, Site));
  else if (Name == "OnCreate")
    Form.OnCreate = AsEvent<TNotifyEvent>(Value, Site);
  else if (Name == "OnDestroy")
    Form.OnDestroy = AsEvent<TNotifyEvent>(Value, Site);
  else
    return false;
  return true;
}

bool SetImageProperty(TImage& Image, const std::string& Name, const TPropertyValue& Value, const TSite& Site) {
  if (Name == "Picture.Data")
    ReadPictureData(Image, Value, Site);
  else if (Name == "Stretch")
    Image.SetStretch(AsBool(Value, Site));
  else if (Name == "IncrementalDisplay")
    Image.SetIncrementalDisplay(AsBool(Value, Site));
  else
    return false;
  return true;
}

bool SetPaintBoxProperty(TPaintBox& Box, const std::string& Name, const TPropertyValue& Value, const TSite& Site) {
  if (Name == "OnPaint")
    Box.OnPaint = AsEvent<TNotifyEvent>(Value, Site);
  else
    return false;
  return true;
}

bool SetLabelProperty(TLabel& Label, const std::string& Name, const TPropertyValue& Value, const TSite& Site) {
  if (Name == "Caption")
    Label.SetCaption(AsString(Value, Site));
  else if (Name == "Transparent")
    Label.SetTransparent(AsBool(Value, Site));
  else if (Name == "AutoSize")
    Label.SetAutoSize(AsBool(Value, Site));
  else
    return false;
  return true;
}

bool SetButtonProperty(TButton& Button, const std::string& Name, const TPropertyValue& Value, const TSite& Site) {
  if (Name == "Caption")
    Button.SetCaption(AsString(Value, Site));
  else if (Name == "OnClick")
    Button.OnClick = AsEvent<TNotifyEvent>(Value, Site);
  else
    return false;
  return true;
}

// The lines come as one list and are handed over in a single call, not added one by one.
bool SetMemoProperty(TMemo& Memo, const std::string& Name, const TPropertyValue& Value, const TSite& Site) {
  if (Name == "Lines.Strings")
    Memo.SetLines(AsStrings(Value, Site));
  else
    return false;
  return true;
}

bool SetTimerProperty(TTimer& Timer, const std::string& Name, const TPropertyValue& Value, const TSite& Site) {
  if (Name == "Enabled")
    Timer.SetEnabled(AsBool(Value, Site));
  else if (Name == "Interval")
    Timer.SetInterval(AsInt(Value, Site));
  else if (Name == "OnTimer")
    Timer.OnTimer = AsEvent<TNotifyEvent>(Value, Site);
  else
    return false;
  return true;
}

// Offers the property to one setter if the component is of class T or derived from it. A failed
// cast gives null and so false, the same answer as an unknown name, which lets SetProperty chain
// these calls.
template <class T>
bool SetIf(TComponent& Component, bool (*Set)(T&, const std::string&, const TPropertyValue&, const TSite&),
           const TDescribedProperty& Property, const TSite& Site) {
  auto* Typed = dynamic_cast<T*>(&Component);
  return Typed && Set(*Typed, Property.Name, Property.Value, Site);
}

// Site is taken by value: the property name and line set here stay local, and the caller's site
// keeps its own.
void SetProperty(TComponent& Component, const TDescribedProperty& Property, TSite Site) {
  Site.Property = Property.Name;
  Site.Line = Property.Line;
  // The chain stops at the first setter that takes the name, so the specific classes come before
  // TWinControl, TControl and TComponent, and their meaning of a name wins. For "Left" on a form,
  // SetFormProperty and SetWinControlProperty both answer false, and SetControlProperty applies
  // it.
  const bool Done = SetIf<TForm>(Component, SetFormProperty, Property, Site) ||
                    SetIf<TImage>(Component, SetImageProperty, Property, Site) ||
                    SetIf<TPaintBox>(Component, SetPaintBoxProperty, Property, Site) ||
                    SetIf<TLabel>(Component, SetLabelProperty, Property, Site) ||
                    SetIf<TButton>(Component, SetButtonProperty, Property, Site) ||
                    SetIf<TMemo>(Component, SetMemoProperty, Property, Site) ||
                    SetIf<TTimer>(Component, SetTimerProperty, Property, Site) ||
                    SetIf<TWinControl>(Component, SetWinControlProperty, Property, Site) ||
                    SetIf<TControl>(Component, SetControlProperty, Property, Site) ||
                    SetComponentProperty(Component, Property.Name, Property.Value, Site);
  if (!Done) Site.Fail("Property " + Property.Name + " does not exist");
}

using TFactory = TComponent* (*)(TComponent* Owner);

// Gives constructors of different classes one function type, so that they can stand in the table
// of FindClass.
template <class T>
TComponent* Make(TComponent* Owner) {
  return new T(Owner);
}

// Maps a class name to its factory, or null if the name is not listed. A new component class needs
// an entry here and, for properties of its own, a setter in the chain of SetProperty.
TFactory FindClass(std::string_view Name) {
  static constexpr std::array<std::pair<std::string_view, TFactory>, 6> Classes{{
      {"TImage", &Make<TImage>},
      {"TPaintBox", &Make<TPaintBox>},
      {"TLabel", &Make<TLabel>},
      {"TButton", &Make<TButton>},
      {"TMemo", &Make<TMemo>},
      {"TTimer", &Make<TTimer>},
  }};
  for (const auto& [Known, Factory] : Classes)
    if (Known == Name) return Factory;
  return nullptr;
}

// Creates the children of one container in stored order, depth first. Parent is the control they
// are placed on; Created is shared by all levels of the recursion and collects a container before
// its contents. Site is a copy, so nested reading does not disturb the position of the outer
// level.
void ReadComponents(const TDescribedObject& Container, TWinControl* Parent, TSite Site,
                    std::vector<TComponent*>& Created) {
  for (const TDescribedObject& Child : Container.Children) {
    Site.Component = Child.Name;
    Site.Property = "object";
    Site.Line = Child.Line;
    const TFactory Factory = FindClass(Child.ClassName);
    if (!Factory) Site.Fail("Class " + Child.ClassName + " not found");
    // The owner is the form at every depth, while the visual parent is set separately below. A
    // button on a nested container is thus owned by the form but placed on that container.
    TComponent* Component = Factory(&Site.Form);
    Component->SetName(Child.Name);
    // Comes before the properties are set; the matching EndLoading follows in ReadForm, once the
    // whole tree has been read.
    Component->BeginLoading();
    Created.push_back(Component);
    // A component that is not a TControl gets neither a parent nor an accessible name.
    auto* Control = dynamic_cast<TControl*>(Component);
    if (Control) {
      Control->SetParent(Parent);
      // An assistive tool names a label or a button by its caption; any
      // other control (a memo, an image) by the name its description gives.
      if (!dynamic_cast<TLabel*>(Control) && !dynamic_cast<TButton*>(Control))
        Control->Widget()->setAccessibleName(QString::fromStdString(Child.Name));
    }
    // A published field is optional: without one of this name the component is still created. If
    // there is one, Assign must accept the component's class, or reading stops.
    if (const TPublishedTable::TField* Field = Site.Published.FindField(Child.Name))
      if (!Field->Assign(Site.Form, Component))
        Site.Fail("Field " + Child.Name + " is not of class " + Child.ClassName);
    for (const TDescribedProperty& Property : Child.Properties) SetProperty(*Component, Property, Site);
    // Only a component with children listed under it has to be a TWinControl; the same class
    // without children passes unchecked.
    if (!Child.Children.empty()) {
      auto* Holder = dynamic_cast<TWinControl*>(Component);
      if (!Holder) Site.Fail(Child.ClassName + " cannot hold other components");
      ReadComponents(Child, Holder, Site, Created);
    }
  }
}

}  // namespace

void ReadForm(TForm& Form, const TDescribedObject& Description, const TPublishedTable& Published) {
  TSite Site{Form, Published, Description.Name, "object", Description.Line};
  // Checked before the form is touched, because the published table binds methods and assigns
  // fields of one particular form class.
  if (Description.ClassName != Published.ClassName())
    Site.Fail("the description is of class " + Description.ClassName + ", the form of class " + Published.ClassName());
  Form.SetName(Description.Name);
  // While the form is loading, TForm::SetVisible only notes the described value and leaves the
  // window alone; AfterConstruction shows the form later.
  Form.BeginLoading();
  for (const TDescribedProperty& Property : Description.Properties) SetProperty(Form, Property, Site);
  std::vector<TComponent*> Created;
  ReadComponents(Description, &Form, Site, Created);
  // Loading ends in creation order, containers before their contents and the form last, so a
  // component that settles here finds the whole tree created and its properties set.
  for (TComponent* Component : Created) Component->EndLoading();
  Form.EndLoading();
}

std::string_view FormResourceText(std::string_view Name, std::string& Storage) {
  // The size is passed along because a string_view need not end in a zero byte.
  const QResource Resource(QStringLiteral(":/forms/") + QString::fromUtf8(Name.data(), static_cast<int>(Name.size())));
  if (!Resource.isValid()) throw EReadError("Resource " + std::string(Name) + " not found");
  if (Resource.compressionAlgorithm() == QResource::NoCompression)
    return {reinterpret_cast<const char*>(Resource.data()), static_cast<std::size_t>(Resource.size())};
  // The unpacked bytes belong to a local QByteArray that is gone on return, so they are copied
  // into Storage. The returned view then points into Storage and holds only until the caller
  // changes or destroys it.
  const QByteArray Data = Resource.uncompressedData();
  Storage.assign(Data.constData(), static_cast<std::size_t>(Data.size()));
  return Storage;
}

// A form's own reading of its description lives with the reader, which
// knows forms; the forms need not know the reader.
void TForm::ReadDescription(std::string_view ResourceName, const TPublishedTable& Published) {
  // Has to stay alive until ReadDescriptionText returns, as the text may be a view into it.
  std::string Storage;
  ReadDescriptionText(FormResourceText(ResourceName, Storage), Published);
}

// The parsed tree is local and needed only during ReadForm. oldCreateOrder_ is looked at after the
// read because the description itself can set it: if true, OnCreate runs here, otherwise
// createPending_ leaves it to AfterConstruction. In both cases the handler finds the components
// created and loaded.
void TForm::ReadDescriptionText(std::string_view Text, const TPublishedTable& Published) {
  const TDescribedObject Description = ParseFormDescription(Text);
  StartupTrace::Mark("description parsed");
  ReadForm(*this, Description, Published);
  StartupTrace::Mark("description read: " + Name());
  if (oldCreateOrder_)
    DoCreate();
  else
    createPending_ = true;
}

}  // namespace Platform
