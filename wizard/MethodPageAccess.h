// What the sheet asks of its method page (the method code it holds, the
// preselection from the intro dialog), kept in one place.
#pragma once

class BasePropertyPage;

// The method the page holds (0 modem, 1 e-mail, 2 mail-back form, 3 fax-back
// form); -1 for a null page or when no method is chosen.
int MethodOf(BasePropertyPage* page);

// Hands the intro dialog's method code to the page. Does nothing for a null
// page.
void PreselectMethod(BasePropertyPage* page, int code);
