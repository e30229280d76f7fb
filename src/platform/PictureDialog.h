// The open and save dialogs through which the file commands ask for a picture's name. Each is
// Qt's own file dialog widget (the same on every desktop, and drivable by tests) with a preview
// pane, configured the way the commands describe it: a title, a filter string of
// "label|patterns|label|patterns...", the entry selected at first, a default extension, and a
// memory of the name and filter entry chosen last.
#pragma once

#include <QFlags>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tallyspot {

class PreviewReader;

// One entry of a filter string: the label the list of file types shows and its patterns.
struct FilterEntry {
  QString label;
  QStringList patterns;
  bool operator==(const FilterEntry&) const = default;
};

// "Bitmaps (*.bmp)|*.bmp|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg" -> two entries. A trailing label
// without patterns is dropped.
QList<FilterEntry> ParseFilter(const QString& filter);

// The entries as Qt name filters, "label (pattern pattern)", whose pattern part the dialog
// hides so that the list shows each label exactly. "*.*" means every file, as users of such
// filters expect, so it becomes "*".
QStringList QtNameFilters(const QList<FilterEntry>& entries);

class PictureDialog : public QObject {
  Q_OBJECT

 public:
  enum Option {
    ofHideReadOnly = 0x1,     // no read-only check box (Qt's dialog never has one)
    ofOverwritePrompt = 0x2,  // ask before returning the name of an existing file
    ofEnableSizing = 0x4,     // the dialog can be resized
  };
  Q_DECLARE_FLAGS(Options, Option)

  enum class Mode { Open, Save };

  // The dialog opens over `owner`'s window. Its object name is also the object name of the
  // file dialog while it runs.
  PictureDialog(Mode mode, QWidget* owner);

  Mode DialogMode() const { return mode_; }

  QString Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  QString Filter() const { return filter_; }
  void SetFilter(const QString& filter) { filter_ = filter; }
  // The selected filter entry, counted from 1; a number outside the entries selects the first.
  int FilterIndex() const { return filter_index_; }
  void SetFilterIndex(int index) { filter_index_ = index; }
  // Added, with a ".", to a name typed without an extension; empty for none.
  QString DefaultExt() const { return default_ext_; }
  void SetDefaultExt(const QString& ext) { default_ext_ = ext; }
  Options DialogOptions() const { return options_; }
  void SetOptions(Options options) { options_ = options; }
  // The full path chosen last; the dialog opens in its folder with its name filled in.
  QString FileName() const { return file_name_; }
  void SetFileName(const QString& name) { file_name_ = name; }

  // Runs the dialog modally. True, with FileName() and FilterIndex() set to the user's choice,
  // when the user confirms; false, changing nothing, when the user cancels. The open dialog
  // also returns names of files that do not exist.
  bool Run();

 private:
  Mode mode_;
  QPointer<QWidget> owner_;
  QString title_;
  QString filter_;
  int filter_index_ = 1;
  QString default_ext_;
  Options options_;
  QString file_name_;
  QSize last_size_;
  // Reads for the preview of every run, so that closing a dialog never waits for a read.
  PreviewReader* preview_reader_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(PictureDialog::Options)

class TOpenPictureDialog : public PictureDialog {
  Q_OBJECT

 public:
  explicit TOpenPictureDialog(QWidget* owner) : PictureDialog(Mode::Open, owner) {}
};

class TSavePictureDialog : public PictureDialog {
  Q_OBJECT

 public:
  explicit TSavePictureDialog(QWidget* owner) : PictureDialog(Mode::Save, owner) {}
};

// Lends a dialog to a command under a title and filter of its own, and gives the dialog back
// with the ones it had, however the command ends. The remembered name and filter entry carry
// on from one use to the next.
class ScopedDialogSettings {
 public:
  ScopedDialogSettings(PictureDialog& dialog, const QString& title, const QString& filter);
  ~ScopedDialogSettings();
  ScopedDialogSettings(const ScopedDialogSettings&) = delete;
  ScopedDialogSettings& operator=(const ScopedDialogSettings&) = delete;

 private:
  PictureDialog& dialog_;
  QString kept_title_;
  QString kept_filter_;
};

}  // namespace tallyspot
