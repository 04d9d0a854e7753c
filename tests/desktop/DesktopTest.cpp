// The wizard as a buyer meets it, under a real X server: build/bin/Velko on
// Qt's xcb platform with a private home and settings file, driven with key
// presses and clicks (xdotool), and judged by what its windows show: the
// pixels of the window itself, grabbed by its id, and the words tesseract
// reads in them. Each case starts its own Xvfb and keeps its pictures in
// test-output/xvfb/<suite>.<case>/.
//
// The contact details come from the data file a previous registration
// left, so the pages on the way to the method page need only Enter.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Net.h"
#include "product/Product.h"
#include "store/SavedDataFile.h"
#include "tests/desktop/Desktop.h"
#include "tests/support/HomeTest.h"
#include "tests/support/ServiceSupport.h"

using namespace velko::store;

using namespace velko::formats;

namespace {

using velko::test::desktop::Film;
using velko::test::desktop::WindowId;

constexpr char kTollFreeNumber[] = "1-800-555-0142";
constexpr char kTollFreeDigits[] = "18005550142";
constexpr char kMethodPageTitle[] = "Registration Method";
constexpr char kStatusTitle[] = "Status";

std::string Join(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "\n  \"" + t + "\"";
  return out;
}

class DesktopTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    folder = velko::test::desktop::OutputFolder();
    x = std::make_unique<velko::test::desktop::XServer>();
    ASSERT_EQ(x->Fault(), "");
  }
  void TearDown() override {
    velko.reset();
    x.reset();
  }

  // What the last registration left in the data file: the contact page's
  // required fields, and `more` (the method used last, a dial prefix).
  static void SavedData(const std::vector<std::pair<std::string, std::string>>& more = {}) {
    SavedDataFile file;
    FieldList& main = file.GetMainList();
    for (const auto& [tag, value] :
         std::vector<std::pair<std::string, std::string>>{{"FNAM", "Ann"},
                                                          {"LNAM", "Smith"},
                                                          {"ADD1", "1 Main Street"},
                                                          {"CITY", "Springfield"},
                                                          {"STAT", "IL"},
                                                          {"ZIPC", "62701"},
                                                          {"CTRY", "CANADA"},
                                                          {"PHON", "555-0100"}}) {
      main.Set(tag.c_str(), value.c_str());
    }
    for (const auto& [tag, value] : more) main.Set(tag.c_str(), value.c_str());
    ASSERT_TRUE(file.Save());
  }

  // Starts the wizard with a settings file that routes the toll-free
  // number to 127.0.0.1:port, on a line without a modem.
  void StartWizard(int port) {
    const std::string settings = std::string(std::getenv("HOME")) + "/velko.conf";
    std::ofstream(settings) << "TollFreeNumber=" << kTollFreeNumber << "\n"
                            << "Telephony.ModemDevice=\n"
                            << "Telephony.Route." << kTollFreeDigits << "=127.0.0.1:" << port
                            << "\n";
    velko = std::make_unique<velko::test::desktop::Child>(
        std::vector<std::string>{VELKO_WIZARD},
        x->ProgramEnvironment({"VELKO_SETTINGS=" + settings}), folder + "/velko.log");
    ASSERT_TRUE(velko->Started());
  }

  // In the intro dialog: Tab to the list, Down `downs` times, then the
  // keys `confirm`; a picture of the intro before them.
  void ChooseInIntro(int downs, const std::vector<std::string>& confirm = {"Return"}) {
    const WindowId intro = x->WaitFor(velko::product::kIntroCaption, 20000);
    ASSERT_NE(intro, 0u) << "no intro dialog";
    std::vector<std::string> keys = {"Tab"};
    keys.insert(keys.end(), static_cast<size_t>(downs), "Down");
    ASSERT_TRUE(x->Keys(intro, keys));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x->Grab(intro).save(QString::fromStdString(folder + "/intro.png"));
    ASSERT_TRUE(x->Keys(0, confirm));
  }

  // Enter on each question page up to the method page; its window.
  WindowId ToTheMethodPage() {
    for (const char* page :
         {velko::product::kContactPageCaption, velko::product::kInterestsPageCaption,
          velko::product::kOffersPageCaption}) {
      const WindowId sheet = x->WaitFor(page, 15000);
      EXPECT_NE(sheet, 0u) << "no page \"" << page << "\"";
      if (sheet == 0) return 0;
      EXPECT_TRUE(x->Keys(sheet, {"Return"}));
    }
    const WindowId sheet = x->WaitFor(kMethodPageTitle, 15000);
    EXPECT_NE(sheet, 0u) << "no method page";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return sheet;
  }

  // The words on the window now; its picture is kept as `name`.png.
  std::string Read(WindowId window, const std::string& name) {
    const std::string png = folder + "/" + name + ".png";
    x->Grab(window).save(QString::fromStdString(png));
    return velko::test::desktop::ReadText(png);
  }

  std::string folder;
  std::unique_ptr<velko::test::desktop::XServer> x;
  std::unique_ptr<velko::test::desktop::Child> velko;
};

