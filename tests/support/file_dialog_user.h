#pragma once
// Drives the next file dialog that comes up as a user would: typing, Return,
// the Open button, clicks on its rows. Qt's own widget dialog, not a stand-in.
#include <QFileDialog>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

namespace qel_test {

// One thing a user does in the dialog; false while the dialog is not ready
// for it yet (its folder still loading), so that it is tried again.
using DialogStep = std::function<bool(QFileDialog&)>;

DialogStep Type(const QString& text);  // into the file name field
DialogStep PressReturn();
DialogStep ClickOpen();                    // once it is enabled
DialogStep ClickOpenEnabledOrNot();        // as it stands: Qt greys it for some names
DialogStep ClickRow(const QString& name);  // selects it, as a single click does
DialogStep DoubleClickRow(const QString& name);
DialogStep WaitUntilIn(const QString& folder);

// Takes the steps, in order, on whichever file dialog is modal at the time.
// A dialog still up after the last step has refused it (the dialog takes or
// refuses a choice at once): it is then cancelled, as is one still up at the
// deadline, so that a dialog that ignores the user fails the test rather
// than hanging it.
class FileDialogUser {
 public:
  explicit FileDialogUser(std::vector<DialogStep> steps, std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // Every step was taken: a step after one that should have closed the
  // dialog is not, as the dialog is gone.
  bool TookEveryStep() const { return next_ == steps_.size(); }
  // The dialog was still up after the last step, and was cancelled.
  bool LeftOpen() const { return left_open_; }

 private:
  void Tick();

  std::vector<DialogStep> steps_;
  std::size_t next_ = 0;
  bool left_open_ = false;
  QTimer timer_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace qel_test
