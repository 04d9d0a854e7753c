#include "pictures/CDibWnd.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace velko::pictures {

class CDibWnd::Widget : public QWidget {
 public:
  explicit Widget(CDibWnd* owner) : owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
  }
  CDibWnd* owner_;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (owner_ == nullptr) return;
    QPainter painter(this);
    owner_->OnDraw(painter);
  }
  void changeEvent(QEvent* event) override {
    // Another window changed the colours: realize again in the background.
    if (owner_ != nullptr && event->type() == QEvent::PaletteChange) owner_->DoRealize(true);
    QWidget::changeEvent(event);
  }
};

CDibWnd::CDibWnd() = default;

CDibWnd::~CDibWnd() {
  if (auto* w = static_cast<Widget*>(widget_.data())) {
    w->owner_ = nullptr;
    delete w;
  }
}

void CDibWnd::OnDraw(QPainter& dc) {
  if (widget_.isNull()) return;
  m_dib.Draw(dc, widget_->width(), widget_->height());
}

void CDibWnd::SizeFrameToPicture() {
  if (widget_.isNull()) return;
  const QSize picture = m_dib.GetSize();
  if (picture.isEmpty()) return;
  QWidget* frame = widget_->window();
  // The frame grows by what the picture lacks in this window's client area.
  frame->resize(frame->width() + picture.width() - widget_->width(),
                frame->height() + picture.height() - widget_->height());
}

void CDibWnd::OnActivateNotify(int active, void*, void*) {
  if (active != 0) DoRealize(false);
}

int CDibWnd::DoRealize(bool background) {
  const int changed = m_dib.Realize(widget_.data(), background);
  if ((changed > 0 || background) && widget_) widget_->update();
  return changed;
}

velko::ui::Window CDibWnd::Create(const velko::ui::Window& parent, const std::string& windowName,
                                  uint32_t style, const velko::ui::Rect& rect, int id) {
  if (parent.IsNull() || !widget_.isNull()) return velko::ui::Window();
  auto* w = new Widget(this);
  w->setParent(parent.widget());
  widget_ = w;
  return velko::ui::AttachWindow(parent, w, kClassName, windowName, style, rect, id);
}

velko::ui::Window CDibWnd::CreatePicture(const velko::ui::Window& parent,
                                         const velko::ui::Rect& rect, int id) {
  using namespace velko::ui;
  return Create(parent, "BMap", WS_CHILD | WS_VISIBLE | WS_DISABLED, rect, id);
}

void ReplaceBitmapStatics(const velko::ui::Window& parent,
                          std::vector<std::unique_ptr<CDibWnd>>& pictures) {
  static const std::string kMarker = "BMP_";
  std::vector<velko::ui::Window> children;
  for (velko::ui::Window w = parent.FirstChild(); w; w = w.NextSibling()) children.push_back(w);
  for (velko::ui::Window& w : children) {
    const std::string text = w.Text();
    if (text.compare(0, kMarker.size(), kMarker) != 0) continue;
    w.Hide();
    auto picture = std::make_unique<CDibWnd>();
    picture->LoadBitmap(text.substr(kMarker.size()));
    velko::ui::Window created = picture->CreatePicture(parent, w.GetRect(), CDibWnd::kPictureId);
    created.PlaceBehind(w);
    pictures.push_back(std::move(picture));
  }
}

}  // namespace velko::pictures
