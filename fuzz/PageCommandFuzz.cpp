// Arbitrary bytes as the payload of the service's reply, run as the modem
// session runs it: NextCommand walks the records and the product's sheet
// executes each on its active page. The sheet is made once, offscreen,
// and brought to the state of a wizard whose user has filled the pages and
// pressed Finish on the method page; after each input it is put back
// (added controls destroyed, the touched controls, lists, map, flags and
// the active page restored), so every input starts from the same sheet.
//
// Checked: no record reaches past the payload (each record is executed
// from a copy of exactly its bytes, so a read beyond it is a sanitizer
// report), the walk ends where the decoding reader stops, each command
// does what it does or nothing, and the sheet stays usable (a valid
// active page with its window).
//
// The one modal window a command can open is the required-field message
// box of a page change (NSCR, PSCR); the window layer's message-box hook
// answers it with OK, as the user would.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "formats/CommandRecord.h"
#include "formats/FieldMap.h"
#include "formats/FieldRecord.h"
#include "formats/PacketBuffer.h"
#include "platform/ui/Ui.h"
#include "platform/ui/Window.h"
#include "platform/ui/Wizard.h"
#include "wizard/BasePropertyPage.h"
#include "wizard/ProductPropertySheet.h"
#include "wizard/RegPropPage.h"

using namespace velko::wizard;

using namespace velko::formats;

using velko::ui::Window;

