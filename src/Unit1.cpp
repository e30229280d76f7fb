/*
 * Builds the main window and joins the picture view to the marker model. Pointer input comes from
 * the view as signals, is turned here into marker coordinates and changes the model; the model
 * then reports back through the observer methods, which pass redraws to the view and counts to the
 * counter fields. The window keeps little state of its own: a pending press on the picture and the
 * offset at which a marker was grabbed. Widgets must exist before the observer is set, and
 * handlers are connected only after the controls have their first values.
 */
#include "Unit1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "EmbeddedFonts.h"
#include "platform/ErrorBox.h"
#include "platform/FocusWheelRouter.h"
#include "platform/PictureControl.h"
#include "platform/PictureView.h"
#include "platform/SpeedButton.h"
#include "platform/SpinEdit.h"
#include "platform/StatusBar.h"

namespace tallyspot {

namespace {

constexpr int kPanelHeight = 41;
constexpr int kStatusBarHeight = 19;
// Panel 0 is the hint, 1 to 3 the colour readout and 4 the position. The names in the constructor
// and the indices in ShowPixelReadout depend on this order.
constexpr int kStatusPanelCount = 5;
constexpr int kReadoutPanelWidth = 50;
constexpr int kWheelStepPixels = 5;
constexpr int kInitialPointSize = 20;
constexpr int kMinPointSize = 8;
constexpr int kMaxPointSize = 100;

// A ColorValue holds red in its lowest byte, then green, then blue, the reverse of QRgb: 0x0000FF
// becomes QColor(255, 0, 0), pure red.
QColor ClassQColor(MarkerClass k) {
  const ColorValue c = ClassColor(k);
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// What a screen reader says of a class besides its letter.
QString ClassColourName(MarkerClass k) {
  switch (k) {
    case MarkerClass::R:
      return QStringLiteral("red");
    case MarkerClass::G:
      return QStringLiteral("green");
    case MarkerClass::B:
      return QStringLiteral("blue");
    case MarkerClass::K:
      return QStringLiteral("black");
  }
  return {};
}

}  // namespace

// The desktop's "System" font is a heavy face 13 pixels high; its nearest DejaVu face is the
// bold one.
QFont SystemFont() {
  return WindowFont(13);
}
// "MS Sans Serif" is a narrow face; the condensed DejaVu keeps the labels within their designed
// widths.
QFont SansSerifFont(int pixel_height) {
  return CondensedFont(pixel_height);
}

// The steps depend on each other: Panel1 must exist before CreateToolPanel fills it, the view and
// counters before the model may report to them, and the menu before the window is sized.
// FormCreate comes last because clearing the model sends reports through the finished widgets.
TForm1::TForm1(int display_depth, QWidget* parent)
    : QMainWindow(parent), display_depth_(display_depth) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Unit1"));
  setFont(SystemFont());
  setBackgroundRole(QPalette::Button);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("Client"));
  auto* regions = new QVBoxLayout(client);
  regions->setContentsMargins(0, 0, 0, 0);
  regions->setSpacing(0);