// --- The status dialog of a modem call ------------------------------------

struct FailedCall {
  const char* name;
  const char* prefix;  // dialled before the number; nothing routes it
  std::vector<std::string> texts;
};
void PrintTo(const FailedCall& row, std::ostream* out) {
  *out << row.name;
}

class FailedCallTest : public DesktopTest, public testing::WithParamInterface<FailedCall> {};

// The call fails; the dialog shows every text of it, "Connection Failed"
// for its 2.5 s too, and what the impatient buyer pressed on the sheet
// meanwhile (Finish, three times, and Enter) starts no second call.
TEST_P(FailedCallTest, ShowsEachStatusAndNothingPressedMeanwhileCallsAgain) {
  const FailedCall& row = GetParam();
  SavedData({{"dlpr", row.prefix}});
  StartWizard(velko::net::FreeLoopbackPort());  // nothing listens there
  ChooseInIntro(2);                             // "Toll Free Modem"
  const WindowId sheet = ToTheMethodPage();
  ASSERT_NE(sheet, 0u);
  const QImage page = x->Grab(sheet);
  page.save(QString::fromStdString(folder + "/method-page.png"));
  const velko::test::desktop::Word* finish = nullptr;
  const std::vector<velko::test::desktop::Line> lines =
      velko::test::desktop::ReadLines(page, folder + "/method-page-x3.png");
  for (const velko::test::desktop::Line& line : lines) {
    for (const velko::test::desktop::Word& word : line.words) {
      if (word.text == "Finish") finish = &word;
    }
  }
  ASSERT_NE(finish, nullptr) << "no Finish button to be read on the method page";

  ASSERT_TRUE(x->Keys(sheet, {"Return"}));
  const Film film(*x, kStatusTitle, folder, 10000, 60000, 10, [&] {
    x->Click(sheet, (finish->left + finish->right) / 2, (finish->top + finish->bottom) / 2, 3);
    x->Keys(0, {"Return"});
  });
  ASSERT_TRUE(film.Appeared()) << "no status dialog";
  EXPECT_TRUE(film.ShowedInOrder(row.texts))
      << "wanted, in this order:" << Join(row.texts) << "\nshown:\n"
      << film.Story();
  EXPECT_GE(film.Showing("Connection Failed"), 2000) << film.Story();
  EXPECT_EQ(x->WaitFor(kStatusTitle, 2000), 0u) << "a second call started";
  EXPECT_NE(x->Find(kMethodPageTitle), 0u) << "the wizard left the method page";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailedCallTest,
    testing::Values(
        FailedCall{"ClosedPort", "", {"Checking for modem", "Dialing Call", "Connection Failed"}},
        FailedCall{
            "PrefixWithoutModem",
            "9",
            {"Checking for modem", "There is no line resource available", "Connection Failed"}}),
    [](const testing::TestParamInfo<FailedCall>& row) { return row.param.name; });

