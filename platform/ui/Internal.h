// Internals shared by the sources of the window layer; not for other code.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Ui.h"
#include "platform/ui/Window.h"

namespace velko::ui {
class Dialog;

namespace detail {

// The text translator in use (SetTextTranslator); empty when none is.
const TextTranslator& Translator();
// What `widget` shows for its raw text: the translator's text for the
// template of the widget's dialog.
QString ShownText(const QWidget* widget, const QString& raw);
// The accessible name a label gives the control it names: its shown text
// without the '&' markers, the asterisk of a required field and a closing
// colon.
QString LabelName(const QString& shown);
// Makes the static `label` the label of `control` (QLabel's buddy): the
// control is named after it, and a check box or radio button that has a
// caption of its own is described by it (the question it answers).
void PairLabel(QWidget* label, QWidget* control);
// Installs the layer's accessible interfaces (its radio buttons) with Qt;
// once, when the application exists.
void InstallAccessibleInterfaces();

// Dynamic property of an edit's limit.
inline constexpr const char* kLimitProp = "velko_limit";

// What the layer knows of a widget. Kept in a table keyed by the widget
// (not in Qt properties, which are found by a name search on every read:
// the walks over children read it for every sibling). The entry goes when
// the widget sends destroyed().
struct WindowData {
  bool registered = false;  // a window of the layer
  std::string className;
  int id = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  // The raw text of a window whose widget shows it otherwise (statics,
  // buttons, dialogs), '&' markers and all.
  bool hasText = false;
  QString text;
  // Where the widget last stood in its parent's children(): checked before
  // use, so a stale value only costs a search.
  int childIndex = -1;
  // As a parent: the first child of each id in z-order, valid while the
  // children list is the one shared here (any change to it detaches it
  // from this copy) and no window of the layer changed class or id.
  struct IdIndex {
    QObjectList children;
    uint64_t generation = 0;
    // Some child is a window: children can turn into windows and back in
    // place, so the index is not used.
    bool windows = false;
    std::vector<std::pair<int, QWidget*>> byId;  // sorted by id
  };
  IdIndex ids;
};
// The data of a widget, or nullptr when the layer never stored any.
WindowData* DataOf(const QObject* widget);
// The data of a widget, made on first use.
WindowData& DataFor(QObject* widget);

// Makes the widget a window of the layer and puts it at the bottom of its
// siblings' z-order.
void Register(QWidget* widget, const std::string& className, int id, uint32_t style,
              uint32_t exStyle = 0);
// The widget is no window of the layer any more (it is being destroyed).
void Unregister(QWidget* widget);
bool IsLayerWindow(const QWidget* widget);
// The raw text kept for a widget, or nullptr when none was set.
void SetRawText(QObject* widget, const QString& text);
const QString* RawText(const QObject* widget);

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
