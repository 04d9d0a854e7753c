#include "service/paper/FormReader.h"

#include "service/paper/RowFont.h"

// Qt's case of letters only; its keywords would clash with the names here.
#define QT_NO_KEYWORDS
#include <QString>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>
#include <zbar.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "formats/FieldMap.h"
#include "formats/FieldRecord.h"
#include "formats/FormCode.h"
#include "formats/FormLayout.h"
#include "formats/ProductProfile.h"
#include "product/Product.h"

using namespace velko::formats;

namespace velko::paper {
namespace {

// Everything is read at this resolution, across and down.
constexpr int kDpi = 300;
constexpr double kPi = 3.14159265358979323846;

int In(double inches) {
  return static_cast<int>(std::lround(inches * kDpi));
}
// Low-English units (0.01 inch) to pixels.
int Units(int units) {
  return static_cast<int>(std::lround(units * kDpi / 100.0));
}

// Where the first row's capitals begin below the row's y: the font's
// ascent above its capitals (10 points, extra-bold).
constexpr double kCapTop = 0.028;
// The part of a row that holds its text, from its capitals' top.
constexpr double kBandAbove = 0.04;
constexpr double kBandBelow = 0.14;
// The row font's capitals (0.729 em of 10 points), and the part of a row
// its own accents and descenders take, clear of its neighbours'.
constexpr double kCapHeight = 0.101;
constexpr double kAboveCaps = 0.04;
constexpr double kBelowCaps = 0.143;
// The largest blob of ink on one side only that a certain reading leaves:
// less than an accent, a dot or the difference of a capital.
constexpr int kMisfitPixels = 16;
// A gap between words of a row: a blank is some 15 pixels, the gap between
// two letters of a word a few.
constexpr int kWordGap = 9;
// A near reading that lies on the ink closer than the reading itself by
// more than this many pixels is likelier than it.
constexpr int kCloseMargin = 8;

constexpr char kTagCharacters[] =
    "<>ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Empty() const { return right <= left || bottom <= top; }
};

Box Clip(Box b, int w, int h) {
  b.left = std::clamp(b.left, 0, w);
  b.right = std::clamp(b.right, 0, w);
  b.top = std::clamp(b.top, 0, h);
  b.bottom = std::clamp(b.bottom, 0, h);
  return b;
}

bool Bit(const l_uint32* line, int x) {
  return GET_DATA_BIT(line, x) != 0;
}

// Ink pixels of the one-bit picture in the box.
int InkIn(Pix* bin, Box b) {
  b = Clip(b, pixGetWidth(bin), pixGetHeight(bin));
  if (b.Empty()) return 0;
  l_int32 count = 0;
  BOX* box = boxCreate(b.left, b.top, b.Width(), b.Height());
  PixPtr part = Own(pixClipRectangle(bin, box, nullptr));
  boxDestroy(&box);
  if (part) pixCountPixels(part.get(), &count, nullptr);
  return count;
}

// Ink per column of the box, left to right.
std::vector<int> ColumnInk(Pix* bin, Box b) {
  b = Clip(b, pixGetWidth(bin), pixGetHeight(bin));
  std::vector<int> ink(static_cast<size_t>(std::max(0, b.Width())), 0);
  const l_uint32* data = pixGetData(bin);
  const int wpl = pixGetWpl(bin);
  for (int y = b.top; y < b.bottom; ++y) {
    const l_uint32* line = data + static_cast<ptrdiff_t>(y) * wpl;
    for (int x = b.left; x < b.right; ++x) ink[static_cast<size_t>(x - b.left)] += Bit(line, x);
  }
  return ink;
}

// Ink per row of the box, top to bottom.
std::vector<int> RowInk(Pix* bin, Box b) {
  b = Clip(b, pixGetWidth(bin), pixGetHeight(bin));
  std::vector<int> ink(static_cast<size_t>(std::max(0, b.Height())), 0);
  const l_uint32* data = pixGetData(bin);
  const int wpl = pixGetWpl(bin);
  for (int y = b.top; y < b.bottom; ++y) {
    const l_uint32* line = data + static_cast<ptrdiff_t>(y) * wpl;
    int n = 0;
    for (int x = b.left; x < b.right; ++x) n += Bit(line, x);
    ink[static_cast<size_t>(y - b.top)] = n;
  }
  return ink;
}

void PaintWhite(Pix* pix, Box b) {
  b = Clip(b, pixGetWidth(pix), pixGetHeight(pix));
  if (b.Empty()) return;
  pixRasterop(pix, b.left, b.top, b.Width(), b.Height(),
              pixGetDepth(pix) == 1 ? PIX_CLR : PIX_SET, nullptr, 0, 0);
}

// --- What a fax line adds, undone on the fax's own pixels -------------------

// A line the receiver decoded wrong differs from both its neighbours far
// more than they differ from each other: it becomes the majority of the
// three. A column that is ink most of the way down is a dirt line: it
// becomes what lies on both sides of it.
void RepairFaxLines(Pix* bits) {
  const int w = pixGetWidth(bits), h = pixGetHeight(bits);
  const int wpl = pixGetWpl(bits);
  l_uint32* data = pixGetData(bits);
  const auto row = [&](int y) { return data + static_cast<ptrdiff_t>(y) * wpl; };
  const auto diff = [&](int a, int b) {
    int n = 0;
    for (int i = 0; i < wpl; ++i) n += __builtin_popcount(row(a)[i] ^ row(b)[i]);
    return n;
  };
  const int threshold = std::max(12, w / 100);
  std::vector<int> garbled;
  for (int y = 1; y + 1 < h; ++y) {
    const int up = diff(y, y - 1), down = diff(y, y + 1), skip = diff(y - 1, y + 1);
    if (up > threshold && down > threshold && std::min(up, down) > 2 * skip + threshold / 2) {
      garbled.push_back(y);
    }
  }
  for (int y : garbled) {
    l_uint32* a = row(y - 1);
    l_uint32* b = row(y);
    l_uint32* c = row(y + 1);
    for (int i = 0; i < wpl; ++i) b[i] = (a[i] & b[i]) | (a[i] & c[i]) | (b[i] & c[i]);
  }
  std::vector<int> columnInk(static_cast<size_t>(w), 0);
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = row(y);
    for (int x = 0; x < w; ++x) columnInk[static_cast<size_t>(x)] += Bit(line, x);
  }
  for (int x = 0; x < w;) {
    if (columnInk[static_cast<size_t>(x)] < h / 2) {
      ++x;
      continue;
    }
    int end = x;
    while (end < w && columnInk[static_cast<size_t>(end)] >= h / 2) ++end;
    if (end - x <= 6) {
      const int left = x - 1, right = end;
      for (int y = 0; y < h; ++y) {
        l_uint32* line = row(y);
        const bool both = left >= 0 && right < w && Bit(line, left) && Bit(line, right);
        for (int k = x; k < end; ++k) {
          if (both) {
            SET_DATA_BIT(line, k);
          } else {
            CLEAR_DATA_BIT(line, k);
          }
        }
      }
    }
    x = end;
  }
}

// --- Tesseract ----------------------------------------------------------------

