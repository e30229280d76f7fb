#include "platform/PicturePreview.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIODevice>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <new>
#include <system_error>

#include "imaging/Bmp.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/Jpeg.h"
#include "imaging/RasterImage.h"
#include "imaging/ReducedPicture.h"
#include "platform/ErrorBox.h"
#include "platform/FileNames.h"
#include "platform/LongWork.h"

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

Extent ExtentOf(QSize size) {
  return {size.width(), size.height()};
}
QSize SizeOf(Extent extent) {
  return {extent.width, extent.height};
}

enum class Content { kBmp, kJpeg, kOther };

// What the file holds, told from its first bytes as the readers themselves tell it, whatever its
// name says. Leaves the file at its start.
Content ContentOf(InputFile& file) {
  std::uint8_t head[2] = {};
  const std::size_t n = file.Read(head, sizeof head);
  file.Seek(0);
  if (n < sizeof head) return Content::kOther;
  if (head[0] == 'B' && head[1] == 'M') return Content::kBmp;
  if (head[0] == 0xFF && head[1] == 0xD8) return Content::kJpeg;
  return Content::kOther;
}

// A picture one of our readers made smaller, brought to the size it is shown at in bound.
PreviewPicture Shown(const ReducedPicture& reduced, QSize bound) {
  const RasterImage& raster = reduced.image;
  if (raster.Empty()) return {};
  QImage image(raster.Width(), raster.Height(), QImage::Format_RGB32);
  if (image.isNull()) return {};
  for (std::int32_t y = 0; y < raster.Height(); ++y) {
    const Pixel* in = raster.Row(y);
    auto* out = reinterpret_cast<Pixel*>(image.scanLine(y));
    for (std::int32_t x = 0; x < raster.Width(); ++x) out[x] = in[x] | kOpaqueBits;
  }
  const QSize fitted = SizeOf(FittedExtent(reduced.full, ExtentOf(bound)));
  if (image.size() != fitted) {
    image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return {image, SizeOf(reduced.full)};
}

// Qt's readers reading the file our InputFile opened and checked, from its start; a read that
// fails ends Qt's read as a failure.
class InputFileDevice final : public QIODevice {
 public:
  explicit InputFileDevice(InputFile& file) : file_(file) {}
  bool OpenFromStart() {
    try {
      file_.Seek(0);
    } catch (...) {
      return false;
    }
    return open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(file_.Size()); }
  bool seek(qint64 pos) override {
    if (pos < 0 || !QIODevice::seek(pos)) return false;
    try {
      file_.Seek(static_cast<std::uint64_t>(pos));
    } catch (...) {
      return false;
    }
    return true;
  }

 protected:
  qint64 readData(char* data, qint64 max) override {
    try {
      return static_cast<qint64>(
          file_.Read(reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(max)));
    } catch (...) {
      return -1;
    }
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  InputFile& file_;
};

// Any other format through Qt's readers, held to the raster limit as our readers are. Qt's own
// allocation limit stays on, lowered to the raster limit, or to the room memory has (Qt's
// images live on the heap), where either is lower; Qt counts it in whole megabytes, so below
// one megabyte the check of the size the header tells holds the limit alone.
PreviewPicture ReadWithQt(InputFile& input, QSize bound) {
  InputFileDevice file(input);
  if (!file.OpenFromStart()) return {};
  QImageReader reader(&file);
  const auto raster_megabytes = static_cast<int>(std::min<std::uint64_t>(
      std::min<std::uint64_t>(MaxRasterBytes(), MemoryRoom()) >> 20, INT_MAX));
  const int qt_limit = reader.allocationLimit();
  if (qt_limit <= 0 || raster_megabytes < qt_limit) {
    reader.setAllocationLimit(std::max(raster_megabytes, 1));
  }
  const QSize full = reader.size();
  if (full.isValid()) {
    CheckRasterSize(full.width(), full.height());
    if (full.width() > bound.width() || full.height() > bound.height()) {
      reader.setScaledSize(full.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (!full.isValid()) CheckRasterSize(image.width(), image.height());
  return {image, full.isValid() ? full : image.size()};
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
  // a folder never blocks or reads it. BMP and JPEG content goes to the readers Open image uses,
  // with all their limits, so a file Open image refuses quickly is refused as quickly here;
  // they read the file opened and checked here, from its start.
  try {
    InputFile input(FileSystemName(path));
    switch (ContentOf(input)) {
      case Content::kBmp:
        return Shown(LoadBmpReduced(input, ExtentOf(bound)), bound);
      case Content::kJpeg:
        return Shown(LoadJpegReduced(input, ExtentOf(bound)), bound);
      case Content::kOther:
        return ReadWithQt(input, bound);
    }
  } catch (const Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return {};
}

QSize PreviewWindowSize(QSize picture, QSize monitor) {
  const QSize wanted = picture + QSize(2 * kPreviewMargin, 2 * kPreviewMargin);
  return wanted.boundedTo(QSize(monitor.width() * 3 / 4, monitor.height() * 3 / 4));
}

void ShowPreviewWindow(const QString& path, QWidget* parent) {
  const QRect monitor = ScreenOf(parent)->geometry();
  // The worker reads copies of its own: the window thread turns its event loop meanwhile, and
  // what the caller passed (the pane's selection) may change under it.
  const PreviewPicture picture = RunLongWork(
      [path = QString(path), bound = monitor.size()] { return ReadPreviewPicture(path, bound); });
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

PreviewReader::PreviewReader(QObject* parent) : QObject(parent) {}

PreviewReader::~PreviewReader() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::optional<PreviewPicture> PreviewReader::Read(PicturePreview* pane, std::uint64_t request,
                                                  const QString& path) {
  pane_ = pane;
  std::unique_lock<std::mutex> guard(lock_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      guard.unlock();
      return ReadPreviewPicture(path, kPaneReadBound);  // no thread to be had: read here
    }
  }
  waiting_ = Request{request, path};
  awaited_ = request;
  changed_.notify_all();
  const bool read = changed_.wait_for(guard, std::chrono::milliseconds(50),
                                      [&] { return read_ && read_->request == request; });
  // From here on the thread hands it over.
  awaited_ = 0;
  if (!read) return std::nullopt;
  std::optional<PreviewPicture> picture = std::move(read_->picture);
  read_.reset();
  return picture;
}

void PreviewReader::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stop_ || waiting_.has_value(); });
    if (stop_) return;
    const Request request = std::move(*waiting_);
    waiting_.reset();
    guard.unlock();
    PreviewPicture picture;
    try {
      picture = ReadPreviewPicture(request.path, kPaneReadBound);
    } catch (...) {
      picture = {};  // nothing to show of a file that cannot be read
    }
    guard.lock();
    if (request.request == awaited_) {
      read_ = Done{request.request, std::move(picture)};
      changed_.notify_all();
      continue;
    }
    // To the window thread, where the pane is looked for; what is still queued when this
    // reader goes is dropped with it. Handing over allocates; a picture that cannot be handed
    // over is not shown, and the thread goes on to the next request, as nothing may leave it.
    try {
      QMetaObject::invokeMethod(
          this,
          [this, request, picture] {
            if (pane_) pane_->Deliver(request.request, picture, request.path);
          },
          Qt::QueuedConnection);
    } catch (...) {
    }
  }
}

PicturePreview::PicturePreview(QWidget* parent, PreviewReader* reader)
    : QWidget(parent),
      own_reader_(reader ? nullptr : std::make_unique<PreviewReader>()),
      reader_(reader ? reader : own_reader_.get()),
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

  // Guarded like every handler: no thread to read on, or no memory, is an error box over the
  // dialog, never an exception through the event loop.
  connect(preview_button_, &QToolButton::clicked, this,
          Guarded(this, &PicturePreview::OpenPreviewWindow));
  connect(picture_, &FittedPicture::DoubleClicked, this,
          Guarded(this, &PicturePreview::OpenPreviewWindow));
  ShowFile(QString());
}

PicturePreview::~PicturePreview() = default;

void PicturePreview::ShowFile(const QString& path) {
  // Numbered by the reader, which may read for several panes in turn: a picture read for a pane
  // gone never passes for this one's.
  request_ = path.isEmpty() ? 0 : reader_->NewRequest();
  const std::optional<PreviewPicture> picture =
      path.isEmpty() ? PreviewPicture{} : reader_->Read(this, request_, path);
  if (!picture) {
    // Nothing of the earlier file is shown while this one is read.
    Show({}, QString());
    return;
  }
  Show(*picture, path);
  emit Shown(path);
}

void PicturePreview::Deliver(std::uint64_t request, const PreviewPicture& picture,
                             const QString& path) {
  if (request != request_) return;
  Show(picture, path);
  emit Shown(path);
}

void PicturePreview::Show(const PreviewPicture& picture, const QString& path) {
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