// The call reaches the real service: every text of the exchange shows;
// the service's reply puts its offer on the method page and keeps the
// wizard open there with "Order", and the order's call is thanked on the
// page, which stays open to show it.
TEST_F(DesktopTest, ASuccessfulCallShowsEachStatusAndTheRepliesStayOnThePage) {
  velko::test::ServiceProcess service({"--listen", "127.0.0.1:0", "--store",
                                       std::string(std::getenv("HOME")) + "/reg.sqlite",
                                       "--scripts", VELKO_SERVICE_SCRIPTS});
  const int port = service.Port();
  ASSERT_GT(port, 0) << service.Log();
  SavedData();
  StartWizard(port);
  ChooseInIntro(2);  // "Toll Free Modem"
  const WindowId sheet = ToTheMethodPage();
  ASSERT_NE(sheet, 0u);
  const std::vector<std::string> exchange = {
      "Checking for modem",       "Dialing Call",         "Connected", "Sending Product Info",
      "Sending your information", "Receiving information"};

  for (const char* call : {"register", "order"}) {
    SCOPED_TRACE(call);
    const std::string shots = folder + "/" + call;
    std::filesystem::create_directories(shots);
    ASSERT_TRUE(x->Keys(sheet, {"Return"}));  // Finish, then "Order"
    const Film film(*x, kStatusTitle, shots, 10000, 60000);
    ASSERT_TRUE(film.Appeared()) << "no status dialog";
    EXPECT_TRUE(film.ShowedInOrder(exchange))
        << "wanted, in this order:" << Join(exchange) << "\nshown:\n"
        << film.Story() << service.Log();
    ASSERT_NE(x->WaitFor(kMethodPageTitle, 3000), 0u) << "the wizard closed";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string page = Read(sheet, std::string(call) + "-reply");
    if (std::string(call) == "register") {
      EXPECT_NE(page.find("Thank you, Ann."), std::string::npos) << page;
      EXPECT_NE(page.find("Order"), std::string::npos) << "Finish became Order: " << page;
    } else {
      EXPECT_NE(page.find("Thank you for your order, Ann."), std::string::npos) << page;
    }
  }
  EXPECT_TRUE(service.WaitForCount(": completed", 2, 5000)) << service.Log();
}

// --- The intro dialog's list and Enter --------------------------------------

struct IntroChoice {
  const char* name;
  int downs;             // from "Internet"
  const char* label;     // of the method button on the method page
  const char* usedLast;  // the method button the data file has checked
};
void PrintTo(const IntroChoice& row, std::ostream* out) {
  *out << row.name;
}

class IntroChoiceTest : public DesktopTest, public testing::WithParamInterface<IntroChoice> {};

// The first word of `label` where the lines hold its words in a row.
const velko::test::desktop::Word* Label(const std::vector<velko::test::desktop::Line>& lines,
                                        const std::string& label) {
  std::vector<std::string> wanted;
  std::istringstream in(label);
  for (std::string word; in >> word;) wanted.push_back(word);
  for (const velko::test::desktop::Line& line : lines) {
    for (size_t i = 0; i + wanted.size() <= line.words.size(); ++i) {
      size_t n = 0;
      while (n < wanted.size() && line.words[i + n].text == wanted[n]) ++n;
      if (n == wanted.size()) return &line.words[i];
    }
  }
  return nullptr;
}

// How dark the place of a radio button's circle is, left of its label's
// first word: a checked one has its dot there.
int Darkness(const QImage& picture, const velko::test::desktop::Word& label) {
  int dark = 0;
  for (int y = std::max(0, label.top - 5); y < std::min(picture.height(), label.bottom + 5); ++y) {
    for (int x = std::max(0, label.left - 22); x < std::max(0, label.left - 2); ++x) {
      if (qGray(picture.pixel(x, y)) < 96) ++dark;
    }
  }
  return dark;
}

