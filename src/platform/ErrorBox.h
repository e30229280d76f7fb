// How an error that a command did not catch reaches the user, and the guard every window
// handler runs in so that no exception ever crosses into Qt's event loop.
#pragma once

#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <utility>

namespace tallyspot {

// A message as the error box shows it: a full stop is added when the last character sorts
// after "." (a letter, a digit, "/", ":" ...), not after ".", "!", ")", a space and the like.
QString ErrorBoxText(const QString& message);

// The modal error box: stop icon, one OK button, titled with the application title
// (QCoreApplication::applicationName()), over the active window.
void ShowErrorBox(const QString& message);

// The plain message box: same title, no icon, one OK button, centred on the screen.
void ShowPlainMessage(const QString& message);

// Runs a handler; an escaping exception ends it there and is shown in the error box.
void RunGuarded(const std::function<void()>& handler);

// Wraps a member function as a slot that runs guarded: connect(button, &QPushButton::clicked,
// form, Guarded(form, &TForm1::ClearButtonClick)).
template <typename Object, typename... Args>
auto Guarded(Object* object, void (Object::*handler)(Args...)) {
  return [object, handler](Args... args) {
    RunGuarded([&] { (object->*handler)(std::forward<Args>(args)...); });
  };
}

}  // namespace tallyspot
