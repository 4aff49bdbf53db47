/*
 * Keeps the ownership tree of components: a component joins its owner's list when constructed and
 * leaves it when destroyed, and an owner frees what the list still holds.
 */
#include "platform/Classes.h"

#include <algorithm>

namespace Platform {

void TObject::Free() {
  BeforeDestruction();
  delete this;
}

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) {
    auto& Siblings = owner_->components_;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
  }
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* Last = components_.back();
    components_.pop_back();
    // Cut loose before Free, so the destructor of Last does not search the list it was just popped
    // from.
    Last->owner_ = nullptr;
    Last->Free();
  }
}

TComponent* TComponent::FindComponent(std::string_view Name) const {
  for (TComponent* Component : components_)
    if (Component->Name() == Name) return Component;
  return nullptr;
}

void TComponent::EndLoading() {
  loading_ = false;
  Loaded();
}

}  // namespace Platform
