// One print through a real CUPS queue: the test starts a private CUPS
// server (its own configuration, spool and logs in a folder of its own, a
// Unix socket given to every CUPS client as CUPS_SERVER) with a cups-pdf
// queue "PDF", the wizard prints the fax-back form to that printer by
// name, and the test reads the PDF that the queue wrote.
//
// The machine's own CUPS server, if any, is neither asked nor changed. The
// job is sent for a user the system does not know, so cups-pdf writes it
// into its folder for anonymous jobs (AnonDirName of its configuration in
// /etc/cups) and never into a real home folder; the test removes its file.
// cupsd refuses to run filters as root (User lp), and cups-pdf's backend
// must start as root: the test needs root and says so otherwise.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPrintDialog>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "channels/CVuzozIrView.h"
#include "channels/PrintChannel.h"
#include "platform/print/Print.h"
#include "platform/process/Process.h"
#include "platform/settings/Settings.h"
#include "tests/support/PdfPages.h"
#include "tests/support/UiFixture.h"
#include "wizard/CMyPropertySheet.h"
#include "wizard/ProductPropertySheet.h"

using namespace velko::channels;

using namespace velko::wizard;

using namespace velko::formats;

using namespace velko::print;
namespace fs = std::filesystem;

namespace {

constexpr const char* kQueue = "PDF";
// A user name no system has: cups-pdf takes the job as anonymous.
constexpr const char* kJobUser = "velko-print-test";

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `key` in cups-pdf's configuration, or `fallback` when the
// line is absent (commented out). `present` tells whether it was set.
std::string CupsPdfSetting(const std::string& conf, const std::string& key,
                           const std::string& fallback, bool* present = nullptr) {
  std::istringstream lines(conf);
  std::string line;
  if (present) *present = false;
  std::string value = fallback;
  while (std::getline(lines, line)) {
    if (line.rfind(key, 0) != 0) continue;
    if (line.size() > key.size() && line[key.size()] != ' ') continue;
    value = line.size() > key.size() + 1 ? line.substr(key.size() + 1) : std::string();
    if (present) *present = true;
  }
  return value;
}

// What the test needs of the machine; the missing items, named.
std::vector<std::string> MissingParts() {
  std::vector<std::string> missing;
  const std::pair<const char*, const char*> files[] = {
      {"/usr/sbin/cupsd", "cups"},
      {"/usr/sbin/lpadmin", "cups-client"},
      {"/usr/bin/lpstat", "cups-client"},
      {"/usr/lib/cups/backend/cups-pdf", "printer-driver-cups-pdf"},
      {"/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd", "printer-driver-cups-pdf"},
      {"/etc/cups/cups-pdf.conf", "printer-driver-cups-pdf"},
      {"/usr/bin/pdftotext", "poppler-utils"}};
  for (auto [file, package] : files) {
    struct stat st {};
    if (::stat(file, &st) != 0) missing.push_back(std::string(file) + " (" + package + ")");
  }
  if (::getpwnam("lp") == nullptr) missing.push_back("the system user lp (cupsd's User)");
  if (::getpwnam(kJobUser) != nullptr) {
    missing.push_back(std::string("a job user the system does not know (") + kJobUser + " exists)");
  }
  return missing;
}

// A CUPS server of the test's own, stopped when the object goes.
class PrivateCups {
 public:
  ~PrivateCups() { Stop(); }

