// Internals shared by the sources of the window layer; not for other code.
#pragma once

#include <QWidget>
#include <string>

#include "platform/ui/Window.h"

namespace velko::ui {
class Dialog;

namespace detail {

// Dynamic properties that make a widget a window of the layer.
inline constexpr const char* kClassProp = "velko_class";
inline constexpr const char* kIdProp = "velko_id";
inline constexpr const char* kStyleProp = "velko_style";
inline constexpr const char* kExStyleProp = "velko_exstyle";
inline constexpr const char* kTextProp = "velko_text";
inline constexpr const char* kLimitProp = "velko_limit";

// Sets the identity properties and puts the widget at the bottom of its
// siblings' z-order.
void Register(QWidget* widget, const std::string& className, int id, uint32_t style,
              uint32_t exStyle = 0);
bool IsLayerWindow(const QWidget* widget);

// Sends WM_COMMAND(id, code) of `control` to the dialog that owns it.
void Notify(QWidget* control, int code);
// True while a notification, key or close of a window is being delivered:
// windows destroyed then are deleted later, not under the sender's feet.
bool InNotification();
struct NotificationScope {
  NotificationScope();
  ~NotificationScope();
  NotificationScope(const NotificationScope&) = delete;
  NotificationScope& operator=(const NotificationScope&) = delete;
};

// Statics and buttons show '&' as a mnemonic marker; the raw text is kept.
QString DisplayText(const QString& raw, bool prefix);

// The window of a Dialog object: forwards keys, close and destruction.
class DialogWidget : public QWidget {
 public:
  DialogWidget(Dialog* owner, QWidget* parent, Qt::WindowFlags flags);
  ~DialogWidget() override;
  Dialog* owner = nullptr;
  // The system menu (WS_SYSMENU) gives the window its close box and Alt+F4.
  bool HasCloseBox() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace detail
}  // namespace velko::ui
