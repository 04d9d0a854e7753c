// The order information window of Pricenote on Win32: the form of the Qt
// window (pricenote/Torderdlg.h) with the same controls, places and sizes
// (pixels at 96 dpi, scaled to the screen's), texts and settings: the
// product box with its background colour see-through, the priority code
// paragraph, the order address (a link opened by the shell) and number,
// and Close. The opener is injectable so tests can watch the click.
#pragma once

#include "platform/ui/win32/Win32Ui.h"

#include <functional>
#include <string>

namespace velko::pricenote {

class OrderWindow {
 public:
  using Opener = std::function<void(const std::string& address)>;

  // Builds the window (hidden; Show() shows it). `opener` defaults to the
  // shell's default handler.
  explicit OrderWindow(Opener opener = {});
  ~OrderWindow();
  OrderWindow(const OrderWindow&) = delete;
  OrderWindow& operator=(const OrderWindow&) = delete;

  void Show();
  // Destroying the window ends the program's message loop.
  void QuitWhenClosed() { quitWhenClosed_ = true; }
  // Click on the address: opens it, with the hourglass while the opener runs.
  void URLClick();

  static const char* ApplicationTitle();

  HWND window = nullptr;
  HWND Image = nullptr;
  HWND GroupBox = nullptr;
  HWND paragraph1 = nullptr;
  HWND paragraph2 = nullptr;
  HWND URL = nullptr;
  HWND phonenumber = nullptr;
  HWND closeBtn = nullptr;

  // The picture shown, with the colour of its bottom-left pixel made the
  // window's background colour in its colour table.
  const ui::win32::Dib& Picture() const { return picture_; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Build();
  HWND Label(const std::string& text, int x, int y, int cx, int cy, DWORD style, HFONT font);
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  Opener opener_;
  std::string address_;
  int dpi_ = 96;
  HFONT formFont_ = nullptr;
  HFONT labelFont_ = nullptr;
  HFONT linkFont_ = nullptr;
  ui::win32::Dib picture_;
  bool quitWhenClosed_ = false;
};

}  // namespace velko::pricenote