  // Lays out the server's folders below `root` and starts cupsd; waits up
  // to 10 seconds for it to answer. Empty on success, else what failed.
  std::string Start(const std::string& root) {
    root_ = root;
    for (const char* dir : {"conf", "conf/ppd", "run", "log", "cache", "state", "spool", "tmp"}) {
      fs::create_directories(root_ + "/" + dir);
      ::chmod((root_ + "/" + dir).c_str(), 0755);
    }
    // Filters run as lp and read the spooled files.
    const passwd* lp = ::getpwnam("lp");
    for (const char* dir : {"spool", "tmp", "cache"}) {
      if (lp) (void)::chown((root_ + "/" + dir).c_str(), 0, lp->pw_gid);
    }
    ::chmod((root_ + "/spool").c_str(), 01770);
    ::chmod((root_ + "/tmp").c_str(), 01777);
    std::ofstream(root_ + "/conf/cupsd.conf") << "Listen " << Socket()
                                              << "\n"
                                                 "LogLevel info\n"
                                                 "Browsing No\n"
                                                 "WebInterface No\n"
                                                 "DefaultAuthType None\n"
                                                 "<Location />\n"
                                                 "  Order allow,deny\n"
                                                 "  Allow all\n"
                                                 "</Location>\n"
                                                 "<Policy default>\n"
                                                 "  <Limit All>\n"
                                                 "    Order deny,allow\n"
                                                 "  </Limit>\n"
                                                 "</Policy>\n";
    std::ofstream(root_ + "/conf/cups-files.conf") << "User lp\nGroup lp\nSystemGroup root\n"
                                                   << "ServerRoot " << root_ << "/conf\n"
                                                   << "AccessLog " << root_ << "/log/access_log\n"
                                                   << "ErrorLog " << root_ << "/log/error_log\n"
                                                   << "PageLog " << root_ << "/log/page_log\n"
                                                   << "CacheDir " << root_ << "/cache\n"
                                                   << "StateDir " << root_ << "/state\n"
                                                   << "RequestRoot " << root_ << "/spool\n"
                                                   << "TempDir " << root_ << "/tmp\n"
                                                   << "Printcap " << root_ << "/run/printcap\n";
    velko::process::Command cupsd;
    cupsd.argv = {"/usr/sbin/cupsd",          "-f", "-c",
                  root_ + "/conf/cupsd.conf", "-s", root_ + "/conf/cups-files.conf"};
    std::string error;
    if (!cupsd_.Start(cupsd, &error)) return "cupsd did not start: " + error;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
      if (cupsd_.Wait(0)) return "cupsd ended at once:\n" + Log();
      const auto run = Lp("/usr/bin/lpstat", {"-r"});
      if (run.status == 0 && run.out.find("is running") != std::string::npos) return {};
      QThread::msleep(50);
    }
    return "cupsd did not answer within 10 seconds:\n" + Log();
  }

  void Stop() { cupsd_.Stop(SIGTERM, 10000); }

  std::string Socket() const { return root_ + "/run/cups.sock"; }
  std::string Log() const { return ReadText(root_ + "/log/error_log"); }

  // A CUPS client program run against this server.
  velko::test::ToolRun Lp(const std::string& program, const std::vector<std::string>& args,
                          int timeoutMs = 20000) const {
    return velko::test::RunTool(program, args, {.limitMs = timeoutMs});
  }

  // True when the queue never had a job.
  bool HasNoJob() const {
    const auto all = Lp("/usr/bin/lpstat", {"-W", "all", "-o", kQueue});
    return all.status == 0 && all.out.empty();
  }

  // Waits until the queue has no unfinished job and one finished one;
  // false after `timeoutMs`.
  bool WaitForTheJob(int timeoutMs) const {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
      const auto open = Lp("/usr/bin/lpstat", {"-W", "not-completed", "-o", kQueue});
      const auto done = Lp("/usr/bin/lpstat", {"-W", "completed", "-o", kQueue});
      if (open.status == 0 && open.out.empty() && done.status == 0 && !done.out.empty()) {
        return true;
      }
      QThread::msleep(100);
    }
    return false;
  }

 private:
  std::string root_;
  velko::process::Child cupsd_;
};

class PrintCupsTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // cupsd runs cups-pdf's backend as root only: as anyone else the queue
    // cannot print, and the case says so rather than passing.
    if (::geteuid() != 0) GTEST_SKIP() << "a private CUPS queue with cups-pdf needs root";
    const std::vector<std::string> missing = MissingParts();
    if (!missing.empty()) {
      std::string list;
      for (const std::string& m : missing) list += "\n  " + m;
      FAIL() << "this machine cannot run a private CUPS queue; it lacks:" << list
             << "\n(scripts/deps.sh test installs the packages)";
    }
    // Short and reachable by lp: a folder of /tmp, not the test's tree.
    // One folder for the whole run: the CUPS client library keeps the
    // first server socket it was given for the life of the process.
    if (SuiteRoot().empty()) {
      char root[] = "/tmp/velko-cups-XXXXXX";
      ASSERT_NE(::mkdtemp(root), nullptr);
      SuiteRoot() = root;
    }
    root_ = SuiteRoot() + "/server";
    fs::remove_all(root_, ec_);
    ASSERT_TRUE(fs::create_directory(root_, ec_)) << root_ << ": " << ec_.message();
    ::chmod(SuiteRoot().c_str(), 0755);
    ::chmod(root_.c_str(), 0755);
    setenv("CUPS_SERVER", (root_ + "/run/cups.sock").c_str(), 1);
    setenv("CUPS_USER", kJobUser, 1);
    const std::string started = cups_.Start(root_);
    ASSERT_TRUE(started.empty()) << started;
    const auto added = cups_.Lp("/usr/sbin/lpadmin", {"-p", kQueue, "-E", "-v", "cups-pdf:/", "-m",
                                                      "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd"});
    ASSERT_EQ(added.status, 0) << "lpadmin: " << added.err << "\n" << cups_.Log();
    // The queue's own options: PostScript made by pdftocairo keeps the
    // fonts' text (the other renderers make glyph pictures that no reader
    // can read back), and cups-pdf logs errors only.
    const auto options = cups_.Lp(
        "/usr/sbin/lpadmin",
        {"-p", kQueue, "-o", "pdftops-renderer-default=pdftocairo", "-o", "LogType-default=1"});
    ASSERT_EQ(options.status, 0) << "lpadmin: " << options.err;
    const std::string conf = ReadText("/etc/cups/cups-pdf.conf");
    bool anonSet = false;
    const std::string anonUser = CupsPdfSetting(conf, "AnonUser", "nobody", &anonSet);
    ASSERT_FALSE(anonSet && anonUser.empty())
        << "/etc/cups/cups-pdf.conf switches anonymous jobs off (AnonUser is empty)";
    outDir_ = CupsPdfSetting(conf, "AnonDirName", "/var/spool/cups-pdf/ANONYMOUS");
    for (const auto& entry : fs::directory_iterator(outDir_, ec_)) before_.insert(entry.path());
  }
  void TearDown() override {
    cups_.Stop();
    for (const std::string& file : ours_) fs::remove(file, ec_);
    if (!root_.empty()) fs::remove_all(root_, ec_);
    velko::settings::SetCurrent({});
    UiTest::TearDown();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!SuiteRoot().empty()) fs::remove_all(SuiteRoot(), ec);
    SuiteRoot().clear();
  }
  static std::string& SuiteRoot() {
    static std::string root;
    return root;
  }

  // New PDF files of the anonymous folder holding `token`.
  std::vector<std::string> NewFilesWith(const std::string& token) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(outDir_, ec_)) {
      if (before_.count(entry.path()) || entry.path().extension() != ".pdf") continue;
      std::string error;
      const auto pages = velko::test::ReadPdfWords(entry.path().string(), error);
      if (!pages) continue;
      for (const auto& page : *pages) {
        if (!page.Find(token).empty()) {
          found.push_back(entry.path().string());
          break;
        }
      }
    }
    return found;
  }

  std::string root_;
  PrivateCups cups_;
  std::string outDir_;
  std::set<fs::path> before_;
  std::vector<std::string> ours_;
  std::error_code ec_;
};

}  // namespace

