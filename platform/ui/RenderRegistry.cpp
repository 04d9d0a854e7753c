/*
 * Keeps a process-wide map from names to render functions and runs the whole map into a directory
 * of PNG files. RenderAll hands one context to the functions in name order, and they draw by
 * calling back into it. SaveDialog goes through Save, and Save through SaveImage, which alone
 * writes and counts pictures. Failed saves and standard exceptions become lines in the caller's
 * error list, and the run goes on.
 */
#include "platform/ui/RenderRegistry.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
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
    // Handling one batch of events can post more, such as layout and paint requests after show(),
    // so several passes run before the grab.
    for (int i = 0; i < 3; ++i) PumpMessages();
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

 private:
  QString directory_;
  std::vector<std::string>& errors_;
};

}  // namespace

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
  // The loop walks a copy, so a function that registers another one while running does not disturb
  // it.
  for (const RenderEntry& entry : RenderEntries()) {
    try {
      entry.render(context);
    } catch (const std::exception& e) {
      errors.push_back(entry.name + ": " + e.what());
    }
  }
  return context.written;
}

}  // namespace velko::ui
