#pragma once
// The UI application: enters the UI thread's apartment before any window
// exists and leaves it at exit, and shows what no handler caught.
#include <QApplication>
#include <exception>

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv, const QString& title);
  ~TApplication() override;

  // The default error display: a modal critical message box with an OK
  // button and the application's title.
  static void HandleException(const std::exception& error);

  bool notify(QObject* receiver, QEvent* event) override;
};

// Wraps an event handler so that an exception ends it and goes to the
// default error display.
template <class Handler>
auto Guarded(Handler handler) {
  return [handler] {
    try {
      handler();
    } catch (const std::exception& error) {
      TApplication::HandleException(error);
    }
  };
}
