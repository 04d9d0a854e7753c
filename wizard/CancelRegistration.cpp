#include "wizard/CancelRegistration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/files/Folders.h"
#include "platform/ui/Ui.h"
#include "product/Product.h"
#include "resources/Texts.h"
#include "store/ReminderStore.h"
#include "store/ResourceFileWriter.h"

namespace velko::wizard {

using namespace velko::store;

using namespace velko::formats;

namespace {

using namespace velko::ui;

DialogTemplate MakeTemplate() {
  DialogTemplate t;
  t.id = CancelRegistrationDialog::kTemplateId;
  t.caption = "Cancel Registration?";
  t.cx = 392;
  t.cy = 197;
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;  // no system menu
  t.controls = {
      ChildControl("Button", "Register Now", CancelRegistrationDialog::kRegisterNow, 285, 176, 100,
                   14, WS_TABSTOP | BS_DEFPUSHBUTTON),
      ChildControl("Button", "Never Register", CancelRegistrationDialog::kNeverRegister, 7, 176, 90,
                   14, WS_TABSTOP | BS_PUSHBUTTON),
      ChildControl("Button", "Remind Me in Two Weeks", CancelRegistrationDialog::kRemindInTwoWeeks,
                   150, 176, 90, 14, WS_TABSTOP | BS_PUSHBUTTON),
      ChildControl("Static", velko::product::kCancelQuestion,
                   CancelRegistrationDialog::kMessageText, 97, 7, 288, 48, SS_LEFT),
      ChildControl("Static", "BMP_REG256", IDC_STATIC, 7, 7, 79, 158, SS_LEFT),
  };
  return t;
}

// Template() builds its object on the first call, so this registration does not depend on another
// static object having been initialised before it.
const TemplateRegistrar kRegistrar(CancelRegistrationDialog::Template());

// Copies `text` into `buffer` with a bound, always terminated.
template <std::size_t N>
void CopyBounded(char (&buffer)[N], std::string_view text) {
  // N includes the terminator: a buffer of 5 takes at most 4 bytes, and longer text is cut.
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

const DialogTemplate& CancelRegistrationDialog::Template() {
  static const DialogTemplate t = MakeTemplate();
  return t;
}

CancelRegistrationDialog::CancelRegistrationDialog(Dialog* parent, int templateId,
                                                   std::string_view code, std::string_view name,
                                                   std::int32_t minutes)
    : BetterDialog(templateId, parent),
      interval_(minutes),
      wizardPath_(velko::shell::ProgramPath()) {
  // At most four characters of the code are kept, so "ABCDE" becomes "ABCD"; a shorter code is
  // taken whole.
  CopyBounded(productCode_, code.substr(0, 4));
  CopyBounded(productName_, name);
}

bool CancelRegistrationDialog::OnInitDialog() {
  BetterDialog::OnInitDialog();
  // The question stands out: 12 points, weight 600, in the text's own face.
  Window text = GetDlgItem(kMessageText);
  if (text) {
    textFont_ = text.Font();
    const int dpi = text.widget()->logicalDpiY();
    // Points become pixels at 72 points to the inch: 12 points give 16 pixels at 96 dpi and 20 at
    // 120. A dpi that is not positive counts as 96.
    textFont_.setPixelSize(MulDiv(12, dpi > 0 ? dpi : 96, 72));
    textFont_.setWeight(QFont::DemiBold);
    textFont_.setStretch(QFont::AnyStretch);
    text.SetFont(textFont_);
    text.Invalidate();
  }
  return true;
}

// Only a click on the remind button is handled here; the other buttons and notifications go to the
// base dialog.
bool CancelRegistrationDialog::OnCommand(int id, int code) {
  if (id == kRemindInTwoWeeks && code == BN_CLICKED) {
    OnRemindInTwoWeeks();
    return true;
  }
  return BetterDialog::OnCommand(id, code);
}

void CancelRegistrationDialog::OnRemindInTwoWeeks() {
  // A reminder that could not start the wizard again, or that was never
  // stored, would only ever ask in vain: the user hears why, and the
  // reminder program is not installed.
  std::string problem;
  const std::string command = ReminderCommand(wizardPath_);
  if (command.empty()) {
    problem =
        "No reminder was set: the full path of this program is unknown or longer than 128 "
        "characters, so a reminder could not start it again. Please register now, or start the "
        "registration yourself later.";
  } else {
    ReminderStore store;
    if (!store.AddReminder(productCode_, productName_, command, interval_)) {
      problem = velko::res::TrFilled(
          "No reminder was set: the reminders could not be saved in \"%s\". Please register "
          "now, or start the registration yourself later.",
          ReminderStore::DefaultProfile().FilePath());
    }
  }
  if (!problem.empty()) {
    MessageBox(GetWindow(), problem, MB_OK | MB_ICONEXCLAMATION);
    EndDialog(2);
    return;
  }
  // An installed kit has its reminder program in place: the log-on entry
  // starts that one, and a copy an earlier, uninstalled run left goes.
  // Either way nothing is said on the screen; what failed goes to standard
  // error.
  if (const std::string installed = InstalledScheduler(wizardPath_); !installed.empty()) {
    ResourceFileWriter copy(kProgramType, kProgramName);
    if (copy.SetTarget(ResourceFileWriter::kStartupFolder, kInstalledName) ==
        ResourceFileWriter::kDone) {
      std::error_code error;
      if (!std::filesystem::remove(copy.Target(), error) && error) {
        std::fprintf(stderr, "The old copy of the reminder program stays: %s: %s\n",
                     copy.Target().c_str(), error.message().c_str());
      }
    }
    std::string why;
    if (!WriteAutostartEntry(installed, kAutostartTitle, &why))
      std::fprintf(stderr, "The reminder program will not start at log-on: %s\n", why.c_str());
    EndDialog(2);
    return;
  }
  ResourceFileWriter writer(kProgramType, kProgramName);
  writer.SetTarget(ResourceFileWriter::kStartupFolder, kInstalledName);
  writer.WriteToFile();
  std::string why = writer.Failure();
  if (writer.Written()) WriteAutostartEntry(writer.Target(), kAutostartTitle, &why);
  if (!why.empty())
    std::fprintf(stderr, "The reminder program was not installed: %s\n", why.c_str());
  EndDialog(2);
}

// Gives the path whole or not at all, since a shortened path could not start the program. A path
// of exactly kCommandSize characters still fits; an unknown (empty) path also comes back empty, so
// the caller needs one test for both cases.
std::string ReminderCommand(const std::string& programPath) {
  if (programPath.size() > static_cast<std::size_t>(ReminderRecord::kCommandSize)) return {};
  return programPath;
}

// The third test number replaces the interval when it lies in 1 to 999. With 5 in third place the
// result is 5; with 0, 1000 or fewer than three numbers, `minutes` stays. The range check comes
// before the cast, so the narrowing loses nothing.
std::int32_t SheetReminderInterval(std::string_view testValues, std::int32_t minutes) {
  const std::vector<long> numbers = ReadTestNumbers(testValues, 3);
  if (numbers.size() >= 3 && numbers[2] >= 1 && numbers[2] <= 999) {
    return static_cast<std::int32_t>(numbers[2]);
  }
  return minutes;
}

int RunCancelRegistration(Dialog* parent, std::string_view code, std::string_view name,
                          std::int32_t minutes) {
  CancelRegistrationDialog dialog(parent, CancelRegistrationDialog::kTemplateId, code, name,
                                  minutes);
  return dialog.DoModal();
}

// Returns 0 only for Register Now, which keeps the wizard open; any other dialog result gives 1.
// The inner block closes this store before the dialog runs, because the remind button opens a
// store of its own.
int ConfirmCancelRegistration(std::string_view productCode, std::string_view productName,
                              Dialog* parent, std::int32_t minutes) {
  std::string testValues;
  {
    ReminderStore store;  // only for the test values
    testValues = store.TestValues();
  }
  const int result = RunCancelRegistration(parent, productCode, productName,
                                           SheetReminderInterval(testValues, minutes));
  return result == CancelRegistrationDialog::kRegisterNow ? 0 : 1;
}

}  // namespace velko::wizard