struct Glyph {
  std::string text;
  double confidence = 0;  // 0..1
};
struct Word {
  Box box;
  std::string text;
  double confidence = 0;
  std::vector<Glyph> glyphs;
};
struct LineText {
  std::vector<Word> words;
  std::string text;           // the words joined by their gaps' blanks
  double confidence = 1;      // the least of its glyphs'
  bool Empty() const { return words.empty(); }
};

LineText Recognize(tesseract::TessBaseAPI& api, Box b) {
  LineText line;
  if (b.Empty()) return line;
  api.SetRectangle(b.left, b.top, b.Width(), b.Height());
  if (api.Recognize(nullptr) != 0) return line;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return line;
  constexpr auto kWord = tesseract::RIL_WORD;
  constexpr auto kSymbol = tesseract::RIL_SYMBOL;
  do {
    if (it->Empty(kSymbol)) continue;
    if (it->IsAtBeginningOf(kWord) || line.words.empty()) {
      Word word;
      it->BoundingBox(kWord, &word.box.left, &word.box.top, &word.box.right, &word.box.bottom);
      word.confidence = it->Confidence(kWord) / 100.0;
      line.words.push_back(std::move(word));
    }
    std::unique_ptr<char[]> text(it->GetUTF8Text(kSymbol));
    Glyph glyph;
    glyph.text = text ? text.get() : "";
    glyph.confidence = it->Confidence(kSymbol) / 100.0;
    line.words.back().text += glyph.text;
    line.words.back().glyphs.push_back(std::move(glyph));
  } while (it->Next(kSymbol));
  // A blank of the row font is about 0.05 inch; a wider gap holds more.
  const double blank = 0.052 * kDpi;
  for (size_t i = 0; i < line.words.size(); ++i) {
    if (i > 0) {
      const int gap = line.words[i].box.left - line.words[i - 1].box.right;
      const int blanks = std::max(1, static_cast<int>(std::lround(gap / blank)));
      line.text.append(static_cast<size_t>(blanks), ' ');
    }
    line.text += line.words[i].text;
    for (const Glyph& g : line.words[i].glyphs) line.confidence = std::min(line.confidence, g.confidence);
  }
  if (line.words.empty()) line.confidence = 0;
  return line;
}

// Whether the words of a name (split at blanks and hyphens) start some with
// a capital and some without: a name is written one way or the other, and a
// reading that mixes them has most likely lost a capital's stroke.
bool MixedCapitals(const std::string& name) {
  const QString text = QString::fromStdString(name);
  bool upper = false, lower = false, start = true;
  for (const QChar c : text) {
    if (c == u' ' || c == u'-') {
      start = true;
      continue;
    }
    if (start && c.isLetter()) {
      upper = upper || c.isUpper();
      lower = lower || c.isLower();
    }
    start = false;
  }
  return upper && lower;
}

size_t Characters(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The characters of the texts, once each, for a reading among them alone.
std::string CharactersOf(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    for (size_t i = 0; i < t.size();) {
      size_t n = 1;
      const auto c = static_cast<unsigned char>(t[i]);
      if (c >= 0xF0) {
        n = 4;
      } else if (c >= 0xE0) {
        n = 3;
      } else if (c >= 0xC0) {
        n = 2;
      }
      const std::string one = t.substr(i, n);
      if (one != " " && out.find(one) == std::string::npos) out += one;
      i += n;
    }
  }
  return out;
}

// --- ZBar ----------------------------------------------------------------------

struct Code {
  std::string payload;
  Box box;
};

std::vector<Code> ScanCodes(Pix* grey) {
  using namespace zbar;
  std::vector<Code> codes;
  const int w = pixGetWidth(grey), h = pixGetHeight(grey);
  std::vector<unsigned char> bytes(static_cast<size_t>(w) * static_cast<size_t>(h));
  const l_uint32* data = pixGetData(grey);
  const int wpl = pixGetWpl(grey);
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      bytes[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          static_cast<unsigned char>(GET_DATA_BYTE(line, x));
    }
  }
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
  zbar_image_set_data(image, bytes.data(), bytes.size(), nullptr);
  if (zbar_scan_image(scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s != nullptr;
         s = zbar_symbol_next(s)) {
      Code code;
      code.payload.assign(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
      Box b{w, h, 0, 0};
      for (unsigned i = 0; i < zbar_symbol_get_loc_size(s); ++i) {
        const int x = zbar_symbol_get_loc_x(s, i), y = zbar_symbol_get_loc_y(s, i);
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
      code.box = b;
      codes.push_back(std::move(code));
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return codes;
}

// Blocks of dense ink at least 0.4 inch each way: a code the scanner could
// not read, which the text reading leaves alone.
std::vector<Box> DenseBlocks(Pix* bin) {
  std::vector<Box> blocks;
  PixPtr closed = Own(pixCloseBrick(nullptr, bin, 9, 9));
  if (!closed) return blocks;
  BOXA* boxes = pixConnCompBB(closed.get(), 8);
  if (boxes == nullptr) return blocks;
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x = 0, y = 0, bw = 0, bh = 0;
    boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh);
    if (bw < In(0.4) || bh < In(0.4)) continue;
    const Box b{x, y, x + bw, y + bh};
    if (InkIn(bin, b) > 0.3 * bw * bh) blocks.push_back(b);
  }
  boxaDestroy(&boxes);
  return blocks;
}


}  // namespace

const char* FormKindName(FormKind kind) {
  switch (kind) {
    case FormKind::kFaxBack:
      return "fax-back";
    case FormKind::kMailBack:
      return "mail-back";
    default:
      return "unknown";
  }
}

namespace {

// True when a printed form shows a row for the tag (4 bytes).
bool FormShowsTag(const char* tag) {
  return !SkippedByFilter(tag, SkipLowercaseTags | SkipUnderscoreTags);
}

}  // namespace

bool PageRead::NeedsReview() const {
  if (!form || !doubts.empty()) return true;
  return std::any_of(fields.begin(), fields.end(), [](const ReadField& f) { return !f.certain; });
}

FormKnowledge WizardKnowledge(const std::vector<std::string>& mapTexts,
                              const std::string& rulesText,
                              const std::vector<std::string>& countries) {
  FormKnowledge k;
  FieldMap map;
  for (const std::string& text : mapTexts) map.Load(text);
  for (const auto& [id, tag] : map.Entries()) {
    (void)id;
    if (FormShowsTag(tag.data())) k.tags.insert(TagText(tag));
  }
  FieldRules rules;
  rules.Load(rulesText);
  for (const FieldRule& rule : rules.All()) {
    if (rule.limit != kNoLengthLimit) k.limits.emplace(TagText(rule.tag), rule.limit);
  }
  // The product profile's identity and offer fields: the maker printed them.
  const StonewardenProfile profile;
  FieldList printed;
  profile.SetIdentityFields(printed);
  profile.SetOfferFields(printed);
  for (int i = 0; i < printed.Count(); ++i) {
    const FieldRecord& r = printed.At(i);
    if (!FormShowsTag(r.GetTag())) continue;
    k.tags.insert(r.TagText());
    k.known[r.TagText()] =
        std::string(reinterpret_cast<const char*>(r.Bytes()), static_cast<size_t>(r.Length()));
  }
  for (const char* tag : {"OSY1", "OSY2", "OSY3", "OSY4", "OSY5", "OSY6", "SND1", "SND2", "SND3",
                          "SND4"}) {
    k.choices[tag] = {"0", "1"};
  }
  k.choices["NEMA"] = {"Yes", "No", ""};
  k.choices["POPR"].assign(std::begin(velko::product::kPurchasePlaces),
                           std::end(velko::product::kPurchasePlaces));
  k.choices["POPR"].push_back("");
  k.choices["LOCA"].assign(std::begin(velko::product::kCallLocations),
                           std::end(velko::product::kCallLocations));
  k.choices["LOCA"].push_back("");
  if (!countries.empty()) {
    std::vector<std::string> list = countries;
    list.push_back("");
    k.choices["CTRY"] = std::move(list);
  }
  return k;
}

