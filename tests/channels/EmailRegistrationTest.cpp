#include "channels/EmailRegistration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "channels/MailMessage.h"
#include "formats/PacketBuffer.h"
#include "formats/ProductProfile.h"
#include "platform/net/Net.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Ui.h"
#include "tests/support/HomeTest.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/UiFixture.h"

using namespace velko::channels;

using namespace velko::formats;

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velko::test::ParseMail;
using velko::test::ReadFile;
using velko::ui::MB_ICONEXCLAMATION;
using velko::ui::MB_ICONINFORMATION;
using velko::ui::MB_ICONMASK;

constexpr const char* kAddress = "register@lumbervale.example";
constexpr const char* kNotSent =
    "Your registration was not sent, please try again or choose a different registration "
    "method.";
constexpr const char* kFailedToSend = "Send Mail failed to send message.";

// The product profile packet as the product sheet builds it.
std::unique_ptr<PacketBuffer> ProfilePacket() {
  FieldList identity;
  StonewardenProfile().SetIdentityFields(identity);
  return MakeProductPacket(identity);
}

// A field store after the pages: method buttons, the number to call, an
// internal value, a value with colons and a value that replaces a
// profile record in place.
void FillStore(FieldList& store, const char* lastName = "Smith") {
  store.Set("_EMR", "1");
  store.Set("FNAM", "Ann");
  store.Set("LNAM", lastName);
  store.Set("dlpr", "9,");
  store.Set("ADDR", "12:30 Main St: rear");
  store.Set("_CAL", "1-800-555-0142");
  store.Set("VRST", "0200");
  store.Set("PCOD", "PRKD771");
}

const std::string kBlock =
    ">BeginFields\n"
    "MFGR:NDRW\n"
    "PROD:KVRA\n"
    "VERS:0305\n"
    "VRST:0200\n"
    "PRNM:Stonewarden Special Edition\n"
    "RgVr:W80521\n"
    "BlVr:W80612\n"
    "FNAM:Ann\n"
    "LNAM:Smith\n"
    "ADDR:12:30 Main St: rear\n"
    "PCOD:PRKD771\n"
    ">EndFields\n";

std::string WithCrLf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class EmailChannelTest : public velko::test::HomeTest {
 protected:
  void SetUp() override {
    velko::ui::EnsureApplication();
    velko::ui::SetApplicationName("Velko");
    velko::test::UseHomeForQtSettings();
    dir_ = velko::test::MakeTempFolder("email");
    ASSERT_FALSE(dir_.empty());
    profile_ = ProfilePacket();
    FillStore(store_);
  }
  void TearDown() override {
    velko::settings::SetCurrent({});
    EXPECT_EQ(velko::ui::VisibleTopLevelWindows(), 0);
  }
  void UseSettings(const std::string& text) {
    velko::settings::SetCurrent(
        velko::settings::Settings::Parse("RegistrationEmailAddress=" + std::string(kAddress) +
                                         "\nMailFromAddress=me@host.example\n" + text));
  }
  // Mail through msmtp to the loopback server on `port`; its configuration
  // lies in a folder whose name has a blank.
  void UseMsmtp(int port) {
    const std::string folder = dir_ + "/mail settings";
    fs::create_directory(folder);
    UseSettings("MailProgram=/usr/bin/msmtp\nMailProgramArguments=-C \"" +
                velko::test::WriteMsmtpConfig(folder, port) + "\"\nMailTimeoutSeconds=30\n");
  }
  int Run() { return EmailRegistration(store_, profile_.get(), velko::ui::Window(), 0x63); }

  std::string dir_;
  std::unique_ptr<PacketBuffer> profile_;
  FieldList store_;
};

