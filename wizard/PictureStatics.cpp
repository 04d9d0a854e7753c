/*
 * Walks a page's direct children and swaps marked static texts for picture windows, whose objects
 * the caller's vector then owns. Without the picture class's header it does nothing.
 */
#include "wizard/PictureStatics.h"

#include <string>

#if __has_include("wizard/CDibWnd.h")
#include "wizard/CDibWnd.h"
#define VELKO_HAS_PICTURES 1
#endif

namespace velko::wizard {

using velko::ui::Window;

void ReplacePictureStatics(const Window& parent, std::vector<std::unique_ptr<CDibWnd>>& pictures) {
#ifndef VELKO_HAS_PICTURES
  (void)parent;
  (void)pictures;
#else
  static const std::string kMarker = "BMP_";
  for (Window w = parent.FirstChild(); w; w = w.NextSibling()) {
    const std::string text = w.Text();
    // A text shorter than the marker compares unequal and is skipped; "BMP_" alone passes with an
    // empty name.
    if (text.compare(0, kMarker.size(), kMarker) != 0) continue;
    w.Hide();
    const velko::ui::Rect rect = w.GetRect();
    auto picture = std::make_unique<CDibWnd>();
    picture->LoadBitmap(text.substr(kMarker.size()));
    Window created = picture->CreatePicture(parent, rect, kPictureWindowId);
    created.PlaceBehind(w);
    pictures.push_back(std::move(picture));
  }
#endif
}

}  // namespace velko::wizard
