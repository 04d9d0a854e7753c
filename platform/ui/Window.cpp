#include "platform/ui/Window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <unordered_map>

#include "platform/ui/Dialog.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Ui.h"

namespace velko::ui {
namespace detail {
namespace {

// How many OnCommand calls are on the stack now. Handlers can nest, for example when one clicks
// another button, so this is a count and not a flag.
int notificationDepth = 0;

// Windows auto buttons change state themselves; the others only report the
// click and leave the state to the program.
class CheckButton : public QCheckBox {
 public:
  CheckButton(QWidget* parent, bool automatic) : QCheckBox(parent), automatic_(automatic) {}

 protected:
  // Qt calls this on a click before it emits clicked(), so an automatic button already shows its
  // new state when the dialog hears BN_CLICKED.
  void nextCheckState() override {
    if (!automatic_) return;
    if (isTristate()) {
      // The order is unchecked, checked, partially checked and back to unchecked. The base class
      // would go from unchecked to partially checked first.
      setCheckState(checkState() == Qt::Unchecked ? Qt::Checked
                    : checkState() == Qt::Checked ? Qt::PartiallyChecked
                                                  : Qt::Unchecked);
    } else {
      setChecked(!isChecked());
    }
  }

 private:
  bool automatic_;
};

class RadioButton : public QRadioButton {
 public:
  RadioButton(QWidget* parent, bool automatic) : QRadioButton(parent), automatic_(automatic) {
    // Qt's own exclusivity covers all sibling radio buttons of a parent and knows nothing of
    // WS_GROUP, so it has to be off or two groups in one dialog would uncheck each other.
    setAutoExclusive(false);
  }

 protected:
  // An auto radio button checks itself and unchecks the other radio buttons
  // of its WS_GROUP run.
  void nextCheckState() override {
    if (!automatic_) return;
    Window self(this);
    Window last = self.GroupLast();
    for (Window w = self.GroupFirst(); w; w = w.NextSibling()) {
      // ButtonType() is -1 for anything that is not a button, so labels or edits standing inside
      // the run are passed over.
      const int type = w.ButtonType();
      if (!(w == self) && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)) {
        w.SetCheck(BST_UNCHECKED);
      }
      // The test comes after the work so that the last member is handled too; without it the walk
      // would go on into the next group.
      if (w == last) break;
    }
    setChecked(true);
  }

  // Arrow keys move to the previous or next radio button of the run,
  // wrapping around; an auto button is checked on arrival, as on Windows.
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    const bool back = key == Qt::Key_Up || key == Qt::Key_Left;
    const bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
    if (!back && !forward) {
      QRadioButton::keyPressEvent(event);
      return;
    }
    std::vector<Window> run;
    Window self(this);
    const Window last = self.GroupLast();
    for (Window w = self.GroupFirst(); w; w = w.NextSibling()) {
      const int type = w.ButtonType();
      // The button itself is taken without the visibility and enabled tests, so that its own place
      // in the run can be found below.
      if (w == self || ((type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) && w.IsVisible() &&
                        w.IsEnabled())) {
        run.push_back(w);
      }
      if (w == last) break;
    }
    auto at = std::find(run.begin(), run.end(), self);
    // With nowhere to go the arrow key is used up here and does not reach the base class, which
    // would move the focus by its own rules.
    if (run.size() < 2 || at == run.end()) return;
    const size_t i = static_cast<size_t>(at - run.begin());
    // With three buttons, forward from 2 gives (2 + 1) % 3 = 0 and back from 0 gives (0 + 3 - 1) %
    // 3 = 2. The size is added before the 1 is taken off because the index is unsigned.
    Window next = run[forward ? (i + 1) % run.size() : (i + run.size() - 1) % run.size()];
    next.widget()->setFocus(Qt::TabFocusReason);
    // Click() rather than SetCheck(), so that the others of the run are unchecked and the dialog
    // gets BN_CLICKED. A non-automatic button only receives the focus.
    if (next.ButtonType() == static_cast<int>(BS_AUTORADIOBUTTON)) next.Click();
  }

  // The focus rectangle shows whenever the button has the focus, however
  // it came there (the wizard moves it when a page opens): a person using
  // the keyboard sees where the arrow keys and the space bar act. It is
  // dotted, as on Windows, and kept clear of the caption's letters.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange);
    painter.drawControl(QStyle::CE_RadioButton, option);
    if (!hasFocus()) return;
    const QRect caption = style()->subElementRect(QStyle::SE_RadioButtonContents, &option, this);
    const QRect text = option.fontMetrics.boundingRect(
        caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, option.text);
    // Around the circle and the caption, the whole height of the button.
    QRect box(0, 0, std::min(width(), text.right() + 5), height());
    box.adjust(0, 0, -1, -1);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
  }

 private:
  bool automatic_;
};

// A radio button of the layer as a screen reader meets it. Its buttons
// group as on Windows, by WS_GROUP runs, not by Qt's auto-exclusion, which
// Qt's own interface takes for the mark of a radio button: without it the
// button would be read as a check box.
QString Unprefixed(const QString& raw);

class RadioAccessible : public QAccessibleWidget {
 public:
  explicit RadioAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::RadioButton) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      return name.isEmpty() ? Unprefixed(Button()->text()) : name;
    }
    if (t == QAccessible::Accelerator) {
      return QKeySequence::mnemonic(Button()->text()).toString(QKeySequence::NativeText);
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = Button()->isChecked();
    return s;
  }
  QStringList actionNames() const override {
    QStringList names;
    if (widget()->isEnabled()) names << pressAction();
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction() || name == toggleAction()) {
      Button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    const QKeySequence key = QKeySequence::mnemonic(Button()->text());
    if (name == pressAction() && !key.isEmpty()) return {key.toString(QKeySequence::NativeText)};
    return QAccessibleWidget::keyBindingsForAction(name);
  }

 private:
  QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A group frame as Windows draws it: the etched line runs through the middle
// of the caption, which sits on the line near the left edge.
class GroupFrame : public QWidget {
 public:
  explicit GroupFrame(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QString* raw = RawText(this);
    const QString title = DisplayText(raw != nullptr ? ShownText(this, *raw) : QString(), true);
    // The etched line: a dark rectangle with a light one one pixel inside.
    const QRect box(0, metrics.height() / 2, width() - 2, height() - metrics.height() / 2 - 2);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(box);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(box.translated(1, 1));
    if (!title.isEmpty()) {
      const QRect text(metrics.averageCharWidth(), 0, metrics.horizontalAdvance(title) + 4,
                       metrics.height());
      painter.fillRect(text, palette().window());
      painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                     QPalette::WindowText));
      painter.drawText(text, Qt::AlignCenter | Qt::TextShowMnemonic, title);
    }
  }
};

// Multi-line edits keep Windows' "\r\n" line ends in their text.
class MultiEdit : public QPlainTextEdit {
 public:
  explicit MultiEdit(QWidget* parent) : QPlainTextEdit(parent) {}
};