// A method chosen in the list with the arrow keys and confirmed with Enter
// is the one checked on the method page, whatever the data file remembers.
TEST_P(IntroChoiceTest, EnterKeepsTheMethodChosenWithTheArrowKeys) {
  const IntroChoice& row = GetParam();
  SavedData({{"_MDR", "0"}, {"_EMR", "0"}, {"_BRR", "0"}, {"_FBR", "0"}, {row.usedLast, "1"}});
  StartWizard(velko::net::FreeLoopbackPort());
  ChooseInIntro(row.downs);
  const WindowId sheet = ToTheMethodPage();
  ASSERT_NE(sheet, 0u);
  const QImage picture = x->Grab(sheet);
  picture.save(QString::fromStdString(folder + "/method-page.png"));
  const std::vector<velko::test::desktop::Line> lines =
      velko::test::desktop::ReadLines(picture, folder + "/method-page-x3.png");

  std::string checked, seen;
  int darkest = -1, next = -1;
  for (const char* label :
       {"Modem (toll free)", "EMail", "Print Mail Back Form", "Print Fax Back Form"}) {
    const velko::test::desktop::Word* first = Label(lines, label);
    ASSERT_NE(first, nullptr) << "no \"" << label << "\" to be read on the method page";
    const int dark = Darkness(picture, *first);
    seen += std::string("\n  ") + label + ": " + std::to_string(dark);
    if (dark > darkest) {
      next = darkest;
      darkest = dark;
      checked = label;
    } else {
      next = std::max(next, dark);
    }
  }
  EXPECT_EQ(checked, row.label) << "the buttons' darkness:" << seen;
  EXPECT_GT(darkest, next + 8) << "no button stands out as checked:" << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IntroChoiceTest,
    testing::Values(IntroChoice{"EMail", 1, "EMail", "_MDR"},
                    IntroChoice{"TollFreeModem", 2, "Modem (toll free)", "_EMR"},
                    IntroChoice{"FaxBackForm", 3, "Print Fax Back Form", "_EMR"}),
    [](const testing::TestParamInfo<IntroChoice>& row) { return row.param.name; });

// --- What a screen reader reads ----------------------------------------------

struct Reading {
  const char* language;             // LANG of the wizard
  std::vector<std::string> titles;  // intro, three question pages, method page, status, cancel
  // "page<TAB>role<TAB>name<TAB>description<TAB>labelled-by" lines that must be read.
  std::vector<std::string> fields;
  std::vector<std::string> radios;    // "page<TAB>name<TAB>checked|unchecked<TAB>description"
  std::vector<std::string> statuses;  // announced, in this order
  std::vector<std::string> buttons;   // "cancel title<TAB>name<TAB>key binding"
};
void PrintTo(const Reading& row, std::ostream* out) {
  *out << row.language;
}

class ScreenReaderTest : public DesktopTest, public testing::WithParamInterface<Reading> {};

// The wizard's accessible tree through AT-SPI, as Orca reads it, in a
// private session bus: every field by its label (its name, and the label
// it is labelled by), the required ones described so, the method page's
// radio buttons, the status texts as each is announced, the cancel
// choices with their accelerators.
TEST_P(ScreenReaderTest, ReadsEveryFieldByItsLabelTheChoicesAndTheStatus) {
  const Reading& row = GetParam();
  velko::test::ServiceProcess service({"--listen", "127.0.0.1:0", "--store",
                                       std::string(std::getenv("HOME")) + "/reg.sqlite",
                                       "--scripts", VELKO_SERVICE_SCRIPTS});
  const int port = service.Port();
  ASSERT_GT(port, 0) << service.Log();
  SavedData();
  const std::string settings = std::string(std::getenv("HOME")) + "/velko.conf";
  std::ofstream(settings) << "TollFreeNumber=" << kTollFreeNumber << "\n"
                          << "Telephony.ModemDevice=\n"
                          << "Telephony.Route." << kTollFreeDigits << "=127.0.0.1:" << port << "\n";
  std::vector<std::string> argv = {
      "dbus-run-session", "--",
      "/usr/bin/python3", std::string(VELKO_SOURCE_TREE) + "/tests/desktop/read_tree.py",
      VELKO_WIZARD,       folder + "/velko.log"};
  argv.insert(argv.end(), row.titles.begin(), row.titles.end());
  const velko::test::desktop::RunResult run = velko::test::desktop::Run(
      argv,
      x->ProgramEnvironment({"VELKO_SETTINGS=" + settings, std::string("LANG=") + row.language,
                             "LC_ALL", "LC_MESSAGES", "LANGUAGE", "DBUS_SESSION_BUS_ADDRESS",
                             "AT_SPI_BUS_ADDRESS"}),
      120000);
  std::ofstream(folder + "/tree.txt") << run.out;
  ASSERT_EQ(run.status, 0) << "the reader did not run (dbus-run-session, python3-pyatspi?)\n"
                           << run.out;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const std::string& line : lines) EXPECT_NE(line.rfind("error ", 0), 0u) << line;
  for (const std::string& f : row.fields) EXPECT_TRUE(has("field " + f)) << f << "\n" << run.out;
  for (const std::string& r : row.radios) EXPECT_TRUE(has("radio " + r)) << r << "\n" << run.out;
  for (const std::string& b : row.buttons) EXPECT_TRUE(has("button " + b)) << b << "\n" << run.out;
  size_t next = 0;
  for (const std::string& line : lines) {
    if (next < row.statuses.size() && line == "status " + row.statuses[next]) ++next;
  }
  EXPECT_EQ(next, row.statuses.size())
      << "announced, in this order:" << Join(row.statuses) << "\nread:\n"
      << run.out;
}

