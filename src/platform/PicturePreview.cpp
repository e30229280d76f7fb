#include "platform/PicturePreview.h"

#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/RasterImage.h"

namespace tallyspot {
namespace {

// Pictures in the pane are read at most this large; the pane is much smaller, and reading a
// little more keeps the picture sharp when the dialog is widened.
constexpr QSize kPaneReadBound(480, 480);

constexpr int kPreviewMargin = 5;

QScreen* ScreenOf(const QWidget* widget) {
  if (widget != nullptr && widget->screen() != nullptr) return widget->screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

FittedPicture::FittedPicture(QWidget* parent) : QWidget(parent) {}

void FittedPicture::SetImage(const QImage& image) {
  image_ = image;
  update();
}

void FittedPicture::SetEmptyText(const QString& text) {
  empty_text_ = text;
  update();
}

QRect FittedPicture::PictureArea() const {
  if (image_.isNull()) return {};
  QSize size = image_.size();
  if (size.width() > width() || size.height() > height()) {
    size = size.scaled(this->size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  }
  return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void FittedPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (image_.isNull()) {
    painter.drawText(rect(), Qt::AlignCenter, empty_text_);
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(PictureArea(), image_);
}

void FittedPicture::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit DoubleClicked();
}

PreviewPicture ReadPreviewPicture(const QString& path, QSize bound) {
  if (path.isEmpty()) return {};
  // Opened as the program's own readers open a picture, so that selecting a pipe, a device or
  // a folder never blocks or reads it, and a file no picture could come from is not read at all.
  // Qt reads the descriptor we checked and tells the format from the content.
  std::unique_ptr<InputFile> input;
  try {
    input = std::make_unique<InputFile>(QFile::encodeName(path).toStdString());
  } catch (const Exception&) {
    return {};
  }
  // Qt's reader has no limit of ours: no picture the program can hold comes from a larger file.
  if (input->Size() > MaxRasterBytes()) return {};
  QFile file(path);
  if (!file.open(input->Descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
    return {};
  }
  QImageReader reader(&file);
  const QSize full = reader.size();
  if (full.isValid() && (full.width() > bound.width() || full.height() > bound.height())) {
    reader.setScaledSize(full.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  return {image, full.isValid() ? full : image.size()};
}

QSize PreviewWindowSize(QSize picture, QSize monitor) {
  const QSize wanted = picture + QSize(2 * kPreviewMargin, 2 * kPreviewMargin);
  return wanted.boundedTo(QSize(monitor.width() * 3 / 4, monitor.height() * 3 / 4));
}

void ShowPreviewWindow(const QString& path, QWidget* parent) {
  const QRect monitor = ScreenOf(parent)->geometry();
  const PreviewPicture picture = ReadPreviewPicture(path, monitor.size());
  if (picture.image.isNull()) return;

  QDialog window(parent, Qt::Tool);
  window.setObjectName("PreviewWindow");
  window.setWindowTitle(QStringLiteral("Preview"));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(kPreviewMargin, kPreviewMargin, kPreviewMargin, kPreviewMargin);
  auto* view = new FittedPicture(&window);
  view->setObjectName("PreviewWindowPicture");
  view->SetImage(picture.image);
  layout->addWidget(view);

  const QSize size = PreviewWindowSize(picture.full_size, monitor.size());
  window.resize(size);
  window.move(monitor.topLeft() +
              QPoint((monitor.width() - size.width()) / 2, (monitor.height() - size.height()) / 2));
  window.exec();  // QDialog closes on Esc
}

PicturePreview::PicturePreview(QWidget* parent)
    : QWidget(parent),
      caption_(new QLabel(this)),
      picture_(new FittedPicture(this)),
      preview_button_(new QToolButton(this)) {
  setObjectName("PicturePreview");
  caption_->setObjectName("PictureLabel");
  picture_->setObjectName("PreviewPicture");
  picture_->SetEmptyText(QStringLiteral("(None)"));
  picture_->setMinimumSize(150, 150);
  picture_->setAutoFillBackground(true);
  picture_->setBackgroundRole(QPalette::Base);
  preview_button_->setObjectName("PreviewButton");
  preview_button_->setToolTip(QStringLiteral("Preview"));
  preview_button_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  preview_button_->setAutoRaise(true);

  auto* top = new QHBoxLayout;
  top->addWidget(caption_, 1);
  top->addWidget(preview_button_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(picture_, 1);

  connect(preview_button_, &QToolButton::clicked, this, &PicturePreview::OpenPreviewWindow);
  connect(picture_, &FittedPicture::DoubleClicked, this, &PicturePreview::OpenPreviewWindow);
  ShowFile(QString());
}

void PicturePreview::ShowFile(const QString& path) {
  const PreviewPicture picture = ReadPreviewPicture(path, kPaneReadBound);
  path_ = picture.image.isNull() ? QString() : path;
  picture_->SetImage(picture.image);
  caption_->setText(
      picture.image.isNull()
          ? QStringLiteral("Picture:")
          : QString::asprintf(" (%dx%d)", picture.full_size.width(), picture.full_size.height()));
  preview_button_->setEnabled(!picture.image.isNull());
}

void PicturePreview::OpenPreviewWindow() {
  if (path_.isEmpty()) return;
  ShowPreviewWindow(path_, window());
}

}  // namespace tallyspot
