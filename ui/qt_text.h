#pragma once

#include <QString>
#include <QStringView>
#include <filesystem>
#include <string>
#include <string_view>

// The one place where Qt text meets the engine's and the store's std types.
namespace loomwick::ui {

// Engine and store texts are bytes in UTF-8.
[[nodiscard]] QString toQString(std::string_view text);
[[nodiscard]] std::string toStdString(const QString& text);

[[nodiscard]] std::filesystem::path toPath(const QString& path);
[[nodiscard]] QString fromPath(const std::filesystem::path& path);

// A path as messages show it: in single quotes, with the system's separators.
[[nodiscard]] QString inQuotes(const std::filesystem::path& path);

// Removes the space characters (only those) at both ends.
[[nodiscard]] QString trimmedSpaces(const QString& text);

// What a caption looks like on screen: a single "&" marks the next character as the access key and
// is not shown, "&&" shows one "&". Used for texts that are drawn without taking a key.
[[nodiscard]] QString shownCaption(QStringView caption);

}  // namespace loomwick::ui
