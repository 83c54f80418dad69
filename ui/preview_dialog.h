#pragma once

#include <QDialog>
#include <filesystem>

namespace loomwick::ui {

// Shows the page one input file would become under the rules database as it is stored now:
// rendered, as HTML source, and as the trace of the rules that changed its lines. Writes nothing.
class PreviewDialog : public QDialog {
  Q_OBJECT

 public:
  // Reads the rules and the file at once; when either cannot be read, says so (naming the file)
  // and shows nothing: see isValid().
  PreviewDialog(const std::filesystem::path& rulesPath, const std::filesystem::path& file,
                QWidget* parent = nullptr);

  [[nodiscard]] bool isValid() const { return m_valid; }

 private:
  bool m_valid = false;
};

// "Preview a file...": asks for an input file, then shows its preview until the user closes it.
void previewAFile(const std::filesystem::path& rulesPath, QWidget* parent);

}  // namespace loomwick::ui