namespace {

// The commands whose effects are checked, numbered by the command table.
constexpr int SETF = CommandNumber("SETF");
constexpr int HIDF = CommandNumber("HIDF");
constexpr int SHOF = CommandNumber("SHOF");
constexpr int ADED = CommandNumber("ADED");
constexpr int ADCT = CommandNumber("ADCT");
constexpr int NSCR = CommandNumber("NSCR");
constexpr int PSCR = CommandNumber("PSCR");
constexpr int ADJF = CommandNumber("ADJF");
constexpr int TXTL = CommandNumber("TXTL");
constexpr int TXTC = CommandNumber("TXTC");
constexpr int TXTR = CommandNumber("TXTR");
constexpr int TCMD = CommandNumber("TCMD");

// The page the session runs on: the method page, where Finish was pressed.
constexpr int kSessionPage = 3;

[[noreturn]] void Fail() {
  std::abort();
}

void Check(bool ok) {
  if (!ok) Fail();
}

// What a command can change in one control of a page.
struct ControlState {
  QWidget* widget = nullptr;
  int id = 0;
  Window window;
  velko::ui::Rect rect;
  bool shown = false;
  bool enabled = false;
  std::string text;
  int check = 0;
  int selection = -1;
  qint64 pixmap = 0;
};

ControlState Capture(Window w) {
  ControlState s;
  s.widget = w.widget();
  s.id = w.Id();
  s.window = w;
  s.rect = w.GetRect();
  s.shown = w.IsShown();
  s.enabled = w.IsEnabled();
  s.text = w.Text();
  s.check = w.Check();
  s.selection = w.GetCurSel();
  if (auto* label = qobject_cast<QLabel*>(s.widget)) s.pixmap = label->pixmap().cacheKey();
  return s;
}

void Restore(const ControlState& s) {
  Window w = s.window;
  Check(!w.IsNull());  // no command destroys a control of the page
  if (w.GetRect() != s.rect) w.Move(s.rect);
  if (w.IsShown() != s.shown) w.Show(s.shown);
  if (w.GetCurSel() != s.selection) w.SetCurSel(s.selection);
  if (w.Text() != s.text) w.SetText(s.text);
  if (w.Check() != s.check) w.SetCheck(s.check);
  if (w.IsEnabled() != s.enabled) w.Enable(s.enabled);
  if (auto* label = qobject_cast<QLabel*>(s.widget);
      label && label->pixmap().cacheKey() != s.pixmap) {
    Check(s.pixmap == QPixmap().cacheKey());  // the pages start without pictures
    label->setPixmap(QPixmap());
  }
}

struct PageState {
  BasePropertyPage* page = nullptr;
  std::vector<ControlState> controls;
  std::unordered_set<QObject*> children;
  uint8_t finishHere = 0;
  // What an input changed: every control (a page change fills the page),
  // the controls of some ids, added controls.
  bool all = false;
  std::vector<int> ids;
  bool added = false;
};

std::unordered_set<QObject*> ChildrenOf(BasePropertyPage* page) {
  const QObjectList& kids = page->GetWindow().widget()->children();
  return std::unordered_set<QObject*>(kids.begin(), kids.end());
}

int WidgetChildren(BasePropertyPage* page) {
  int n = 0;
  for (QObject* o : page->GetWindow().widget()->children()) n += o->isWidgetType() ? 1 : 0;
  return n;
}

// Fills the required fields a page leaves empty, as the user has to
// before Next moves on.
void FillRequired(CMyPropertySheet& sheet, BasePropertyPage* page) {
  for (Window w = page->GetWindow().FirstChild(); w; w = w.NextSibling()) {
    FieldRule rule;
    if (!sheet.LookupFieldRule(w.Id(), rule) || !(rule.flags & RuleRequired)) continue;
    if (!w.Text().empty()) continue;
    if (w.ClassName() == "ComboBox") {
      w.SetCurSel(0);
    } else {
      w.SetText("Ann");
    }
  }
}

// Makes `to` a copy of `from`. A list that holds the same tags in the same
// order only takes the values (no records made and freed per input).
void CopyList(FieldList& to, const FieldList& from) {
  bool sameTags = to.Count() == from.Count();
  for (int i = 0; sameTags && i < from.Count(); ++i) {
    sameTags = to.At(i).HasTag(from.At(i).GetTag());
  }
  if (!sameTags) to.RemoveAll();
  to.Merge(from);
}

// The sheet, made once, and the state every input starts from.
class Bench {
 public:
  Bench() {
    BasePropertyPage::CancelInProgress = 0;
    RegPropPage::PreselectPending = 1;
    Check(sheet_.Create());
    // Next through the pages as the user does, filling what must be filled.
    while (sheet_.GetActiveIndex() < kSessionPage) {
      const int before = sheet_.GetActiveIndex();
      FillRequired(sheet_, sheet_.ActiveBasePage());
      sheet_.PressButton(velko::ui::PSBTN_NEXT);
      Check(sheet_.GetActiveIndex() == before + 1);
    }
    Check(boxes_.seen.empty());
    // The window of a sheet keeps a Finish text for its life: start from a
    // sheet whose Finish the service already turned into an order (the
    // shipped order offer), so every input finds the same sheet.
    sheet_.ExecuteTextCommand("MakeItAnOrder");
    // Nothing is painted: no command reads a pixel, and painting every
    // change would cost more than the commands themselves.
    sheet_.GetWindow().widget()->setUpdatesEnabled(false);
    QCoreApplication::sendPostedEvents();

    for (int i = 0; i < sheet_.GetPageCount(); ++i) {
      PageState p;
      p.page = dynamic_cast<BasePropertyPage*>(sheet_.GetPage(i));
      Check(p.page != nullptr && p.page->HasWindow());
      for (Window w = p.page->GetWindow().FirstChild(); w; w = w.NextSibling()) {
        p.controls.push_back(Capture(w));
      }
      p.children = ChildrenOf(p.page);
      p.finishHere = p.page->GetFinishHere();
      pages_.push_back(std::move(p));
    }
    fieldMap_ = sheet_.GetFieldMap();
    fieldStore_.Merge(sheet_.GetFieldStore());
    savedList_.Merge(sheet_.SavedList());
    flags_ = Flags();
    buttons_ = sheet_.WizardButtons();
    finishCaption_ = sheet_.GetDlgItem(velko::ui::ID_WIZFINISH).Text();
  }

  void Run(const uint8_t* data, size_t size) {
    mapChanged_ = listsChanged_ = buttonsChanged_ = false;
    CheckUsable();

    PacketBuffer reply;
    reply.Append(data, static_cast<int>(size));
    reply.FinishPacket();
    reply.SetLength(0);
    const unsigned char* payload = reply.Data() + PacketBuffer::kHeaderSize;
    const unsigned char* end = payload + size;

    CommandReader reader(data, size);
    Command decoded;
    unsigned char* record = nullptr;
    const unsigned char* expected = payload;
    while (NextCommand(&reply, &record)) {
      // The record the decoding reader finds at the same place.
      Check(reader.Next(&decoded));
      Check(record == expected);
      const size_t length = kCommandHeaderSize + CommandLength(record);
      Check(length <= static_cast<size_t>(end - record));
      expected = record + length;
      Execute(record, length, decoded);
    }
    Check(!reader.Next(&decoded));
    Check(expected == payload + reader.Offset());

    Reset();
  }

