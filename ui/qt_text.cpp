/*
 * Converts texts between Qt's QString and the UTF-8 std::string and std::filesystem::path used by
 * the engine and the store, and shapes texts for messages and captions.
 */
#include "qt_text.h"

#include <QDir>

namespace loomwick::ui {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStdString(const QString& text) { return text.toStdString(); }

std::filesystem::path toPath(const QString& path) {
  return std::filesystem::path(path.toStdU16String());
}

QString fromPath(const std::filesystem::path& path) {
  return QString::fromStdU16String(path.u16string());
}

QString inQuotes(const std::filesystem::path& path) {
  return u'\'' + QDir::toNativeSeparators(fromPath(path)) + u'\'';
}

// Only U+0020 is removed, unlike QString::trimmed: tabs and line ends stay, and a text of spaces
// alone gives an empty string.
QString trimmedSpaces(const QString& text) {
  qsizetype first = 0;
  qsizetype end = text.size();
  while (first < end && text[first] == u' ') {
    ++first;
  }
  while (end > first && text[end - 1] == u' ') {
    --end;
  }
  return text.sliced(first, end - first);
}

// "&Save && Quit" gives "Save & Quit"; a lone "&" at the end is dropped.
QString shownCaption(QStringView caption) {
  QString shown;
  shown.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] != u'&') {
      shown.append(caption[i]);
    } else if (i + 1 < caption.size() && caption[i + 1] == u'&') {
      shown.append(u'&');
      ++i;
    }
  }
  return shown;
}

}  // namespace loomwick::ui
