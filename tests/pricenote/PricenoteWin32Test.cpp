// Pricenote's order window on Win32 under Wine: the controls where the form
// puts them with the texts of the product and the settings, the box with
// its background see-through, the address click under the hourglass, and
// Close ending the program's loop.
#include "pricenote/win32/OrderWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings/Settings.h"

namespace {

using velko::pricenote::OrderWindow;
using velko::ui::win32::RectInParent;
using velko::ui::win32::TextOf;

class PricenoteWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    velko::settings::Settings s;
    s.Set("OrderWebAddress", "https://order.example/stonewarden?x=1&y=2");
    s.Set("OrderTelephoneNumber", "1-800-555-0111");
    velko::settings::SetCurrent(s);
  }
  void TearDown() override { velko::settings::SetCurrent({}); }
};

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

TEST_F(PricenoteWin32, ControlsSitWhereTheFormPutsThemWithTheirTexts) {
  OrderWindow form([](const std::string&) {});
  ASSERT_NE(form.window, nullptr);
  EXPECT_EQ(TextOf(form.window), "Lumbervale Order Information");
  RECT client{};
  GetClientRect(form.window, &client);
  EXPECT_EQ(client.right, 510);
  EXPECT_EQ(client.bottom, 221);
  struct Row {
    const char* name;
    HWND window;
    RECT rect;  // left, top, right, bottom in the form's client pixels
    bool grows;
  } rows[] = {
      {"Image", form.Image, {8, 8, 155, 205}, false},
      {"GroupBox", form.GroupBox, {168, 25, 497, 179}, false},
      {"paragraph1", form.paragraph1, {180, 43, 486, 91}, true},
      {"paragraph2", form.paragraph2, {180, 108, 454, 124}, true},
      {"URL", form.URL, {180, 125, 389, 141}, true},
      {"phonenumber", form.phonenumber, {180, 146, 362, 162}, true},
      {"closeBtn", form.closeBtn, {422, 189, 497, 214}, false},
  };
  for (const Row& r : rows) {
    ASSERT_NE(r.window, nullptr) << r.name;
    const RECT got = RectInParent(r.window);
    EXPECT_EQ(got.left, r.rect.left) << r.name;
    EXPECT_EQ(got.top, r.rect.top) << r.name;
    // Labels may grow to fit their text, never shrink or move.
    if (r.grows) {
      EXPECT_GE(got.right, r.rect.right) << r.name;
      EXPECT_GE(got.bottom, r.rect.bottom) << r.name;
    } else {
      EXPECT_EQ(got.right, r.rect.right) << r.name;
      EXPECT_EQ(got.bottom, r.rect.bottom) << r.name;
    }
  }
  EXPECT_EQ(TextOf(form.paragraph1),
            "As a preferred customer, you will receive special pricing on Lumbervale  products.  "
            "Use priority code PRKD771  when ordering. ");
  EXPECT_EQ(TextOf(form.paragraph2), "For product and pricing information, visit us at:  ");
  EXPECT_EQ(TextOf(form.URL), "https://order.example/stonewarden?x=1&y=2");
  EXPECT_EQ(TextOf(form.phonenumber), "Or call 1-800-555-0111 to order.");
  EXPECT_EQ(TextOf(form.closeBtn), "Close");
  // '&' shows as itself, not as a mnemonic marker.
  EXPECT_TRUE(GetWindowLongW(form.URL, GWL_STYLE) & SS_NOPREFIX);
  // The whole address shows: the label is at least as wide as its text.
  HDC dc = GetDC(form.URL);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(form.URL, WM_GETFONT, 0, 0)));
  SIZE extent{};
  const std::wstring address = velko::ui::win32::Wide(TextOf(form.URL));
  GetTextExtentPoint32W(dc, address.c_str(), static_cast<int>(address.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(form.URL, dc);
  const RECT url = RectInParent(form.URL);
  EXPECT_GE(url.right - url.left, extent.cx);
  // The link's font is the labels' 10 points, underlined.
  LOGFONTW link{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.URL, WM_GETFONT, 0, 0)), sizeof link, &link);
  EXPECT_TRUE(link.lfUnderline);
  EXPECT_EQ(link.lfHeight, -13);
}

TEST_F(PricenoteWin32, ThePictureIsTheBoxWithItsBackgroundColourSeeThrough) {
  OrderWindow form([](const std::string&) {});
  const velko::ui::win32::Dib& box = form.Picture();
  ASSERT_NE(box.Bitmap(), nullptr) << "the box picture is not in the program";
  EXPECT_EQ(box.Width(), 147);
  EXPECT_EQ(box.Height(), 197);
  EXPECT_EQ(box.BitCount(), 8);
  EXPECT_EQ(reinterpret_cast<HBITMAP>(SendMessageW(form.Image, STM_GETIMAGE, IMAGE_BITMAP, 0)),
            box.Bitmap());
  // Drawn, the bottom-left corner is the window's background; the middle
  // of the box is not.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, box.Bitmap());
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(GetPixel(dc, 0, 196), face);
  EXPECT_NE(GetPixel(dc, 60, 100), face);
  SelectObject(dc, old);
  DeleteDC(dc);
}

TEST_F(PricenoteWin32, ClickingTheAddressOpensItUnderTheHourglass) {
  std::vector<std::string> opened;
  std::vector<HCURSOR> during;
  OrderWindow form([&](const std::string& address) {
    opened.push_back(address);
    during.push_back(GetCursor());
  });
  form.Show();
  Pump();
  const HCURSOR before = GetCursor();
  // What the label sends when it is clicked (SS_NOTIFY).
  SendMessageW(form.window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(form.URL), STN_CLICKED),
               reinterpret_cast<LPARAM>(form.URL));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://order.example/stonewarden?x=1&y=2");
  EXPECT_EQ(during[0], LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)));  // IDC_WAIT
  EXPECT_EQ(GetCursor(), before);
  // A click elsewhere opens nothing.
  SendMessageW(form.window, WM_COMMAND, MAKEWPARAM(0, STN_CLICKED),
               reinterpret_cast<LPARAM>(form.paragraph2));
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(PricenoteWin32, CloseAndTheCloseBoxEndTheProgramsLoop) {
  for (bool viaButton : {true, false}) {
    OrderWindow form([](const std::string&) {});
    form.QuitWhenClosed();
    form.Show();
    if (viaButton) {
      PostMessageW(form.closeBtn, BM_CLICK, 0, 0);
    } else {
      PostMessageW(form.window, WM_CLOSE, 0, 0);  // what the close box does
    }
    // A guard: the loop must end before it fires.
    const UINT_PTR guard = SetTimer(nullptr, 0, 10000, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_TIMER && msg.hwnd == nullptr) break;
      DispatchMessageW(&msg);
    }
    KillTimer(nullptr, guard);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT)) << (viaButton ? "Close" : "close box");
    EXPECT_EQ(form.window, nullptr);
  }
}

}  // namespace