 private:
  struct SheetFlags {
    int32_t cancelled, registered, buttonCaption, forward, pageMoved, registrationSent, network;
    bool operator==(const SheetFlags&) const = default;
  };

  SheetFlags Flags() const {
    return {sheet_.cancelledFlag,  sheet_.registeredFlag, sheet_.buttonCaptionFlag,
            sheet_.forwardFlag,    sheet_.pageMovedFlag,  sheet_.registrationSentFlag,
            sheet_.networkCallFlag};
  }

  void SetFlags(const SheetFlags& f) {
    sheet_.cancelledFlag = f.cancelled;
    sheet_.registeredFlag = f.registered;
    sheet_.buttonCaptionFlag = f.buttonCaption;
    sheet_.forwardFlag = f.forward;
    sheet_.pageMovedFlag = f.pageMoved;
    sheet_.registrationSentFlag = f.registrationSent;
    sheet_.networkCallFlag = f.network;
  }

  void CheckUsable() const {
    const int a = sheet_.GetActiveIndex();
    Check(a >= 0 && a < static_cast<int>(pages_.size()));
    Check(sheet_.ActiveBasePage() == pages_[static_cast<size_t>(a)].page);
    Check(sheet_.ActiveBasePage()->HasWindow() && sheet_.ActiveBasePage()->GetWindow().IsShown());
  }

  PageState& Page(int index) { return pages_[static_cast<size_t>(index)]; }

  // Executes one record from a copy of exactly its bytes and checks what
  // the command did.
  void Execute(const unsigned char* record, size_t length, const Command& decoded) {
    const std::unique_ptr<unsigned char[]> copy(new unsigned char[length]);
    std::memcpy(copy.get(), record, length);
    const int number = LookupCommand(copy.get());
    Check(number == decoded.number);

    BasePropertyPage* page = sheet_.ActiveBasePage();
    const int index = sheet_.GetActiveIndex();
    const int32_t nextId = sheet_.NextDynamicId();
    const int32_t moved = sheet_.pageMovedFlag;
    const bool adds =
        number == ADED || number == ADCT || number == TXTL || number == TXTC || number == TXTR;
    const int childrenBefore = adds ? WidgetChildren(page) : 0;
    const std::string tag = decoded.tag;

    sheet_.ExecutePageCommand(copy.get());
    boxes_.seen.clear();

    CheckUsable();
    const int now = sheet_.GetActiveIndex();
    PageState& p = Page(index);
    if (adds) p.added = true;
    if (number != kUnknownCommand && CommandAt(number).usesTag) {
      const int id = sheet_.TagToControlId(tag.c_str(), false);
      // A value for a button group sets the whole group.
      if (number == SETF && id != 0 && page->GetDlgItem(id).ClassName() == "Button") p.all = true;
      if (id != 0) p.ids.push_back(id);
    }
    if (number == NSCR || number == PSCR) {
      listsChanged_ = true;
      buttonsChanged_ = true;
      p.all = true;
      Page(now).all = true;
      const int target = index + (number == NSCR ? 1 : -1);
      if (target < 0 || target >= sheet_.GetPageCount()) {
        Check(now == index && sheet_.pageMovedFlag == moved);
      } else {
        // A required field left empty keeps the page (and the flag).
        Check((now == target && sheet_.pageMovedFlag == 1) ||
              (now == index && sheet_.pageMovedFlag == moved));
      }
    } else {
      Check(now == index && sheet_.pageMovedFlag == moved);
    }
    if (adds) Check(WidgetChildren(page) == childrenBefore + 1);
    Check(sheet_.NextDynamicId() == nextId + (number == ADED ? 1 : 0) ||
          (number == ADCT && sheet_.NextDynamicId() == nextId + 1));

    switch (number) {
      case ADED: {
        mapChanged_ = true;
        const Window edit = page->GetDlgItem(nextId);
        Check(edit && edit.ClassName() == "Edit" && edit.Text().empty());
        Check(TagText(sheet_.GetFieldMap().TagOf(nextId)) == tag);
        break;
      }
      case ADCT:
        mapChanged_ = true;
        Check(sheet_.TagToControlId(tag.c_str(), false) != 0);
        break;
      case HIDF:
      case SHOF:
      case ADJF: {
        const int id = sheet_.TagToControlId(tag.c_str(), false);
        if (const Window w = id != 0 ? page->GetDlgItem(id) : Window()) {
          Check(w.IsShown() == (number == SHOF));
        }
        break;
      }
      case SETF: {
        const int id = sheet_.TagToControlId(tag.c_str(), false);
        const Window w = id != 0 ? page->GetDlgItem(id) : Window();
        if (w && w.ClassName() == "Edit" && Plain(decoded.parameter)) {
          Check(w.Text() == decoded.parameter);
        }
        break;
      }
      case TCMD: {
        buttonsChanged_ = true;
        std::string_view text = decoded.parameter;
        while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
        while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
        if (text == "SetFinish") Check(page->GetFinishHere() == 1);
        if (text.substr(0, 13) == "MakeItAnOrder") {
          const std::string_view caption = text.size() == 13 ? "Order" : text.substr(13);
          if (Plain(caption)) {
            Check(sheet_.GetDlgItem(velko::ui::ID_WIZFINISH).Text() == caption);
          }
        }
        break;
      }
      default:
        break;
    }
  }