const char kContact[] = "Lumbervale Stonewarden Special Edition Contact Information";
const char kInterests[] = "Lumbervale Stonewarden Special Edition Additional Information";

INSTANTIATE_TEST_SUITE_P(
    Languages, ScreenReaderTest,
    testing::Values(
        Reading{"C.UTF-8",
                {velko::product::kIntroCaption, kContact, kInterests, kInterests, kMethodPageTitle,
                 kStatusTitle, "Cancel Registration?"},
                {std::string(kContact) + "\ttext\tFirst Name\trequired\t* First Name",
                 std::string(kContact) + "\ttext\tCompany\t\tCompany",
                 std::string(kContact) + "\tcombo box\tCANADA\trequired\t* Country",
                 std::string(kContact) + "\ttext\tFax\t\tFax",
                 std::string(kInterests) + "\ttext\tOther\t\tOther:",
                 std::string(kMethodPageTitle) +
                     "\ttext\tEnter any necessary dialing prefix such as a 9 to get an outside "
                     "line\t\tEnter any necessary dialing prefix such as a 9 to get an outside "
                     "line"},
                {std::string(kMethodPageTitle) +
                     "\tModem (toll free)\tchecked\tSelect Registration Method",
                 std::string(kMethodPageTitle) + "\tEMail\tunchecked\tSelect Registration Method"},
                {"Connected", "Sending Product Info", "Sending your information",
                 "Receiving information"},
                {"Cancel Registration?\tRegister Now\tAlt+R",
                 "Cancel Registration?\tNever Register\tAlt+N",
                 "Cancel Registration?\tRemind Me in Two Weeks\tAlt+T"}},
        Reading{"de_DE.UTF-8",
                {"Lumbervale Stonewarden Special Edition – Online-Registrierung",
                 "Lumbervale Stonewarden Special Edition – Kontaktdaten",
                 "Lumbervale Stonewarden Special Edition – Weitere Angaben",
                 "Lumbervale Stonewarden Special Edition – Weitere Angaben",
                 "Art der Registrierung", "Status", "Registrierung abbrechen?"},
                {"Lumbervale Stonewarden Special Edition – Kontaktdaten\ttext\tVorname\t"
                 "Pflichtfeld\t* Vorname",
                 "Lumbervale Stonewarden Special Edition – Kontaktdaten\tcombo box\tKANADA\t"
                 "Pflichtfeld\t* Land"},
                {"Art der Registrierung\tModem (gebührenfrei)\tchecked\tArt der Registrierung"},
                {"Verbunden", "Ihre Angaben werden gesendet", "Antwort wird empfangen"},
                {"Registrierung abbrechen?\tJetzt registrieren\tAlt+J",
                 "Registrierung abbrechen?\tNie registrieren\tAlt+N"}}),
    [](const testing::TestParamInfo<Reading>& row) {
      return std::string(row.param.language) == "C.UTF-8" ? std::string("English")
                                                          : std::string("German");
    });

}  // namespace