  Panel1 = new QFrame(client);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);
  Panel1->setFixedHeight(kPanelHeight);
  Panel1->setAccessibleName(QStringLiteral("Tool panel"));
  CreateToolPanel();

  ScrollBox1 = new PictureView(client);
  ScrollBox1->setAccessibleName(QStringLiteral("Picture"));
  ScrollBox1->setAccessibleDescription(
      QStringLiteral("Left click places a marker, right click removes one"));
  Image1 = ScrollBox1->Image();
  ScrollBox1->SetMarkers(&model_);

  StatusBar1 = new StatusBar(kStatusPanelCount, client);
  StatusBar1->setObjectName(QStringLiteral("StatusBar"));
  StatusBar1->setFixedHeight(kStatusBarHeight);
  StatusBar1->setAccessibleName(QStringLiteral("Status bar"));
  StatusBar1->setFont(SansSerifFont(11));
  // Same formula as FormResize, with the designed width in place of the current one, since the
  // window has not been sized yet.
  StatusBar1->SetPanelWidth(0, kClientWidth - kStatusPanelsRight);
  for (int i = 1; i <= 3; ++i) StatusBar1->SetPanelWidth(i, kReadoutPanelWidth);
  const std::array<QString, kStatusPanelCount> panel_names = {
      QStringLiteral("Hint"), QStringLiteral("Pixel colour red"),
      QStringLiteral("Pixel colour green"), QStringLiteral("Pixel colour blue"),
      QStringLiteral("Pointer position")};
  for (int i = 0; i < kStatusPanelCount; ++i) {
    StatusBar1->SetPanelName(i, panel_names[static_cast<std::size_t>(i)]);
  }

  regions->addWidget(Panel1);
  // Only the view stretches. The panel and the status bar are fixed at 41 and 19 pixels with no
  // margins or gaps, so the view gets the client height less 60.
  regions->addWidget(ScrollBox1, 1);
  regions->addWidget(StatusBar1);
  setCentralWidget(client);

  // The designed order: the view, then the panel's controls with the size field after Clear all
  // and the R counter. Only the view and the size field are tab stops, but Tab from a counter
  // that was clicked into goes on from that counter's place.
  const std::array<QWidget*, 7> tab_order = {ScrollBox1,  ClearButton, Counters[0], SizeSpinEdit,
                                             Counters[1], Counters[2], Counters[3]};
  // Each call puts the second widget right after the first, so the pairs must be linked from front
  // to back to give one chain.
  for (std::size_t i = 1; i < tab_order.size(); ++i) {
    QWidget::setTabOrder(tab_order[i - 1], tab_order[i]);
  }
  new FocusWheelRouter(this);

  model_.SetObserver(this);
  ConnectHandlers();

  // The menu bar lies outside the designed client area, so it comes before the window takes
  // its designed size.
  CreateMainMenu();
  CreatePictureDialogs();
  ApplyArtwork();

  ApplyDesignedGeometry();
  ScrollBox1->setFocus(Qt::OtherFocusReason);
  FormCreate();
}

// Members are destroyed before the QMainWindow base deletes its child widgets, so the view
// outlives model_ for a moment. Both links are cut here so that neither side reaches the other
// during teardown.
TForm1::~TForm1() {
  model_.SetObserver(nullptr);
  ScrollBox1->SetMarkers(nullptr);
}

