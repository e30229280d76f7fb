#include "platform/PictureDialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QSplitter>

#include "platform/PicturePreview.h"

namespace tallyspot {

namespace {

// Qt's file dialog asks its own questions with a file's name in them ("... already exists. Do
// you want to replace it?", "Are you sure you want to delete ...?") and would take a name such
// as "<b>x.bmp" for markup. Every box it opens shows its text as it is. The boxes are made and
// shown inside Qt, so they are caught as they show.
class PlainTextQuestions : public QObject {
 public:
  explicit PlainTextQuestions(QWidget* dialog) : QObject(dialog), dialog_(dialog) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* box = qobject_cast<QMessageBox*>(watched);
      if (box != nullptr && box->parentWidget() == dialog_) box->setTextFormat(Qt::PlainText);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  const QWidget* dialog_;
};

}  // namespace

QList<FilterEntry> ParseFilter(const QString& filter) {
  QList<FilterEntry> entries;
  const QStringList parts = filter.split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    FilterEntry entry{parts[i], {}};
    for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
      const QString trimmed = pattern.trimmed();
      if (!trimmed.isEmpty()) entry.patterns.append(trimmed);
    }
    entries.append(entry);
  }
  return entries;
}

QStringList QtNameFilters(const QList<FilterEntry>& entries) {
  QStringList filters;
  filters.reserve(entries.size());
  for (const FilterEntry& entry : entries) {
    QStringList patterns;
    for (const QString& pattern : entry.patterns) {
      patterns.append(pattern == u"*.*" ? QStringLiteral("*") : pattern);
    }
    if (patterns.isEmpty()) patterns.append(QStringLiteral("*"));
    filters.append(entry.label + QStringLiteral(" (") + patterns.join(u' ') + u')');
  }
  return filters;
}

PictureDialog::PictureDialog(Mode mode, QWidget* owner)
    : QObject(owner), mode_(mode), owner_(owner), preview_reader_(new PreviewReader(this)) {}

bool PictureDialog::Run() {
  QFileDialog dialog(owner_, title_);
  dialog.setObjectName(objectName());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !options_.testFlag(ofOverwritePrompt));
  dialog.setAcceptMode(mode_ == Mode::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(default_ext_);
  dialog.setSizeGripEnabled(options_.testFlag(ofEnableSizing));
  // Watches the whole application while the dialog runs; goes with the dialog.
  QCoreApplication::instance()->installEventFilter(new PlainTextQuestions(&dialog));

  const QStringList filters = QtNameFilters(ParseFilter(filter_));
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    const bool in_range = filter_index_ >= 1 && filter_index_ <= filters.size();
    dialog.selectNameFilter(filters[in_range ? filter_index_ - 1 : 0]);
  }
  if (!file_name_.isEmpty()) {
    const QFileInfo last(file_name_);
    dialog.setDirectory(last.absolutePath());
    dialog.selectFile(last.fileName());
  }

  auto* preview = new PicturePreview(&dialog, preview_reader_);
  if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
    splitter->addWidget(preview);
    splitter->setStretchFactor(splitter->indexOf(preview), 0);
  }
  // Clicking or moving through the list changes the current file; picking a name from the
  // completion or by selectFile() only selects it. Both show in the preview.
  const auto current =
      connect(&dialog, &QFileDialog::currentChanged, preview, &PicturePreview::ShowFile);
  QMetaObject::Connection selection;
  if (auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"))) {
    selection = connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, preview,
                        [&dialog, preview] {
                          const QStringList selected = dialog.selectedFiles();
                          preview->ShowFile(selected.isEmpty() ? QString() : selected.first());
                        });
  }

  // Wide enough the first time for the file list to keep its columns beside the preview.
  dialog.resize(last_size_.isValid() ? last_size_ : dialog.sizeHint().expandedTo(QSize(780, 460)));
  if (!options_.testFlag(ofEnableSizing)) dialog.setFixedSize(dialog.sizeHint());

  const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  // The dialog's views may still signal while it is torn down; the preview must not ask the
  // half-destroyed dialog for its selection then.
  disconnect(current);
  disconnect(selection);
  last_size_ = dialog.size();
  if (!confirmed) return false;

  file_name_ = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
  if (!filters.isEmpty()) {
    const auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    const int chosen =
        types != nullptr ? types->currentIndex() : filters.indexOf(dialog.selectedNameFilter());
    if (chosen >= 0) filter_index_ = chosen + 1;
  }
  return true;
}

ScopedDialogSettings::ScopedDialogSettings(PictureDialog& dialog, const QString& title,
                                           const QString& filter)
    : dialog_(dialog), kept_title_(dialog.Title()), kept_filter_(dialog.Filter()) {
  dialog_.SetTitle(title);
  dialog_.SetFilter(filter);
}

ScopedDialogSettings::~ScopedDialogSettings() {
  dialog_.SetTitle(kept_title_);
  dialog_.SetFilter(kept_filter_);
}

}  // namespace tallyspot
