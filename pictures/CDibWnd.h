// A child window that shows one CDIB scaled to its client area: the picture
// windows that pages and dialogs put in place of their "BMP_" statics, and
// the form picture of the print view.
//
// The object owns its window; the window also dies with its parent window,
// after which the object stays valid and simply has no window.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "pictures/CDIB.h"
#include "platform/ui/Window.h"

class QPainter;

namespace velko::pictures {

class CDibWnd {
 public:
  // Window class name of picture windows.
  static constexpr const char* kClassName = "CDibWnd";
  // Control id of every picture window made from a "BMP_" static; the
  // pictures of one page share it.
  static constexpr int kPictureId = 333;

  CDibWnd();
  virtual ~CDibWnd();
  CDibWnd(const CDibWnd&) = delete;
  CDibWnd& operator=(const CDibWnd&) = delete;

  // Draws m_dib scaled to the window's client rectangle.
  virtual void OnDraw(QPainter& dc);
  // Resizes the top-level window holding this one so that its client area
  // has the picture's size (position unchanged, not activated).
  virtual void SizeFrameToPicture();
  // When `active` is nonzero, DoRealize(false).
  virtual void OnActivateNotify(int active, void* a, void* b);

  // Realizes the picture's palette; repaints when entries changed or in the
  // background. Returns the number of changed entries.
  int DoRealize(bool background);

  // Creates the window as a child of `parent` with the window name, style
  // bits, rectangle (parent client pixels) and control id. Returns the
  // window, or a null one when the parent is null or a window exists.
  velko::ui::Window Create(const velko::ui::Window& parent, const std::string& windowName,
                           uint32_t style, const velko::ui::Rect& rect, int id);
  // The picture window of the "BMP_" convention: name "BMap", child,
  // visible and disabled.
  velko::ui::Window CreatePicture(const velko::ui::Window& parent, const velko::ui::Rect& rect,
                                  int id);
  // Loads the named bitmap resource into m_dib; false leaves it empty.
  bool LoadBitmap(const std::string& name) { return m_dib.Load(name) != 0; }

  velko::ui::Window GetWindow() const { return velko::ui::Window(widget_.data()); }
  CDIB& Dib() { return m_dib; }

  CDIB m_dib;

 private:
  class Widget;
  QPointer<QWidget> widget_;
};

// The "BMP_" convention: every direct child of `parent` whose text begins
// with "BMP_" is hidden and replaced by a picture window of its rectangle
// (id CDibWnd::kPictureId) showing the bitmap named by the rest of the text (empty when
// there is none), placed directly behind it in z-order. The picture windows
// are appended to `pictures`.
void ReplaceBitmapStatics(const velko::ui::Window& parent,
                          std::vector<std::unique_ptr<CDibWnd>>& pictures);

}  // namespace velko::pictures