TEST_F(EmailChannelTest, FieldLinesLeaveOutWhatTheFilterSays) {
  struct Row {
    const char* label;
    int filter;
    std::string lines;
  } rows[] = {
      {"sheet's mask", 0x63, kBlock.substr(13, kBlock.size() - 13 - 11)},
      {"no mask", 0,
       "MFGR:NDRW\nPROD:KVRA\nVERS:0305\nVRST:0200\nPRNM:Stonewarden Special Edition\n"
       "RgVr:W80521\nBlVr:W80612\nmFNM:Lumbervale\n_EMR:1\nFNAM:Ann\nLNAM:Smith\ndlpr:9,\n"
       "ADDR:12:30 Main St: rear\n_CAL:1-800-555-0142\nPCOD:PRKD771\n"},
      {"underscore bits only", 0x02,
       "MFGR:NDRW\nPROD:KVRA\nVERS:0305\nVRST:0200\nPRNM:Stonewarden Special Edition\n"
       "RgVr:W80521\nBlVr:W80612\nmFNM:Lumbervale\nFNAM:Ann\nLNAM:Smith\ndlpr:9,\n"
       "ADDR:12:30 Main St: rear\nPCOD:PRKD771\n"},
  };
  for (const auto& r : rows) {
    MemoryByteStream out;
    EXPECT_TRUE(WriteFieldLines(out, '\n', r.filter, store_, profile_.get()));
    EXPECT_EQ(out.Bytes(), r.lines) << r.label;
  }
  MemoryByteStream alone;
  WriteFieldLines(alone, '\n', 0x63, store_, nullptr);
  EXPECT_EQ(alone.Bytes(),
            "FNAM:Ann\nLNAM:Smith\nADDR:12:30 Main St: rear\nVRST:0200\nPCOD:PRKD771\n");
}

// --- Mail path -----------------------------------------------------------------

TEST_F(EmailChannelTest, MailCarriesTheBlockToTheRegistrationAddress) {
  velko::test::SmtpSink sink;
  ASSERT_TRUE(sink.Start(dir_ + "/sink"));
  UseMsmtp(sink.Port());
  velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
  velko::ui::ScopedSaveFileHook save(nullptr);

  ASSERT_EQ(Run(), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(save.seen.empty()) << "no file is offered when mail is present";
  auto raw = sink.Message(1);
  ASSERT_TRUE(raw);
  EXPECT_EQ(sink.Envelope(1), (std::vector<std::string>{"sender@velko.test", kAddress}));
  auto mail = ParseMail(*raw);
  std::vector<std::string> names;
  for (const auto& h : mail.headers) names.push_back(h.first);
  EXPECT_EQ(names,
            (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                      "Content-Type", "Content-Transfer-Encoding"}));
  EXPECT_EQ(mail.Header("From"), "Smith <me@host.example>");
  EXPECT_EQ(mail.Header("To"), "Registration Program <register@lumbervale.example>");
  EXPECT_EQ(mail.Header("Subject"), "Smith KVRA Registration");
  EXPECT_EQ(mail.Header("Content-Type"), "text/plain; charset=UTF-8");
  // SMTP carries CR LF; the block went in with bare line feeds and nothing else.
  EXPECT_EQ(mail.body, WithCrLf(kBlock));
}

TEST_F(EmailChannelTest, LastNameCannotAddHeadersAndTravelsEncoded) {
  struct Row {
    const char* label;
    std::string lastName;
    std::string from;
    std::string subject;
  } rows[] = {
      {"line break and a Bcc", "Smith\r\nBcc: evil@example.com",
       "\"Smith  Bcc: evil@example.com\" <me@host.example>",
       "Smith  Bcc: evil@example.com KVRA Registration"},
      {"line feed and a To", "Smith\nTo: evil@example.com",
       "\"Smith To: evil@example.com\" <me@host.example>",
       "Smith To: evil@example.com KVRA Registration"},
      {"non-ASCII", "M\xC3\xBCller", "=?UTF-8?B?TcO8bGxlcg==?= <me@host.example>",
       "=?UTF-8?B?TcO8bGxlciBLVlJBIFJlZ2lzdHJhdGlvbg==?="},
  };
  velko::test::SmtpSink sink;
  ASSERT_TRUE(sink.Start(dir_ + "/sink"));
  UseMsmtp(sink.Port());
  int n = 0;
  for (const auto& r : rows) {
    store_.Set("LNAM", r.lastName.c_str());
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    ASSERT_EQ(Run(), 1) << r.label;
    auto raw = sink.Message(++n);
    ASSERT_TRUE(raw) << r.label;
    EXPECT_EQ(sink.Envelope(n), (std::vector<std::string>{"sender@velko.test", kAddress}))
        << r.label;
    auto mail = ParseMail(*raw);
    EXPECT_EQ(mail.headers.size(), 8u) << r.label;
    EXPECT_EQ(mail.CountOf("Bcc"), 0) << r.label;
    EXPECT_EQ(mail.CountOf("To"), 1) << r.label;
    EXPECT_EQ(mail.Header("To"), "Registration Program <register@lumbervale.example>");
    EXPECT_EQ(mail.Header("From"), r.from) << r.label;
    EXPECT_EQ(mail.Header("Subject"), r.subject) << r.label;
  }
  EXPECT_EQ(velko::test::DecodeBase64("TcO8bGxlciBLVlJBIFJlZ2lzdHJhdGlvbg=="),
            "M\xC3\xBCller KVRA Registration");
}

