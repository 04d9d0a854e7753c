// The window layer's Win32 back-end under Wine: the dialogs the system makes
// of the kit's own templates, message boxes, the dialog font, DIBs with
// their palettes, the wizard as a property sheet, and the manifest.
#include "platform/ui/win32/Win32Ui.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/AppTemplates.h"
#include "resources/Resources.h"
#include "wizard/PageTemplates.h"

using namespace velko::app;

namespace {

using namespace velko::ui;
using namespace velko::ui::win32;
using velko::app::AppTemplate;
using velko::wizard::MethodPageTemplate;
using velko::wizard::QuestionPageTemplate;

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// Base units of a dialog's font as Windows computes them: the average width
// of A-Z a-z and the font's height.
struct Units {
  int x, y;
};
Units UnitsOf(HWND dialog) {
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SIZE extent{};
  GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &extent);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return Units{(extent.cx / 26 + 1) / 2, static_cast<int>(metrics.tmHeight)};
}

// The bits a template's style must still have in the made control: its
// class's own bits and those of tab order, grouping and state. (The dialog
// manager trades an edit's WS_BORDER for a client edge.)
constexpr DWORD kKeptBits = 0xFFFF | WS_TABSTOP | WS_GROUP | WS_VISIBLE | WS_DISABLED | WS_VSCROLL;

// Every control of `t` made in `dialog`, in template order, with its class,
// id, style and rectangle in pixels of the dialog's base units.
void ExpectControlsOf(HWND dialog, const DialogTemplate& t) {
  const Units units = UnitsOf(dialog);
  HWND control = GetWindow(dialog, GW_CHILD);
  for (const ControlTemplate& c : t.controls) {
    SCOPED_TRACE("template " + std::to_string(t.id) + ", control " + std::to_string(c.id) + " \"" +
                 c.text + "\"");
    ASSERT_NE(control, nullptr) << "fewer windows than controls";
    EXPECT_EQ(Lower(ClassNameOf(control)), Lower(c.className));
    EXPECT_EQ(GetDlgCtrlID(control), c.id);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    DWORD expected = c.style & kKeptBits;
    // A combo box hands its scroll bar to the dropped list.
    if (c.className == "ComboBox") expected &= ~DWORD{WS_VSCROLL};
    EXPECT_EQ(style & expected, expected)
        << std::hex << "style " << style << ", template " << c.style;
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(control, GWL_EXSTYLE));
    EXPECT_EQ(exStyle & c.exStyle, c.exStyle) << std::hex << exStyle;
    const RECT r = RectInParent(control);
    EXPECT_EQ(r.left, MulDiv(c.x, units.x, 4));
    EXPECT_EQ(r.top, MulDiv(c.y, units.y, 8));
    EXPECT_EQ(r.right, MulDiv(c.x, units.x, 4) + MulDiv(c.cx, units.x, 4));
    // A combo box's window is its selection field; cy is the dropped list's.
    if (c.className != "ComboBox") {
      EXPECT_EQ(r.bottom, MulDiv(c.y, units.y, 8) + MulDiv(c.cy, units.y, 8));
    }
    if (!c.items.empty()) {
      const UINT count = c.className == "ComboBox" ? CB_GETCOUNT : LB_GETCOUNT;
      EXPECT_EQ(SendMessageW(control, count, 0, 0), static_cast<LRESULT>(c.items.size()));
    }
    if (c.className == "Static" || c.className == "Button") {
      EXPECT_EQ(TextOf(control), c.text);
    }
    control = GetWindow(control, GW_HWNDNEXT);
  }
  EXPECT_EQ(control, nullptr) << "more windows than controls";
  RECT client{};
  GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, MulDiv(t.cx, units.x, 4));
  EXPECT_EQ(client.bottom, MulDiv(t.cy, units.y, 8));
}