// Filters typed characters and, for multi-line edits without ES_WANTRETURN,
// hands Enter to the dialog.
class KeyFilter : public QObject {
 public:
  // The parent owns the filter, so it goes away with its control. `edit` is the control handed to
  // the callback, which for a combo box is not the widget being watched.
  KeyFilter(QObject* parent, QWidget* edit) : QObject(parent), edit_(edit) {}
  Window::CharFilter filter;
  bool passEnter = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (passEnter && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      if (edit_ && edit_->parentWidget()) {
        // The dialog gets a fresh event and the original is swallowed by returning true, so the
        // edit never inserts a line break for it.
        QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers());
        QApplication::sendEvent(edit_->parentWidget(), &copy);
      }
      return true;
    }
    // Keys without text, such as the arrows, and combinations with Ctrl, Alt or Meta go through
    // unasked, so navigation and shortcuts keep working whatever the filter refuses.
    if (filter && !key->text().isEmpty()) {
      if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
      }
      const QChar ch = key->text().at(0);
      // The callback sees one UTF-16 unit, the first of the key's text; when it answers false the
      // key press is dropped.
      if (!filter(Window(edit_), ch.unicode())) return true;
    }
    return false;
  }

 private:
  QPointer<QWidget> edit_;
};

// Returns the control's one filter, making it on first use. Reusing it matters because `passEnter`
// and `filter` are set at different times by CreateControl and SetCharFilter and must end up in
// the same object.
KeyFilter* KeyFilterOf(QWidget* w) {
  for (QObject* child : w->children()) {
    // KeyFilter declares no Q_OBJECT, so qobject_cast could not tell it from other objects.
    if (auto* f = dynamic_cast<KeyFilter*>(child)) return f;
  }
  QWidget* target = w;
  if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit()) {
    // In an editable combo box the inner line edit receives the typing, so the filter must watch
    // that one, though it stays a child of the combo box where the loop above finds it.
    target = combo->lineEdit();
  }
  auto* f = new KeyFilter(w, w);
  target->installEventFilter(f);
  return f;
}

// Takes the mnemonic marks out of a caption: "Save && E&xit" becomes "Save & Exit". A single '&'
// at the very end disappears as well, and so do carriage returns.
QString Unprefixed(const QString& raw) {
  QString out;
  out.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] == QLatin1Char('&')) {
      if (i + 1 < raw.size() && raw[i + 1] == QLatin1Char('&')) {
        out += QLatin1Char('&');
        ++i;
      }
      continue;
    }
    if (raw[i] == QLatin1Char('\r')) continue;
    out += raw[i];
  }
  return out;
}

// Line ends for a Qt document, which separates lines with a single "\n"; a lone "\r" is left in
// place.
QString FromCrLf(const QString& text) {
  QString t = text;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return t;
}
// Expects text with bare "\n", as toPlainText() returns it. Text that already has "\r\n" would
// come out with "\r\r\n".
QString ToCrLf(const QString& text) {
  QString t = text;
  t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return t;
}

// The layer's data of every widget that has some. Made once and never
// freed: widgets can outlive static destruction.
using WindowTable = std::unordered_map<const QObject*, WindowData>;
// Pointers and references to an entry stay valid while others are added or erased, because an
// unordered_map never moves its elements; DataOf() and DataFor() hand them out on that ground.
WindowTable& Table() {
  static auto* table = new WindowTable;
  return *table;
}
// Counts changes of which widgets are windows of the layer and of their ids.
uint64_t generation = 1;

// The data of a child of the layer below a parent: a widget, no window,
// registered; else nullptr.
WindowData* LayerData(QObject* child) {
  if (!child->isWidgetType() || static_cast<QWidget*>(child)->isWindow()) return nullptr;
  WindowData* d = DataOf(child);
  return d != nullptr && d->registered ? d : nullptr;
}

// The position of a child of the layer in its parent's children().
qsizetype ChildIndex(const QObjectList& kids, QWidget* child, WindowData* d) {
  // The stored position is just a guess that is checked against the list before use. When siblings
  // have been added, removed or restacked the check fails, and the search below finds and stores
  // the new position.
  const qsizetype hint = d->childIndex;
  if (hint >= 0 && hint < kids.size() && kids[hint] == child) return hint;
  const qsizetype at = kids.indexOf(child);
  d->childIndex = static_cast<int>(at);
  return at;
}

// Z-order is children() read backwards: the next lower sibling of the child
// at `from` is the first child of the layer before it (step -1), the next
// higher one the first after it (step 1).
QWidget* LayerSibling(const QObjectList& kids, qsizetype from, qsizetype step) {
  // The start position itself is not looked at, so a caller can pass the list's size with step -1
  // to begin at the topmost child.
  for (qsizetype i = from + step; i >= 0 && i < kids.size(); i += step) {
    if (WindowData* d = LayerData(kids[i])) {
      // Storing the position lets the next step of a sibling walk start here without searching the
      // list, which keeps a walk over all children linear.
      d->childIndex = static_cast<int>(i);
      return static_cast<QWidget*>(kids[i]);
    }
  }
  return nullptr;
}

// The sibling of a window of the layer one step down (-1) or up (1) the
// z-order, or nullptr.
QWidget* Sibling(QWidget* w, qsizetype step) {
  // A top-level window may have a Qt parent and stand in its children(), but it takes no part in
  // the z-order of the controls there.
  if (w->isWindow()) return nullptr;
  QWidget* parent = w->parentWidget();
  WindowData* d = LayerData(w);
  if (parent == nullptr || d == nullptr) return nullptr;
  const QObjectList& kids = parent->children();
  const qsizetype at = ChildIndex(kids, w, d);
  if (at < 0) return nullptr;
  return LayerSibling(kids, at, step);
}

// The class must be known first, because the low style bits mean different things for each class.
bool Sorted(uint32_t style, const std::string& cls) {
  if (cls == "ComboBox") return (style & CBS_SORT) != 0;
  if (cls == "ListBox") return (style & LBS_SORT) != 0;
  return false;
}

// The position in front of the first entry greater than the text, ignoring case; an equal entry is
// passed, so duplicates keep their order of arrival. "Banana" into {"Apple", "cherry"} gives 1,
// and into an empty list 0.
int InsertSortedIndex(const QStringList& items, const QString& text) {
  int i = 0;
  while (i < items.size() && QString::compare(items[i], text, Qt::CaseInsensitive) <= 0) ++i;
  return i;
}

}  // namespace

void LimitUserEdits(QWidget* control, QLineEdit* line) {
  // Like EM_LIMITTEXT: what the user types or pastes is cut at the limit
  // (and the dialog hears EN_MAXTEXT); text set by the program is not.
  QObject::connect(line, &QLineEdit::textEdited, control, [control, line](const QString& text) {
    // Read anew at each edit, so a limit set later by LimitText() works at once. Zero, or no
    // property at all, means no limit.
    const int limit = control->property(kLimitProp).toInt();
    if (limit <= 0 || text.size() <= limit) return;
    const int cursor = std::min(line->cursorPosition(), limit);
    // setText() does not emit textEdited, so this handler is not entered again. It moves the
    // cursor to the end, hence the saved position: with limit 5, "abcdefg" and the cursor at 7
    // become "abcde" and 5.
    line->setText(text.left(limit));
    line->setCursorPosition(cursor);
    Notify(control, EN_MAXTEXT);
  });
}

