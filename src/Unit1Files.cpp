// The file commands of the main window: open a picture, save it with its markers burnt in,
// save the markers alone as a mask, lay a mask over the picture. Reading and writing run as long
// work: a picture of a gigapixel takes many seconds, through which the window stays alive.
#include <QApplication>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "imaging/Bmp.h"
#include "imaging/BurnMarkers.h"
#include "imaging/ExtensionRule.h"
#include "imaging/Jpeg.h"
#include "imaging/Mask.h"
#include "platform/ErrorBox.h"
#include "platform/FileNames.h"
#include "platform/LongWork.h"
#include "platform/PictureControl.h"
#include "platform/PictureDialog.h"

namespace tallyspot {

namespace {

const QString kSaveMaskTitle = QStringLiteral("Save markers as a bitmap");
const QString kSaveMaskFilter = QStringLiteral("Windows Bitmap (*.bmp)|*.bmp");
const QString kOpenMaskTitle = QStringLiteral("Open mask bitmap");
const QString kOpenMaskFilter = QStringLiteral("All files (*.*)|*.*|Bitmaps (*.bmp)|*.bmp");

// Rows of a picture laid over in one step between the event loop's turns: a few milliseconds.
constexpr std::int64_t kOverlayStepPixels = std::int64_t{1} << 20;

}  // namespace

void TForm1::FileOpen1Execute() {
  if (!OpenPictureDialog->Run()) return;
  const QString path = OpenPictureDialog->FileName();
  const std::string name = FileSystemName(path);
  // The whole file is read before anything of the window changes, so a file that cannot be
  // read leaves picture, markers and caption as they were.
  const int depth = DisplayDepth();
  RasterImage picture = RunLongWork([&] {
    RasterImage read = IsBmpName(name) ? LoadBmpFile(name) : LoadJpegFile(name, depth);
    ConvertTo24Bit(read);
    return read;
  });
  Image1->SetPicture(std::move(picture));
  Markers().ClearMarkers();
  setWindowTitle(DisplayName(path) + QStringLiteral(" - ") + QCoreApplication::applicationName());
}

void TForm1::FileSaveBitmap1Execute() {
  if (!SavePictureDialog->Run()) return;
  const std::string name = FileSystemName(SavePictureDialog->FileName());
  // The writers burn the markers into each band of rows as they write it, so the file holds
  // the picture with its markers while the picture on screen keeps none, and no copy of the
  // whole picture is made.
  // The writer's thread holds the picture itself, which then stays as it is until it is done.
  std::shared_ptr<const RasterImage> shown = Image1->Share();
  if (!shown) shown = std::make_shared<const RasterImage>();
  const PictureRect picture = PictureRectangle();
  // The writer reads the markers on its own thread: it gets a copy, which no timer of the window
  // thread can change under it.
  const std::vector<Marker> kept(Markers().Markers().begin(), Markers().Markers().end());
  const MarkerOverlay markers{kept, picture.left, picture.top};
  RunLongWork([&] {
    if (IsBmpName(name)) {
      SaveBmpFile(*shown, name, markers);
    } else {
      SaveJpegFile(*shown, name, markers);
    }
  });
}

void TForm1::FileSaveMaskItemClick() {
  ScopedDialogSettings lent(*SavePictureDialog, kSaveMaskTitle, kSaveMaskFilter);
  if (!SavePictureDialog->Run()) return;
  std::string name = FileSystemName(SavePictureDialog->FileName());
  std::string extension = ExtensionOf(name);
  // Built once, before any question: the markers cannot change while a dialog is open.
  const PictureRect picture = PictureRectangle();
  const std::vector<Marker> kept(Markers().Markers().begin(), Markers().Markers().end());
  const int depth = DisplayDepth();
  const RasterImage mask = RunLongWork([&] {
    return MakeMaskBitmap(picture.width, picture.height, depth, kept, picture.left, picture.top);
  });
  // A mask is only worth keeping as a BMP, whose colours come back exactly; keep asking
  // until the user names one. Cancel still means cancel: a user who has changed their mind
  // must not be held in the dialog until some .bmp file is written.
  while (extension != ".BMP") {
    ShowPlainMessage(QStringLiteral("Can not save mask to a ") + QString::fromStdString(extension) +
                     QStringLiteral(" file"));
    if (!SavePictureDialog->Run()) return;
    name = FileSystemName(SavePictureDialog->FileName());
    extension = ExtensionOf(name);
  }
  RunLongWork([&] { SaveBmpFile(mask, name); });
}

void TForm1::FileOpenMaskItemClick() {
  ScopedDialogSettings lent(*OpenPictureDialog, kOpenMaskTitle, kOpenMaskFilter);
  if (!OpenPictureDialog->Run()) return;
  const std::string name = FileSystemName(OpenPictureDialog->FileName());
  if (!IsBmpName(name)) return;
  const RasterImage mask = RunLongWork([&] { return LoadBmpFile(name); });
  // A control that has never held a raster gets a white one of its own size to lay the mask
  // on, even when the mask has no pixels: from then on that white picture is what the view
  // shows and what Save image writes. A control holding the empty raster keeps it.
  if (!Image1->HasPicture()) {
    Image1->SetPicture(
        RasterImage(Image1->Width(), Image1->Height(), BlankRasterDepth(DisplayDepth()), kWhite));
  }
  if (mask.Empty()) return;
  // The shown picture changes, so this stays on the window thread, which paints it; in steps,
  // between which the window answers the desktop.
  RasterImage& shown = Image1->MutablePicture();
  const std::int32_t rows = std::min(shown.Height(), mask.Height());
  const std::int32_t step = static_cast<std::int32_t>(
      std::max<std::int64_t>(1, kOverlayStepPixels / std::max<std::int32_t>(1, shown.Width())));
  LongWorkOnWindowThread work;
  std::int32_t first = 0;
  do {
    const std::int32_t count = std::min(step, rows - first);
    OverlayMask(shown, mask, first, count);
    first += count;
    work.Turn();
  } while (first < rows);
  Image1->PictureChanged();
}

}  // namespace tallyspot
