// A status bar of text panels side by side, each with a lowered bevel; the last one always
// reaches to the bar's right end, where a size grip stands.
#pragma once

#include <QWidget>
#include <vector>

class QLabel;
class QSizeGrip;

namespace tallyspot {

class StatusBar : public QWidget {
  Q_OBJECT

 public:
  StatusBar(int panel_count, QWidget* parent = nullptr);

  int PanelCount() const { return static_cast<int>(panels_.size()); }
  // A panel's own width; it may be zero or negative, and then the panel shows nothing.
  int PanelWidth(int index) const { return widths_[static_cast<std::size_t>(index)]; }
  void SetPanelWidth(int index, int width);
  QString PanelText(int index) const;
  void SetPanelText(int index, const QString& text);
  // What a screen reader calls the panel; it reads the panel's text as the panel's content.
  void SetPanelName(int index, const QString& name);
  // Where a panel stands in the bar.
  QRect PanelGeometry(int index) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayOut();

  std::vector<QLabel*> panels_;
  std::vector<int> widths_;
  QSizeGrip* grip_;
};

}  // namespace tallyspot
