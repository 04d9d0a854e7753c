#include "platform/ui/Ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTranslator>
#include <cstdlib>
#include <memory>

#include "platform/ui/Internal.h"
#include "platform/ui/Window.h"

namespace velko::ui {
namespace {

std::string& AppNameStore() {
  static std::string name;
  return name;
}
MessageBoxHook& MessageHook() {
  static MessageBoxHook hook;
  return hook;
}
BeepHook& BeepHookStore() {
  static BeepHook hook;
  return hook;
}
SaveFileHook& SaveHook() {
  static SaveFileHook hook;
  return hook;
}
TextTranslator& TranslatorStore() {
  static TextTranslator translator;
  return translator;
}

// The sans family of the dialog font. DejaVu Sans semi-condensed gives the
// Windows dialog metrics (6 x 13 base units at 8 points and 96 dpi): its
// condensed face where installed, else the regular face narrowed by Qt.
QString DialogFamily() {
  // Worked out once, on the first call, which needs a running application because the font
  // database does. The first installed candidate wins, and the result holds for the rest of the
  // process.
  static const QString family = [] {
    const QStringList families = QFontDatabase::families();
    for (const char* candidate : {"DejaVu Sans", "Liberation Sans"}) {
      if (families.contains(QString::fromLatin1(candidate))) return QString::fromLatin1(candidate);
    }
    return QStringLiteral("Sans Serif");
  }();
  return family;
}

}  // namespace

void EnsureApplication() {
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "velko";
    static char* argv[] = {name, nullptr};
    // Lives for the rest of the process, as the program's application would.
    new QApplication(argc, argv);
  }
  static bool fontSet = false;
  if (!fontSet) {
    fontSet = true;
    QApplication::setFont(DialogFont("MS Sans Serif", 8, false));
    detail::InstallAccessibleInterfaces();
  }
}

void SetTextTranslator(TextTranslator translator) {
  TranslatorStore() = std::move(translator);
}

const TextTranslator& detail::Translator() {
  return TranslatorStore();
}

std::string ShownText(int templateId, const std::string& text) {
  const TextTranslator& translate = TranslatorStore();
  if (!translate || text.empty()) return text;
  std::optional<std::string> shown = translate(templateId, text);
  return shown ? *shown : text;
}