// Only looks and never makes an entry, so asking about a foreign widget leaves no trace in the
// table. The pointer is good until the widget is destroyed.
WindowData* DataOf(const QObject* widget) {
  WindowTable& table = Table();
  const auto it = table.find(widget);
  return it == table.end() ? nullptr : &it->second;
}

// Makes the entry when there is none and ties its life to the widget. The entry alone does not
// make the widget a window of the layer; Register() does that.
WindowData& DataFor(QObject* widget) {
  auto [it, made] = Table().try_emplace(widget);
  if (made) {
    // A widget sends destroyed() before its children are deleted; nothing
    // of the layer asks about a widget that far into its destruction.
    QObject::connect(widget, &QObject::destroyed, [](QObject* gone) {
      Table().erase(gone);
      // The id indexes of GetDlgItem() hold bare widget pointers, and this makes them be rebuilt
      // before a dead one could be returned.
      ++generation;
    });
  }
  return it->second;
}

void SetRawText(QObject* widget, const QString& text) {
  WindowData& d = DataFor(widget);
  d.text = text;
  d.hasText = true;
}

const QString* RawText(const QObject* widget) {
  const WindowData* d = DataOf(widget);
  return d != nullptr && d->hasText ? &d->text : nullptr;
}

// Makes a widget visible to the lookups and sibling walks. Calling it again for the same widget
// overwrites class, id and styles.
void Register(QWidget* widget, const std::string& className, int id, uint32_t style,
              uint32_t exStyle) {
  WindowData& d = DataFor(widget);
  d.registered = true;
  ++generation;
  d.className = FromQt(ToQt(className));  // as a QString keeps it
  d.id = id;
  d.style = style;
  d.exStyle = exStyle;
  // The newest child goes to the bottom of the z-order, so walks follow the order of creation.
  // After A, B and C, children() holds C, B, A, and reading it backwards gives A, B, C. Group runs
  // depend on this.
  if (!widget->isWindow()) widget->lower();
}

// The entry stays until the widget is destroyed, but from here on lookups and walks skip it, which
// matters for a widget that waits for its deferred deletion.
void Unregister(QWidget* widget) {
  if (WindowData* d = DataOf(widget)) {
    d->registered = false;
    ++generation;
    d->className.clear();
  }
}

bool IsLayerWindow(const QWidget* widget) {
  if (widget == nullptr) return false;
  const WindowData* d = DataOf(widget);
  return d != nullptr && d->registered;
}

bool InNotification() {
  return notificationDepth > 0;
}
// Counting in constructor and destructor keeps the depth right however OnCommand is left, also by
// an exception.
NotificationScope::NotificationScope() {
  ++notificationDepth;
}
NotificationScope::~NotificationScope() {
  --notificationDepth;
}

// Climbs the parents to the nearest dialog, so a control nested in other widgets still reports to
// it. The search stops there even if that dialog has no owner, and outer dialogs hear nothing.
void Notify(QWidget* control, int code) {
  if (control == nullptr) return;
  const WindowData* d = DataOf(control);
  // The id is copied before the call because the handler may destroy the control and with it the
  // data.
  const int id = d != nullptr ? d->id : 0;
  for (QWidget* p = control->parentWidget(); p != nullptr; p = p->parentWidget()) {
    auto* dw = dynamic_cast<DialogWidget*>(p);
    if (dw == nullptr) continue;
    if (dw->owner == nullptr) return;
    // Must be alive during OnCommand: it is what makes Window::Destroy() put off the deletion of a
    // control whose signal is still being delivered.
    const NotificationScope scope;
    dw->owner->OnCommand(id, code);
    return;
  }
}

// The text as shown on screen. Without `prefix` each '&' is kept as an ordinary character and only
// carriage returns go.
QString DisplayText(const QString& raw, bool prefix) {
  if (!prefix) {
    QString t = raw;
    t.remove(QLatin1Char('\r'));
    return t;
  }
  return Unprefixed(raw);
}

static QAccessibleInterface* LayerAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("QRadioButton") && dynamic_cast<RadioButton*>(object) != nullptr) {
    return new RadioAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

void InstallAccessibleInterfaces() {
  // Factories installed later are asked first: after Qt's own.
  QAccessible::installFactory(&LayerAccessible);
}

namespace {

// The template of the dialog a widget belongs to; 0 when none.
int TemplateOf(const QWidget* widget) {
  for (const QWidget* p = widget; p != nullptr; p = p->parentWidget()) {
    if (const auto* dw = dynamic_cast<const DialogWidget*>(p)) {
      return dw->owner != nullptr ? dw->owner->TemplateId() : 0;
    }
  }
  return 0;
}

bool IsBlank(QChar c) {
  return c.isSpace();
}

// A raw combo or list entry beside its shown text.
constexpr int kRawRole = Qt::UserRole;

}  // namespace

QString ShownText(const QWidget* widget, const QString& raw) {
  const TextTranslator& translate = Translator();
  if (!translate || raw.isEmpty()) return raw;
  std::optional<std::string> shown = translate(TemplateOf(widget), FromQt(raw));
  return shown ? ToQt(*shown) : raw;
}

QString LabelName(const QString& shown) {
  QString name = Unprefixed(shown);
  auto trim = [&name] {
    while (!name.isEmpty() && IsBlank(name.front())) name.remove(0, 1);
    while (!name.isEmpty() && IsBlank(name.back())) name.chop(1);
  };
  trim();
  while (name.startsWith(QLatin1Char('*'))) {
    name.remove(0, 1);
    trim();
  }
  while (name.endsWith(QLatin1Char(':')) || name.endsWith(QLatin1Char('*'))) {
    name.chop(1);
    trim();
  }
  return name;
}

void PairLabel(QWidget* label, QWidget* control) {
  auto* l = qobject_cast<QLabel*>(label);
  if (l == nullptr || control == nullptr) return;
  const QString* raw = RawText(label);
  const QString name = LabelName(ShownText(label, raw != nullptr ? *raw : l->text()));
  if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control)) {
    control->setAccessibleDescription(name);
    return;
  }
  l->setBuddy(control);
  control->setAccessibleName(name);
  // The edit field of an editable combo box is a control of its own to a
  // screen reader.
  if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit()) {
    combo->lineEdit()->setAccessibleName(name);
  }
}

}  // namespace detail

using namespace detail;

// A widget the layer has not registered gives a null Window, so Qt's internal helper widgets don't
// leak out through Parent().
Window Window::FromWidget(QWidget* widget) {
  return IsLayerWindow(widget) ? Window(widget) : Window();
}

const std::string& Window::ClassName() const {
  static const std::string kNone;
  const WindowData* d = IsNull() ? nullptr : DataOf(w_.data());
  return d != nullptr ? d->className : kNone;
}

int Window::Id() const {
  const WindowData* d = IsNull() ? nullptr : DataOf(w_.data());
  return d != nullptr ? d->id : 0;
}

void Window::SetId(int id) {
  if (IsNull()) return;
  DataFor(w_.data()).id = id;
  // The cached indexes are sorted by id, so a changed id makes them stale even though no child
  // came or went.
  ++generation;
}