void TForm1::CreateToolPanel() {
  Label2 = new QLabel(QStringLiteral("Counters"), Panel1);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setFont(SansSerifFont(11));
  Label2->move(8, 16);
  Label2->adjustSize();

  // The class value serves both as array index and as column. With values 0 to 3 the counters
  // start at 72, 120, 168 and 216, and the buttons at 264, 288, 312 and 336, one pixel apart as
  // each is 23 wide.
  for (MarkerClass k : kAllClasses) {
    CreateCounter(k, 72 + 48 * static_cast<int>(k));
    CreateClassButton(k, 264 + 24 * static_cast<int>(k));
  }
  ClassButtons = new QButtonGroup(this);
  ClassButtons->setObjectName(QStringLiteral("ClassButtons"));
  ClassButtons->setExclusive(true);
  for (QToolButton* button : SpeedButtons) ClassButtons->addButton(button);
  // setChecked does not emit clicked, so this only shows the button pressed and runs no class
  // handler.
  SpeedButtons[0]->setChecked(true);

  ClearButton = new QPushButton(QStringLiteral("Clear all"), Panel1);
  ClearButton->setObjectName(QStringLiteral("ClearButton"));
  ClearButton->setFont(SansSerifFont(13));
  // Not a tab stop, but a press takes the focus while the button is held.
  ClearButton->setFocusPolicy(Qt::ClickFocus);
  ClearButton->setGeometry(376, 8, 81, 25);

  Label1 = new QLabel(QStringLiteral("Point size"), Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(SansSerifFont(11));
  Label1->move(504, 16);
  Label1->adjustSize();

  SizeSpinEdit = new SpinEdit(Panel1);
  SizeSpinEdit->setObjectName(QStringLiteral("SizeSpinEdit"));
  // The starting size must lie within these limits: 20 is between 8 and 100.
  SizeSpinEdit->SetLimits(kMinPointSize, kMaxPointSize);
  SizeSpinEdit->SetText(QString::number(kInitialPointSize));
  SizeSpinEdit->setGeometry(552, 8, 65, 26);
  // The label names the field for screen readers; it has no access key, so it takes no keys.
  Label1->setBuddy(SizeSpinEdit->Edit());
  SizeSpinEdit->setAccessibleName(Label1->text());
  SizeSpinEdit->Edit()->setAccessibleName(Label1->text());
  SizeSpinEdit->UpButton()->setAccessibleName(QStringLiteral("Increase point size"));
  SizeSpinEdit->DownButton()->setAccessibleName(QStringLiteral("Decrease point size"));
}

void TForm1::CreateCounter(MarkerClass k, int left) {
  const QString letter(QChar::fromLatin1(ClassLetter(k)));
  auto* field = new QLineEdit(QStringLiteral("0"), Panel1);
  field->setObjectName(QStringLiteral("Counter") + letter);
  field->setFont(SansSerifFont(11));
  // Selectable and copyable, never edited, and skipped by Tab.
  field->setReadOnly(true);
  field->setFocusPolicy(Qt::ClickFocus);
  // The field is painted in the button-face colour so that it looks like part of the panel, not
  // like a place to type.
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  field->setPalette(palette);
  field->setGeometry(left, 8, 25, 21);
  // Read by its letter, from the label beside it.
  field->setAccessibleDescription(QStringLiteral("Count of ") + ClassColourName(k) +
                                  QStringLiteral(" markers"));
  Counters[static_cast<std::size_t>(k)] = field;

  // The class letter stands left of its field, centred on it vertically.
  auto* label = new QLabel(letter, Panel1);
  label->setObjectName(QStringLiteral("CounterLabel") + letter);
  // On the window's button-face ground a label would draw in the button-text role; the letter
  // must carry its class colour.
  label->setForegroundRole(QPalette::WindowText);
  QPalette label_palette = label->palette();
  label_palette.setColor(QPalette::WindowText, ClassQColor(k));
  label->setPalette(label_palette);
  // The size must be settled before the move, which reads the label's width and height. For a
  // field at 72, a label 8 wide and 13 high goes to x = 72 - 8 - 3 = 61 and y = 8 + (21 - 13) / 2
  // = 12.
  label->adjustSize();
  label->move(left - label->width() - 3, 8 + (21 - label->height()) / 2);
  label->setBuddy(field);
  CounterLabels[static_cast<std::size_t>(k)] = label;
}

void TForm1::CreateClassButton(MarkerClass k, int left) {
  const QString letter(QChar::fromLatin1(ClassLetter(k)));
  auto* button = new SpeedButton(Panel1);
  button->setObjectName(QStringLiteral("SpeedButton") + letter);
  button->setAccessibleDescription(QStringLiteral("Class of new markers: ") + ClassColourName(k));
  button->setText(letter);
  button->setCheckable(true);
  // A click on a class button leaves the focus where it was, unlike one on Clear all, whose
  // handler has to hand the focus back to the view.
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(false);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, ClassQColor(k));
  button->setPalette(palette);
  button->setGeometry(left, 8, 23, 22);
  SpeedButtons[static_cast<std::size_t>(k)] = button;
}

// Runs after the tool panel is filled, so setting the first point size and the first pressed
// button reaches no handler. Signals of the view and the size field go through Guarded, button
// clicks through RunCommand; SpeedButtons are matched to their handlers by index, in the order R,
// G, B, K.
void TForm1::ConnectHandlers() {
  connect(ScrollBox1, &PictureView::imageMouseDown, this, Guarded(this, &TForm1::Image1MouseDown));
  connect(ScrollBox1, &PictureView::imageMouseMove, this, Guarded(this, &TForm1::Image1MouseMove));
  connect(ScrollBox1, &PictureView::imageMouseUp, this, Guarded(this, &TForm1::Image1MouseUp));
  connect(ScrollBox1, &PictureView::imageMouseCancel, this,
          Guarded(this, &TForm1::Image1MouseCancel));
  connect(ScrollBox1, &PictureView::shapeMouseDown, this, Guarded(this, &TForm1::ShapeMouseDown));
  connect(ScrollBox1, &PictureView::shapeMouseMove, this, Guarded(this, &TForm1::ShapeMouseMove));
  connect(ScrollBox1, &PictureView::shapeMouseUp, this, Guarded(this, &TForm1::ShapeMouseUp));
  connect(ScrollBox1, &PictureView::mouseWheelUp, this,
          Guarded(this, &TForm1::ScrollBox1MouseWheelUp));
  connect(ScrollBox1, &PictureView::mouseWheelDown, this,
          Guarded(this, &TForm1::ScrollBox1MouseWheelDown));
  connect(SizeSpinEdit, &SpinEdit::change, this, Guarded(this, &TForm1::SizeSpinEditChange));
  connect(SpeedButtons[0], &QToolButton::clicked, this,
          [this] { RunCommand([this] { SpeedButtonRClick(); }); });
  connect(SpeedButtons[1], &QToolButton::clicked, this,
          [this] { RunCommand([this] { SpeedButtonGClick(); }); });
  connect(SpeedButtons[2], &QToolButton::clicked, this,
          [this] { RunCommand([this] { SpeedButtonBClick(); }); });
  connect(SpeedButtons[3], &QToolButton::clicked, this,
          [this] { RunCommand([this] { SpeedButtonKClick(); }); });
  connect(ClearButton, &QPushButton::clicked, this,
          [this] { RunCommand([this] { ClearButtonClick(); }); });
}

