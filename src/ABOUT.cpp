#include "ABOUT.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStringList>
#include <QTextDocument>

#include "EmbeddedFonts.h"
#include "platform/WindowPlacement.h"

namespace tallyspot {

TAboutBox* AboutBox = nullptr;

namespace {

// A read-only text field that takes Enter for itself, so that Enter in it neither changes it
// nor reaches the box's default button.
class ReadOnlyMemo : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      event->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
};

// The box's designed font is MS Sans Serif 8 pt at 96 dpi, 11 pixels high. Its stand-in, the
// condensed DejaVu face, carries the Cyrillic of the text but runs wider, so the box takes it a
// pixel smaller: at 10 pixels each of the fourteen lines keeps to one line of the memo as
// written, where at 11 the longest instruction would wrap before its last word.
constexpr int kBoxFontPixels = 10;

QScreen* MonitorOf(const QWidget* window) {
  if (window != nullptr && window->screen() != nullptr) return window->screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

QString AboutBoxText() {
  const QStringList lines = {
      QString::fromUtf8(u8"Tallyspot 1.1g, версия от 18.03.2011"),
      QString::fromUtf8(u8"The Tallyspot authors, Tallyspot Project"),
      QString(),
      QString::fromUtf8(u8"Левая кнопка мыши на картинке - установка новой "),
      QString::fromUtf8(u8"метки"),
      QString(),
      QString::fromUtf8(u8"Правая кнопка мыши на свободном месте - стирание "),
      QString::fromUtf8(u8"последней метки"),
      QString(),
      QString::fromUtf8(u8"Правая кнопка мыши на точке - стирание данной "),
      QString::fromUtf8(u8"метки"),
      QString(),
      QString::fromUtf8(u8"Кроме того, метки можно «таскать» по картинке с "),
      QString::fromUtf8(u8"помощью мыши"),
  };
  return lines.join(u'\n');
}

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      OKButton(new QPushButton(QStringLiteral("OK"), this)),
      Memo1(new ReadOnlyMemo(this)) {
  setObjectName("AboutBox");
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(298, 258);
  setFont(CondensedFont(kBoxFontPixels));
  QPalette colours = palette();
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    colours.setColor(role, Qt::black);
  }
  setPalette(colours);

  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(120, 218, 65, 33);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, [this] { done(kModalResultOk); });

  Memo1->setObjectName("Memo1");
  Memo1->setAccessibleName(QStringLiteral("Program information"));
  Memo1->setGeometry(8, 8, 281, 201);
  Memo1->setReadOnly(true);
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setWordWrapMode(QTextOption::WordWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setTabChangesFocus(true);
  // A memo's text starts a pixel or two from its border, not Qt's default four.
  Memo1->document()->setDocumentMargin(2);
  Memo1->setPlainText(AboutBoxText());

  setTabOrder(OKButton, Memo1);
  OKButton->setFocus();  // remembered by the hidden box as the control to focus when shown
}

QRect TAboutBox::TargetMonitor() const {
  const QWidget* main = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  return MonitorOf(main)->geometry();
}

int TAboutBox::ShowModal() {
  const QRect target = TargetMonitor();
  if (!testAttribute(Qt::WA_Moved)) {
    move(CentredOn(target, frameGeometry().size()));
    centre_when_shown_ = true;
  } else {
    const QScreen* own = QGuiApplication::screenAt(frameGeometry().center());
    const QRect from = own != nullptr ? own->geometry() : target;
    if (from != target) move(CarriedOver(pos(), frameGeometry().size(), from, target));
  }
  return exec();
}

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!centre_when_shown_) return;
  centre_when_shown_ = false;
  move(CentredOn(TargetMonitor(), frameGeometry().size()));
}

void TAboutBox::reject() {
  done(kModalResultCancel);
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace tallyspot