// The style bits as given at creation.
static uint32_t StoredStyle(const QWidget* w) {
  const WindowData* d = w != nullptr ? DataOf(w) : nullptr;
  return d != nullptr ? d->style : 0;
}

// WS_VISIBLE and WS_DISABLED are taken from the widget's present state, the other bits from
// creation. Both tell of the window's own setting: a control shown in a dialog that is still
// hidden has WS_VISIBLE.
uint32_t Window::Style() const {
  if (IsNull()) return 0;
  uint32_t style = StoredStyle(w_.data());
  style &= ~(WS_VISIBLE | WS_DISABLED);
  if (!w_->isHidden()) style |= WS_VISIBLE;
  if (!IsEnabled()) style |= WS_DISABLED;
  return style;
}

uint32_t Window::ExStyle() const {
  const WindowData* d = IsNull() ? nullptr : DataOf(w_.data());
  return d != nullptr ? d->exStyle : 0;
}

void Window::SetExStyle(uint32_t exStyle) {
  if (IsNull()) return;
  DataFor(w_.data()).exStyle = exStyle;
  // The client edge is the sunken frame of an edit.
  if (auto* edit = qobject_cast<QLineEdit*>(w_.data())) {
    // Either bit is enough for a frame, so taking the client edge away from an edit with WS_BORDER
    // leaves the frame in place.
    edit->setFrame((exStyle & WS_EX_CLIENTEDGE) || (Style() & WS_BORDER));
  }
}

// The style bits are read only for class "Button", since the same bits mean something else in an
// edit or a label. Anything else, also a null window, gives -1, which equals no button type.
int Window::ButtonType() const {
  const WindowData* d = IsNull() ? nullptr : DataOf(w_.data());
  if (d == nullptr || d->className != "Button") return -1;
  return static_cast<int>(d->style & BS_TYPEMASK);
}

Dialog* Window::OwnerDialog() const {
  return Dialog::FromWindow(*this);
}

Window Window::Parent() const {
  if (IsNull() || w_->isWindow()) return Window();
  return FromWidget(w_->parentWidget());
}

Window Window::FirstChild() const {
  if (IsNull()) return Window();
  const QObjectList& kids = w_->children();
  // The size is one past the end, so the first child examined is the last of the list, the top of
  // the z-order.
  QWidget* first = LayerSibling(kids, kids.size(), -1);
  return first != nullptr ? Window(first) : Window();
}

Window Window::NextSibling() const {
  if (IsNull()) return Window();
  QWidget* next = Sibling(w_.data(), -1);
  return next != nullptr ? Window(next) : Window();
}

Window Window::PrevSibling() const {
  if (IsNull()) return Window();
  QWidget* prev = Sibling(w_.data(), 1);
  return prev != nullptr ? Window(prev) : Window();
}

// The first child of the layer with this id, top of the z-order first.
static QWidget* FindChildById(const QObjectList& kids, int id) {
  for (qsizetype i = kids.size() - 1; i >= 0; --i) {
    if (const WindowData* d = LayerData(kids[i]); d != nullptr && d->id == id) {
      return static_cast<QWidget*>(kids[i]);
    }
  }
  return nullptr;
}

// Finds a child by id with a sorted index kept in the parent's data and rebuilt only when
// something has changed, so a dialog can ask for its controls often.
Window Window::GetDlgItem(int id) const {
  if (IsNull()) return Window();
  const QObjectList& kids = w_->children();
  WindowData* parent = DataOf(w_.data());
  // A parent without data has nowhere to keep an index, so its children are searched directly.
  if (parent == nullptr) {
    QWidget* found = FindChildById(kids, id);
    return found != nullptr ? Window(found) : Window();
  }
  WindowData::IdIndex& index = parent->ids;
  // The generation covers registrations and ids, the list's address and size cover children added,
  // removed or restacked by Qt. The address is a reliable sign because the index holds a shared
  // copy: Qt has to detach its own list before changing it, and the data then lies elsewhere.
  if (index.generation != generation || index.children.constData() != kids.constData() ||
      index.children.size() != kids.size()) {
    index.children = kids;
    index.generation = generation;
    index.windows = false;
    index.byId.clear();
    // Read from the top of the z-order down; the stable sort keeps that order among equal ids, and
    // lower_bound() then lands on the topmost of them.
    for (qsizetype i = kids.size() - 1; i >= 0; --i) {
      QObject* o = kids[i];
      if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) index.windows = true;
      if (const WindowData* d = LayerData(o)) {
        index.byId.emplace_back(d->id, static_cast<QWidget*>(o));
      }
    }
    // Top of the z-order first among equal ids.
    std::stable_sort(index.byId.begin(), index.byId.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  QWidget* found = nullptr;
  if (index.windows) {
    // A child that was a window when the index was built is missing from it, and may have become a
    // plain child since, so such parents are searched each time.
    found = FindChildById(kids, id);
  } else {
    const auto it = std::lower_bound(index.byId.begin(), index.byId.end(), id,
                                     [](const auto& entry, int key) { return entry.first < key; });
    if (it != index.byId.end() && it->first == id) found = it->second;
    // A child made a window since is none of the layer's children.
    if (found != nullptr && found->isWindow()) found = FindChildById(kids, id);
  }
  return found != nullptr ? Window(found) : Window();
}

// Moves the window directly below `above`, which makes it the next sibling of that one. Both need
// the same parent, and a window can't go behind itself; otherwise nothing moves and the result is
// false.
bool Window::PlaceBehind(const Window& above) {
  if (IsNull() || above.IsNull() || w_->isWindow()) return false;
  if (w_->parentWidget() != above.widget()->parentWidget() || above == *this) return false;
  // No index has to be marked stale here: restacking changes the parent's children(), which
  // ChildIndex() and GetDlgItem() notice for themselves.
  w_->stackUnder(above.widget());
  return true;
}

// The entry of a combo or list box as the program gave it (what it shows
// may be its translation).
static QString RawEntry(const QComboBox* combo, int i) {
  const QVariant raw = combo->itemData(i, kRawRole);
  return raw.isValid() ? raw.toString() : combo->itemText(i);
}
static QString RawEntry(const QListWidgetItem* item) {
  const QVariant raw = item->data(kRawRole);
  return raw.isValid() ? raw.toString() : item->text();
}

// What a combo box holds as its text: the chosen entry as the program gave
// it, or what was typed into its edit field.
static QString ComboText(const QComboBox* combo) {
  const int i = combo->currentIndex();
  if (!combo->isEditable()) return i >= 0 ? RawEntry(combo, i) : QString();
  const QString typed = combo->currentText();
  return i >= 0 && typed == combo->itemText(i) ? RawEntry(combo, i) : typed;
}

std::string Window::Text() const {
  if (IsNull()) return {};
  if (auto* line = qobject_cast<QLineEdit*>(w_.data())) return FromQt(line->text());
  if (auto* multi = qobject_cast<QPlainTextEdit*>(w_.data())) {
    return FromQt(ToCrLf(multi->toPlainText()));
  }
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) return FromQt(ComboText(combo));
  if (auto* list = qobject_cast<QListWidget*>(w_.data())) {
    return list->currentItem() ? FromQt(RawEntry(list->currentItem())) : std::string();
  }
  if (const QString* raw = RawText(w_.data())) return FromQt(*raw);
  return FromQt(w_->windowTitle());
}

