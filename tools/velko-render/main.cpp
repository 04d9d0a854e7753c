// velko-render DIR (what "velko-tool render DIR" runs): a PNG of every
// dialog and wizard page that the render registry knows
// (platform/ui/RenderRegistry.h), drawn on the offscreen platform. Also the
// entries of the window layer itself: the bitmaps of the wizard and a sample
// dialog with pictures. It is a program of its own so that velko-tool and
// its other commands stay free of windows.
// velko-render --reply SCRIPT PNG: the page after a reply script's answer
// (ReplyRender.cpp).
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "pictures/BetterDialog.h"
#include "pictures/CDibWnd.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/RenderRegistry.h"
#include "platform/ui/Ui.h"
#include "product/ProgramInfo.h"
#include "resources/Texts.h"

using namespace velko::pictures;

namespace {

using namespace velko::ui;

// Template id of the sample dialog; no dialog of the programs uses it.
constexpr int kSampleTemplate = 9500;

DialogTemplate SampleTemplate() {
  DialogTemplate t;
  t.id = kSampleTemplate;
  t.caption = "Picture sample";
  t.cx = 384;
  t.cy = 200;
  t.style |= WS_VISIBLE | WS_SYSMENU;
  auto add = [&t](const char* cls, const char* text, int id, int x, int y, int cx, int cy,
                  uint32_t style) {
    t.controls.push_back(ChildControl(cls, text, id, x, y, cx, cy, style));
  };
  add("Static", "BMP_REG256", IDC_STATIC, 18, 20, 79, 158, 0);
  add("Static", "BMP_1STSCREENBOLD", IDC_STATIC, 118, 20, 163, 10, 0);
  add("Static", "A dialog built from a template: its \"BMP_\" statics became pictures.", IDC_STATIC,
      118, 40, 244, 20, 0);
  add("Edit", "Edit text", 1000, 118, 66, 120, 12, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP);
  add("ComboBox", "", 1001, 248, 66, 100, 60, CBS_DROPDOWNLIST | WS_TABSTOP);
  add("Button", "Check box", 1002, 118, 86, 80, 10, BS_AUTOCHECKBOX | WS_TABSTOP);
  add("Button", "Radio one", 1003, 118, 100, 80, 10, BS_AUTORADIOBUTTON | WS_GROUP);
  add("Button", "Radio two", 1004, 200, 100, 80, 10, BS_AUTORADIOBUTTON);
  add("Button", "Frame", IDC_STATIC, 110, 80, 250, 36, BS_GROUPBOX);
  add("Static", "BMP_ZM_BAN", IDC_STATIC, 118, 124, 100, 20, 0);
  add("Button", "OK", IDOK, 250, 176, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP);
  add("Button", "Cancel", IDCANCEL, 310, 176, 50, 14, WS_TABSTOP);
  t.controls[4].items = {"Retail", "Catalog", "Other"};
  return t;
}

const RenderRegistrar kSample("layer-sample", [](RenderContext& ctx) {
  RegisterTemplate(SampleTemplate());
  struct Sample : BetterDialog {
    Sample() : BetterDialog(kSampleTemplate, nullptr) {}
    bool OnInitDialog() override {
      BetterDialog::OnInitDialog();
      GetDlgItem(1001).SetCurSel(1);
      GetDlgItem(1003).SetCheck(BST_CHECKED);
      return true;
    }
  } dialog;
  ctx.SaveDialog(dialog);
});

// The bitmaps as the programs carry them, each in a window of its size,
// named "bitmap-<name>".
const RenderRegistrar kBitmaps("layer-bitmaps", [](RenderContext& ctx) {
  for (const char* name : {"REG256", "1STSCREENBOLD", "2027"}) {
    CDibWnd picture;
    if (!picture.LoadBitmap(name)) continue;
    const QSize size = picture.m_dib.GetSize();
    Dialog frame;
    if (!frame.Create()) continue;
    frame.GetWindow().widget()->setFixedSize(size);
    picture.CreatePicture(frame.GetWindow(), Rect{0, 0, size.width(), size.height()},
                          CDibWnd::kPictureId);
    ctx.Save(picture.GetWindow(), std::string("bitmap-") + name);
    frame.DestroyWindow();
  }
});

}  // namespace

// ReplyRender.cpp.
int RenderReplyPage(const std::string& scriptPath, const std::string& pngPath);

int main(int argc, char** argv) {
  if (const int answered = velko::product::AnswerHelpOrVersion(
          argc, argv, "velko-render",
          "Usage: velko-render DIR\n"
          "  or:  velko-render --reply SCRIPT PNG\n"
          "A PNG picture of every dialog and page of the programs into DIR (what\n"
          "velko-tool render DIR runs), drawn on the offscreen platform; with --reply,\n"
          "the page a buyer sees after SCRIPT's reply.\n"
          "\n"
          "  -h, --help     show this text\n"
          "      --version  show the version\n");
      answered >= 0) {
    return answered;
  }
  const bool reply = argc == 4 && std::string(argv[1]) == "--reply";
  if (argc != 2 && !reply) {
    std::cerr << "usage: velko-tool render DIR\n"
                 "       velko-render --reply SCRIPT PNG   the page after SCRIPT's reply\n";
    return 2;
  }
  // Pictures come from the offscreen platform, whatever the desktop is.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EnsureApplication();
  // The pictures show the windows in the user's language, as the programs
  // would (LANG=de_DE.UTF-8 velko-tool render DIR).
  UseQtTranslations(velko::res::UseUserLanguage());
  SetTextTranslator(&velko::res::Shown);
  if (reply) return RenderReplyPage(argv[2], argv[3]);
  std::vector<std::string> errors;
  const std::string dir = argv[1];
  const int written = RenderAll(dir, errors);
  for (const std::string& e : errors) std::cerr << "velko-tool render: " << e << "\n";
  std::cout << written << " pictures written to " << dir << "\n";
  return errors.empty() && written > 0 ? 0 : 1;
}