  // Printable ASCII: shown exactly as sent.
  static bool Plain(std::string_view text) {
    for (char c : text) {
      if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
  }

  void Reset() {
    // Controls the commands added go first.
    for (PageState& p : pages_) {
      if (!p.added) continue;
      const QObjectList kids = p.page->GetWindow().widget()->children();
      for (QObject* o : kids) {
        if (p.children.count(o) == 0 && o->isWidgetType()) {
          Window(static_cast<QWidget*>(o)).Destroy();
        }
      }
    }
    if (sheet_.GetActiveIndex() != kSessionPage) {
      // Back to the method page without the required check. Nothing is
      // filled in on the way (the page is put back below), and what the
      // move collects is put back too.
      sheet_.forwardFlag = 0;
      sheet_.SavedList().RemoveAll();
      Check(sheet_.SetActivePage(kSessionPage));
      Page(kSessionPage).all = true;
      listsChanged_ = true;
    }
    for (PageState& p : pages_) {
      p.page->SetFinishHere(p.finishHere);
      if (p.all) {
        for (const ControlState& c : p.controls) Restore(c);
      } else {
        for (int id : p.ids) {
          for (const ControlState& c : p.controls) {
            if (c.id == id) Restore(c);
          }
        }
      }
      if (p.added) Check(ChildrenOf(p.page) == p.children);
      p.all = p.added = false;
      p.ids.clear();
    }
    if (mapChanged_) sheet_.GetFieldMap() = fieldMap_;
    if (listsChanged_) {
      CopyList(sheet_.GetFieldStore(), fieldStore_);
      CopyList(sheet_.SavedList(), savedList_);
    }
    sheet_.NextDynamicId() = CMyPropertySheet::kFirstDynamicId;
    SetFlags(flags_);
    if (buttonsChanged_) {
      sheet_.SetWizardButtons(buttons_);
      Window finish = sheet_.GetDlgItem(velko::ui::ID_WIZFINISH);
      if (finish.Text() != finishCaption_) finish.SetText(finishCaption_);
    }
    boxes_.seen.clear();
    // Layout and show events the changes posted; deletions are immediate.
    QCoreApplication::sendPostedEvents();
  }

  velko::ui::ScopedMessageBoxHook boxes_{velko::ui::IDOK};
  ProductPropertySheet sheet_;
  std::vector<PageState> pages_;
  FieldMap fieldMap_;
  FieldList fieldStore_;
  FieldList savedList_;
  SheetFlags flags_{};
  unsigned buttons_ = 0;
  std::string finishCaption_;
  bool mapChanged_ = false;
  bool listsChanged_ = false;
  bool buttonsChanged_ = false;
};

Bench* g_bench = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Nothing runs the event loop: the plain dispatcher wakes it once, the
  // GLib one writes its wake-up for every event posted.
  qputenv("QT_NO_GLIB", "1");
  // A private home: the sheet reads the saved data file from it.
  std::string root = (std::filesystem::temp_directory_path() / "velko-fuzz-XXXXXX").string();
  Check(mkdtemp(root.data()) != nullptr);
  static const std::string kRoot = root;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(kRoot, ignored);
  });
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string dir = root + "/" + name;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    setenv(name, dir.c_str(), 1);
  }
  static QApplication app(*argc, *argv);
  velko::ui::EnsureApplication();
  g_bench = new Bench;  // lives as long as the process, like the application
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65534) return 0;  // more than one packet carries
  g_bench->Run(data, size);
  return 0;
}
