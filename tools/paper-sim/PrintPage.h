// A registration printed as the wizard prints it: the product's sheet
// (its product profile, then the field store), its print channel, the
// print view and Qt's PDF output of "Print to File", with the Print dialog
// answered by a file name. What the fax simulator and the paper tests start
// from, so that the pages they read are the program's own.
//
// Needs the window layer (a QApplication on the platform Qt is given;
// offscreen for tools and tests) and a home for the sheet's data file.
#pragma once

#include <string>

#include "formats/FieldRecord.h"

namespace velko::papersim {

enum class PrintedForm { kFaxBack, kMailBack };

// Prints `fields` (the field store's values: the sheet adds its product
// profile in front of them) as `form` into the PDF file `pdf`. True when
// the page was printed, with the list the sheet printed from in *printed
// (when not null); false with the reason otherwise.
bool PrintRegistration(const formats::FieldList& fields, PrintedForm form, const std::string& pdf,
                       std::string* why, formats::FieldList* printed = nullptr);

}  // namespace velko::papersim
