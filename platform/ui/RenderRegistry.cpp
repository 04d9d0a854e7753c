#include "platform/ui/RenderRegistry.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <map>

#include "platform/ui/Dialog.h"
#include "platform/ui/Ui.h"

namespace velko::ui {
namespace {

// Built on the first call, so registrars at namespace scope in other sources can add entries
// whatever the order of static initialization.
std::map<std::string, RenderFunction>& Registry() {
  static std::map<std::string, RenderFunction> entries;
  return entries;
}

class DirectoryContext : public RenderContext {
 public:
  DirectoryContext(QString directory, std::vector<std::string>& errors)
      : directory_(std::move(directory)), errors_(errors) {}

  bool Save(const Window& window, const std::string& name) override {
    if (!window) {
      errors_.push_back(name + ": no window");
      return false;
    }
    QWidget* w = window.widget();
    if (!w->isVisible()) w->show();
    for (int i = 0; i < 3; ++i) PumpMessages();
    for (const std::string& cut : TextsThatDoNotFit(window, name)) cuts.push_back(cut);
    return SaveImage(w->grab().toImage(), name);
  }
  bool SaveImage(const QImage& image, const std::string& name) override {
    const QString path = QDir(directory_).filePath(ToQt(name) + QStringLiteral(".png"));
    if (image.isNull() || !image.save(path, "PNG")) {
      errors_.push_back(name + ": cannot write " + FromQt(path));
      return false;
    }
    ++written;
    return true;
  }

  bool SaveDialog(Dialog& dialog) override {
    // Only a window made here is destroyed afterwards; a dialog that arrived with its window keeps
    // it.
    const bool created = !dialog.HasWindow();
    if (created && !dialog.Create()) {
      errors_.push_back("dialog " + std::to_string(dialog.TemplateId()) + ": cannot be created");
      return false;
    }
    const bool ok = Save(dialog.GetWindow(), std::to_string(dialog.TemplateId()));
    if (created) dialog.DestroyWindow();
    return ok;
  }

  int written = 0;
  std::vector<std::string> cuts;

 private:
  QString directory_;
  std::vector<std::string>& errors_;
};

// "<name>/<id>" of a control, its class where it has no id.
std::string Where(const std::string& name, QWidget* w) {
  const Window window = Window::FromWidget(w);
  const int id = window ? window.Id() : 0;
  return name + "/" +
         (id != 0 && id != IDC_STATIC ? std::to_string(id)
                                      : std::string(w->metaObject()->className()));
}

std::string Cut(const std::string& where, const QString& text, QSize need, QSize has) {
  return where + " \"" + FromQt(text) + "\": needs " + std::to_string(need.width()) + "x" +
         std::to_string(need.height()) + " of " + std::to_string(has.width()) + "x" +
         std::to_string(has.height());
}

// A caption without its '&' markers, as it is drawn.
QString Drawn(QString text) {
  text.remove(QLatin1Char('\r'));
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> TextsThatDoNotFit(const Window& window, const std::string& name) {
  std::vector<std::string> cuts;
  if (!window) return cuts;
  QWidget* top = window.widget();
  QList<QWidget*> widgets = top->findChildren<QWidget*>();
  widgets.prepend(top);
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(top) || w->isWindow()) continue;
    const QFontMetrics metrics(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const QString text = label->text();
      if (text.isEmpty() || !label->pixmap().isNull()) continue;
      const QRect box = label->contentsRect();
      const int flags = static_cast<int>(label->alignment()) |
                        (label->wordWrap() ? static_cast<int>(Qt::TextWordWrap) : 0);
      // A wrapped line is as wide as the box at most; a word longer than
      // the box runs past it.
      const QRect need = metrics.boundingRect(QRect(0, 0, box.width(), 100000), flags, text);
      if (need.width() > box.width() || need.height() > box.height()) {
        cuts.push_back(Cut(Where(name, w), text, need.size(), box.size()));
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      const QString text = Drawn(button->text());
      if (text.isEmpty()) continue;
      int room = button->width();
      if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
        const bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
        QStyle* style = button->style();
        room -= style->pixelMetric(
                    radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr,
                    w) +
                style->pixelMetric(
                    radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing,
                    nullptr, w);
      } else {
        // The frame and a little room on either side of the caption.
        room -= 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) / 2 + 4;
      }
      const QSize need(metrics.horizontalAdvance(text), metrics.height());
      if (need.width() > room || need.height() > button->height()) {
        cuts.push_back(Cut(Where(name, w), text, need, QSize(room, button->height())));
      }
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      const QString text = combo->currentText();
      if (text.isEmpty()) continue;
      // The closed box shows the chosen entry beside its arrow.
      const int room =
          combo->width() - combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w) - 8;
      const QSize need(metrics.horizontalAdvance(text), metrics.height());
      if (need.width() > room)
        cuts.push_back(Cut(Where(name, w), text, need, QSize(room, combo->height())));
    }
  }
  return cuts;
}

bool RegisterRender(const std::string& name, RenderFunction render) {
  return Registry().emplace(name, std::move(render)).second;
}

std::vector<RenderEntry> RenderEntries() {
  std::vector<RenderEntry> out;
  for (const auto& [name, fn] : Registry()) out.push_back(RenderEntry{name, fn});
  return out;
}

int RenderAll(const std::string& directory, std::vector<std::string>& errors) {
  EnsureApplication();
  const QString dir = ToQt(directory);
  if (!QDir().mkpath(dir)) {
    errors.push_back("cannot create " + directory);
    return 0;
  }
  DirectoryContext context(dir, errors);
  for (const RenderEntry& entry : RenderEntries()) {
    try {
      entry.render(context);
    } catch (const std::exception& e) {
      errors.push_back(entry.name + ": " + e.what());
    }
  }
  QFile fit(QDir(dir).filePath(QStringLiteral("fit.txt")));
  if (!fit.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    errors.push_back("cannot write " + FromQt(fit.fileName()));
  } else {
    for (const std::string& cut : context.cuts) fit.write((cut + "\n").c_str());
  }
  return context.written;
}

}  // namespace velko::ui
