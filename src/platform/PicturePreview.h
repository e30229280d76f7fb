// The preview beside the file list of the picture dialogs: the size of the selected picture, the
// picture scaled to fit, and a larger look at it in a tool window of its own. BMP and JPEG
// content is read by the program's own readers, with every limit Open image has, only as large
// as it is shown; any other format Qt knows by Qt's readers, held to the same raster limit.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

class PicturePreview;

// Reads the preview pane's pictures on a thread of its own, one at a time. A request made while
// another is read waits for it, and a newer request replaces one still waiting: moving through
// a folder of big pictures reads at most the one being read and the last one asked for. It
// belongs to something that lives longer than any one dialog (the picture dialog's settings),
// so that closing a dialog never waits for a read; it waits for a read still running when it
// goes itself.
class PreviewReader : public QObject {
  Q_OBJECT

 public:
  explicit PreviewReader(QObject* parent = nullptr);
  ~PreviewReader() override;

  // Asks for the picture in path for pane, as the request numbered `request` (a number this
  // reader has given no other request). Returns it when it is read within a twentieth of a
  // second; otherwise it reaches the pane through the event loop once read, unless the pane is
  // gone by then or has asked for another.
  std::optional<PreviewPicture> Read(PicturePreview* pane, std::uint64_t request,
                                     const QString& path);
  // A request number this reader has not given yet.
  std::uint64_t NewRequest() { return ++requests_; }

 private:
  struct Request {
    std::uint64_t request;
    QString path;
  };
  struct Done {
    std::uint64_t request;
    PreviewPicture picture;
  };
  void Run();

  QPointer<PicturePreview> pane_;  // the pane that asked last; used on the window thread only
  std::uint64_t requests_ = 0;     // numbers given, on the window thread
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Request> waiting_;
  std::uint64_t awaited_ = 0;  // the request Read waits for, 0 for none
  std::optional<Done> read_;   // what was read for it
  bool stop_ = false;
  std::thread thread_;
};

class PicturePreview : public QWidget {
  Q_OBJECT

 public:
  // Reads through reader, or through one of its own when none is given.
  explicit PicturePreview(QWidget* parent = nullptr, PreviewReader* reader = nullptr);
  ~PicturePreview() override;

  // Shows the picture in the file, or nothing when it is none (folders, other files, no file).
  // The file is read beside the window, so that a big one never holds up the dialog: one read
  // within a twentieth of a second shows at once, as if read here; a longer one shows when
  // read, nothing meanwhile, unless a newer request has replaced it.
  void ShowFile(const QString& path);

  // Opens the selected picture in the "Preview" window.
  void OpenPreviewWindow();

 signals:
  // What ShowFile was last asked for is shown.
  void Shown(const QString& path);

 private:
  friend class PreviewReader;
  // A picture read late for a request.
  void Deliver(std::uint64_t request, const PreviewPicture& picture, const QString& path);
  void Show(const PreviewPicture& picture, const QString& path);

  std::unique_ptr<PreviewReader> own_reader_;
  PreviewReader* reader_;
  std::uint64_t request_ = 0;  // the reader's number of what is to be shown, 0 for nothing
  QString path_;
  QLabel* caption_;
  FittedPicture* picture_;
  QToolButton* preview_button_;
};

}  // namespace tallyspot
