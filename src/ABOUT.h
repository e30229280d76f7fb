// The about box: the program's name, version and date, its authors, and the short instructions
// for the mouse. Created hidden at start-up and shown modally by Help, About.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>

namespace tallyspot {

// The results of ShowModal(), as the box's callers know them.
inline constexpr int kModalResultOk = 1;
inline constexpr int kModalResultCancel = 2;

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  // Shows the box modally over the disabled program: centred on the main window's monitor the
  // first time, afterwards where it was left, with the focus where it was left. Returns
  // kModalResultOk for OK (click, Space, Enter) and kModalResultCancel for the close box.
  int ShowModal();

  // The close box and Alt+F4 answer cancel.
  void reject() override;

  QPushButton* OKButton;
  QPlainTextEdit* Memo1;

 protected:
  // Esc leaves the box open: it has no cancel button.
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QRect TargetMonitor() const;

  // Set for the first showing: the window frame's size, needed to centre the outer box, is
  // known only once the box is on the screen.
  bool centre_when_shown_ = false;
};

// The box's text, fourteen lines, each a paragraph of its own.
QString AboutBoxText();

extern TAboutBox* AboutBox;

}  // namespace tallyspot
