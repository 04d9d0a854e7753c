// Reading printed pages back as a user's PDF reader does: poppler's
// pdftotext -bbox for the words and their boxes, pdftoppm for a picture of
// a page, pdffonts for the fonts. Positions come out in the page's
// low-English units (0.01 inch, y upward from the page's top-left corner,
// so text below the top has a negative y).
#pragma once

#include <QImage>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RunTool.h"

namespace velko::test {

struct PdfWord {
  std::string text;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // points, y downward
  double Left() const { return xMin * 100.0 / 72.0; }
  double Right() const { return xMax * 100.0 / 72.0; }
  double Top() const { return -yMin * 100.0 / 72.0; }
  double Bottom() const { return -yMax * 100.0 / 72.0; }
  double Height() const { return (yMax - yMin) * 100.0 / 72.0; }
};

struct PdfPage {
  double width = 0, height = 0;  // points
  std::vector<PdfWord> words;
  // Words whose text is `text`, in page order.
  std::vector<const PdfWord*> Find(const std::string& text) const {
    std::vector<const PdfWord*> out;
    for (const PdfWord& w : words) {
      if (w.text == text) out.push_back(&w);
    }
    return out;
  }
  // The words whose top lies within `tolerance` of `top`, left to right,
  // from `left` to `right` (units).
  std::vector<const PdfWord*> Line(double top, double left = -1e9, double right = 1e9,
                                   double tolerance = 2) const {
    std::vector<const PdfWord*> out;
    for (const PdfWord& w : words) {
      if (std::fabs(w.Top() - top) <= tolerance && w.Left() >= left && w.Left() < right) {
        out.push_back(&w);
      }
    }
    return out;
  }
};

inline std::string Unescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},    {"&gt;", ">"},
                                                          {"&quot;", "\""}, {"&apos;", "'"},
                                                          {"&#39;", "'"},   {"&amp;", "&"}};
  for (auto [from, to] : entities) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::string(from).size(), to);
    }
  }
  return s;
}

// The number in the attribute `name="..."` of a line of pdftotext's
// output; 0 when absent.
inline double Attribute(const std::string& line, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return 0;
  return std::strtod(line.c_str() + at + key.size(), nullptr);
}

// The pages of `pdf` with their words; nullopt (and `error` set) when
// pdftotext is missing or fails.
inline std::optional<std::vector<PdfPage>> ReadPdfWords(const std::string& pdf,
                                                        std::string& error) {
  const ToolRun run = RunTool("/usr/bin/pdftotext", {"-bbox", pdf, "-"});
  if (!run.started) {
    error = "pdftotext cannot be started: install poppler-utils (scripts/deps.sh test)";
    return std::nullopt;
  }
  if (run.status != 0) {
    error = "pdftotext " + pdf + " failed: " + run.err;
    return std::nullopt;
  }
  std::vector<PdfPage> pages;
  size_t start = 0;
  while (start < run.out.size()) {
    size_t end = run.out.find('\n', start);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(start, end - start);
    start = end + 1;
    if (line.find("<page ") != std::string::npos) {
      pages.push_back(PdfPage{Attribute(line, "width"), Attribute(line, "height"), {}});
    } else if (line.find("<word ") != std::string::npos && !pages.empty()) {
      const size_t open = line.find('>');
      const size_t close = line.rfind("</word>");
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      pages.back().words.push_back(PdfWord{Unescape(line.substr(open + 1, close - open - 1)),
                                           Attribute(line, "xMin"), Attribute(line, "yMin"),
                                           Attribute(line, "xMax"), Attribute(line, "yMax")});
    }
  }
  return pages;
}

// Page 1 of `pdf` as a grey picture at `dpi`, without smoothing, so lines
// keep their pixels; a null image (and `error` set) when pdftoppm fails.
inline QImage RenderPdfPage(const std::string& pdf, const std::string& prefix, int dpi,
                            std::string& error) {
  const ToolRun run =
      RunTool("/usr/bin/pdftoppm", {"-r", std::to_string(dpi), "-gray", "-aa", "no", "-aaVector",
                                    "no", "-f", "1", "-l", "1", "-singlefile", pdf, prefix});
  if (!run.started) {
    error = "pdftoppm cannot be started: install poppler-utils (scripts/deps.sh test)";
    return {};
  }
  QImage image(QString::fromStdString(prefix + ".pgm"));
  if (run.status != 0 || image.isNull()) error = "pdftoppm " + pdf + " failed: " + run.err;
  return image;
}

// The names of the fonts of `pdf` (pdffonts' first column).
inline std::vector<std::string> PdfFontNames(const std::string& pdf, std::string& error) {
  const ToolRun run = RunTool("/usr/bin/pdffonts", {pdf});
  std::vector<std::string> names;
  if (!run.started || run.status != 0) {
    error = "pdffonts " + pdf + " failed: " + run.err;
    return names;
  }
  size_t start = 0;
  int line = 0;
  while (start < run.out.size()) {
    size_t end = run.out.find('\n', start);
    if (end == std::string::npos) end = run.out.size();
    const std::string text = run.out.substr(start, end - start);
    start = end + 1;
    if (++line <= 2 || text.empty()) continue;  // the heading and its rule
    names.push_back(text.substr(0, text.find(' ')));
  }
  return names;
}

}  // namespace velko::test
