// Pictures of the modem session's progress dialog for "velko-tool render
// DIR": dialog 2011 while dialling (2011.png, the modem icon and its
// status line) and while sending (2011-sending.png).
#include "platform/ui/RenderRegistry.h"
#include "wizard/StatusDialog.h"

using namespace velko::wizard;

namespace {

const velko::ui::RenderRegistrar kStatus("status", [](velko::ui::RenderContext& ctx) {
  StatusDialog dialog;
  if (!dialog.CreateWindow()) return;
  StatusTextSink* sink = dialog.CreateStatusSink(StatusDialog::kStatusControl);
  sink->SetOverwrite(true);
  sink->WriteText("Checking for modem", true);
  dialog.SetIcon(StatusDialog::kIconControl, 2014);
  ctx.SaveDialog(dialog);
  sink->WriteText("Sending Product Info", true);
  dialog.StartAnimation(StatusDialog::kIconControl, 2017, 2018);
  ctx.Save(dialog.GetWindow(), "2011-sending");
});

}  // namespace
