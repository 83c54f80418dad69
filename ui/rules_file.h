#pragma once

#include <filesystem>

class QWidget;

namespace loomwick::ui {

// Called before the main window opens. When the rules database is missing, offers to create one
// with the starter rules or with the default settings, or else says where it was expected; a
// missing file named for rules text (".toml") is only reported. True when the file exists.
bool offerRulesDatabase(const std::filesystem::path& path, QWidget* parent = nullptr);

}  // namespace loomwick::ui
