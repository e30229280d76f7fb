// How an error that a command did not catch reaches the user, and the guard every window
// handler runs in so that no exception ever crosses into Qt's event loop.
#pragma once

#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace tallyspot {

// A message as the error box shows it: a full stop is added when the last character sorts
// after "." (a letter, a digit, "/", ":" ...), not after ".", "!", ")", a space and the like.
QString ErrorBoxText(const QString& message);

// The modal error box: stop icon, one OK button, titled with the application title
// (QCoreApplication::applicationName()), over the window of `owner`, or over the active window
// when there is no owner.
void ShowErrorBox(const QString& message, QWidget* owner = nullptr);

// The plain message box: same title, no icon, one OK button, centred on the screen.
void ShowPlainMessage(const QString& message);

// Runs a handler; an escaping exception ends it there and is shown in the error box, over the
// owner's window.
void RunGuarded(const std::function<void()>& handler, QWidget* owner = nullptr);

// Runs a command's handler guarded, unless long work runs (LongWork.h): a command that comes
// then, by whatever route (a screen reader's action, a global menu, a timer), is dropped, as
// input is, and does not run later.
void RunCommand(const std::function<void()>& handler, QWidget* owner = nullptr);

// Wraps a member function as a slot that runs as a command: connect(button,
// &QPushButton::clicked, form, Guarded(form, &TForm1::ClearButtonClick)). A widget's errors
// open over its window.
template <typename Object, typename... Args>
auto Guarded(Object* object, void (Object::*handler)(Args...)) {
  return [object, handler](Args... args) {
    QWidget* owner = nullptr;
    if constexpr (std::is_base_of_v<QWidget, Object>) owner = object;
    RunCommand([&] { (object->*handler)(std::forward<Args>(args)...); }, owner);
  };
}

}  // namespace tallyspot
