#pragma once

#include <QDialog>
#include <QPointer>
#include <cstddef>
#include <filesystem>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace loomwick::ui {

class PreviewJob;
struct PreviewResult;

// Shows the page one input file would become under the rules database as it is stored now:
// rendered, as HTML source, and as the trace of the rules that changed its lines. Writes nothing.
// The page is made on a worker thread while the dialog shows a busy indicator with "Cancel", so
// that the program stays responsive whatever the file's size; a very large page is shown only in
// part.
class PreviewDialog : public QDialog {
  Q_OBJECT

 public:
  // How much of a page the two page views show at most; the rest is cut for display only.
  static constexpr std::size_t kShownBytes = std::size_t{2} << 20;

  // Starts reading the rules and the file at once. When either cannot be read, says so (naming
  // the file) and closes: see finished() and isValid(). `inputFolder` is the session's input
  // folder as a run holds it (ending in the separator): a file in it is framed as a run of that
  // folder frames it. Empty: the file's own folder stands for it.
  PreviewDialog(const std::filesystem::path& rulesPath, const std::filesystem::path& file,
                QWidget* parent = nullptr, std::string inputFolder = {});
  ~PreviewDialog() override;

  PreviewDialog(const PreviewDialog&) = delete;
  PreviewDialog& operator=(const PreviewDialog&) = delete;

  // True once the page is shown; false while it is being made, and after a failure or Cancel.
  [[nodiscard]] bool isValid() const { return m_valid; }
  [[nodiscard]] bool isBusy() const { return !m_job.isNull(); }

  // How many previews are still being made, also for dialogs that were closed meanwhile; the
  // program waits for them before it ends.
  [[nodiscard]] static int previewsBeingMade();

  // "Cancel" (and Escape, and the close box): drops the page being made and closes the dialog.
  void cancel() { reject(); }
  void done(int result) override;

 signals:
  // The page is shown (true) or will not be (false).
  void ready(bool shown);

 private:
  friend class PreviewJob;
  void showResult(PreviewResult& result);
  void fail(const QString& reason);

  std::filesystem::path m_file;
  QPointer<PreviewJob> m_job;
  QStackedWidget* m_pages = nullptr;
  QProgressBar* m_busy = nullptr;
  QPushButton* m_cancel = nullptr;
  bool m_valid = false;
};

// "Preview a file...": asks for an input file (from the session's input folder, when one is
// given), then shows its preview until the user closes it.
void previewAFile(const std::filesystem::path& rulesPath, QWidget* parent,
                  const std::string& inputFolder = {});

}  // namespace loomwick::ui
