// The main window: the tool panel with the class counters, class buttons, Clear all and the
// point size; the scrolling picture view; the status bar. It lays the controls out, wires
// their events and keeps the handlers thin: the marker model, the picture view and the size
// field do the work.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>

#include "model/MarkerModel.h"

class QAction;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QToolButton;

namespace tallyspot {

class MenuHintDisplay;
class PictureControl;
class PictureView;
class TOpenPictureDialog;
class TSavePictureDialog;
class SpinEdit;
class StatusBar;

// A colour value taken apart.
struct ColorParts {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
constexpr ColorParts SplitColor(ColorValue color) {
  return {static_cast<std::uint8_t>(color), static_cast<std::uint8_t>(color >> 8),
          static_cast<std::uint8_t>(color >> 16)};
}

// The font of the window and of most controls, and the smaller one of labels and fields.
QFont SystemFont();
QFont SansSerifFont(int pixel_height);

class TForm1 : public QMainWindow, private MarkerObserver {
  Q_OBJECT

 public:
  // Designed size of the client area (the menu bar lies outside it) and place of the window.
  static constexpr int kClientWidth = 634;
  static constexpr int kClientHeight = 453;
  static constexpr QPoint kDesignedPosition{191, 105};
  // Panel 0 of the status bar gets the client width less this.
  static constexpr int kStatusPanelsRight = 250;

  // `display_depth` is the screen's bits per pixel, read once at start; the file commands
  // write masks at that depth.
  explicit TForm1(int display_depth, QWidget* parent = nullptr);
  ~TForm1() override;

  int DisplayDepth() const { return display_depth_; }
  MarkerModel& Markers() { return model_; }
  const MarkerModel& Markers() const { return model_; }

  // The size for new markers and for resizing, read from the size field now.
  std::int32_t PointSize() const;
  // The picture's rectangle, in the coordinates the markers are kept in.
  PictureRect PictureRectangle() const;

  // Creation and resize.
  void FormCreate();
  void FormResize();
  // Exit: closing the main window ends the program.
  void FileExit1Execute();
  // The other menu commands (Unit1Menu.cpp).
  void FileOpen1Execute();
  void FileSaveBitmap1Execute();
  void FileOpenMaskItemClick();
  void FileSaveMaskItemClick();
  void HelpAbout1Execute();

  // Pointer on the picture, in picture coordinates.
  void Image1MouseDown(Qt::MouseButton button, int x, int y);
  void Image1MouseMove(Qt::MouseButtons buttons, int x, int y);
  void Image1MouseUp(Qt::MouseButton button, int x, int y);
  // The left press on the picture lost its release: it is forgotten, and places nothing.
  void Image1MouseCancel();
  // Pointer on the element of a slot, relative to the marker's top-left corner.
  void ShapeMouseDown(SlotNumber slot, Qt::MouseButton button, int x, int y);
  void ShapeMouseMove(SlotNumber slot, Qt::MouseButtons buttons, int x, int y);
  void ShapeMouseUp(SlotNumber slot, Qt::MouseButton button, int x, int y);
  void ScrollBox1MouseWheelUp();
  void ScrollBox1MouseWheelDown();
  void SizeSpinEditChange();
  void SpeedButtonRClick();
  void SpeedButtonGClick();
  void SpeedButtonBClick();
  void SpeedButtonKClick();
  void ClearButtonClick();

  // Gives the view the keyboard focus unless it has it already.
  void FocusView();
  // Shows the colour and the coordinates of a picture point in status panels 1 to 4.
  void ShowPixelReadout(std::int64_t x, std::int64_t y);

  // The controls, by their designed names (also their object names).
  QFrame* Panel1 = nullptr;
  QLabel* Label2 = nullptr;
  std::array<QLineEdit*, kClassCount> Counters{};  // CounterR, CounterG, CounterB, CounterK
  std::array<QLabel*, kClassCount> CounterLabels{};
  std::array<QToolButton*, kClassCount> SpeedButtons{};  // SpeedButtonR .. SpeedButtonK
  QButtonGroup* ClassButtons = nullptr;
  QPushButton* ClearButton = nullptr;
  QLabel* Label1 = nullptr;
  SpinEdit* SizeSpinEdit = nullptr;
  PictureView* ScrollBox1 = nullptr;
  PictureControl* Image1 = nullptr;
  StatusBar* StatusBar1 = nullptr;  // object name "StatusBar"
  // The menu bar, its two menus and their items, and the picture dialogs (Unit1Menu.cpp).
  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* FileOpenItem = nullptr;
  QAction* FileOpenMaskItem = nullptr;
  QAction* FileSaveBitmapItem = nullptr;
  QAction* FileSaveMaskItem = nullptr;
  QAction* N1 = nullptr;
  QAction* FileExitItem = nullptr;
  QMenu* Help1 = nullptr;
  QAction* HelpAboutItem = nullptr;
  TOpenPictureDialog* OpenPictureDialog = nullptr;
  TSavePictureDialog* SavePictureDialog = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // MarkerObserver: the counter displays and the view follow the model.
  void ElementCreated(SlotNumber slot) override;
  void ElementDestroyed(SlotNumber slot) override;
  void AreaChanged(const Marker& square) override;
  void AllChanged() override;
  void CounterDisplay(MarkerClass k, std::uint16_t value) override;

  void CreateToolPanel();
  void CreateCounter(MarkerClass k, int left);
  void CreateClassButton(MarkerClass k, int left);
  void ConnectHandlers();
  void CreateMainMenu();
  void CreatePictureDialogs();
  void ApplyArtwork();
  void ApplyDesignedGeometry();

  const int display_depth_;
  MenuHintDisplay* menu_hints_ = nullptr;
  MarkerModel model_;
  bool image_press_pending_ = false;
  QPoint grab_offset_{0, 0};
};

}  // namespace tallyspot