// What Python's mail parser (RFC 5322 and 2047, email.policy.default)
// makes of a message's Reply-To: "none", or the number of mailboxes, then
// each one's display name and address, then the number of defects found.
// A reader independent of our encoder.
std::vector<std::string> ReplyToAsPythonReadsIt(const std::string& raw, const std::string& dir) {
  const std::string message = dir + "/python-reads.eml";
  const std::string out = dir + "/python-reads.out";
  velko::test::WriteFile(message, raw);
  static const char kScript[] =
      "import sys, email, email.policy\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
      "h = m['Reply-To']\n"
      "lines = ['none'] if h is None else [str(len(h.addresses))] + "
      "[p for a in h.addresses for p in (a.display_name, a.addr_spec)] + [str(len(h.defects))]\n"
      "sys.stdout.buffer.write(('\\n'.join(lines) + '\\n').encode('utf-8'))\n";
  std::vector<std::string> words = {"/usr/bin/python3", "-c", kScript, message};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python3 could not read it";
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(out));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The maker answers the buyer: the typed address goes in Reply-To, through
// msmtp and a real SMTP server, while From stays what the mail program
// decides. Nothing the buyer typed adds a header or a recipient.
TEST_F(EmailChannelTest, ReplyToIsTheBuyersTypedAddressWhenItIsOne) {
  struct Row {
    const char* label;
    std::string first, last, email;
    std::string replyTo;                  // as sent; empty: no Reply-To
    std::vector<std::string> pythonSees;  // mailboxes, name and address each, defects
  } rows[] = {
      {"plain",
       "Ada",
       "Lovelace",
       "ada@example.org",
       "\"Ada Lovelace\" <ada@example.org>",
       {"1", "Ada Lovelace", "ada@example.org", "0"}},
      {"typed with blanks, a name with specials",
       " Ada \"Countess\"",
       "Lovelace, of Ockham",
       "  ada.lovelace+reg@mail.example.org ",
       "\"Ada \\\"Countess\\\" Lovelace, of Ockham\" <ada.lovelace+reg@mail.example.org>",
       {"1", "Ada \"Countess\" Lovelace, of Ockham", "ada.lovelace+reg@mail.example.org", "0"}},
      {"UTF-8 name",
       "Zo\xC3\xAB",
       "M\xC3\xBCller",
       "zoe@example.org",
       "=?UTF-8?B?Wm/DqyBNw7xsbGVy?= <zoe@example.org>",
       {"1", "Zo\xC3\xAB M\xC3\xBCller", "zoe@example.org", "0"}},
      {"code-page name",
       "Zo\xEB",
       "M\xFCller",
       "zoe@example.org",
       "=?windows-1252?B?Wm/rIE38bGxlcg==?= <zoe@example.org>",
       {"1", "Zo\xC3\xAB M\xC3\xBCller", "zoe@example.org", "0"}},
      {"line break in the name",
       "Ada\r\nBcc: evil@example.com",
       "Lovelace",
       "ada@example.org",
       "\"Ada  Bcc: evil@example.com Lovelace\" <ada@example.org>",
       {"1", "Ada  Bcc: evil@example.com Lovelace", "ada@example.org", "0"}},
      {"line break in the address",
       "Ada",
       "Lovelace",
       "ada@example.org\r\nBcc: evil@example.com",
       "",
       {"none"}},
      {"two addresses", "Ada", "Lovelace", "ada@example.org, evil@example.com", "", {"none"}},
      {"not an address", "Ada", "Lovelace", "ada at example.org", "", {"none"}},
      {"nothing typed", "Ada", "Lovelace", "", "", {"none"}},
  };
  velko::test::SmtpSink sink;
  ASSERT_TRUE(sink.Start(dir_ + "/sink"));
  UseMsmtp(sink.Port());
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    store_.Set("FNAM", r.first.c_str());
    store_.Set("LNAM", r.last.c_str());
    store_.Set("EMAL", r.email.c_str());
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    ASSERT_EQ(Run(), 1);
    auto raw = sink.Message(++n);
    ASSERT_TRUE(raw);
    EXPECT_EQ(sink.Envelope(n), (std::vector<std::string>{"sender@velko.test", kAddress}));
    auto mail = ParseMail(*raw);
    EXPECT_EQ(mail.CountOf("Bcc"), 0);
    EXPECT_EQ(mail.CountOf("To"), 1);
    EXPECT_EQ(mail.CountOf("Reply-To"), r.replyTo.empty() ? 0 : 1);
    EXPECT_EQ(mail.headers.size(), r.replyTo.empty() ? 8u : 9u);
    EXPECT_EQ(mail.Header("Reply-To"), r.replyTo);
    // The sender is the mail program's, named by the last name as before.
    const std::string from = mail.Header("From");
    EXPECT_EQ(from.substr(from.size() - std::string(" <me@host.example>").size()),
              " <me@host.example>")
        << from;
    EXPECT_EQ(ReplyToAsPythonReadsIt(*raw, dir_), r.pythonSees);
  }
}