// The designed height covers the client area alone, so the menu bar's height is added to keep the
// panel, view and status bar at their designed total. The size hint is used because the menu has
// not been laid out yet; without a menu nothing is added.
void TForm1::ApplyDesignedGeometry() {
  const int menu_height = menuWidget() ? menuWidget()->sizeHint().height() : 0;
  resize(kClientWidth, kClientHeight + menu_height);
  move(kDesignedPosition);
}

// ---- Creation, resize, exit ----

void TForm1::FormCreate() {
  // The observer is already set, so what the model reports while clearing reaches the view and the
  // counters.
  model_.ClearMarkers();
  // The application name is read once here, so it has to be set before the window is constructed.
  setWindowTitle(QStringLiteral("[Empty] - ") + QCoreApplication::applicationName());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  // The base class goes first; width() already gives the new size when FormResize reads it.
  QMainWindow::resizeEvent(event);
  RunGuarded([this] { FormResize(); });
}

void TForm1::FormResize() {
  // Panel 0 alone takes up the change in width; the three colour panels keep their 50 pixels.
  StatusBar1->SetPanelWidth(0, width() - kStatusPanelsRight);
}

void TForm1::FileExit1Execute() {
  close();
}

// ---- What the model reports ----

void TForm1::ElementCreated(SlotNumber) {}

void TForm1::ElementDestroyed(SlotNumber slot) {
  ScrollBox1->MarkerElementDestroyed(slot);
}

void TForm1::AreaChanged(const Marker& square) {
  ScrollBox1->MarkerAreaChanged(square);
}

void TForm1::AllChanged() {
  ScrollBox1->AllMarkersChanged();
}

// The count comes from the model with each report; the window keeps no tally that could drift from
// it.
void TForm1::CounterDisplay(MarkerClass k, std::uint16_t value) {
  Counters[static_cast<std::size_t>(k)]->setText(QString::number(value));
}

// ---- Pointer, wheel, size field and buttons ----

std::int32_t TForm1::PointSize() const {
  return SizeSpinEdit->Value();
}

PictureRect TForm1::PictureRectangle() const {
  return Image1->Rect();
}

// Called on a press on the picture or on a marker, to take the focus out of the size field or a
// counter. Nothing happens if the view already holds it.
void TForm1::FocusView() {
  if (focusWidget() != ScrollBox1) ScrollBox1->setFocus(Qt::MouseFocusReason);
}

// Takes coordinates relative to the picture's top left corner. They are 64-bit because callers add
// and subtract 32-bit positions; the colour lookup gets them saturated, while the position panel
// shows them as they are, so a drag left of the picture can read "-3,7".
void TForm1::ShowPixelReadout(std::int64_t x, std::int64_t y) {
  const ColorValue color = Image1->ColorAt(Saturate32(x), Saturate32(y));
  const ColorParts parts = SplitColor(color);
  StatusBar1->SetPanelText(1, QStringLiteral("R: ") + QString::number(parts.red));
  StatusBar1->SetPanelText(2, QStringLiteral("G: ") + QString::number(parts.green));
  StatusBar1->SetPanelText(3, QStringLiteral("B: ") + QString::number(parts.blue));
  StatusBar1->SetPanelText(4, QString::number(x) + u',' + QString::number(y));
}

void TForm1::Image1MouseDown(Qt::MouseButton, int, int) {
  FocusView();
  // Set for any button; which action follows is decided by the button that is released.
  image_press_pending_ = true;
}

void TForm1::Image1MouseMove(Qt::MouseButtons, int x, int y) {
  ShowPixelReadout(x, y);
}