void LimitTesseractThreads(const std::vector<std::string>& argv) {
  if (std::getenv("OMP_THREAD_LIMIT") != nullptr || argv.empty()) return;
  setenv("OMP_THREAD_LIMIT", "1", 1);
  std::vector<char*> words;
  for (const std::string& w : argv) words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  execv("/proc/self/exe", words.data());
}

std::string DefaultTessdata() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix) {
    return prefix;
  }
  return "/usr/share/tesseract-ocr/5/tessdata";
}

// --- The reader ------------------------------------------------------------------

// Latin reads the values (it has the accented letters), eng gives them a
// second reading, and restricted reads among the characters a place can
// hold (the tags', a closed list's).
struct FormReader::Engines {
  RowFont font;
  tesseract::TessBaseAPI latin;
  tesseract::TessBaseAPI eng;
  tesseract::TessBaseAPI restricted;
};

FormReader::FormReader() = default;
FormReader::~FormReader() {
  if (engines_) {
    engines_->latin.End();
    engines_->eng.End();
    engines_->restricted.End();
  }
}

bool FormReader::Open(FormKnowledge knowledge, std::string* why, const std::string& tessdata) {
  QuietLeptonica();
  const std::string path = tessdata.empty() ? DefaultTessdata() : tessdata;
  auto engines = std::make_unique<Engines>();
  if (!engines->font.Open(kRowFontFile, why)) return false;
  for (auto [api, model] : {std::pair{&engines->latin, "Latin"}, std::pair{&engines->eng, "eng"},
                            std::pair{&engines->restricted, "eng"}}) {
    // Tesseract says what it misses on standard error; the reason below
    // says it for the caller.
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(path.c_str(), model, tesseract::OEM_LSTM_ONLY) != 0) {
      if (why) {
        *why = std::string("Tesseract's model \"") + model + "\" is not in " + path +
               " (install tesseract-ocr-eng and tesseract-ocr-script-latn)";
      }
      return false;
    }
    api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    api->SetVariable("debug_file", "/dev/null");
  }
  engines_ = std::move(engines);
  knowledge_ = std::move(knowledge);
  return true;
}

