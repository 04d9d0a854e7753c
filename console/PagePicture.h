// A page's picture as a browser shows it. A fax server hands over TIFF
// (G3 or G4, at 204 x 98 or 204 x 196 dots per inch), which no browser
// draws: such a picture is sent as PNG, its lines stretched to square
// dots so the page is not squashed. PNG, JPEG and GIF go as they came.
#pragma once

#include <string>

namespace velko::console {

// The picture to send for `bytes` of type `type` ("image/tiff", ...), and
// its type; false with the reason when it is no picture Leptonica reads
// or is larger than a page could be.
bool PagePicture(const std::string& bytes, const std::string& type, std::string* out,
                 std::string* outType, std::string* why);

}  // namespace velko::console
