// Classes.h - the object model the forms and controls share: objects that can
// be freed with a last look at themselves, components that free what they
// own, and the event types handlers are bound to.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// A call the object's state or its arguments do not allow (a programming
// error, not a condition of the outside world).
class EInvalidOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // BeforeDestruction, then delete. Classes whose destruction runs handlers
  // of a derived class (a form's OnDestroy) need this order: by the time a
  // C++ destructor body runs, the derived part is already gone.
  void Free();

 protected:
  virtual void BeforeDestruction() {}
};

template <class T>
void FreeAndNil(T*& Object) {
  T* Doomed = Object;
  Object = nullptr;
  if (Doomed) Doomed->Free();
}

// A component may own others; it frees them, last created first, when it is
// destroyed. A component freed on its own leaves its owner's list.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string Value) { name_ = std::move(Value); }
  int Tag() const { return tag_; }
  void SetTag(int Value) { tag_ = Value; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int Index) const { return components_.at(static_cast<std::size_t>(Index)); }
  TComponent* FindComponent(std::string_view Name) const;

  // True while a description is being read into the component; setters that
  // would start something (a timer) wait for Loaded.
  bool Loading() const { return loading_; }
  void BeginLoading() { loading_ = true; }
  // Ends loading and lets the component settle (a label sizes itself, a
  // timer starts).
  void EndLoading();

 protected:
  void DestroyComponents();
  virtual void Loaded() {}

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
  std::string name_;
  int tag_ = 0;
  bool loading_ = false;
};

enum TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };

// Keys and buttons held when a mouse event happened.
enum TShiftFlag : unsigned {
  ssShift = 1u << 0,
  ssAlt = 1u << 1,
  ssCtrl = 1u << 2,
  ssLeft = 1u << 3,
  ssRight = 1u << 4,
  ssMiddle = 1u << 5,
  ssDouble = 1u << 6,
};
using TShiftState = unsigned;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

}  // namespace Platform