TEST(Win32Dialogs, TheSystemMakesEveryTemplateWithItsControlsInPlace) {
  // The program's own dialogs are top-level; the pages are children of a
  // frame, as in the sheet.
  HWND frame = CreateWindowExW(0, L"#32770", L"frame", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(frame, nullptr);
  std::vector<const DialogTemplate*> templates;
  for (int id : {velko::app::kIntroDialogId, velko::app::kCompleteDialogId,
                 velko::app::kSavedDialogId, velko::app::kWebWaitDialogId}) {
    templates.push_back(AppTemplate(id));
  }
  for (int id : {velko::wizard::kContactPageId, velko::wizard::kInterestsPageId,
                 velko::wizard::kOffersPageId}) {
    templates.push_back(QuestionPageTemplate(id));
  }
  for (int id : {velko::wizard::kMethodPageId, velko::wizard::kMethodPageMenusId}) {
    templates.push_back(MethodPageTemplate(id));
  }
  for (const DialogTemplate* t : templates) {
    ASSERT_NE(t, nullptr);
    const bool child = (t->style & WS_CHILD) != 0;
    HWND dialog = CreateTemplateDialog(*t, child ? frame : nullptr);
    ASSERT_NE(dialog, nullptr) << "template " << t->id;
    if (!child) {
      EXPECT_EQ(TextOf(dialog), t->caption);
    }
    ExpectControlsOf(dialog, *t);
    DestroyWindow(dialog);
  }
  DestroyWindow(frame);
}

TEST(Win32Dialogs, TheCountryListComesFromTheResourcesWithTheTemplate) {
  const DialogTemplate* t = QuestionPageTemplate(velko::wizard::kContactPageId);
  ASSERT_NE(t, nullptr);
  ASSERT_FALSE(velko::wizard::CountryList().empty()) << "no text/COUNTRIES.txt in the program";
  HWND frame = CreateWindowExW(0, L"#32770", L"frame", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr,
                               nullptr, nullptr);
  HWND page = CreateTemplateDialog(*t, frame);
  ASSERT_NE(page, nullptr);
  HWND countries = GetDlgItem(page, velko::wizard::kCountryList);
  ASSERT_EQ(SendMessageW(countries, CB_GETCOUNT, 0, 0),
            static_cast<LRESULT>(velko::wizard::CountryList().size()));
  DestroyWindow(frame);
}

// Clicks OK from the dialog's first message and ends with the param.
INT_PTR CALLBACK ClickOk(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EndDialog(dialog, GetWindowLongPtrW(dialog, DWLP_USER));
    return TRUE;
  }
  return FALSE;
}

TEST(Win32Dialogs, AModalDialogRunsItsProcedureAndEndsWithItsCode) {
  const DialogTemplate* t = AppTemplate(velko::app::kCompleteDialogId);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->Find(IDOK), nullptr);
  EXPECT_EQ(RunTemplateDialog(*t, nullptr, ClickOk, 77), 77);
}

TEST(Win32Dialogs, ARefusedTemplateMakesNoWindow) {
  DialogTemplate t;
  t.cx = 100;
  t.cy = 50;
  t.style = WS_POPUP;
  t.controls.push_back(ChildControl("NoSuchClassAnywhere", "x", 5, 0, 0, 10, 10));
  EXPECT_EQ(CreateTemplateDialog(t, nullptr), nullptr);
  EXPECT_EQ(RunTemplateDialog(t, nullptr), -1);
}

TEST(Win32Dialogs, AnAddedControlHasItsStylesTheDialogsFontAndComesLast) {
  const DialogTemplate* t = MethodPageTemplate(velko::wizard::kMethodPageId);
  ASSERT_NE(t, nullptr);
  HWND frame = CreateWindowExW(0, L"#32770", L"frame", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr,
                               nullptr, nullptr);
  HWND page = CreateTemplateDialog(*t, frame);
  ASSERT_NE(page, nullptr);
  const RECT where{20, 30, 140, 50};
  HWND added = CreateControl(page, "Button", "Send a catalogue",
                             WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, where, 3001);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(GetDlgItem(page, 3001), added);
  EXPECT_EQ(Lower(ClassNameOf(added)), "button");
  const DWORD style = static_cast<DWORD>(GetWindowLongW(added, GWL_STYLE));
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_TYPEMASK),
            DWORD{WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX});
  const RECT r = RectInParent(added);
  EXPECT_TRUE(EqualRect(&r, &where));
  EXPECT_EQ(TextOf(added), "Send a catalogue");
  EXPECT_EQ(SendMessageW(added, WM_GETFONT, 0, 0), SendMessageW(page, WM_GETFONT, 0, 0));
  EXPECT_EQ(GetWindow(added, GW_HWNDNEXT), nullptr) << "not at the bottom of the z-order";
  // Clicked, the auto check box checks itself.
  SendMessageW(added, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(page, 3001), static_cast<UINT>(BST_CHECKED));

  EXPECT_EQ(CreateControl(page, "NoSuchClassAnywhere", "", WS_VISIBLE, where, 3002), nullptr);
  EXPECT_EQ(CreateControl(nullptr, "Button", "", WS_VISIBLE, where, 3003), nullptr);
  DestroyWindow(frame);
}

