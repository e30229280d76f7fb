// A numeric field with up and down arrows that keeps the user's text as typed: its value is
// read from the text at the moment of use, and it brings the text back within its limits only
// when it rewrites the text itself (arrows, Up and Down keys, the focus moving on from it to
// another control of its window).
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>

class QLineEdit;
class QToolButton;

namespace tallyspot {

// The text as a signed 32-bit whole number (optional sign, decimal digits), or `fallback` for
// any other text: empty, a lone sign, a decimal separator, a number out of range.
std::int32_t SpinEditValueOfText(const QString& text, std::int32_t fallback);

class SpinEdit : public QWidget {
  Q_OBJECT

 public:
  explicit SpinEdit(QWidget* parent = nullptr);

  void SetLimits(std::int32_t minimum, std::int32_t maximum);
  std::int32_t Minimum() const { return minimum_; }
  std::int32_t Maximum() const { return maximum_; }

  QString Text() const;
  // Sets the text; setting the text it already holds is no change and signals nothing.
  void SetText(const QString& text);
  // The text's value; the minimum when the text is no whole number. Not clamped.
  std::int32_t Value() const;

  // What the arrows and the Up and Down keys do: value + delta, clamped to the limits.
  void StepBy(int delta);

  QLineEdit* Edit() const { return edit_; }
  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

  // Auto-repeat of a held arrow.
  static constexpr int kRepeatDelayMs = 400;
  static constexpr int kRepeatIntervalMs = 100;

 signals:
  // Every change of the text, by the user or by the field itself, and nothing else.
  void change();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool FilterKey(QKeyEvent* event);
  void ClampToLimits();
  void FocusChanged(QWidget* now);
  void ArrowPressed(QToolButton* arrow);
  void RepeatTick();
  // Whether the arrow pressed is still held in a window that can receive its release.
  bool HoldGoesOn() const;
  void EndHold();
  void CutHoldShort();

  QLineEdit* edit_;
  QToolButton* up_;
  QToolButton* down_;
  QTimer repeat_;
  // The arrow held down by the left button. The repeat steps only while the pointer is over it,
  // which is when the button shows itself down.
  QToolButton* held_arrow_ = nullptr;
  // The focus left the field for a menu, a dialog or another window: the text is brought
  // within the limits only if the focus then goes on to another control of this window.
  bool clamp_owed_ = false;
  std::int32_t minimum_ = 0;
  std::int32_t maximum_ = 100;
};

}  // namespace tallyspot
