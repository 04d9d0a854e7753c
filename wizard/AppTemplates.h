// The dialog templates of the wizard program's own windows: the intro
// dialog (242), the closing dialog "Registration Complete" (145), the web
// wait dialog (243) and the two registration-method pages (107, the one the
// wizard uses, and 108 with the access-number menus), with their control ids.
//
// RegisterAppTemplates() puts them into the window layer's template
// registry; the program and the tests call it before creating any of these
// dialogs (a static registrar would be dropped by the linker).
#pragma once

#include "platform/ui/DialogTemplate.h"

namespace velko::wizard {

inline constexpr int kIntroDialogId = 242;
inline constexpr int kCompleteDialogId = 145;
inline constexpr int kWebWaitDialogId = 243;
inline constexpr int kMethodPageId = 107;
inline constexpr int kMethodPageMenusId = 108;

// Intro dialog controls.
inline constexpr int kIntroRegister = 2038;
inline constexpr int kIntroMethodList = 2037;
// Command that starts the web registration (no control sends it).
inline constexpr int kIntroWebCommand = 2036;

// Web wait dialog controls (buttons 1 and 2 are IDOK and IDCANCEL).
inline constexpr int kWebWaitText = 6000;
inline constexpr int kWebQuestionText = 6001;

// Method page controls.
inline constexpr int kModemButton = 2001;
inline constexpr int kEmailButton = 2002;
inline constexpr int kMailBackButton = 2003;
inline constexpr int kFaxBackButton = 2004;
inline constexpr int kLocationList = 2005;
inline constexpr int kModemFrame = 2006;
inline constexpr int kNumberEdit = 2007;
inline constexpr int kPortList = 2008;
inline constexpr int kNumberFrame = 2009;
inline constexpr int kPrefixEdit = 2026;
inline constexpr int kCountryMenu = 2032;
inline constexpr int kCityMenu = 2033;
inline constexpr int kNumberMenu = 2034;

// The template with `id` (242, 145, 243, 107 or 108); nullptr otherwise.
const velko::ui::DialogTemplate* AppTemplate(int id);

// Registers the five templates (once; later calls do nothing).
void RegisterAppTemplates();

}  // namespace velko::wizard