void Window::SetText(const std::string& text) {
  if (IsNull()) return;
  const QString q = ToQt(text);
  if (auto* line = qobject_cast<QLineEdit*>(w_.data())) {
    line->setText(q);
    return;
  }
  if (auto* multi = qobject_cast<QPlainTextEdit*>(w_.data())) {
    multi->setPlainText(FromCrLf(q));
    return;
  }
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) {
    if (combo->isEditable()) {
      combo->setEditText(q);
    }
    return;
  }
  SetRawText(w_.data(), q);
  const bool prefix = (StoredStyle(w_.data()) & SS_NOPREFIX) == 0 || ClassName() != "Static";
  QString shown = ShownText(w_.data(), q);
  if (auto* label = qobject_cast<QLabel*>(w_.data())) {
    // QLabel tells a screen reader of its new text itself (NameChanged):
    // the status of a call is heard as it changes.
    label->setText(DisplayText(shown, prefix));
    if (QWidget* named = label->buddy()) named->setAccessibleName(LabelName(shown));
  } else if (auto* button = qobject_cast<QAbstractButton*>(w_.data())) {
    shown.remove(QLatin1Char('\r'));
    button->setText(shown);
  } else if (w_->isWindow()) {
    w_->setWindowTitle(shown);
  } else {
    w_->update();
  }
}

int Window::TextLength() const {
  // Counts UTF-16 units and not bytes: a letter that takes two bytes in UTF-8 counts once, a line
  // break of a multi-line edit twice.
  return static_cast<int>(ToQt(Text()).size());
}

void Window::SetFont(const QFont& font) {
  if (!IsNull()) w_->setFont(font);
}

QFont Window::Font() const {
  return IsNull() ? QFont() : w_->font();
}

void Window::SetAccessibleDescription(const std::string& text) {
  if (!IsNull()) w_->setAccessibleDescription(ShownText(w_.data(), ToQt(text)));
}

std::string Window::AccessibleDescription() const {
  return IsNull() ? std::string() : FromQt(w_->accessibleDescription());
}

std::string Window::AccessibleName() const {
  if (IsNull()) return {};
  // A combo box on Linux is read by its value, and named by the label
  // that points at it; the name given is the label's.
  if (!w_->accessibleName().isEmpty()) return FromQt(w_->accessibleName());
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w_.data());
  return face != nullptr ? FromQt(face->text(QAccessible::Name)) : FromQt(w_->accessibleName());
}

// A null window needs no test here or in the list functions below, because qobject_cast of a null
// pointer is null and the default result follows.
int Window::Check() const {
  if (auto* box = qobject_cast<QCheckBox*>(w_.data())) {
    switch (box->checkState()) {
      case Qt::Checked:
        return BST_CHECKED;
      case Qt::PartiallyChecked:
        return BST_INDETERMINATE;
      default:
        return BST_UNCHECKED;
    }
  }
  if (auto* radio = qobject_cast<QRadioButton*>(w_.data())) {
    return radio->isChecked() ? BST_CHECKED : BST_UNCHECKED;
  }
  return BST_UNCHECKED;
}

// Sets the state without emitting clicked(), so the dialog gets no BN_CLICKED. A radio button
// leaves the others of its run alone.
void Window::SetCheck(int state) {
  if (auto* box = qobject_cast<QCheckBox*>(w_.data())) {
    if (state == BST_INDETERMINATE && box->isTristate()) {
      box->setCheckState(Qt::PartiallyChecked);
    } else {
      // A two-state box has no third state, so BST_INDETERMINATE checks it.
      box->setCheckState(state == BST_UNCHECKED ? Qt::Unchecked : Qt::Checked);
    }
  } else if (auto* radio = qobject_cast<QRadioButton*>(w_.data())) {
    radio->setChecked(state != BST_UNCHECKED);
  }
}

// Runs the same path as a user's click: nextCheckState() first, then clicked(), which sends
// BN_CLICKED to the dialog before this returns.
void Window::Click() {
  if (auto* button = qobject_cast<QAbstractButton*>(w_.data())) {
    if (button->isEnabled()) button->click();
  }
}

// Walks up to the nearest WS_GROUP window, starting with this one, or to the topmost sibling when
// none has the bit. With A (WS_GROUP), B, C, D (WS_GROUP), the run of C goes from A to C.
Window Window::GroupFirst() const {
  if (IsNull()) return Window();
  Window w = *this;
  while (!(w.Style() & WS_GROUP)) {
    Window prev = w.PrevSibling();
    if (!prev) break;
    w = prev;
  }
  return w;
}

Window Window::GroupLast() const {
  if (IsNull()) return Window();
  Window w = *this;
  // WS_GROUP on a sibling starts the next run, so that sibling is not included. The bit on this
  // window itself does not matter.
  for (Window next = w.NextSibling(); next && !(next.Style() & WS_GROUP);
       next = next.NextSibling()) {
    w = next;
  }
  return w;
}

Rect Window::GetRect() const {
  if (IsNull()) return {};
  const QRect g = w_->geometry();
  // Right and bottom lie one past the last pixel, so width is right minus left. QRect::right() is
  // one less: for left 10 and width 50 it says 59, and the value here is 60.
  return Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

Rect Window::ClientRect() const {
  if (IsNull()) return {};
  return Rect{0, 0, w_->width(), w_->height()};
}

// The rectangle is in the parent's coordinates, as GetRect() returns it. A reversed one gives a
// width or height of 0 and not a negative size.
void Window::Move(const Rect& rect) {
  if (!IsNull())
    w_->setGeometry(rect.left, rect.top, std::max(0, rect.Width()), std::max(0, rect.Height()));
}

void Window::MoveTo(int x, int y) {
  if (!IsNull()) w_->move(x, y);
}

void Window::Resize(int width, int height) {
  if (!IsNull()) w_->resize(std::max(0, width), std::max(0, height));
}

void Window::Show(bool show) {
  if (IsNull()) return;
  if (show) {
    // Showing a top-level window does not take the activation from the window in use;
    // BringToFront() is the call that activates.
    if (w_->isWindow()) w_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    w_->show();
  } else {
    w_->hide();
  }
}

// The window's own setting, true also while its parent is hidden. IsVisible() in contrast needs
// the ancestors to be shown too.
bool Window::IsShown() const {
  return !IsNull() && !w_->isHidden();
}

bool Window::IsVisible() const {
  return !IsNull() && w_->isVisible();
}

void Window::Enable(bool enable) {
  if (!IsNull()) w_->setEnabled(enable);
}

bool Window::IsEnabled() const {
  if (IsNull()) return false;
  if (w_->isWindow() || w_->parentWidget() == nullptr) return w_->isEnabled();
  // Asks about the window's own setting: a control that is grey only because its dialog is
  // disabled counts as enabled, and Style() relies on that.
  return w_->isEnabledTo(w_->parentWidget());
}

void Window::SetFocus() {
  if (IsNull()) return;
  w_->setFocus(Qt::OtherFocusReason);
}

bool Window::HasFocus() const {
  if (IsNull()) return false;
  // This is the widget the top-level window remembers as its focus, so the answer can be true
  // while another window is active.
  QWidget* focus = w_->window()->focusWidget();
  // Composite controls pass the focus to an inner widget, like the line edit of a combo box, so
  // proxies in both directions and a direct child count as this window.
  return focus != nullptr && (focus == w_.data() || focus->focusProxy() == w_.data() ||
                              w_->focusProxy() == focus || focus->parentWidget() == w_.data());
}

void Window::BringToFront() {
  if (IsNull()) return;
  QWidget* top = w_->window();
  top->raise();
  top->activateWindow();
  if (!w_->isWindow()) w_->setFocus(Qt::ActiveWindowFocusReason);
}

void Window::Invalidate() {
  if (!IsNull()) w_->update();
}

void Window::UpdateWindow() {
  if (IsNull() || !w_->isVisible()) return;
  // Qt paints into the window's backing store and flushes it to the
  // display at once.
  w_->repaint();
}

bool Window::WaitUntilShown(int timeoutMs) {
  if (IsNull()) return false;
  QWidget* top = w_->window();
  auto onScreen = [top] {
    const QWindow* handle = top->windowHandle();
    return handle != nullptr && handle->isExposed() && top->testAttribute(Qt::WA_Mapped);
  };
  QElapsedTimer waited;
  waited.start();
  while (top->isVisible() && !onScreen()) {
    const qint64 left = timeoutMs - waited.elapsed();
    if (left <= 0) return false;
    // Any event ends the wait sooner; input stays queued for later.
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(static_cast<int>(std::min<qint64>(left, 10)));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::WaitForMoreEvents);
  }
  if (!top->isVisible()) return false;
  UpdateWindow();
  return true;
}