void UseQtTranslations(const std::string& language) {
  EnsureApplication();
  static std::unique_ptr<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (language.empty()) return;
  auto translator = std::make_unique<QTranslator>();
  // qtbase holds the texts of the Print, Save As and message box windows.
  if (translator->load(QStringLiteral("qtbase_") + ToQt(language),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
  }
}

void SetApplicationName(const std::string& name) {
  AppNameStore() = name;
}

std::string ApplicationName() {
  // An empty stored name counts as not set, so setting "" brings back the Qt name, or the fixed
  // one when there is no application yet.
  if (!AppNameStore().empty()) return AppNameStore();
  if (QCoreApplication::instance() != nullptr) return FromQt(QCoreApplication::applicationName());
  return "velko";
}

QString ToQt(const std::string& text) {
  // Passing the size keeps embedded zero bytes, where a plain C string would end at the first.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQt(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QImage PictureFor(const QPaintDevice* device, const QImage& once, const QImage& twice) {
  const bool doubled = device != nullptr && device->devicePixelRatioF() >= 2.0 && !twice.isNull() &&
                       twice.size() == once.size() * 2;
  QImage picture = doubled ? twice : once;
  picture.setDevicePixelRatio(doubled ? 2.0 : 1.0);
  return picture;
}

QFont DialogFont(const std::string& name, int points, bool bold) {
  double dpi = 96.0;
  if (QGuiApplication::primaryScreen() != nullptr) {
    dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
  }
  QString family = DialogFamily();
  const QString wanted = ToQt(name);
  // The Windows dialog font names stand for the family chosen above. Another name is used only
  // when installed; otherwise the same family serves, so a font always results.
  if (!wanted.isEmpty() && wanted != QLatin1String("MS Sans Serif") &&
      wanted != QLatin1String("MS Shell Dlg") && wanted != QLatin1String("MS Shell Dlg 2") &&
      QFontDatabase::families().contains(wanted)) {
    family = wanted;
  }
  QFont font(family);
  // Points become pixels, rounded to nearest: 8 points at 96 dpi is 10.67, plus 0.5 and cut to 11.
  // Zero or negative points also give 11, since Qt refuses a pixel size below 1.
  const int px = points > 0 ? static_cast<int>(points * dpi / 72.0 + 0.5) : 11;
  font.setPixelSize(px > 0 ? px : 11);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  font.setStyleStrategy(QFont::PreferAntialias);
  if (family == QLatin1String("DejaVu Sans")) {
    font.setStretch(QFont::SemiCondensed);
    // Still a little wider than the Windows dialog font at the same base
    // units; tighter spacing keeps template texts on their lines.
    font.setLetterSpacing(QFont::PercentageSpacing, 92);
  }
  return font;
}

int MessageBox(const Window& owner, const std::string& text, unsigned type,
               const std::string& caption) {
  EnsureApplication();
  MessageBoxRequest request;
  request.caption = caption.empty() ? ApplicationName() : caption;
  request.text = text;
  request.shownText = ShownText(0, text);
  request.shownCaption = ShownText(0, request.caption);
  request.type = type;
  Window ownerCopy = owner;
  request.owner = owner ? &ownerCopy : nullptr;
  if (MessageHook()) return MessageHook()(request);

  QMessageBox box(owner ? owner.widget()->window() : nullptr);
  box.setWindowTitle(ToQt(request.shownCaption));
  box.setText(ToQt(request.shownText));
  box.setTextFormat(Qt::PlainText);
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONEXCLAMATION:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONASTERISK:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  struct Choice {
    QMessageBox::StandardButton button;
    int result;
  };
  std::vector<Choice> choices;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_ABORTRETRYIGNORE:
      choices = {{QMessageBox::Abort, IDABORT},
                 {QMessageBox::Retry, IDRETRY},
                 {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      choices = {
          {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO:
      choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
      break;
    case MB_RETRYCANCEL:
      choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    default:
      choices = {{QMessageBox::Ok, IDOK}};
      break;
  }
  QMessageBox::StandardButtons buttons;
  for (const Choice& c : choices) buttons |= c.button;
  box.setStandardButtons(buttons);
  const size_t def = ((type & MB_DEFMASK) >> 8) < choices.size() ? ((type & MB_DEFMASK) >> 8) : 0;
  box.setDefaultButton(choices[def].button);
  if (type & (MB_TOPMOST | MB_SETFOREGROUND)) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  const int pressed = box.exec();
  for (const Choice& c : choices) {
    if (pressed == c.button) return c.result;
  }
  // Closed without a button: Cancel where there is one, else the only one.
  for (const Choice& c : choices) {
    if (c.result == IDCANCEL) return IDCANCEL;
  }
  return choices.size() == 1 ? choices[0].result : IDNO;
}

int MessageBox(const std::string& text, unsigned type) {
  return MessageBox(Window(), text, type);
}

ScopedMessageBoxHook::ScopedMessageBoxHook(MessageBoxHook answer)
    : answer_(std::move(answer)), previous_(MessageHook()) {
  // The hook captures this, so the object must stay in place while installed. The request is
  // recorded before the answer is asked for, so the answer function already finds it in seen. The
  // recorded owner is cleared because it would dangle after the call; the answer function still
  // gets the real one. An empty answer function means IDOK.
  MessageHook() = [this](const MessageBoxRequest& request) {
    seen.push_back(request);
    seen.back().owner = nullptr;
    return answer_ ? answer_(request) : IDOK;
  };
}

ScopedMessageBoxHook::ScopedMessageBoxHook(int answer)
    : ScopedMessageBoxHook([answer](const MessageBoxRequest&) { return answer; }) {}

ScopedMessageBoxHook::~ScopedMessageBoxHook() {
  MessageHook() = previous_;
}

void Beep(unsigned type) {
  // The hook is tried before EnsureApplication, so a hooked beep needs no application.
  if (BeepHookStore()) {
    BeepHookStore()(type);
    return;
  }
  EnsureApplication();
  QApplication::beep();
}

ScopedBeepHook::ScopedBeepHook() : previous_(BeepHookStore()) {
  // Counts beeps of whatever type and makes no sound; an outer hook is not called meanwhile.
  BeepHookStore() = [this](unsigned) { ++count; };
}

ScopedBeepHook::~ScopedBeepHook() {
  BeepHookStore() = previous_;
}

// Turns an MFC filter into Qt's form, taking the parts in pairs of name and patterns. "Text
// (*.txt;*.csv)|*.txt;*.csv||" splits into four parts: the first pair gives "Text (*.txt *.csv)",
// and the empty second pair ends the loop. A text without a bar is taken to be in Qt's form and
// returned unchanged.
QString ConvertFileFilter(const std::string& filter) {
  const QString text = ToQt(filter);
  if (!text.contains(QLatin1Char('|'))) return text;
  const QStringList parts = text.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i].trimmed();
    const QString patterns = parts[i + 1].trimmed();
    if (name.isEmpty() && patterns.isEmpty()) break;
    const qsizetype paren = name.lastIndexOf(QLatin1Char('('));
    // Drops the patterns repeated in the name, since they are added again below. A name that
    // starts with its last parenthesis is kept, as cutting there would leave nothing.
    if (paren > 0) name = name.left(paren).trimmed();
    QString qtPatterns = patterns;
    qtPatterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << QStringLiteral("%1 (%2)").arg(name, qtPatterns.simplified());
  }
  return filters.join(QStringLiteral(";;"));
}

std::optional<std::string> SaveFileDialog(const Window& owner, const std::string& proposedName,
                                          const std::string& filter, const std::string& title,
                                          const std::string& folder) {
  EnsureApplication();
  SaveFileRequest request{title.empty() ? std::string("Save As") : title, proposedName,
                          FromQt(ConvertFileFilter(filter)), folder};
  if (SaveHook()) return SaveHook()(request);
  QFileDialog dialog(owner ? owner.widget()->window() : nullptr, ToQt(request.title));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!request.filter.empty()) dialog.setNameFilter(ToQt(request.filter));
  if (!folder.empty()) dialog.setDirectory(ToQt(folder));
  if (!proposedName.empty()) dialog.selectFile(ToQt(proposedName));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
  return FromQt(files.first());
}

ScopedSaveFileHook::ScopedSaveFileHook(SaveFileHook answer)
    : answer_(std::move(answer)), previous_(SaveHook()) {
  SaveHook() = [this](const SaveFileRequest& request) {
    seen.push_back(request);
    // An empty answer function acts like a cancelled dialog.
    return answer_ ? answer_(request) : std::nullopt;
  };
}

ScopedSaveFileHook::~ScopedSaveFileHook() {
  SaveHook() = previous_;
}

void PumpMessages() {
  EnsureApplication();
  // Handles what is pending and returns without waiting for more. Handlers run inside this call,
  // so callers must expect windows and state to have changed afterwards.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void AnswerScreenReader() {
  if (QCoreApplication::instance() == nullptr) return;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void ProcessQueuedInput() {
  EnsureApplication();
  // The round trip brings in every event the display sent before it.
  QGuiApplication::sync();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int VisibleTopLevelWindows() {
  // Without an application there can be no widgets, so the answer is 0 and none is created just to
  // count.
  if (QApplication::instance() == nullptr) return 0;
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) ++count;
  }
  return count;
}

}  // namespace velko::ui
