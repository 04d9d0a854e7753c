// The reader of printed registration forms: a fax-back page as a fax
// server delivers it, a mail-back page as a scanner (or a phone's
// straightened photo) does, read into the rows the wizard printed, each
// value with its confidence and a verdict: certain, or doubtful with the
// reason, for a person's review.
//
// It reads by what the page's layout guarantees rather than by reading a
// page of unknown text. Every row is "<TAG>  value" in the one font of the
// print path, rows 0.18 inch apart, columns 2.50 inches apart from
// x = 0.50 inch; the fax-back page's rows start 1.00 inch from the top (53 a
// column), the mail-back page's 3.70 inches (38 a column, the address side
// above them ignored). So: the picture is brought to 300 dots per inch in
// both directions (a fax's 98 lines an inch are three times as many
// lines), cleaned of what a fax line adds (speckle, garbled and repeated
// lines, a dirt line down the page), turned upright (Leptonica finds the
// skew), the rows of the first column found by their tags and fitted to the
// 0.18-inch grid, and each tag read with Tesseract among tag characters
// only, then its value (Tesseract's Latin model, which has the accented
// letters of the buyers' names), to the next column's tag or the page's
// edge.
//
// The verdict of a value. Certain only when its reading, drawn in the row
// font (RowFont.h), explains the page's ink, no near reading (the other
// case of a letter, an accent more or less) explains it better, eng's
// second reading agrees but for the accents, and it keeps the intake's
// rules: a tag of the forms (itself told apart from the tags it could be
// by its drawing), at most once on the page, a value within its field's
// length (the field rules) and 255 bytes. A value the maker knows (the product profile's,
// the offer fields') or one of a closed list (a check box's 0 or 1, the
// contact question's Yes or No, the countries) is certain when the page
// shows exactly it, read again among its characters alone when the first
// reading differs; otherwise doubtful. A row whose tag cannot be read
// certainly is doubtful, and so is a page whose rows break off.
//
// A form code: when the page carries one (formats/FormCode.h; a QR code
// in the free space), it is read first (ZBar) and the rows come from it;
// the reading of the text only confirms that the page is the code's (nine
// in ten of its tags, and every tag read for certain, where the code puts
// them; a value the text reads otherwise is named in the note). A page
// whose text does not confirm its code is read as a page without one, with
// the reason among its doubts.
//
// Refused outright, with the reason: a picture in which no column of tags
// can be found where either form puts it.
//
// One reader per thread (Tesseract's engines are not shared); opening it
// loads the models once.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "service/paper/PageImage.h"

namespace velko::paper {

enum class FormKind { kUnknown, kFaxBack, kMailBack };
const char* FormKindName(FormKind kind);

// What the maker knows of the pages its wizard prints.
struct FormKnowledge {
  std::set<std::string> tags;                 // every tag a form can show
  std::map<std::string, int> limits;          // characters a field may hold
  std::map<std::string, std::string> known;   // values the maker printed
  std::map<std::string, std::vector<std::string>> choices;  // closed lists
};

// The knowledge of this kit's wizard: the tags of its field map (the texts
// of strings 2023 and 2024) and of the product profile and offer fields,
// the limits of its field rules (the text of string 2025), the product's
// values (product/Product.h), the check boxes' "0"/"1", the contact
// question's "Yes"/"No"/"" and `countries` for CTRY.
FormKnowledge WizardKnowledge(const std::vector<std::string>& mapTexts,
                              const std::string& rulesText,
                              const std::vector<std::string>& countries);

// WizardKnowledge of the resources this kit's wizard prints by (the field
// map, the field rules, the country list).
FormKnowledge ThisWizardKnowledge();

struct ReadField {
  std::string tag;
  std::string value;        // UTF-8
  double confidence = 0;    // 0..1: the least of its characters'
  bool certain = false;
  bool tagCertain = false;  // its tag was read for certain (whatever its value)
  std::string doubt;        // why it is not certain
  int column = 0, row = 0;  // where it was printed (column from 1)
};

struct PageRead {
  bool form = false;  // false: refused, `refusal` says why
  std::string refusal;
  FormKind kind = FormKind::kUnknown;
  std::string format;  // of the file
  int xdpi = 0, ydpi = 0;
  double skewDegrees = 0;  // the turn that was undone
  bool codeRead = false;   // the rows came from the page's form code
  std::string codeNote;    // what became of a code on the page
  std::vector<ReadField> fields;     // in print order
  std::vector<std::string> doubts;   // of the page as a whole
  // True when a person must look at the page before it is stored.
  bool NeedsReview() const;
};

class FormReader {
 public:
  FormReader();
  ~FormReader();
  FormReader(const FormReader&) = delete;
  FormReader& operator=(const FormReader&) = delete;

  // Loads Tesseract's models (Latin and eng) from `tessdata` (empty:
  // $TESSDATA_PREFIX, else Debian's folder). False with the reason when a
  // model is missing.
  bool Open(FormKnowledge knowledge, std::string* why, const std::string& tessdata = {});

  // Reads one page. Never throws; a page that is no form comes back
  // refused.
  PageRead Read(const PageImage& page);

 private:
  struct Engines;
  std::unique_ptr<Engines> engines_;
  FormKnowledge knowledge_;
};

// Tesseract's own threads (OpenMP) are fixed when a program starts, by
// OMP_THREAD_LIMIT, and left free they spin against each other and against
// the other readers. A program that reads pages calls this first with its
// own words (argv[0] first): unless the environment sets the limit, the
// program starts again with it at one and the same words. Returns only when
// it does not (the limit was set, or starting again failed).
void LimitTesseractThreads(const std::vector<std::string>& argv);

// The tessdata folder Open uses when given none.
std::string DefaultTessdata();

}  // namespace velko::paper