// Leaves this handle null and takes the widget down. Other handles to the same widget stay set
// until the widget is really deleted, which may be later.
void Window::Destroy() {
  if (IsNull()) return;
  QWidget* w = w_.data();
  w_.clear();
  if (auto* dw = dynamic_cast<DialogWidget*>(w); dw && dw->owner) {
    // A dialog is torn down by its owner object, which has to take part, and not by deleting the
    // widget under it.
    dw->owner->DestroyWindow();
    return;
  }
  w->hide();
  // Done before a possible deferred deletion, so that GetDlgItem() and the sibling walks no longer
  // find a control that is as good as gone.
  Unregister(w);
  if (InNotification()) {
    // A handler may destroy the very button whose clicked() is still running, and deleting it now
    // would pull the object away from under Qt's code.
    w->deleteLater();
  } else {
    delete w;
  }
}

// A negative end means the end of the text: in "hello", start 1 and end -1 select "ello". In the
// edits a negative start takes the selection away.
void Window::SetSel(int start, int end) {
  if (auto* line = qobject_cast<QLineEdit*>(w_.data())) {
    const int len = static_cast<int>(line->text().size());
    if (start < 0) {
      line->deselect();
      return;
    }
    const int s = std::min(start, len);
    const int e = (end < 0 || end > len) ? len : end;
    line->setSelection(s, e - s);  // e < s selects backwards, as Windows does
    return;
  }
  if (auto* multi = qobject_cast<QPlainTextEdit*>(w_.data())) {
    // Positions count "\r\n" as two characters, as the text does.
    const QString crlf = ToCrLf(multi->toPlainText());
    // Turns a position in the "\r\n" text into one in the document by counting what is left
    // without "\r". In "ab\r\ncd" position 4 becomes 3, the 'c', and position 3, between "\r" and
    // "\n", becomes 2.
    auto toDoc = [&crlf](int pos) {
      pos = std::clamp(pos, 0, static_cast<int>(crlf.size()));
      return static_cast<int>(crlf.left(pos).remove(QLatin1Char('\r')).size());
    };
    QTextCursor cursor = multi->textCursor();
    if (start < 0) {
      cursor.clearSelection();
    } else {
      // The first call puts both anchor and cursor at the start, the second drags only the cursor,
      // which makes the selection.
      cursor.setPosition(toDoc(start));
      cursor.setPosition(end < 0 ? toDoc(static_cast<int>(crlf.size())) : toDoc(end),
                         QTextCursor::KeepAnchor);
    }
    // textCursor() returns a copy, so the edit changes nothing until it is handed back.
    multi->setTextCursor(cursor);
    return;
  }
  if (auto* combo = qobject_cast<QComboBox*>(w_.data()); combo && combo->lineEdit()) {
    const int len = static_cast<int>(combo->currentText().size());
    const int s = std::clamp(start, 0, len);
    // The end is raised to the start here, so a combo box selects forwards or not at all.
    const int e = (end < 0 || end > len) ? len : std::max(end, s);
    combo->lineEdit()->setSelection(s, e - s);
  }
}

std::pair<int, int> Window::GetSel() const {
  if (auto* line = qobject_cast<QLineEdit*>(w_.data())) {
    // Without a selection selectionStart() is -1, so the cursor position serves as both ends.
    if (!line->hasSelectedText()) return {line->cursorPosition(), line->cursorPosition()};
    const int s = line->selectionStart();
    return {s, s + static_cast<int>(line->selectedText().size())};
  }
  if (auto* multi = qobject_cast<QPlainTextEdit*>(w_.data())) {
    const QTextCursor c = multi->textCursor();
    const QString plain = multi->toPlainText();
    auto toCrLf = [&plain](int pos) {
      return pos + static_cast<int>(plain.left(pos).count(QLatin1Char('\n')));
    };
    return {toCrLf(c.selectionStart()), toCrLf(c.selectionEnd())};
  }
  return {0, 0};
}

void Window::ReplaceSel(const std::string& text) {
  if (auto* line = qobject_cast<QLineEdit*>(w_.data())) {
    line->insert(ToQt(text));
    return;
  }
  if (auto* multi = qobject_cast<QPlainTextEdit*>(w_.data())) {
    QTextCursor c = multi->textCursor();
    // Replaces the selection, or inserts at the cursor when there is none. The document wants bare
    // "\n", and the changed copy of the cursor goes back so that the caret ends up behind the new
    // text.
    c.insertText(FromCrLf(ToQt(text)));
    multi->setTextCursor(c);
    multi->ensureCursorVisible();
  }
}

void Window::LimitText(int maxChars) {
  if (IsNull()) return;
  // Only stored here; LimitUserEdits() reads it at the next edit by the user, and text already
  // longer is not cut now. Zero or less removes the limit.
  w_->setProperty(kLimitProp, maxChars > 0 ? maxChars : 0);
}

void Window::SetCharFilter(CharFilter filter) {
  if (IsNull()) return;
  if (!qobject_cast<QLineEdit*>(w_.data()) && !qobject_cast<QPlainTextEdit*>(w_.data()) &&
      !qobject_cast<QComboBox*>(w_.data())) {
    return;
  }
  // An empty function takes the filter away, and the Enter handling of a multi-line edit in the
  // same object is not touched.
  KeyFilterOf(w_.data())->filter = std::move(filter);
}