TEST_F(EmailChannelTest, FailedSendingIsToldAndKeepsTheWizard) {
  struct Row {
    const char* label;
    bool reject;  // a server that refuses, else a port with nobody
    const char* lastName;
    std::vector<std::string> texts;
  } rows[] = {
      {"server refuses", true, "Smith", {kFailedToSend, kNotSent}},
      {"nothing listens", false, "Smith", {kFailedToSend, kNotSent}},
      {"no last name", true, "", {kNotSent}},
  };
  for (const auto& r : rows) {
    velko::test::SmtpSink sink;
    int port = velko::net::FreeLoopbackPort();
    if (r.reject) {
      ASSERT_TRUE(sink.Start(dir_ + "/sink-" + r.label, true));
      port = sink.Port();
    }
    UseMsmtp(port);
    store_.Set("LNAM", r.lastName);
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    velko::ui::ScopedSaveFileHook save(nullptr);
    EXPECT_EQ(Run(), 0) << r.label;
    EXPECT_TRUE(save.seen.empty()) << r.label;
    std::vector<std::string> texts;
    for (const auto& b : boxes.seen) texts.push_back(b.text);
    EXPECT_EQ(texts, r.texts) << r.label;
    for (const auto& b : boxes.seen) {
      EXPECT_EQ(b.caption, "Velko");
      EXPECT_EQ(b.type & MB_ICONMASK, b.text == kNotSent ? MB_ICONINFORMATION : MB_ICONEXCLAMATION)
          << b.text;
    }
    if (r.reject) {
      EXPECT_EQ(sink.Count(), 0) << r.label;
    }
  }
}