TEST(Win32MessageBoxes, CaptionedWithTheApplicationAndAnsweredByTheUser) {
  SetApplicationName("Velko Test");
  {
    ScopedMessageBoxHook hook(IDYES);
    EXPECT_EQ(ShowMessageBox(nullptr, "Register now?", MB_YESNO), IDYES);
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_EQ(hook.seen[0].caption, "Velko Test");
    EXPECT_EQ(hook.seen[0].type, static_cast<unsigned>(MB_YESNO));
    EXPECT_EQ(ShowMessageBox(nullptr, "x", MB_OK, "Other"), IDYES);
    EXPECT_EQ(hook.seen[1].caption, "Other");
  }
  // The system's own box: a second thread finds it by its caption and
  // presses No, as the user would.
  std::atomic<bool> found{false};
  std::thread user([&found] {
    for (int i = 0; i < 200 && !found; ++i) {
      if (HWND box = FindWindowW(L"#32770", L"Velko Test")) {
        wchar_t text[64] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 64);  // the box's text (static id -1)
        found = true;
        PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  const int answer = ShowMessageBox(nullptr, "Postpone the registration?", MB_YESNO);
  user.join();
  EXPECT_TRUE(found);
  EXPECT_EQ(answer, IDNO);
}

TEST(Win32Fonts, TheDialogFontHasThePointSizeAtTheResolutionAndTheWeight) {
  struct Case {
    int points;
    bool bold;
    int dpi;
  };
  for (const Case c : {Case{8, false, 96}, Case{8, true, 96}, Case{10, false, 144}}) {
    HFONT font = CreateDialogFont("MS Sans Serif", c.points, c.bold, c.dpi);
    ASSERT_NE(font, nullptr);
    LOGFONTW described{};
    ASSERT_EQ(GetObjectW(font, sizeof described, &described), static_cast<int>(sizeof described));
    EXPECT_EQ(described.lfHeight, -MulDiv(c.points, c.dpi, 72));
    EXPECT_EQ(described.lfWeight, c.bold ? FW_BOLD : FW_NORMAL);
    EXPECT_EQ(Narrow(described.lfFaceName), "MS Sans Serif");
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    EXPECT_EQ(metrics.tmWeight, c.bold ? FW_BOLD : FW_NORMAL);
    // The character height; a substituted face may round a pixel away.
    EXPECT_NEAR(metrics.tmHeight - metrics.tmInternalLeading, MulDiv(c.points, c.dpi, 72), 1);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
  }
}

std::vector<uint8_t> BitmapFile(const char* name) {
  const auto bytes = velko::res::Bytes(std::string("bitmap/") + name);
  return bytes ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>{};
}

TEST(Win32Bitmaps, APictureIsItsFilesPixelsAndPalette) {
  for (const char* name : {"REG256.bmp", "129.bmp", "2027.bmp"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = BitmapFile(name);
    ASSERT_GT(file.size(), 54u);
    const auto header = reinterpret_cast<const BITMAPINFOHEADER*>(file.data() + 14);
    Dib dib;
    std::string error;
    ASSERT_TRUE(dib.Load(file, error)) << error;
    EXPECT_EQ(dib.Width(), header->biWidth);
    EXPECT_EQ(dib.Height(), header->biHeight);
    EXPECT_EQ(dib.BitCount(), header->biBitCount);
    DIBSECTION section{};
    ASSERT_EQ(GetObjectW(dib.Bitmap(), sizeof section, &section), static_cast<int>(sizeof section));
    EXPECT_EQ(section.dsBmih.biBitCount, header->biBitCount);
    const uint32_t bitsAt = *reinterpret_cast<const uint32_t*>(file.data() + 10);
    const size_t size = static_cast<size_t>(section.dsBm.bmWidthBytes) * section.dsBm.bmHeight;
    ASSERT_EQ(file.size() - bitsAt >= size, true);
    EXPECT_EQ(std::memcmp(section.dsBm.bmBits, file.data() + bitsAt, size), 0);
    // The palette holds the file's colour table, red, green and blue.
    const int colors = 1 << header->biBitCount;
    ASSERT_NE(dib.Palette(), nullptr);
    std::vector<PALETTEENTRY> entries(static_cast<size_t>(colors));
    ASSERT_EQ(GetPaletteEntries(dib.Palette(), 0, static_cast<UINT>(colors), entries.data()),
              static_cast<UINT>(dib.ColorCount()));
    const uint8_t* table = file.data() + 14 + header->biSize;
    for (int i = 0; i < dib.ColorCount(); ++i) {
      EXPECT_EQ(entries[static_cast<size_t>(i)].peRed, table[i * 4 + 2]) << i;
      EXPECT_EQ(entries[static_cast<size_t>(i)].peGreen, table[i * 4 + 1]) << i;
      EXPECT_EQ(entries[static_cast<size_t>(i)].peBlue, table[i * 4]) << i;
    }
  }
}

TEST(Win32Bitmaps, ADamagedFileIsRefusedWithItsReason) {
  const std::vector<uint8_t> good = BitmapFile("REG256.bmp");
  ASSERT_GT(good.size(), 1200u);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "not a bitmap file"});
  auto magic = good;
  magic[0] = 'X';
  cases.push_back({"magic", magic, "not a bitmap file"});
  cases.push_back({"cut", std::vector<uint8_t>(good.begin(), good.begin() + 1200),
                   "the bitmap file is cut short"});
  auto rle = good;
  rle[14 + 16] = BI_RLE8;
  cases.push_back({"compressed", rle, "only uncompressed"});
  auto wide = good;
  wide[14 + 7] = 0x40;  // width beyond 16384
  cases.push_back({"size", wide, "out of range"});
  auto bigHeader = good;
  bigHeader[14 + 2] = 0x10;  // an info header longer than the file
  cases.push_back({"header", bigHeader, "header is damaged"});
  for (const Case& c : cases) {
    Dib dib;
    std::string error;
    EXPECT_FALSE(dib.Load(c.file, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(dib.Bitmap(), nullptr) << c.what;
  }
}

// --- The wizard ---------------------------------------------------------------

HWND SheetButton(const WizardSheet& sheet, int id) {
  return GetDlgItem(sheet.Window(), id);
}
constexpr int kBack = 0x3023, kNext = 0x3024, kFinish = 0x3025;

bool Shown(HWND button) {
  return IsWindowVisible(button) && IsWindowEnabled(button);
}

class Win32Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id : {velko::wizard::kContactPageId, velko::wizard::kInterestsPageId,
                   velko::wizard::kOffersPageId}) {
      sheet.AddPage(*QuestionPageTemplate(id));
    }
    sheet.SetCaption("Product Registration");
  }
  void Press(int button) {
    SendMessageW(sheet.Window(), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
    Pump();
  }
  void Type(int id, const std::string& text) {
    HWND control = GetDlgItem(sheet.CurrentPage(), id);
    ASSERT_NE(control, nullptr) << id;
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
  }
  std::string Stored(int page, int id) const {
    auto it = sheet.Store().find({page, id});
    return it == sheet.Store().end() ? "<none>" : it->second;
  }
  WizardSheet sheet;
};

TEST_F(Win32Wizard, APagesFieldsReachTheStoreWhenNextIsPressed) {
  using namespace velko::wizard;
  ASSERT_NE(sheet.Open(nullptr), nullptr);
  Pump();
  // A wizard's caption is its page's title: the template's caption.
  EXPECT_EQ(TextOf(sheet.Window()), QuestionPageTemplate(kContactPageId)->caption);
  ASSERT_EQ(sheet.CurrentIndex(), 0);
  EXPECT_FALSE(IsWindowEnabled(SheetButton(sheet, kBack)));
  EXPECT_TRUE(Shown(SheetButton(sheet, kNext)));

  Type(kFirstNameEdit, "Ada");
  Type(kLastNameEdit, "Lovelace");
  Type(kCityEdit, "Zürich");
  HWND countries = GetDlgItem(sheet.CurrentPage(), kCountryList);
  ASSERT_GT(SendMessageW(countries, CB_GETCOUNT, 0, 0), 2);
  SendMessageW(countries, CB_SETCURSEL, 2, 0);
  EXPECT_EQ(Stored(kContactPageId, kFirstNameEdit), "<none>");

  Press(PSBTN_NEXT);
  EXPECT_EQ(sheet.CurrentIndex(), 1);
  EXPECT_EQ(Stored(kContactPageId, kFirstNameEdit), "Ada");
  EXPECT_EQ(Stored(kContactPageId, kLastNameEdit), "Lovelace");
  EXPECT_EQ(Stored(kContactPageId, kCityEdit), "Zürich");
  EXPECT_EQ(Stored(kContactPageId, kCountryList), CountryList()[2]);
  EXPECT_EQ(Stored(kContactPageId, kCompanyEdit), "");
  EXPECT_TRUE(Shown(SheetButton(sheet, kBack)));
  EXPECT_EQ(TextOf(sheet.Window()), QuestionPageTemplate(kInterestsPageId)->caption);

  // A check box of the second page keeps its state.
  CheckDlgButton(sheet.CurrentPage(), kOsLinuxCheck, BST_CHECKED);
  Press(PSBTN_NEXT);
  EXPECT_EQ(sheet.CurrentIndex(), 2);
  EXPECT_EQ(Stored(kInterestsPageId, kOsLinuxCheck), "1");
  EXPECT_EQ(Stored(kInterestsPageId, kOsOs2Check), "0");
  // The last page shows Finish in place of Next.
  EXPECT_TRUE(Shown(SheetButton(sheet, kFinish)));
  EXPECT_FALSE(IsWindowVisible(SheetButton(sheet, kNext)));

  Type(kCommentsEdit, "none");
  sheet.SetFinishText("Register");
  EXPECT_EQ(TextOf(SheetButton(sheet, kFinish)), "Register");
  EXPECT_EQ(sheet.Finished(), 0);
  Press(PSBTN_FINISH);
  EXPECT_EQ(sheet.Finished(), 12325);
  EXPECT_EQ(Stored(kOffersPageId, kCommentsEdit), "none");
}

TEST_F(Win32Wizard, ARefusedNextKeepsThePageAndSavesNothing) {
  using namespace velko::wizard;
  int asked = 0;
  sheet.SetNextHandler([&asked](WizardSheet&, int templateId, HWND page) {
    ++asked;
    EXPECT_EQ(templateId, kContactPageId);
    return TextOf(GetDlgItem(page, kFirstNameEdit)).empty() ? -1 : 0;
  });
  ASSERT_NE(sheet.Open(nullptr), nullptr);
  Pump();
  Type(kCityEdit, "Bern");
  Press(PSBTN_NEXT);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(sheet.CurrentIndex(), 0);
  EXPECT_EQ(Stored(kContactPageId, kCityEdit), "<none>");
  Type(kFirstNameEdit, "Ada");
  Press(PSBTN_NEXT);
  EXPECT_EQ(sheet.CurrentIndex(), 1);
  EXPECT_EQ(Stored(kContactPageId, kCityEdit), "Bern");
}

TEST_F(Win32Wizard, NextToATemplateIdAndTheSelectionMessageMoveToThatPage) {
  using namespace velko::wizard;
  sheet.SetNextHandler([](WizardSheet&, int templateId, HWND) {
    return templateId == kContactPageId ? kOffersPageId : 0;
  });
  ASSERT_NE(sheet.Open(nullptr), nullptr);
  Pump();
  Type(kFirstNameEdit, "Ada");
  Press(PSBTN_NEXT);
  EXPECT_EQ(sheet.CurrentIndex(), 2);
  EXPECT_EQ(Stored(kContactPageId, kFirstNameEdit), "Ada");
  EXPECT_TRUE(sheet.SetCurrentPage(1));
  Pump();
  EXPECT_EQ(sheet.CurrentIndex(), 1);
  EXPECT_FALSE(sheet.SetCurrentPage(3));
  // Back from the middle page: the first page shows what it held.
  Press(PSBTN_BACK);
  EXPECT_EQ(sheet.CurrentIndex(), 0);
  EXPECT_EQ(TextOf(GetDlgItem(sheet.CurrentPage(), kFirstNameEdit)), "Ada");
  Press(PSBTN_CANCEL);
  EXPECT_EQ(sheet.Finished(), IDCANCEL);
}

// --- The manifest -----------------------------------------------------------------

TEST(Win32Manifest, TheProgramGetsCommonControlsSixAndPerMonitorDpiAwareness) {
  // The loader took comctl32 from the side-by-side assembly the manifest
  // names (Wine's copy there reports 5.81 from DllGetVersion, so the
  // assembly is what tells).
  HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(comctl, path, MAX_PATH);
  const std::string loaded = Lower(Narrow(path));
  EXPECT_NE(loaded.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
            std::string::npos)
      << loaded;

  HMODULE user = GetModuleHandleW(L"user32.dll");
  using GetContext = HANDLE(WINAPI*)();
  using GetAwareness = int(WINAPI*)(HANDLE);
  auto getContext = reinterpret_cast<GetContext>(
      reinterpret_cast<void*>(GetProcAddress(user, "GetThreadDpiAwarenessContext")));
  auto getAwareness = reinterpret_cast<GetAwareness>(
      reinterpret_cast<void*>(GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext")));
  ASSERT_NE(getContext, nullptr);
  ASSERT_NE(getAwareness, nullptr);
  EXPECT_EQ(getAwareness(getContext()), 2);  // DPI_AWARENESS_PER_MONITOR_AWARE
}

}  // namespace
