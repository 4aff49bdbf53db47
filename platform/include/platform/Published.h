// Published.h - what a form class shows of itself to its description: the
// fields the described components are stored in and the methods events are
// bound to, by name.
//
//   const TPublishedTable& TForm1::Published() {
//     static const TPublishedTable Table = TPublished<TForm1>("TForm1")
//         .Field("Final", &TForm1::Final)
//         .Method("FormCreate", &TForm1::FormCreate)
//         .Table();
//     return Table;
//   }
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Classes.h"
#include "platform/Messages.h"

namespace Platform {

class TForm;

using TProcedure = std::function<void()>;
// A method bound to one form, as the kind of event it can serve.
using TBoundMethod = std::variant<TProcedure, TNotifyEvent, TMouseEvent, TNCActivateEvent>;

class TPublishedTable {
 public:
  struct TField {
    std::string Name;
    // Stores the component in the form's field; false when its class does
    // not fit the field.
    std::function<bool(TForm& Form, TComponent* Component)> Assign;
  };
  struct TMethod {
    std::string Name;
    std::function<TBoundMethod(TForm& Form)> Bind;
  };

  explicit TPublishedTable(std::string ClassName) : className_(std::move(ClassName)) {}

  const std::string& ClassName() const { return className_; }
  const std::vector<TField>& Fields() const { return fields_; }
  const std::vector<TMethod>& Methods() const { return methods_; }
  const TField* FindField(std::string_view Name) const;
  const TMethod* FindMethod(std::string_view Name) const;

  void AddField(TField Field) { fields_.push_back(std::move(Field)); }
  void AddMethod(TMethod Method) { methods_.push_back(std::move(Method)); }

 private:
  std::string className_;
  std::vector<TField> fields_;
  std::vector<TMethod> methods_;
};

template <class TFormClass>
class TPublished {
 public:
  explicit TPublished(std::string ClassName) : table_(std::move(ClassName)) {}

  template <class TComponentClass>
  TPublished&& Field(std::string Name, TComponentClass* TFormClass::*Member) && {
    table_.AddField({std::move(Name), [Member](TForm& Form, TComponent* Component) {
                       auto* Typed = dynamic_cast<TComponentClass*>(Component);
                       if (!Typed) return false;
                       Self(Form).*Member = Typed;
                       return true;
                     }});
    return std::move(*this);
  }

  TPublished&& Method(std::string Name, void (TFormClass::*M)()) && {
    return Add(std::move(Name), [M](TForm& Form) -> TBoundMethod {
      TFormClass* F = &Self(Form);
      return TProcedure([F, M] { (F->*M)(); });
    });
  }
  TPublished&& Method(std::string Name, void (TFormClass::*M)(TObject*)) && {
    return Add(std::move(Name), [M](TForm& Form) -> TBoundMethod {
      TFormClass* F = &Self(Form);
      return TNotifyEvent([F, M](TObject* Sender) { (F->*M)(Sender); });
    });
  }
  TPublished&& Method(std::string Name, void (TFormClass::*M)(TObject*, TMouseButton, TShiftState, int, int)) && {
    return Add(std::move(Name), [M](TForm& Form) -> TBoundMethod {
      TFormClass* F = &Self(Form);
      return TMouseEvent([F, M](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
        (F->*M)(Sender, Button, Shift, X, Y);
      });
    });
  }
  TPublished&& Method(std::string Name, void (TFormClass::*M)(TWMNCActivate&)) && {
    return Add(std::move(Name), [M](TForm& Form) -> TBoundMethod {
      TFormClass* F = &Self(Form);
      return TNCActivateEvent([F, M](TWMNCActivate& Message) { (F->*M)(Message); });
    });
  }

  TPublishedTable Table() && { return std::move(table_); }

 private:
  // The form is a TFormClass under construction: its TForm part is whole,
  // and its own fields are being filled in.
  static TFormClass& Self(TForm& Form) { return static_cast<TFormClass&>(Form); }

  TPublished&& Add(std::string Name, std::function<TBoundMethod(TForm&)> Bind) {
    table_.AddMethod({std::move(Name), std::move(Bind)});
    return std::move(*this);
  }

  TPublishedTable table_;
};

}  // namespace Platform
