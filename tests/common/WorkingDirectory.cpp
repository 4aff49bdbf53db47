#include "WorkingDirectory.h"

#include <stdlib.h>

#include <stdexcept>

TWorkingDirectory::TWorkingDirectory(const std::string& Prefix) : previous_(std::filesystem::current_path()) {
  std::string Template = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
  if (!mkdtemp(Template.data())) throw std::runtime_error("cannot make a scratch folder");
  path_ = Template;
  std::filesystem::current_path(path_);
}

TWorkingDirectory::~TWorkingDirectory() {
  std::error_code Ignored;
  std::filesystem::current_path(previous_, Ignored);
  std::filesystem::remove_all(path_, Ignored);
}

std::vector<std::string> TWorkingDirectory::Entries() const {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(path_)) Names.push_back(Entry.path().filename());
  return Names;
}