// A list box entry showing `raw` as the windows show it.
static QListWidgetItem* NewEntry(const QListWidget* list, const QString& raw) {
  auto* item = new QListWidgetItem(ShownText(list, raw));
  item->setData(kRawRole, raw);
  return item;
}

int Window::AddString(const std::string& text) {
  const QString q = ToQt(text);
  const bool sorted = Sorted(StoredStyle(w_.data()), ClassName());
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << RawEntry(combo, i);
    const int at = sorted ? InsertSortedIndex(items, q) : combo->count();
    const QSignalBlocker block(combo);
    const int keep = combo->currentIndex();
    const QString editText = combo->isEditable() ? combo->currentText() : QString();
    combo->insertItem(at, ShownText(combo, q), q);
    combo->setCurrentIndex(keep >= at && keep >= 0 ? keep + 1 : keep);
    if (keep < 0 && !combo->isEditable()) combo->setCurrentIndex(-1);
    if (combo->isEditable() && keep < 0) combo->setEditText(editText);
    return at;
  }
  if (auto* list = qobject_cast<QListWidget*>(w_.data())) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << RawEntry(list->item(i));
    const int at = sorted ? InsertSortedIndex(items, q) : list->count();
    const QSignalBlocker block(list);
    list->insertItem(at, NewEntry(list, q));
    return at;
  }
  return CB_ERR;
}

int Window::InsertString(int index, const std::string& text) {
  if (index < 0) index = GetCount();
  if (index > GetCount()) return CB_ERR;
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) {
    const QSignalBlocker block(combo);
    const int keep = combo->currentIndex();
    const QString q = ToQt(text);
    combo->insertItem(index, ShownText(combo, q), q);
    combo->setCurrentIndex(keep >= index && keep >= 0 ? keep + 1 : keep);
    return index;
  }
  if (auto* list = qobject_cast<QListWidget*>(w_.data())) {
    const QSignalBlocker block(list);
    list->insertItem(index, NewEntry(list, ToQt(text)));
    return index;
  }
  return CB_ERR;
}

// Returns the number of entries left and not the index removed.
int Window::DeleteString(int index) {
  if (index < 0 || index >= GetCount()) return CB_ERR;
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) {
    const QSignalBlocker block(combo);
    combo->removeItem(index);
    return combo->count();
  }
  if (auto* list = qobject_cast<QListWidget*>(w_.data())) {
    const QSignalBlocker block(list);
    // takeItem() hands the item over to the caller, so it must be deleted here or it would leak.
    delete list->takeItem(index);
    return list->count();
  }
  return CB_ERR;
}

void Window::ResetContent() {
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) {
    const QSignalBlocker block(combo);
    combo->clear();
    if (combo->isEditable()) combo->setEditText(QString());
  } else if (auto* list = qobject_cast<QListWidget*>(w_.data())) {
    const QSignalBlocker block(list);
    list->clear();
  }
}

// CB_ERR tells that the control has no list at all, which SetCurSel() and FindEntry() use as their
// test for the kind of control.
int Window::GetCount() const {
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) return combo->count();
  if (auto* list = qobject_cast<QListWidget*>(w_.data())) return list->count();
  return CB_ERR;
}

int Window::GetCurSel() const {
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) {
    if (combo->currentIndex() < 0) return CB_ERR;
    // An edited text that differs from the entry means no selection.
    if (combo->isEditable() && combo->currentText() != combo->itemText(combo->currentIndex())) {
      return CB_ERR;
    }
    return combo->currentIndex();
  }
  if (auto* list = qobject_cast<QListWidget*>(w_.data())) {
    // In a list widget the current row and the selected row are separate things, so the row counts
    // only when it is selected as well.
    return list->currentItem() && list->currentItem()->isSelected() ? list->currentRow() : LB_ERR;
  }
  return CB_ERR;
}

// An index out of range, usually -1, clears the selection and returns CB_ERR, so that result is
// expected when clearing. The dialog is not notified.
int Window::SetCurSel(int index) {
  const int count = GetCount();
  if (count == CB_ERR) return CB_ERR;
  const bool valid = index >= 0 && index < count;
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) {
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(valid ? index : -1);
    if (!valid && combo->isEditable()) combo->setEditText(QString());
  } else if (auto* list = qobject_cast<QListWidget*>(w_.data())) {
    const QSignalBlocker block(list);
    if (valid) {
      list->setCurrentRow(index);
    } else {
      list->setCurrentRow(-1);
      list->clearSelection();
    }
  }
  return valid ? index : CB_ERR;
}

std::string Window::GetLBText(int index) const {
  if (auto* combo = qobject_cast<QComboBox*>(w_.data())) {
    return index >= 0 && index < combo->count() ? FromQt(RawEntry(combo, index)) : std::string();
  }
  if (auto* list = qobject_cast<QListWidget*>(w_.data())) {
    return index >= 0 && index < list->count() ? FromQt(RawEntry(list->item(index)))
                                               : std::string();
  }
  return {};
}

// An entry as GetLBText gives it, read in place: a page change matches a
// field against every entry of a long list. Every entry came in as UTF-8,
// so the trip through UTF-8 that GetLBText makes changes nothing; one that
// did not is taken the long way.
static QString EntryText(const Window& w, int i) {
  QString entry;
  if (auto* combo = qobject_cast<QComboBox*>(w.widget())) {
    entry = RawEntry(combo, i);
  } else if (auto* list = qobject_cast<QListWidget*>(w.widget())) {
    entry = RawEntry(list->item(i));
  }
  return entry.isValidUtf16() ? entry : ToQt(FromQt(entry));
}

static int FindEntry(const Window& w, int start, const std::string& text, bool exact) {
  const int count = w.GetCount();
  if (count <= 0) return CB_ERR;
  const QString q = ToQt(text);
  const int first = (start < 0 || start >= count) ? 0 : start + 1;
  for (int n = 0; n < count; ++n) {
    const int i = (first + n) % count;
    const QString entry = EntryText(w, i);
    const bool hit = exact ? QString::compare(entry, q, Qt::CaseInsensitive) == 0
                           : entry.startsWith(q, Qt::CaseInsensitive);
    if (hit) return i;
  }
  return CB_ERR;
}

int Window::FindStringExact(int start, const std::string& text) const {
  return FindEntry(*this, start, text, true);
}

int Window::FindString(int start, const std::string& text) const {
  return FindEntry(*this, start, text, false);
}

// Selects the first entry that begins with the text, ignoring case. When none does, the old
// selection stays.
int Window::SelectString(int start, const std::string& text) {
  const int i = FindString(start, text);
  if (i != CB_ERR) SetCurSel(i);
  return i;
}

void Window::SetPixmap(const QPixmap& pixmap) {
  if (auto* label = qobject_cast<QLabel*>(w_.data())) {
    label->setPixmap(pixmap);
  }
}

void Window::SetIcon(const QIcon& icon) {
  // The icon belongs to the top-level window, so calling this on a control changes the icon of its
  // dialog.
  if (!IsNull()) w_->window()->setWindowIcon(icon);
}