namespace {

// The state of one page's reading.
struct Page {
  PixPtr grey;   // 8 bits, 300 dpi, upright
  PixPtr bin;    // its ink, cleaned
  PixPtr whole;  // the grey before long lines went: a code's runs of modules
  int w = 0, h = 0;
};

// Brings the picture to 300 dpi grey and one bit, without what the fax line
// added, upright.
bool Prepare(const PageImage& image, Page* page, double* skew, std::string* why) {
  PixPtr grey;
  const bool fax = pixGetDepth(image.pix.get()) == 1;
  if (fax) {
    PixPtr bits = Own(pixCopy(nullptr, image.pix.get()));
    if (!bits) return false;
    RepairFaxLines(bits.get());
    // Specks: what is no more than 2 x 2 pixels of the fax's own.
    PixPtr clean =
        Own(pixSelectBySize(bits.get(), 2, 2, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT, nullptr));
    if (!clean) return false;
    grey = Own(pixConvert1To8(nullptr, clean.get(), 255, 0));
  } else {
    grey = Own(pixCopy(nullptr, image.pix.get()));
  }
  if (!grey) return false;
  const float sx = static_cast<float>(kDpi) / static_cast<float>(image.xdpi);
  const float sy = static_cast<float>(kDpi) / static_cast<float>(image.ydpi);
  if (std::fabs(sx - 1) > 0.01f || std::fabs(sy - 1) > 0.01f) {
    grey = Own(pixScale(grey.get(), sx, sy));
    if (!grey) return false;
  }
  if (!fax) {
    // Paper of an uneven shade made white.
    PixPtr even = Own(pixBackgroundNormSimple(grey.get(), nullptr, nullptr));
    if (even) grey = std::move(even);
  }
  PixPtr bin = Own(pixThresholdToBinary(grey.get(), 128));
  PixPtr whole = Own(pixCopy(nullptr, grey.get()));
  if (!bin || !whole) return false;
  // Long lines are no text: the mail-back page's fold marks, a fax's streaks.
  PixPtr across = Own(pixOpenBrick(nullptr, bin.get(), In(0.3), 1));
  PixPtr down = Own(pixOpenBrick(nullptr, bin.get(), 1, In(0.6)));
  if (across && down) {
    PixPtr lines = Own(pixOr(nullptr, across.get(), down.get()));
    PixPtr wider = Own(pixDilateBrick(nullptr, lines.get(), 3, 3));
    if (wider) {
      pixPaintThroughMask(grey.get(), wider.get(), 0, 0, 0xFFFFFFFF);
      pixSubtract(bin.get(), bin.get(), wider.get());
    }
  }
  l_float32 angle = 0, confidence = 0;
  *skew = 0;
  // The skew of the text lines alone: a code's block of modules has none.
  PixPtr lines = Own(pixCopy(nullptr, bin.get()));
  if (!lines) return false;
  for (const Box& b : DenseBlocks(bin.get())) PaintWhite(lines.get(), b);
  if (pixFindSkew(lines.get(), &angle, &confidence) == 0 && confidence > 2.5f &&
      std::fabs(angle) > 0.05f) {
    PixPtr turned = Own(pixRotate(grey.get(), static_cast<float>(angle * kPi / 180.0),
                                  L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
    PixPtr wholeTurned = Own(pixRotate(whole.get(), static_cast<float>(angle * kPi / 180.0),
                                       L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
    if (turned && wholeTurned) {
      grey = std::move(turned);
      whole = std::move(wholeTurned);
      bin = Own(pixThresholdToBinary(grey.get(), 128));
      if (!bin) return false;
      *skew = angle;
    }
  }
  pixSetResolution(grey.get(), kDpi, kDpi);
  page->w = pixGetWidth(grey.get());
  page->h = pixGetHeight(grey.get());
  page->grey = std::move(grey);
  page->bin = std::move(bin);
  page->whole = std::move(whole);
  (void)why;
  return true;
}

struct Grid {
  int x0 = 0;        // the first column's left edge (its tags' '<')
  double top0 = 0;   // the first row's capitals
  double pitch = 0;  // pixels a row
  int rows = 0;      // rows of the first column seen
  FormKind kind = FormKind::kUnknown;
  double lean = 0;   // how far the tags' left edge moves right a pixel down
};

// A row of ink in the tags' strip.
struct Band {
  int top, bottom;
};

// The bands of ink, one a row of text, in the strip where the first
// column's tags lie.
std::vector<Band> TagBands(const Page& page) {
  const Box strip{In(0.15), 0, In(1.1), page.h};
  const std::vector<int> ink = RowInk(page.bin.get(), strip);
  std::vector<Band> bands;
  for (int y = 0; y < static_cast<int>(ink.size());) {
    if (ink[static_cast<size_t>(y)] < 2) {
      ++y;
      continue;
    }
    int end = y;
    int blank = 0;
    while (end < static_cast<int>(ink.size()) && blank < 3) {
      blank = ink[static_cast<size_t>(end)] < 2 ? blank + 1 : 0;
      ++end;
    }
    const int bottom = end - blank;
    if (bottom - y >= In(0.05) && bottom - y <= In(0.22)) bands.push_back({y, bottom});
    y = end;
  }
  return bands;
}

// The longest run of bands on one 0.18-inch grid: each band's row index
// and top.
std::vector<std::pair<int, double>> LongestRun(const std::vector<Band>& bands) {
  const double nominal = 0.18 * kDpi;
  std::vector<std::pair<int, double>> best;
  for (size_t s = 0; s < bands.size(); ++s) {
    std::vector<std::pair<int, double>> chain;
    int lastIndex = -1;
    for (size_t i = s; i < bands.size(); ++i) {
      const double steps = (bands[i].top - bands[s].top) / nominal;
      const int index = static_cast<int>(std::lround(steps));
      if (std::fabs(steps - index) > 0.2 || index <= lastIndex) continue;
      if (index > lastIndex + 3) break;  // the column's rows do not break off
      chain.emplace_back(index, bands[i].top);
      lastIndex = index;
    }
    if (chain.size() > best.size()) best = chain;
  }
  return best;
}

// Fits the run to top = top0 + index * pitch (least squares) and tells the
// form by where its rows begin.
bool FitRows(const std::vector<std::pair<int, double>>& best, Grid* grid, std::string* why) {
  const double nominal = 0.18 * kDpi;
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [index, top] : best) {
    n += 1;
    sx += index;
    sy += top;
    sxx += static_cast<double>(index) * index;
    sxy += index * top;
  }
  const double denominator = n * sxx - sx * sx;
  double pitch = denominator > 0 ? (n * sxy - sx * sy) / denominator : nominal;
  if (std::fabs(pitch / nominal - 1) > 0.05) pitch = nominal;
  const double top0 = (sy - pitch * sx) / n;
  grid->pitch = pitch;
  grid->top0 = top0;
  grid->rows = best.back().first + 1;
  // The rows begin 1.00 inch from the top on the fax-back page, 3.70 on the
  // mail-back page.
  const double firstRow = top0 / kDpi - kCapTop;
  if (std::fabs(firstRow - 1.00) < 0.5) {
    grid->kind = FormKind::kFaxBack;
  } else if (std::fabs(firstRow - 3.70) < 0.5) {
    grid->kind = FormKind::kMailBack;
  } else {
    if (why) {
      char where[64];
      std::snprintf(where, sizeof where, "%.2f", firstRow);
      *why = std::string("no form: its rows begin ") + where +
             " inches from the top, where neither form puts them";
    }
    return false;
  }
  return true;
}

// The tags' left edge: the middle of the rows' first ink; and how it
// leans down the page (a skew the text lines did not show).
bool FindTagEdge(const Page& page, const std::vector<std::pair<int, double>>& best, Grid* grid,
                 std::string* why) {
  std::vector<int> lefts;
  double ly = 0, lx = 0, lyy = 0, lxy = 0;
  for (const auto& [index, top] : best) {
    const int t = static_cast<int>(std::lround(top));
    const std::vector<int> columns =
        ColumnInk(page.bin.get(), Box{In(0.15), t, In(1.1), t + In(0.1)});
    for (size_t x = 0; x < columns.size(); ++x) {
      if (columns[x] >= 2) {
        const int left = In(0.15) + static_cast<int>(x);
        lefts.push_back(left);
        ly += top;
        lx += left;
        lyy += top * top;
        lxy += top * left;
        break;
      }
    }
  }
  const double m = static_cast<double>(lefts.size());
  if (m >= 5 && m * lyy - ly * ly > 0) grid->lean = (m * lxy - ly * lx) / (m * lyy - ly * ly);
  if (lefts.empty()) {
    if (why) *why = "no column of tags";
    return false;
  }
  std::nth_element(lefts.begin(), lefts.begin() + static_cast<ptrdiff_t>(lefts.size() / 2),
                   lefts.end());
  grid->x0 = lefts[lefts.size() / 2];
  return true;
}

// Finds the rows of the first column by their tags and fits them to the
// 0.18-inch grid.
bool FindGrid(const Page& page, Grid* grid, std::string* why) {
  const std::vector<Band> bands = TagBands(page);
  if (bands.size() < 2) {
    if (why) *why = "no column of tags: no rows of text 0.50 inch from the left edge";
    return false;
  }
  const std::vector<std::pair<int, double>> best = LongestRun(bands);
  if (best.size() < 3) {
    if (why) *why = "no column of tags: the rows at 0.50 inch are not 0.18 inch apart";
    return false;
  }
  return FitRows(best, grid, why) && FindTagEdge(page, best, grid, why);
}

// The characters tags are made of, and those a tag reading may mistake for
// one another in the row font: a reading names a tag of the forms when it
// is that tag up to such mistakes, and no other tag is.
bool LookAlike(char a, char b) {
  if (a == b) return true;
  static const char* const kGroups[] = {"Il1", "O0D", "S5", "B8", "Z2", "G6", "Cc", "Oo", "Ss",
                                        "Vv", "Ww", "Xx", "Zz", "Uu", "Kk", "Pp", "Yy"};
  for (const char* g : kGroups) {
    if (std::strchr(g, a) != nullptr && std::strchr(g, b) != nullptr) return true;
  }
  return false;
}


// The code points of UTF-8 text, each as its bytes.
std::vector<std::string> Letters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) {
      n = 4;
    } else if (c >= 0xE0) {
      n = 3;
    } else if (c >= 0xC0) {
      n = 2;
    }
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Whether Latin's reading and eng's are the same text but where Latin read
// a letter eng has not (an accented one, which eng reads as some other
// letter): the same number of letters, equal wherever Latin's is ASCII.
bool AgreeButForAccents(const std::string& latin, const std::string& eng) {
  const std::vector<std::string> a = Letters(latin), b = Letters(eng);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() == 1 && a[i] != b[i]) return false;
  }
  return true;
}

// Readings one letter away from `word` that the row font draws nearly
// alike: the other case of a letter whose two cases differ in size alone,
// I for i and l (and back), a letter with an accent more or less.
std::vector<std::string> NearReadings(const std::string& word) {
  static const std::vector<std::vector<std::string>> kFamilies = {
      {"a", "á", "à", "â", "ä", "å", "ã", "ą"}, {"e", "é", "è", "ê", "ë", "ę", "ě"},
      {"i", "í", "ì", "î", "ï", "ı", "I", "l", "1"}, {"o", "ó", "ò", "ô", "ö", "ø", "õ", "ő"},
      {"u", "ú", "ù", "û", "ü", "ů"}, {"y", "ý", "ÿ"}, {"c", "ç", "ć", "č", "C"},
      {"n", "ñ", "ń", "ň"}, {"s", "ś", "š", "ş", "S"}, {"z", "ź", "ż", "ž", "Z"},
      {"r", "ř"}, {"l", "ł", "I", "1"}, {"g", "ğ"}, {"L", "Ł"}, {"A", "Á", "À", "Ä", "Å"},
      {"E", "É", "È", "Ê"}, {"O", "Ó", "Ö", "Ø", "0"}, {"U", "Ú", "Ü"}, {"N", "Ñ"},
      {"I", "Í", "l", "1"}, {"o", "O"}, {"v", "V"}, {"w", "W"}, {"x", "X"}, {"u", "U"},
      {"k", "K"}, {"p", "P"}, {"d", "ď"}, {"t", "ť"}, {"(", "{"}, {")", "}"}};
  std::vector<std::string> out;
  for (size_t i = 0; i < word.size();) {
    size_t n = 1;
    const auto c = static_cast<unsigned char>(word[i]);
    if (c >= 0xF0) {
      n = 4;
    } else if (c >= 0xE0) {
      n = 3;
    } else if (c >= 0xC0) {
      n = 2;
    }
    const std::string letter = word.substr(i, n);
    for (const auto& family : kFamilies) {
      if (std::find(family.begin(), family.end(), letter) == family.end()) continue;
      for (const std::string& other : family) {
        if (other != letter) out.push_back(word.substr(0, i) + other + word.substr(i + n));
      }
    }
    i += n;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The tags of the forms that a reading of a tag could be, up to the
// mistakes LookAlike allows; empty when it is no tag's reading at all.
std::vector<std::string> TagsAlike(const FormKnowledge& knowledge, const LineText& reading,
                                   std::string* read) {
  std::string text;
  for (const Word& w : reading.words) text += w.text;
  std::vector<std::string> alike;
  if (text.size() != 6 || text.front() != '<' || text.back() != '>') {
    *read = text.size() >= 5 && text.front() == '<' ? text.substr(1, 4) : "????";
    return alike;
  }
  *read = text.substr(1, 4);
  for (const std::string& known : knowledge.tags) {
    bool same = known.size() == 4;
    for (size_t i = 0; same && i < 4; ++i) same = LookAlike((*read)[i], known[i]);
    if (same) alike.push_back(known);
  }
  return alike;
}

// The form code's candidates: those of the page as prepared, and when none
// of them reads, those of its pictures cleaned of speckle and of holes in
// the ink, and of the page as it came (a code's modules survive a fax line
// less well than text).
std::vector<Code> ScanPageCodes(const Page& page) {
  std::vector<Code> codes = ScanCodes(page.whole.get());
  const auto readable = [&codes] {
    FieldList unused;
    return std::any_of(codes.begin(), codes.end(), [&unused](const Code& c) {
      return ReadFormCode(c.payload, &unused, nullptr);
    });
  };
  for (int attempt = 0; attempt < 3 && !readable(); ++attempt) {
    PixPtr variant;
    if (attempt == 0) variant = Own(pixCloseGray(page.whole.get(), 3, 3));
    if (attempt == 1) variant = Own(pixOpenGray(page.whole.get(), 3, 3));
    if (attempt == 2) {
      PixPtr bits = Own(pixThresholdToBinary(page.whole.get(), 160));
      PixPtr closed = bits ? Own(pixCloseBrick(nullptr, bits.get(), 3, 3)) : nullptr;
      variant = closed ? Own(pixConvert1To8(nullptr, closed.get(), 255, 0)) : nullptr;
    }
    if (!variant) continue;
    std::vector<Code> more = ScanCodes(variant.get());
    codes.insert(codes.end(), more.begin(), more.end());
  }
  return codes;
}

// The form code first: its rows, and where it lies (the text's reading
// leaves its place, and any other block of modules, alone).
std::optional<FieldList> ReadCodes(Page* page, PageRead* read, std::vector<Box>* masked) {
  std::optional<FieldList> codeRows;
  for (const Code& code : ScanPageCodes(*page)) {
    masked->push_back(Box{code.box.left - In(0.15), code.box.top - In(0.15),
                          code.box.right + In(0.15), code.box.bottom + In(0.15)});
    FieldList rows;
    std::string why;
    if (ReadFormCode(code.payload, &rows, &why)) {
      codeRows = std::move(rows);
    } else {
      read->codeNote = why;
    }
  }
  for (const Box& b : DenseBlocks(page->bin.get())) {
    masked->push_back(
        Box{b.left - In(0.05), b.top - In(0.05), b.right + In(0.05), b.bottom + In(0.05)});
    if (!codeRows && read->codeNote.empty())
      read->codeNote = "a code on the page could not be read";
  }
  for (const Box& b : *masked) {
    PaintWhite(page->grey.get(), b);
    PaintWhite(page->bin.get(), b);
  }
  return codeRows;
}

// Finds the grid; a tag column that leans has the skew the text lines hid
// undone, and the grid found again.
bool FindUprightGrid(Page* page, PageRead* read, Grid* grid) {
  if (!FindGrid(*page, grid, &read->refusal)) return false;
  if (std::fabs(grid->lean) > 0.002 && std::fabs(grid->lean) < 0.06) {
    const float turn = static_cast<float>(std::atan(grid->lean));
    for (PixPtr* pix : {&page->grey, &page->whole}) {
      PixPtr turned = Own(pixRotate(pix->get(), turn, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
      if (turned) *pix = std::move(turned);
    }
    PixPtr bin = Own(pixThresholdToBinary(page->grey.get(), 128));
    if (bin) page->bin = std::move(bin);
    read->skewDegrees += turn * 180.0 / kPi;
    Grid again;
    if (!FindGrid(*page, &again, &read->refusal)) return false;
    *grid = again;
  }
  return true;
}

// The word "Fold" beside each fold mark of the mail-back page lies among
// the rows.
void MaskFoldWords(Page* page, std::vector<Box>* masked) {
  for (double fold : {3.66, 7.32}) {
    const Box word{In(6.95), In(fold) - In(0.02), page->w, In(fold) + In(0.24)};
    masked->push_back(word);
    PaintWhite(page->grey.get(), word);
    PaintWhite(page->bin.get(), word);
  }
}

// A slot that holds a tag.
struct Slot {
  int column, row;
  Box band;
  Box tag;  // the tag's ink
};

// The tag's width from the column's edge: it ends at the first gap of two
// blanks.
int TagEnd(const Page& page, int x, const Box& b) {
  const std::vector<int> ink =
      ColumnInk(page.bin.get(), Box{x - In(0.03), b.top + In(0.02), x + In(1.0), b.bottom});
  int end = 0, blank = 0;
  for (size_t i = 0; i < ink.size(); ++i) {
    if (ink[i] == 0) {
      if (++blank >= In(0.06)) break;
    } else {
      blank = 0;
      end = static_cast<int>(i) + 1;
    }
  }
  return end;
}

// The slots that hold a tag, column by column.
std::vector<Slot> FindSlots(const Page& page, const Grid& grid, int lastRow) {
  const int columnPitch = Units(kFormColumnPitch);
  std::vector<Slot> slots;
  const auto band = [&](int row) {
    const int top = static_cast<int>(std::lround(grid.top0 + row * grid.pitch));
    return Box{0, top - In(kBandAbove), page.w, top + In(kBandBelow)};
  };
  for (int column = 1;; ++column) {
    const int x = grid.x0 + (column - 1) * columnPitch;
    if (x + In(0.3) > page.w) break;
    int found = 0;
    const int rows = column == 1 ? grid.rows : lastRow + 1;
    for (int row = 0; row < rows + (column == 1 ? 0 : 8); ++row) {
      Box b = band(row);
      if (b.bottom > page.h) break;
      // A tag starts at the column's edge, after blank paper; ink that runs
      // on from the left is a long value of an earlier column.
      const Box start{x - In(0.03), b.top + In(0.03), x + In(0.12), b.bottom - In(0.02)};
      if (InkIn(page.bin.get(), start) < 8) continue;
      if (column > 1 &&
          InkIn(page.bin.get(), Box{x - In(0.2), b.top + In(0.03), x - In(0.05),
                                    b.bottom - In(0.02)}) > 6) {
        continue;
      }
      const int end = TagEnd(page, x, b);
      slots.push_back(
          Slot{column, row, b, Box{x - In(0.05), b.top, x - In(0.03) + end + In(0.03), b.bottom}});
      ++found;
    }
    if (found == 0 && column > 1) break;
  }
  return slots;
}

// What the reading of one page works with.
struct Tools {
  RowFont& font;
  tesseract::TessBaseAPI& latin;
  tesseract::TessBaseAPI& eng;
  tesseract::TessBaseAPI& restricted;
  const FormKnowledge& knowledge;

  // A reading among `characters` alone.
  LineText Among(const std::string& characters, Box b) const {
    restricted.SetVariable("tessedit_char_whitelist", characters.c_str());
    return Recognize(restricted, b);
  }
};

// The tag: one of the forms' tags that the reading could be and whose
// drawing alone explains the ink. True when it is certain; else the field's
// doubt says why not.
bool ReadTag(const Tools& tools, const Page& page, const Slot& slot, ReadField* field) {
  std::string tagRead;
  const LineText reading = tools.Among(kTagCharacters, slot.tag);
  const std::vector<std::string> alike = TagsAlike(tools.knowledge, reading, &tagRead);
  const int capTop = slot.band.top + In(kBandAbove);
  std::vector<std::pair<int, std::string>> fits;
  for (const std::string& t : alike) {
    fits.emplace_back(
        tools.font
            .Place("<" + t + ">", page.bin.get(), slot.tag.left, capTop - In(kAboveCaps),
                   slot.tag.right + In(0.03), capTop + In(kBelowCaps), capTop + In(kCapHeight))
            .misfit,
        t);
  }
  std::sort(fits.begin(), fits.end());
  field->tag = fits.empty() ? tagRead : fits.front().second;
  if (fits.empty()) {
    field->doubt = tagRead == "????" || tagRead.size() != 4 ? "its tag could not be read"
                                                            : "its tag is none the forms print";
  } else if (fits.front().first > kMisfitPixels) {
    field->doubt = "its tag's ink differs from <" + field->tag + "> by " +
                   std::to_string(fits.front().first) + " pixels";
  } else if (fits.size() > 1 && fits[1].first <= kMisfitPixels &&
             !(fits.front().second == tagRead && reading.confidence >= 0.9)) {
    // Two tags that both explain the ink: only a confident reading of
    // one of them tells them apart.
    field->doubt = "its tag could be <" + fits[0].second + "> (" + std::to_string(fits[0].first) +
                   ") or <" + fits[1].second + "> (" + std::to_string(fits[1].first) + ")";
  } else {
    return true;
  }
  return false;
}

// Where a slot's value must end: the next tag on its row, what was left
// out of the reading, or the page's edge.
struct ValueBound {
  int right;
  bool runsUnder;  // ink right up to what was left out: the value may go on under it
};

ValueBound BoundOfValue(const Page& page, const std::vector<Slot>& slots, const Slot& slot,
                        const std::vector<Box>& masked) {
  ValueBound bound{page.w, false};
  for (const Slot& other : slots) {
    if (other.row == slot.row && other.column > slot.column &&
        std::abs(other.band.top - slot.band.top) < 3) {
      bound.right = std::min(bound.right, other.tag.left);
    }
  }
  for (const Box& m : masked) {
    if (m.left > slot.tag.right && m.top < slot.band.bottom && m.bottom > slot.band.top &&
        m.left < bound.right) {
      bound.right = m.left;
      bound.runsUnder = InkIn(page.bin.get(), Box{m.left - In(0.1), slot.band.top + In(0.04),
                                                  m.left, slot.band.bottom - In(0.03)}) > 0;
    }
  }
  return bound;
}

// The words of a text, as a single blank or more parts them.
std::vector<std::string> WordsOf(const std::string& text) {
  std::vector<std::string> words;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The ink's words across a value's box: first and past-last columns.
std::vector<std::pair<int, int>> InkWords(Pix* bin, const Box& valueBox, int top, int bottom) {
  const std::vector<int> columns = ColumnInk(bin, Box{valueBox.left, top, valueBox.right, bottom});
  std::vector<std::pair<int, int>> inkWords;
  int gap = 1 << 20;
  for (int x = 0; x < static_cast<int>(columns.size()); ++x) {
    if (columns[static_cast<size_t>(x)] == 0) {
      ++gap;
      continue;
    }
    if (gap >= kWordGap || inkWords.empty()) {
      inkWords.emplace_back(x, x + 1);
    } else {
      inkWords.back().second = x + 1;
    }
    gap = 0;
  }
  return inkWords;
}

// How the text drawn lies on the ink: the worst misfit of its words, and
// in `rival` a near reading (a letter's other case, an accent more or less)
// that lies on the ink as well as it, if there is one.
int Misfit(const Tools& tools, const Page& page, const Box& valueBox, int capTop,
           const std::string& text, std::string* rival) {
  rival->clear();
  if (text.empty()) return 1 << 20;
  const int baseline = capTop + In(kCapHeight);
  const int top = capTop - In(kAboveCaps), bottom = capTop + In(kBelowCaps);
  // Word by word where the ink's words are the text's, so that a long
  // value's small differences of spacing do not add up.
  std::vector<std::string> words = WordsOf(text);
  std::vector<std::pair<int, int>> inkWords = InkWords(page.bin.get(), valueBox, top, bottom);
  if (words.size() != inkWords.size()) {
    words = {text};
    inkWords = {{0, valueBox.Width()}};
  }
  int worst = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const RowFont::Fit fit =
        tools.font.Place(words[i], page.bin.get(), valueBox.left + inkWords[i].first - 4, top,
                         valueBox.left + inkWords[i].second + 4, bottom, baseline);
    worst = std::max(worst, fit.misfit);
    if (fit.misfit > kMisfitPixels || !rival->empty()) continue;
    const int own = tools.font.Closeness(words[i], page.bin.get(), fit);
    for (const std::string& near : NearReadings(words[i])) {
      if (tools.font.Closeness(near, page.bin.get(), fit) < own - kCloseMargin) {
        std::string whole;
        for (size_t k = 0; k < words.size(); ++k) {
          whole += (k ? " " : "") + (k == i ? near : words[k]);
        }
        *rival = whole;
        break;
      }
    }
  }
  return worst;
}

// The values the maker knows a field may hold (none: any).
std::vector<std::string> CandidatesOf(const FormKnowledge& knowledge, const std::string& tag) {
  const auto knownValue = knowledge.known.find(tag);
  const auto choice = knowledge.choices.find(tag);
  std::vector<std::string> candidates;
  if (knownValue != knowledge.known.end()) candidates = {knownValue->second};
  if (choice != knowledge.choices.end()) candidates = choice->second;
  return candidates;
}

// Reads the value in `valueBox` into the field and returns its doubt: the
// reading, drawn in the row font, must explain the ink.
std::string ReadInkedValue(const Tools& tools, const Page& page, const Slot& slot,
                           const Box& valueBox, bool runsUnder, ReadField* field) {
  std::string doubt;
  if (runsUnder) doubt = "its value runs into the page's own print";
  const int capTop = slot.band.top + In(kBandAbove);
  const LineText latin = Recognize(tools.latin, valueBox);
  field->value = latin.text;
  field->confidence = latin.confidence;
  const auto knownValue = tools.knowledge.known.find(field->tag);
  const std::vector<std::string> candidates = CandidatesOf(tools.knowledge, field->tag);
  const auto in = [&](const std::string& v) {
    return std::find(candidates.begin(), candidates.end(), v) != candidates.end();
  };
  // The readings worth a look, best first: Latin's, eng's, and for a
  // value the maker knows the reading among its characters.
  std::vector<LineText> readings;
  readings.push_back(latin);
  if (!candidates.empty()) {
    if (!in(latin.text)) readings.push_back(tools.Among(CharactersOf(candidates), valueBox));
  } else {
    readings.push_back(Recognize(tools.eng, valueBox));
  }
  int bestMisfit = 1 << 20;
  const LineText* taken = nullptr;
  std::string takenRival;
  for (const LineText& r : readings) {
    if (r.Empty() || (!candidates.empty() && !in(r.text))) continue;
    std::string rival;
    const int m = Misfit(tools, page, valueBox, capTop, r.text, &rival);
    if (m < bestMisfit) {
      bestMisfit = m;
      taken = &r;
      // A value the maker knows has no near rival worth a doubt.
      takenRival = candidates.empty() ? rival : std::string();
    }
  }
  const auto take = [&] {
    field->value = taken->text;
    field->confidence = taken->confidence;
  };
  if (taken != nullptr && bestMisfit <= kMisfitPixels && !takenRival.empty()) {
    take();
    doubt = "it may read \"" + takenRival + "\"";
  } else if (taken != nullptr && bestMisfit <= kMisfitPixels && candidates.empty() &&
             !AgreeButForAccents(latin.text, readings[1].text)) {
    // Two readings that differ in more than the accents only Latin has.
    take();
    doubt = "its two readings differ (\"" + latin.text + "\", \"" + readings[1].text + "\")";
  } else if (taken != nullptr && bestMisfit <= kMisfitPixels) {
    take();
    if (runsUnder) doubt = "its value runs into the page's own print";
  } else if (latin.Empty()) {
    doubt = "ink where its value is could not be read";
  } else if (!candidates.empty() && taken == nullptr) {
    doubt = knownValue != tools.knowledge.known.end()
                ? "it differs from the product's \"" + knownValue->second + "\""
                : "it is none of the field's choices";
  } else if (taken == nullptr) {
    doubt = "ink where its value is could not be read";
  } else {
    take();
    doubt = "the page's ink differs from the reading by " + std::to_string(bestMisfit) + " pixels";
  }
  return doubt;
}

// Reads a slot's value, from its tag to `bound`, into the field and
// returns its doubt.
std::string ReadValue(const Tools& tools, const Page& page, const Slot& slot,
                      const ValueBound& bound, ReadField* field) {
  // The value's ink: from the tag to the first gap no value holds (stray
  // ink far beyond it is no part of it).
  const int mid0 = slot.band.top + In(0.04), mid1 = slot.band.bottom - In(0.03);
  const Box area{slot.tag.right + In(0.02), mid0, bound.right - In(0.02), mid1};
  const std::vector<int> ink = ColumnInk(page.bin.get(), area);
  int first = -1, last = -1, blank = 0;
  for (size_t i = 0; i < ink.size(); ++i) {
    if (ink[i] == 0) {
      if (first >= 0 && ++blank >= In(0.35)) break;
      continue;
    }
    if (first < 0) first = static_cast<int>(i);
    last = static_cast<int>(i);
    blank = 0;
  }
  const int valueInk =
      first < 0 ? 0
                : InkIn(page.bin.get(), Box{area.left + first, mid0, area.left + last + 1, mid1});
  if (valueInk < 12) {
    field->value.clear();
    field->confidence = 1;
    return bound.runsUnder ? "its value runs into the page's own print" : "";
  }
  const Box valueBox{area.left + first - In(0.05), slot.band.top, area.left + last + 1 + In(0.05),
                     slot.band.bottom};
  return ReadInkedValue(tools, page, slot, valueBox, bound.runsUnder, field);
}

// The intake's own rules for a value read: its field's length, 255 bytes,
// one blank between words, names' capitals.
std::string RuleDoubt(const FormKnowledge& knowledge, const ReadField& field) {
  const auto limit = knowledge.limits.find(field.tag);
  if (limit != knowledge.limits.end() &&
      Characters(field.value) > static_cast<size_t>(limit->second)) {
    return "it is longer than the field's " + std::to_string(limit->second) + " characters";
  }
  if (field.value.size() > 255) return "it is longer than 255 bytes";
  if (field.value.find("  ") != std::string::npos) {
    // The print path writes one blank between words, and a blank's
    // width is where the row font's fit is weakest.
    return "it has two blanks in a row";
  }
  if ((field.tag == "FNAM" || field.tag == "LNAM") && MixedCapitals(field.value)) {
    return "its words start some with a capital and some without";
  }
  return {};
}

// One slot's field: its tag, its value and their verdict.
ReadField ReadSlot(const Tools& tools, const Page& page, const std::vector<Slot>& slots,
                   const Slot& slot, const std::vector<Box>& masked) {
  ReadField field;
  field.column = slot.column;
  field.row = slot.row;
  const bool tagCertain = ReadTag(tools, page, slot, &field);
  const ValueBound bound = BoundOfValue(page, slots, slot, masked);
  std::string doubt = ReadValue(tools, page, slot, bound, &field);
  if (doubt.empty()) doubt = RuleDoubt(tools.knowledge, field);
  if (field.doubt.empty()) field.doubt = doubt;
  field.tagCertain = tagCertain;
  field.certain = field.doubt.empty() && tagCertain;
  return field;
}

// Each tag's value, to the next tag on its row or the page's edge; a tag
// on the page more than once is certain nowhere.
void ReadSlots(const Tools& tools, const Page& page, const std::vector<Slot>& slots,
               const std::vector<Box>& masked, PageRead* read) {
  std::map<std::string, int> seen;
  for (const Slot& slot : slots) {
    ReadField field = ReadSlot(tools, page, slots, slot, masked);
    ++seen[field.tag];
    read->fields.push_back(std::move(field));
  }
  for (ReadField& f : read->fields) {
    if (seen[f.tag] > 1) {
      f.certain = false;
      if (f.doubt.empty()) f.doubt = "its tag is on the page more than once";
    }
  }
}

// The first column's rows run on from the first without a gap.
void CheckFirstColumn(const Grid& grid, PageRead* read) {
  std::vector<bool> firstColumn(static_cast<size_t>(grid.rows), false);
  for (const ReadField& f : read->fields) {
    if (f.column == 1 && f.row < grid.rows) firstColumn[static_cast<size_t>(f.row)] = true;
  }
  for (int r = 0; r < grid.rows; ++r) {
    if (!firstColumn[static_cast<size_t>(r)]) {
      read->doubts.push_back("row " + std::to_string(r + 1) + " of the first column shows no tag");
    }
  }
}

// The fields of the code's rows where the page put them, judged by the
// forms' tags and the fields' lengths alone.
std::vector<ReadField> CodeFields(const FormKnowledge& knowledge,
                                  const std::vector<const FieldRecord*>& rows,
                                  const std::vector<FormSlot>& placed) {
  std::vector<ReadField> fields;
  for (size_t i = 0; i < rows.size(); ++i) {
    ReadField f;
    f.tag = rows[i]->TagText();
    f.value.assign(reinterpret_cast<const char*>(rows[i]->Bytes()),
                   static_cast<size_t>(rows[i]->Length()));
    f.confidence = 1;
    f.certain = true;
    f.tagCertain = true;
    f.column = placed[i].column;
    f.row = placed[i].row;
    const auto limit = knowledge.limits.find(f.tag);
    if (knowledge.tags.count(f.tag) == 0) {
      f.certain = false;
      f.doubt = "its tag is none the forms print";
    } else if (limit != knowledge.limits.end() &&
               Characters(f.value) > static_cast<size_t>(limit->second)) {
      f.certain = false;
      f.doubt = "it is longer than the field's " + std::to_string(limit->second) + " characters";
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

// The code's rows where the page put them, confirmed by the text read: they
// take the text's place when the text confirms them, else the page keeps
// its text with the reason among its doubts.
void TakeCodeRows(const FormKnowledge& knowledge, const Grid& grid, int lastRow,
                  const FieldList& codeRows, PageRead* read) {
  std::vector<const FieldRecord*> rows;
  std::vector<size_t> lengths;
  for (int i = 0; i < codeRows.Count(); ++i) {
    rows.push_back(&codeRows.At(i));
    lengths.push_back(static_cast<size_t>(codeRows.At(i).Length()));
  }
  const std::vector<FormSlot> placed = LayOutFormRows(
      lengths, grid.kind == FormKind::kFaxBack ? kFaxBackFirstRowY : kMailBackFirstRowY, lastRow);
  std::map<std::pair<int, int>, const ReadField*> byPlace;
  for (const ReadField& f : read->fields) byPlace[{f.column, f.row}] = &f;
  std::string differs;
  size_t confirmed = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string tag = rows[i]->TagText();
    const std::string value(reinterpret_cast<const char*>(rows[i]->Bytes()),
                            static_cast<size_t>(rows[i]->Length()));
    const auto at = byPlace.find({placed[i].column, placed[i].row});
    if (at == byPlace.end()) continue;
    const ReadField& f = *at->second;
    if (f.certain && f.tag != tag) {
      differs = "the page shows <" + f.tag + "> where its code has <" + tag + ">";
      break;
    }
    if (f.tag == tag) ++confirmed;
    // The code's checksum and its symbol's error correction stand behind
    // its values; a value the text reads otherwise is the text's mistake
    // or a hand's change, which the note names.
    if (f.certain && f.value != value && read->codeNote.empty()) {
      read->codeNote =
          "the text reads <" + tag + "> \"" + f.value + "\" where the code has \"" + value + "\"";
    }
    byPlace.erase(at);
  }
  // A row read for certain where the code has none: the page is not the
  // code's.
  for (const auto& [place, f] : byPlace) {
    if (differs.empty() && f->certain) {
      differs = "the page shows <" + f->tag + "> where its code has no row";
    }
  }
  if (differs.empty() && confirmed * 10 >= rows.size() * 9) {
    read->fields = CodeFields(knowledge, rows, placed);
    read->doubts.clear();
    read->codeRead = true;
    read->codeNote = "the rows come from the page's code, confirmed by its text" +
                     (read->codeNote.empty() ? std::string() : "; " + read->codeNote);
  } else {
    read->codeNote =
        differs.empty()
            ? "the page's text does not confirm its code: " + std::to_string(confirmed) +
                  " of its " + std::to_string(rows.size()) + " tags are where the code has them"
            : "the page's text does not confirm its code: " + differs;
    read->doubts.push_back(read->codeNote);
  }
}

}  // namespace

PageRead FormReader::Read(const PageImage& image) {
  PageRead read;
  read.format = image.format;
  read.xdpi = image.xdpi;
  read.ydpi = image.ydpi;
  if (!engines_) {
    read.refusal = "the reader is not open";
    return read;
  }
  if (!image.pix || image.xdpi <= 0 || image.ydpi <= 0) {
    read.refusal = "there is no page";
    return read;
  }
  Page page;
  if (!Prepare(image, &page, &read.skewDegrees, &read.refusal)) {
    if (read.refusal.empty()) read.refusal = "the page's pixels could not be worked on";
    return read;
  }
  std::vector<Box> masked;
  const std::optional<FieldList> codeRows = ReadCodes(&page, &read, &masked);
  Grid grid;
  if (!FindUprightGrid(&page, &read, &grid)) return read;
  read.kind = grid.kind;
  if (grid.kind == FormKind::kMailBack) MaskFoldWords(&page, &masked);
  read.form = true;
  const int lastRow = grid.kind == FormKind::kFaxBack ? kFaxBackLastRow : kMailBackLastRow;

  for (tesseract::TessBaseAPI* api : {&engines_->latin, &engines_->eng, &engines_->restricted}) {
    api->SetImage(page.grey.get());
    api->SetSourceResolution(kDpi);
  }
  const Tools tools{engines_->font, engines_->latin, engines_->eng, engines_->restricted,
                    knowledge_};
  ReadSlots(tools, page, FindSlots(page, grid, lastRow), masked, &read);
  if (read.fields.empty()) {
    read.form = false;
    read.refusal = "no form: no tag could be read";
    return read;
  }
  CheckFirstColumn(grid, &read);
  if (codeRows) TakeCodeRows(knowledge_, grid, lastRow, *codeRows, &read);
  return read;
}

}  // namespace velko::paper
