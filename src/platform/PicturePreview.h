// The preview beside the file list of the picture dialogs: the size of the selected picture, the
// picture scaled to fit, and a larger look at it in a tool window of its own. BMP and JPEG
// content is read by the program's own readers, with every limit Open image has, only as large
// as it is shown; any other format Qt knows by Qt's readers, held to the same raster limit.
#pragma once

#include <QImage>
#include <QLabel>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

class QToolButton;

namespace tallyspot {

// Paints one picture scaled down to fit (never up) and centred, or a text when it has none.
class FittedPicture : public QWidget {
  Q_OBJECT

 public:
  explicit FittedPicture(QWidget* parent = nullptr);

  void SetImage(const QImage& image);
  const QImage& Image() const { return image_; }
  void SetEmptyText(const QString& text);

  // Where the picture is drawn inside the widget.
  QRect PictureArea() const;

 signals:
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QImage image_;
  QString empty_text_;
};

// Reads a picture for showing at most `bound` in size (read reduced where the format allows, so
// a huge photograph costs little). A null image when the file is no readable picture or one
// the readers refuse.
struct PreviewPicture {
  QImage image;
  QSize full_size;  // the picture's own size
};
PreviewPicture ReadPreviewPicture(const QString& path, QSize bound);

// The size of a "Preview" window's client area for a picture: the picture plus a 5-pixel
// margin on each side, at most three quarters of the monitor in each direction.
QSize PreviewWindowSize(QSize picture, QSize monitor);

// Opens the "Preview" tool window on a picture file, centred on the screen; Esc closes it.
// Returns when it has closed.
void ShowPreviewWindow(const QString& path, QWidget* parent);

class PicturePreview : public QWidget {
  Q_OBJECT

 public:
  explicit PicturePreview(QWidget* parent = nullptr);

  ~PicturePreview() override;

  // Shows the picture in the file, or nothing when it is none (folders, other files, no file).
  // The file is read on a thread beside the window, so that a big one never holds up the
  // dialog: one read within a twentieth of a second shows at once, as if read here; a longer
  // one shows when read, nothing meanwhile, unless a newer request has replaced it.
  void ShowFile(const QString& path);

  // Opens the selected picture in the "Preview" window.
  void OpenPreviewWindow();

 signals:
  // What ShowFile was last asked for is shown.
  void Shown(const QString& path);

 private:
  class Reader;
  void Show(const PreviewPicture& picture, const QString& path);

  std::unique_ptr<Reader> reader_;
  std::uint64_t requests_ = 0;
  QString path_;
  QLabel* caption_;
  FittedPicture* picture_;
  QToolButton* preview_button_;
};

}  // namespace tallyspot