TEST_F(EmailChannelTest, ProgramGoneAtSendTimeOrUnrunnable) {
  std::string program = dir_ + "/sendmail";
  velko::test::WriteFile(program, "#!/bin/sh\ncat >/dev/null\n", 0700);
  std::string garbage = dir_ + "/garbage";
  velko::test::WriteFile(garbage, "\x01\x02 not a program", 0700);
  struct Row {
    const char* label;
    std::string program;
    bool remove;
    const char* text;
  } rows[] = {
      {"removed after the test", program, true, "Unable to load mail system support."},
      {"cannot be run", garbage, false, "Mail system DLL is invalid."},
  };
  for (const auto& r : rows) {
    UseSettings("MailProgram=" + r.program + "\n");
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    MailMessage mail;
    ASSERT_EQ(mail.IsAvailable(), 1) << r.label;
    if (r.remove) fs::remove(r.program);
    mail.SetFields("Smith", kAddress, "Smith KVRA Registration");
    char body[] = ">BeginFields\n>EndFields\n";
    mail.SetBody(body, false);
    EXPECT_EQ(mail.Send(), 0) << r.label;
    ASSERT_EQ(boxes.seen.size(), 1u) << r.label;
    EXPECT_EQ(boxes.seen[0].text, r.text);
    EXPECT_EQ(boxes.seen[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
  }
}

namespace {

// Notes each change of a window's enabled state, and whether the mail
// program had run by then (it leaves a marker file).
class EnabledChanges : public QObject {
 public:
  explicit EnabledChanges(std::string marker) : marker_(std::move(marker)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) {
      auto* w = static_cast<QWidget*>(watched);
      seen.push_back(std::string(w->isEnabled() ? "enabled" : "disabled") +
                     (fs::exists(marker_) ? " after the program" : " before the program"));
    }
    return false;
  }
  std::vector<std::string> seen;

 private:
  std::string marker_;
};

}  // namespace

TEST_F(EmailChannelTest, TheWizardIsDisabledWhileTheMailProgramRunsAndEnabledAfter) {
  const std::string marker = dir_ + "/ran";
  const std::string program = dir_ + "/recording-sendmail";
  struct Row {
    const char* label;
    const char* exitCode;
    int result;
  } rows[] = {{"accepted", "0", 1}, {"refused", "1", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fs::remove(marker);
    velko::test::WriteFile(
        program,
        std::string("#!/bin/sh\ncat >/dev/null\ntouch '") + marker + "'\nexit " + r.exitCode + "\n",
        0700);
    UseSettings("MailProgram=" + program + "\n");
    velko::ui::Dialog wizard;  // the wizard's window
    ASSERT_TRUE(wizard.Create());
    QWidget* top = wizard.GetWindow().widget();
    top->show();
    EnabledChanges changes(marker);
    top->installEventFilter(&changes);
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    MailMessage mail(wizard.GetWindow());
    mail.SetFields("Smith", kAddress, "Smith KVRA Registration");
    char body[] = ">BeginFields\n>EndFields\n";
    mail.SetBody(body, false);
    EXPECT_EQ(mail.Send(), r.result);
    EXPECT_EQ(changes.seen, (std::vector<std::string>{"disabled before the program",
                                                      "enabled after the program"}));
    EXPECT_TRUE(top->isEnabled());
    top->removeEventFilter(&changes);
    wizard.DestroyWindow();
  }
}

TEST(MailMessageFields, CopiesAreBoundedWithoutCuttingCharacters) {
  MailMessage mail;
  std::string longAscii(300, 'a');
  std::string longUtf8 = std::string(254, 'b') + "\xC3\xA9";  // the last character would be cut
  mail.SetFields(longAscii.c_str(), nullptr, longUtf8.c_str());
  EXPECT_EQ(mail.Originator(), std::string(255, 'a'));
  EXPECT_EQ(mail.Recipient(), "");
  EXPECT_EQ(mail.Subject(), std::string(254, 'b'));
  // An owned body is freed when replaced (the sanitizer build sees a leak
  // or a double free otherwise).
  char* owned = new char[4]{'a', 'b', 'c', '\0'};
  mail.SetBody(owned, true);
  char local[] = "x";
  mail.SetBody(local, false);
  EXPECT_STREQ(mail.Body(), "x");
}

// --- File path ---------------------------------------------------------------

// Answers the next Save As dialog once it is up: `act` gets the dialog.
// Gives up (rejecting whatever modal window is up) after five seconds.
void WhenDialogOpens(std::function<void(QFileDialog*)> act, bool* seen) {
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, act, seen] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog != nullptr && dialog->isVisible()) {
      *seen = true;
      timer->stop();
      timer->deleteLater();
      act(dialog);
      return;
    }
    if (++*tries > 250) {
      timer->stop();
      timer->deleteLater();
      if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) w->reject();
    }
  });
  timer->start(20);
}

