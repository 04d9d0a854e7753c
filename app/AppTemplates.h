// The dialog templates of the wizard program's own windows: the intro
// dialog (242), the closing dialogs "Registration Complete" (145) and
// "Registration Saved" (146, after a registration saved to a file that the
// buyer is to mail) and the web wait dialog (243), with their control ids.
// The pages of the sheet have theirs in wizard/PageTemplates.h.
//
// RegisterAppTemplates() puts them into the window layer's template
// registry; the program and the tests call it before creating any of these
// dialogs (a static registrar would be dropped by the linker).
#pragma once

#include "platform/ui/DialogTemplate.h"

namespace velko::app {

inline constexpr int kIntroDialogId = 242;
inline constexpr int kCompleteDialogId = 145;
inline constexpr int kSavedDialogId = 146;
inline constexpr int kWebWaitDialogId = 243;

// Intro dialog controls.
inline constexpr int kIntroRegister = 2038;
inline constexpr int kIntroMethodList = 2037;
// Command that starts the web registration (no control sends it).
inline constexpr int kIntroWebCommand = 2036;

// "Registration Saved": the text that says where the file is and where it
// goes, filled in by the program.
inline constexpr int kSavedAdviceText = 6010;

// Web wait dialog controls (buttons 1 and 2 are IDOK and IDCANCEL).
inline constexpr int kWebWaitText = 6000;
inline constexpr int kWebQuestionText = 6001;

// The template with `id` (242, 145, 146 or 243); nullptr otherwise.
const velko::ui::DialogTemplate* AppTemplate(int id);

// Registers the four templates (once; later calls do nothing).
void RegisterAppTemplates();

}  // namespace velko::app