// --- Creation -------------------------------------------------------------

// The widgets of the window classes, each set up from the style bits.
// nullptr for a style the class does not know.

static QWidget* NewButton(QWidget* p, uint32_t style) {
  const uint32_t type = style & BS_TYPEMASK;
  QAbstractButton* button = nullptr;
  switch (type) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
    case BS_USERBUTTON:
    case BS_OWNERDRAW: {
      auto* b = new QPushButton(p);
      b->setAutoDefault(false);
      b->setDefault(type == BS_DEFPUSHBUTTON);
      QObject::connect(b, &QPushButton::clicked, b, [b] { Notify(b, BN_CLICKED); });
      button = b;
      break;
    }
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: {
      auto* b = new CheckButton(p, type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE);
      b->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
      QObject::connect(b, &QCheckBox::clicked, b, [b] { Notify(b, BN_CLICKED); });
      button = b;
      break;
    }
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
      auto* b = new RadioButton(p, type == BS_AUTORADIOBUTTON);
      QObject::connect(b, &QRadioButton::clicked, b, [b] { Notify(b, BN_CLICKED); });
      button = b;
      break;
    }
    case BS_GROUPBOX:
      return new GroupFrame(p);
    default:
      return nullptr;
  }
  button->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  return button;
}

static QWidget* NewMultiLineEdit(QWidget* p, uint32_t style) {
  auto* e = new MultiEdit(p);
  e->setReadOnly((style & ES_READONLY) != 0);
  e->setLineWrapMode((style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap
                                              : QPlainTextEdit::WidgetWidth);
  e->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                     : Qt::ScrollBarAlwaysOff);
  e->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn
                                                       : Qt::ScrollBarAlwaysOff);
  e->setFrameShape((style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
  QObject::connect(e, &QPlainTextEdit::textChanged, e, [e] { Notify(e, EN_CHANGE); });
  if (!(style & ES_WANTRETURN)) KeyFilterOf(e)->passEnter = true;
  return e;
}

static QWidget* NewLineEdit(QWidget* p, uint32_t style) {
  auto* e = new QLineEdit(p);
  e->setFrame((style & WS_BORDER) != 0);
  e->setReadOnly((style & ES_READONLY) != 0);
  e->setMaxLength(32767);
  if (style & ES_PASSWORD) e->setEchoMode(QLineEdit::Password);
  if (style & ES_CENTER) e->setAlignment(Qt::AlignHCenter);
  if (style & ES_RIGHT) e->setAlignment(Qt::AlignRight);
  if (style & ES_UPPERCASE) {
    QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString& t) {
      if (t != t.toUpper()) {
        const int pos = e->cursorPosition();
        e->setText(t.toUpper());
        e->setCursorPosition(pos);
      }
    });
  }
  QObject::connect(e, &QLineEdit::textChanged, e, [e] { Notify(e, EN_CHANGE); });
  LimitUserEdits(e, e);
  return e;
}

static QWidget* NewEdit(QWidget* p, uint32_t style) {
  QWidget* e = (style & ES_MULTILINE) ? NewMultiLineEdit(p, style) : NewLineEdit(p, style);
  e->setFocusPolicy(Qt::StrongFocus);
  return e;
}

static QWidget* NewStatic(QWidget* p, uint32_t style) {
  auto* l = new QLabel(p);
  l->setTextFormat(Qt::PlainText);
  const uint32_t type = style & SS_TYPEMASK;
  Qt::Alignment align = Qt::AlignTop;
  if (style & SS_CENTERIMAGE) align = Qt::AlignVCenter;
  if (type == SS_CENTER)
    align |= Qt::AlignHCenter;
  else if (type == SS_RIGHT)
    align |= Qt::AlignRight;
  else
    align |= Qt::AlignLeft;
  l->setAlignment(align);
  l->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
  if (style & SS_SUNKEN) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  if (type == SS_ICON || type == SS_BITMAP) l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

// `rect` is the list's whole height; a drop-down combo box's window is as
// high as its closed field, so the rectangle it gets is cut to that.
static QWidget* NewComboBox(QWidget* p, uint32_t style, Rect* rect) {
  auto* c = new QComboBox(p);
  const uint32_t kind = style & 0x3;
  c->setEditable(kind == CBS_DROPDOWN || kind == CBS_SIMPLE);
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMaxVisibleItems(std::max(1, rect->Height() / std::max(1, c->fontMetrics().height()) - 1));
  c->setCurrentIndex(-1);
  QObject::connect(c, &QComboBox::activated, c, [c] { Notify(c, CBN_SELCHANGE); });
  if (c->lineEdit() != nullptr) {
    QObject::connect(c->lineEdit(), &QLineEdit::textEdited, c, [c] { Notify(c, CBN_EDITCHANGE); });
    LimitUserEdits(c, c->lineEdit());
  }
  if (kind != CBS_SIMPLE) {
    rect->bottom = rect->top + p->fontMetrics().height() + 8;
  }
  return c;
}

static QWidget* NewListBox(QWidget* p, uint32_t style) {
  auto* l = new QListWidget(p);
  l->setSelectionMode(QAbstractItemView::SingleSelection);
  if (!(style & WS_BORDER)) l->setFrameShape(QFrame::NoFrame);
  QObject::connect(l, &QListWidget::itemClicked, l, [l] { Notify(l, LBN_SELCHANGE); });
  QObject::connect(l, &QListWidget::itemDoubleClicked, l, [l] { Notify(l, LBN_DBLCLK); });
  return l;
}

Window CreateControl(const Window& parent, const std::string& className, const std::string& text,
                     uint32_t style, const Rect& rect, int id) {
  if (parent.IsNull()) return Window();
  QWidget* p = parent.widget();
  QWidget* w = nullptr;
  Rect r = rect;
  if (className == "Button") {
    w = NewButton(p, style);
  } else if (className == "Edit") {
    w = NewEdit(p, style);
  } else if (className == "Static") {
    w = NewStatic(p, style);
  } else if (className == "ComboBox") {
    w = NewComboBox(p, style, &r);
  } else if (className == "ListBox") {
    w = NewListBox(p, style);
  }
  if (w == nullptr) return Window();
  Register(w, className, id, style);
  Window window(w);
  if (!text.empty() || className == "Static" || className == "Button") window.SetText(text);
  window.Move(r);
  if (style & WS_DISABLED) w->setEnabled(false);
  if (style & WS_VISIBLE) {
    w->show();
  } else {
    w->hide();
  }
  return window;
}

Window AttachWindow(const Window& parent, QWidget* widget, const std::string& className,
                    const std::string& text, uint32_t style, const Rect& rect, int id) {
  if (parent.IsNull() || widget == nullptr) return Window();
  if (widget->parentWidget() != parent.widget()) widget->setParent(parent.widget());
  Register(widget, className, id, style);
  SetRawText(widget, ToQt(text));
  Window window(widget);
  window.Move(rect);
  if (style & WS_DISABLED) widget->setEnabled(false);
  if (style & WS_VISIBLE) {
    widget->show();
  } else {
    widget->hide();
  }
  return window;
}

}  // namespace velko::ui