TEST_F(EmailChannelTest, SavedFileThroughTheDialog) {
  struct Row {
    const char* label;
    std::string settings;
  } rows[] = {
      {"mail switched off", "MailEnabled=0\n"},
      {"no mail program", "MailProgram=/nonexistent/sendmail\n"},
  };
  int n = 0;
  for (const auto& r : rows) {
    UseSettings(r.settings);
    const std::string path = dir_ + "/registration-" + std::to_string(++n) + ".txt";
    std::string proposed;
    bool opened = false;
    WhenDialogOpens(
        [&](QFileDialog* d) {
          const QStringList files = d->selectedFiles();
          if (!files.isEmpty()) proposed = velko::ui::FromQt(files.first());
          // Typed into the name box, as the user would.
          auto* name = d->findChild<QLineEdit*>("fileNameEdit");
          ASSERT_NE(name, nullptr);
          name->setText(velko::ui::ToQt(path));
          static_cast<QDialog*>(d)->accept();  // the file dialog's own accept checks the name
        },
        &opened);
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    ASSERT_EQ(Run(), 1) << r.label;
    EXPECT_TRUE(opened) << r.label;
    EXPECT_EQ(fs::path(proposed).filename().string(), "Email To register@lumbervale.example .txt")
        << r.label;
    EXPECT_EQ(ReadFile(path),
              "Please do not edit this file. \r\n"
              "Do not remove >BeginFields, >EndFields tags.  \r\n"
              "Do not compress, binhex etc.  \r\n"
              "Thank you.\r\n"
              "\r\n" +
                  WithCrLf(kBlock))
        << r.label;
    ASSERT_EQ(boxes.seen.size(), 1u) << r.label;
    EXPECT_EQ(boxes.seen[0].text, "The file " + path +
                                      " has been saved.  Please EMail it to "
                                      "register@lumbervale.example");
    EXPECT_EQ(boxes.seen[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_EQ(boxes.seen[0].caption, "Velko");
  }
}

// The program may have been started anywhere (a launcher's folder, a
// checkout): the dialog opens where the buyer keeps documents, with the
// proposed name as it was.
TEST_F(EmailChannelTest, SaveAsOpensInTheBuyersDocumentsFolder) {
  UseSettings("MailEnabled=0\n");
  const std::string home = std::getenv("HOME");
  fs::create_directories(home + "/Dokumente");
  const fs::path started = fs::current_path();
  fs::current_path(dir_);  // where the program happened to start
  struct Row {
    const char* label;
    const char* userDirs;  // nullptr: the desktop names no documents folder
    std::string folder;
  } rows[] = {
      {"the desktop's documents folder", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       home + "/Dokumente"},
      {"no documents folder: home", nullptr, home},
  };
  for (const Row& r : rows) {
    const std::string userDirs = std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs";
    fs::remove(userDirs);
    if (r.userDirs) velko::test::WriteFile(userDirs, r.userDirs);
    std::string shown, proposed;
    bool opened = false;
    WhenDialogOpens(
        [&](QFileDialog* d) {
          shown = velko::ui::FromQt(d->directory().absolutePath());
          const QStringList files = d->selectedFiles();
          if (!files.isEmpty()) proposed = velko::ui::FromQt(files.first());
          d->reject();
        },
        &opened);
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    EXPECT_EQ(Run(), 0) << r.label;
    EXPECT_TRUE(opened) << r.label;
    EXPECT_EQ(shown, r.folder) << r.label;
    EXPECT_EQ(proposed, r.folder + "/Email To register@lumbervale.example .txt") << r.label;
  }
  fs::current_path(started);
  EXPECT_TRUE(fs::is_empty(dir_)) << "nothing written where the program started";
}

TEST_F(EmailChannelTest, CancelledDialogWritesNothing) {
  UseSettings("MailEnabled=0\n");
  bool opened = false;
  WhenDialogOpens([](QFileDialog* d) { d->reject(); }, &opened);
  velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(EmailChannelTest, FileThatCannotBeWrittenIsAnError) {
  UseSettings("MailEnabled=0\n");
  const std::string readOnly = dir_ + "/read-only.txt";
  velko::test::WriteFile(readOnly, "keep me", 0444);
  struct Row {
    const char* label;
    std::string path;
  } rows[] = {
      {"folder missing", dir_ + "/no-such-folder/reg.txt"},
      {"file marked read-only", readOnly},
  };
  for (const auto& r : rows) {
    velko::ui::ScopedSaveFileHook save(
        [&](const velko::ui::SaveFileRequest&) { return std::optional<std::string>(r.path); });
    velko::ui::ScopedMessageBoxHook boxes(velko::ui::IDOK);
    EXPECT_EQ(Run(), 0) << r.label;
    ASSERT_EQ(save.seen.size(), 1u);
    EXPECT_EQ(save.seen[0].proposedName, "Email To register@lumbervale.example .txt");
    EXPECT_EQ(save.seen[0].folder, std::getenv("HOME")) << "no documents folder: home";
    ASSERT_EQ(boxes.seen.size(), 1u) << r.label;
    EXPECT_EQ(boxes.seen[0].text, "The file " + r.path +
                                      " could not be saved.  Please choose another file or a "
                                      "different registration method.");
    EXPECT_EQ(boxes.seen[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/no-such-folder"));
  EXPECT_EQ(ReadFile(readOnly), "keep me");
}

}  // namespace
