/*
 * Finds a published field or method by exact, case-sensitive name; the first of duplicates wins,
 * and an unknown name gives nullptr.
 */
#include "platform/Published.h"

namespace Platform {

const TPublishedTable::TField* TPublishedTable::FindField(std::string_view Name) const {
  for (const TField& Field : fields_)
    if (Field.Name == Name) return &Field;
  return nullptr;
}

const TPublishedTable::TMethod* TPublishedTable::FindMethod(std::string_view Name) const {
  for (const TMethod& Method : methods_)
    if (Method.Name == Name) return &Method;
  return nullptr;
}

}  // namespace Platform
