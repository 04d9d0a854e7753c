// Named render functions for "velko-tool render DIR": each draws one or
// more dialogs or wizard pages of the kit on the offscreen platform and
// saves them through the context, named by template id ("104.png").
//
// A source compiled into velko-tool registers its functions with a
// RenderRegistrar at namespace scope:
//   static velko::ui::RenderRegistrar reg("intro", [](velko::ui::RenderContext& ctx) {
//     IntroDialog dialog(...); ctx.SaveDialog(dialog); });
// The registry lives in velko_platform_ui; the registering sources must be
// linked into the tool itself (target_sources), not into a library.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

class QImage;

namespace velko::ui {

class Dialog;

class RenderContext {
 public:
  virtual ~RenderContext() = default;
  // Writes the window's picture as "<name>.png"; false when it cannot be
  // grabbed or written (the context reports the error).
  virtual bool Save(const Window& window, const std::string& name) = 0;
  // Writes a picture drawn without a window (a printed page) as
  // "<name>.png"; false when it is empty or cannot be written.
  virtual bool SaveImage(const QImage& image, const std::string& name) = 0;
  // Creates the dialog's window modelessly when it has none, shows it, lets
  // it paint, saves it as "<template id>.png" and destroys the window again
  // when it created it. False on failure.
  virtual bool SaveDialog(Dialog& dialog) = 0;
};

using RenderFunction = std::function<void(RenderContext&)>;
struct RenderEntry {
  std::string name;
  RenderFunction render;
};

// Adds a render function; a second one with the same name is refused
// (returns false).
bool RegisterRender(const std::string& name, RenderFunction render);
// All entries, sorted by name.
std::vector<RenderEntry> RenderEntries();

struct RenderRegistrar {
  RenderRegistrar(const std::string& name, RenderFunction render) {
    RegisterRender(name, std::move(render));
  }
};

// The texts shown in `window` and the controls below it that their
// controls cut (measured with the control's font: a wrapped static's lines
// fall below it, a line runs past its right edge, a button's caption past
// its frame), one line each: "<name>/<control id> \"text\": needs WxH of
// wxh". Hidden controls are not looked at. Empty when everything fits.
std::vector<std::string> TextsThatDoNotFit(const Window& window, const std::string& name);

// Runs every entry into `directory` (created when missing). Returns the
// number of pictures written; problems go to `errors`. The texts that do not
// fit their controls in each picture are listed in "fit.txt" there.
int RenderAll(const std::string& directory, std::vector<std::string>& errors);

}  // namespace velko::ui
