#include "FontDatabaseLoader.h"

#include <QFontDatabase>
#include <QStringList>

namespace Platform {

TFontDatabaseLoader::TFontDatabaseLoader() : thread_([] { static_cast<void>(QFontDatabase::families()); }) {}

TFontDatabaseLoader::~TFontDatabaseLoader() = default;

}  // namespace Platform