void TForm1::Image1MouseUp(Qt::MouseButton button, int x, int y) {
  // A release counts only after a press on the picture that was not cancelled. The flag is cleared
  // before acting, so if two buttons were held, the first release acts and a second one without a
  // new press does nothing.
  if (!image_press_pending_) return;
  image_press_pending_ = false;
  const PictureRect picture = PictureRectangle();
  if (button == Qt::LeftButton) {
    // The view gives x and y relative to the picture, while markers share the coordinates of the
    // picture rectangle: with picture.left = 10, a click at x = 80 places the marker at 90. The
    // sum is made in 64 bits and then saturated, so it cannot overflow.
    model_.AddMarker(Saturate32(std::int64_t{picture.left} + x),
                     Saturate32(std::int64_t{picture.top} + y), model_.CurrentClass(), PointSize(),
                     picture);
  } else if (button == Qt::RightButton) {
    model_.RemoveLastMarker();
  }
}

void TForm1::Image1MouseCancel() {
  image_press_pending_ = false;
}

void TForm1::ShapeMouseDown(SlotNumber, Qt::MouseButton button, int x, int y) {
  FocusView();
  // The grabbed point, relative to the marker's corner. ShapeMouseMove subtracts it, so the marker
  // does not jump to put its corner under the pointer.
  if (button == Qt::LeftButton) grab_offset_ = QPoint(x, y);
}

void TForm1::ShapeMouseMove(SlotNumber slot, Qt::MouseButtons buttons, int x, int y) {
  // Slots run up to and including Count(), so a slot equal to it is valid. A move for a slot
  // beyond that is dropped before At() is asked for it.
  if (slot == kNoSlot || slot > model_.Count()) return;
  // Read anew for every move, since x and y are relative to the marker and each drag step shifts
  // it.
  const Marker marker = model_.At(slot);
  const PictureRect picture = PictureRectangle();
  // Shown before the button test, so hovering over a marker updates the readout as well as
  // dragging it. The position is not clamped here.
  ShowPixelReadout(std::int64_t{marker.left} - picture.left + x,
                   std::int64_t{marker.top} - picture.top + y);
  if (!(buttons & Qt::LeftButton)) return;
  // The clamp holds the pointer, not the marker, to the picture, so a marker may overhang the
  // edge. With a picture from 0 to 200, a marker at 190, x = 30 and a grab offset of 5, the
  // pointer's 220 becomes 200 and the marker's new left is 195.
  const std::int64_t vx = std::clamp<std::int64_t>(std::int64_t{marker.left} + x, picture.left,
                                                   std::int64_t{picture.left} + picture.width);
  const std::int64_t vy = std::clamp<std::int64_t>(std::int64_t{marker.top} + y, picture.top,
                                                   std::int64_t{picture.top} + picture.height);
  model_.MoveMarker(slot, Saturate32(vx - grab_offset_.x()), Saturate32(vy - grab_offset_.y()));
}

void TForm1::ShapeMouseUp(SlotNumber slot, Qt::MouseButton button, int, int) {
  // A left release needs no step, because each move of the drag has already been passed to the
  // model.
  if (button == Qt::RightButton) model_.RemoveMarker(slot);
}

void TForm1::ScrollBox1MouseWheelUp() {
  // The vertical position grows downwards, so wheel up subtracts.
  ScrollBox1->SetVerticalPosition(ScrollBox1->VerticalPosition() - kWheelStepPixels);
}

void TForm1::ScrollBox1MouseWheelDown() {
  ScrollBox1->SetVerticalPosition(ScrollBox1->VerticalPosition() + kWheelStepPixels);
}

void TForm1::SizeSpinEditChange() {
  model_.ResizeMarkers(PointSize());
}

// The four class handlers only set the model's current class, which Image1MouseUp reads when it
// adds the next marker.
void TForm1::SpeedButtonRClick() {
  model_.SetCurrentClass(MarkerClass::R);
}
void TForm1::SpeedButtonGClick() {
  model_.SetCurrentClass(MarkerClass::G);
}
void TForm1::SpeedButtonBClick() {
  model_.SetCurrentClass(MarkerClass::B);
}
void TForm1::SpeedButtonKClick() {
  model_.SetCurrentClass(MarkerClass::K);
}

void TForm1::ClearButtonClick() {
  model_.ClearMarkers();
  // The press moved the focus to the button, which accepts it by click, so it is returned to the
  // view.
  ScrollBox1->setFocus(Qt::OtherFocusReason);
}

}  // namespace tallyspot
