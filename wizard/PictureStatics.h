// The "BMP_" convention of the wizard's pages: a static text "BMP_NAME"
// becomes a picture window of the same rectangle showing bitmap NAME.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Window.h"

#if __has_include("wizard/CDibWnd.h")
#include "wizard/CDibWnd.h"
#else
class CDibWnd {};
#endif

namespace velko::wizard {

// The id every picture window gets.
inline constexpr int kPictureWindowId = 333;

// For each direct child of `parent` whose text begins with "BMP_": hides it
// and creates a picture window ("BMap", child, visible and disabled, id 333)
// on its rectangle, placed behind it, loaded with the named bitmap (empty
// when there is none). The windows are appended to `pictures`.
void ReplacePictureStatics(const velko::ui::Window& parent,
                           std::vector<std::unique_ptr<CDibWnd>>& pictures);

}  // namespace velko::wizard