TEST_F(PrintCupsTest, TheFaxBackFormGoesThroughAPrivateCupsQueue) {
  auto print = MakePrintTemplate();
  ASSERT_NE(print->OpenDocumentFile(nullptr), nullptr);
  // A value of this run only, to know our file among others.
  const std::string token =
      "Cups" + std::to_string(::getpid()) + "x" + std::to_string(::time(nullptr));
  ProductPropertySheet sheet;
  PrintChannel channel;
  sheet.SetChannel(kMethodFaxBackForm, &channel);
  sheet.GetFieldStore().RemoveAll();
  sheet.GetFieldStore().Set("FNAM", token.c_str());
  sheet.GetFieldStore().Set("LNAM", "Smith");

  std::vector<std::string> offered;
  ScopedPrintDialogHook dialog([&](const PrintDialogRequest& request) {
    offered = request.printers;
    return std::optional<PrintTarget>({kQueue, ""});
  });
  velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
  ASSERT_EQ(sheet.PrintRegistrationForm(kFaxBackForm, 0), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(offered, std::vector<std::string>{kQueue}) << "the dialog lists the server's queue";

  ASSERT_TRUE(cups_.WaitForTheJob(60000)) << "the job did not finish in 60 seconds\n"
                                          << cups_.Log();
  // cups-pdf renames its output into place when it is done.
  std::vector<std::string> files;
  QElapsedTimer clock;
  clock.start();
  while ((files = NewFilesWith(token)).empty() && clock.elapsed() < 10000) QThread::msleep(100);
  ours_ = files;
  ASSERT_EQ(files.size(), 1u) << "no PDF with " << token << " in " << outDir_ << "\n"
                              << cups_.Log();

  std::string error;
  const auto pages = velko::test::ReadPdfWords(files[0], error);
  ASSERT_TRUE(pages) << error;
  ASSERT_EQ(pages->size(), 1u);
  const velko::test::PdfPage& page = pages->front();
  EXPECT_NEAR(page.width, 612, 1) << "letter-size paper";
  EXPECT_NEAR(page.height, 792, 1);
  // The page as the view drew it, from the queue's printable area: the
  // product profile's seven rows, then the store's.
  const struct {
    const char* word;
    double left, top;
  } placed[] = {{"<MFGR>", 50, -100}, {"<FNAM>", 50, -226}, {"<LNAM>", 50, -244}};
  for (const auto& p : placed) {
    const auto found = page.Find(p.word);
    ASSERT_EQ(found.size(), 1u) << p.word;
    EXPECT_NEAR(found[0]->Left(), p.left, 3) << p.word;
    EXPECT_NEAR(found[0]->Top(), p.top, 3) << p.word;
  }
  const auto value = page.Find(token);
  ASSERT_EQ(value.size(), 1u);
  EXPECT_NEAR(value[0]->Top(), -226, 3);
  EXPECT_FALSE(page.Find("1-800-555-0177").empty()) << "the header names the fax numbers";
}

TEST_F(PrintCupsTest, TheDesktopPrintDialogOffersTheQueueAndPrintToFile) {
  auto print = MakePrintTemplate();
  ASSERT_NE(print->OpenDocumentFile(nullptr), nullptr);
  // No hook: Qt's own dialog. The user looks at the printers and cancels.
  std::vector<std::string> entries;
  bool seen = false;
  QTimer user;
  user.setInterval(20);
  QObject::connect(&user, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QPrintDialog*>(w);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      seen = true;
      if (auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"))) {
        for (int i = 0; i < printers->count(); ++i) {
          entries.push_back(printers->itemText(i).toStdString());
        }
      }
      dialog->reject();
    }
  });
  user.start();
  QTimer::singleShot(20000, [&] {  // never hang: close whatever is open
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    }
  });
  FieldList fields;
  fields.Set("FNAM", "Ann");
  PrintView->SetFieldList(&fields);
  EXPECT_EQ(PrintView->PrintForm(CVuzozIrView::kFaxBackMode), 0);
  PrintView->SetFieldList(nullptr);
  user.stop();
  EXPECT_TRUE(seen) << "the Print dialog never showed";
  EXPECT_EQ(PrintView->printCancelled_, 1);
  EXPECT_NE(std::find(entries.begin(), entries.end(), kQueue), entries.end());
  EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                         [](const std::string& e) { return e.find("Print to File") == 0; }),
            entries.end())
      << "the dialog offers printing into a PDF file";
  // Nothing was printed.
  EXPECT_TRUE(cups_.HasNoJob());
}
