// The main window as a window test starts from: shown, exposed and active, as the program
// starts it. A test class derives from this beside QObject and calls ShowMainWindow from its
// init() and CloseMainWindow from its cleanup(); a failed check in ShowMainWindow fails init(),
// and Qt Test then skips the test function.
#pragma once

#include <QTest>
#include <memory>

#include "ABOUT.h"
#include "Unit1.h"
#include "model/MarkerModel.h"
#include "platform/PictureView.h"

namespace tallyspot {

class MainWindowFixture {
 protected:
  // A window drawn for a display of display_depth bits; with_about_box makes the about box
  // beside it, as the program's start does, for tests that open it.
  void ShowMainWindow(int display_depth = 32, bool with_about_box = false) {
    form_ = std::make_unique<TForm1>(display_depth);
    if (with_about_box) AboutBox = new TAboutBox(form_.get());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  }

  void CloseMainWindow() {
    form_.reset();  // the about box goes with its window
    AboutBox = nullptr;
  }

  QWidget* Viewport() const { return form_->ScrollBox1->viewport(); }
  const MarkerModel& Model() const { return form_->Markers(); }

  std::unique_ptr<TForm1> form_;
};

}  // namespace tallyspot
