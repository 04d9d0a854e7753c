// faults-full-disk: the kit's writers refused their writes, by a file-size
// limit (RLIMIT_FSIZE in the child, SIGXFSZ ignored, so a write past it
// fails with EFBIG) and by a small tmpfs filled up (ENOSPC):
//
//   the data-file save    refused with the reason, the old file byte for
//                         byte, nothing beside it; the wizard goes on; the
//                         same save lands once there is room
//   the per-user store    AddReminder refused with the reason, a scheduler
//                         pass writes nothing; the store as it was
//   the service           a registration it cannot store gets no reply (the
//                         wizard's own exchange fails), is not in the store,
//                         and the next one, once there is room, is stored
//
//   faults-full-disk [rlimit] [tmpfs]
// Without a variant both run. The tmpfs variant mounts a tmpfs of its own
// in a mount namespace of its own, which needs root; elsewhere it says
// SKIP with the reason (status 77) rather than pass.
#include <sched.h>
#include <sys/mount.h>

#include "formats/PacketBuffer.h"
#include "formats/ReminderRecord.h"
#include "modem/DescriptorStream.h"
#include "modem/PacketExchanger.h"
#include "platform/net/Net.h"
#include "platform/profile/Profile.h"
#include "store/ReminderStore.h"
#include "tests/faults/Campaign.h"
#include "tests/faults/Registrations.h"
#include "tests/faults/Versions.h"

using namespace velko::store;

using namespace velko::modem;

using namespace velko::formats;

using namespace velko::test::faults;

namespace {

// How a write is refused in a variant.
struct Refusal {
  std::string name;                    // "file-size limit", "full tmpfs"
  std::string reason;                  // the system's text the refusal carries
  std::function<long long()> limit;    // the RLIMIT_FSIZE of a refused writer (-1: none)
  std::function<void()> fill, unfill;  // make the disk full, and give room back
};

Child::Setup Driver(const Home& home, std::vector<std::string> args, long long limit) {
  Child::Setup s;
  s.argv = {VELKO_FAULT_DRIVER};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.env = home.Environment();
  s.fileSizeLimit = limit;
  return s;
}

std::string RunDriver(const Home& home, std::vector<std::string> args, long long limit) {
  Child driver(Driver(home, std::move(args), limit));
  driver.Reap(60000);
  return driver.Output();
}

bool OnlyFile(const std::string& folder, const std::set<std::string>& names) {
  for (const std::string& n : ListFolder(folder)) {
    if (!names.count(n)) return false;
  }
  return true;
}

// --- the data file ---------------------------------------------------------------

void DataFile(const Home& home, const Refusal& how, Report& report) {
  const std::string tag = how.name + ": data file: ";
  const int faultsBefore = report.Faults();
  RunDriver(home, {"save-check", "1"}, -1);
  std::string before;
  ReadWhole(home.DataFile(), &before);
  if (!report.Check(before == DataFileBytes(1), tag + "the first save did not land")) return;
  // Under a file-size limit: no room at all, room for the first record,
  // for half the file, for all of it but its last byte.
  const long long size = static_cast<long long>(DataFileBytes(2).size());
  const std::vector<long long> limits = how.limit() < 0
                                            ? std::vector<long long>{-1}
                                            : std::vector<long long>{0, 6, size / 2, size - 1};
  for (long long limit : limits) {
    how.fill();
    const std::string out = RunDriver(home, {"save-check", "2"}, limit);
    std::string after;
    ReadWhole(home.DataFile(), &after);
    const std::string at = limit < 0 ? "" : " (limit " + std::to_string(limit) + " bytes)";
    if (limit == limits.back()) report.Figure(tag + "the save says", out.substr(0, out.find('\n')));
    report.Check(out.find("refused 2: " + how.reason + "\n") != std::string::npos,
                 tag + "the save was not refused with \"" + how.reason + "\"" + at + ": " + out);
    report.Check(out.find("wizard goes on\n") != std::string::npos,
                 tag + "the wizard did not go on after the refused save" + at);
    report.Check(after == before, tag + "the old file changed" + at + " (" +
                                      std::to_string(after.size()) + " bytes, was " +
                                      std::to_string(before.size()) + ")");
    report.Check(OnlyFile(home.DataFolder(), {"Wrenhollow.dat"}),
                 tag + "the refused save left a file beside the data file" + at);
    how.unfill();
  }
  // Room again (or a limit the new file just fits): the same save lands.
  const std::string again = RunDriver(home, {"save-check", "2"}, how.limit() < 0 ? -1 : size);
  std::string after;
  ReadWhole(home.DataFile(), &after);
  report.Check(again.find("saved 2\n") != std::string::npos && after == DataFileBytes(2),
               tag + "the save did not land once there was room: " + again);
  report.Figure(tag + "refusals tried", static_cast<long long>(limits.size()));
  report.Figure(tag + "old file kept, nothing left beside it, saved once there was room",
                report.Faults() == faultsBefore ? "yes" : "no");
}

// --- the per-user store ------------------------------------------------------------

void Store(const Home& home, const Refusal& how, Report& report) {
  const std::string tag = how.name + ": store: ";
  MakeFolders(home.ConfigFolder());
  for (int k = 1; k <= 5; ++k) RunDriver(home, {"add-once", std::to_string(k)}, -1);
  std::string before;
  ReadWhole(home.ReminderProfile(), &before);
  const int faultsBefore = report.Faults();
  how.fill();
  const std::string out = RunDriver(home, {"add-once", "6"}, how.limit());
  std::string after;
  ReadWhole(home.ReminderProfile(), &after);
  report.Figure(tag + "AddReminder says", out.substr(0, out.find('\n')));
  report.Check(out.find("refused 6: " + how.reason + "\n") != std::string::npos,
               tag + "AddReminder was not refused with \"" + how.reason + "\": " + out);
  report.Check(after == before, tag + "the store changed under a refused AddReminder");

  // A pass that moves every reminder on cannot write either.
  {
    ReminderStore store(velko::profile::Profile::AtPath(
        home.ReminderProfile(), ReminderStore::kCompany, ReminderStore::kApplication));
    report.Check(store.Count() == 5, tag + "the store does not read whole");
  }
  how.unfill();
  // Reminders that fall due at the pass (of a minute, made long ago).
  {
    velko::profile::Profile p = velko::profile::Profile::AtPath(
        home.ReminderProfile(), ReminderStore::kCompany, ReminderStore::kApplication);
    ReminderStore store(p);
    for (int k = 1; k <= 3; ++k) {
      ReminderRecord r;
      r.Build(ReminderCode(30 + k), ReminderName(100 + k), kReminderCommand, 1,
              kReminderEpoch - 1000 + k);
      store.ReplaceOrAppend(r);
    }
  }
  ReadWhole(home.ReminderProfile(), &before);
  how.fill();
  RunDriver(home, {"pass-once"}, how.limit());
  ReadWhole(home.ReminderProfile(), &after);
  report.Check(after == before, tag + "a pass that could not write changed the store");
  report.Check(OnlyFile(home.ConfigFolder(), {"Tallyburn.profile", "Tallyburn.profile.lock"}),
               tag + "a refused write left a file beside the store");
  how.unfill();
  RunDriver(home, {"pass-once"}, -1);
  ReadWhole(home.ReminderProfile(), &after);
  report.Check(after != before, tag + "the pass did not write once there was room");
  const std::string added = RunDriver(home, {"add-once", "6"}, -1);
  report.Check(added.find("added 6\n") != std::string::npos,
               tag + "AddReminder failed once there was room: " + added);
  report.Figure(tag + "store kept, refused writes said so, written once there was room",
                report.Faults() == faultsBefore ? "yes" : "no");
}

// --- the service ---------------------------------------------------------------------

// The wizard's own exchange (the waiting role of the packet exchanger) with
// the service: true when the reply came; else the exchange's reason.
bool WizardCall(int port, const std::string& name, std::string* failure) {
  std::string error;
  const int fd = velko::net::ConnectLoopback(port, 10000, &error);
  if (fd < 0) {
    *failure = "no connection";
    return false;
  }
  DescriptorStream stream(fd, fd, true);
  PacketExchanger exchanger(false, &stream);
  try {
    exchanger.StartExchange();
    for (const std::string& payload : Payloads(RegistrationOf(name))) {
      PacketBuffer packet;
      packet.Append(payload.data(), static_cast<int>(payload.size()));
      packet.FinishPacket();
      exchanger.SendPacket(packet);
    }
    PacketBuffer reply;
    exchanger.ReceivePacket(reply, true, true, 0);
    return true;
  } catch (const ExchangeAborted& e) {
    *failure = e.what();
    return false;
  }
}

void Service(const Home& home, const Refusal& how, const std::string& store, Report& report) {
  const std::string tag = how.name + ": service: ";
  const int faultsBefore = report.Faults();
  std::set<std::string> completed, refused;
  {
    // A store with two registrations, made while there is room.
    Child service(ServiceSetup(home, store));
    const int port = ListeningPort(service, 20000);
    if (!report.Check(port != 0, tag + "the service did not start: " + service.Output())) return;
    for (const char* name : {"before-1", "before-2"}) {
      if (report.Check(Register(port, name) == CallEnd::kCompleted,
                       tag + "a registration failed with room to spare")) {
        completed.insert(name);
      }
    }
    service.Signal(SIGTERM);
    report.Check(service.Reap(40000) == 0, tag + "the service did not stop on SIGTERM");
  }
  Child::Setup setup = ServiceSetup(home, store);
  setup.fileSizeLimit = how.limit();
  Child service(setup);
  const int port = ListeningPort(service, 20000);
  if (!report.Check(port != 0, tag + "the service did not start: " + service.Output())) return;
  how.fill();
  // Register until the store refuses (the write-ahead log has a little room).
  std::string wizardSays;
  for (int n = 1; n <= 12 && refused.empty(); ++n) {
    const std::string name = "full-" + std::to_string(n);
    std::string failure;
    if (WizardCall(port, name, &failure)) {
      completed.insert(name);
    } else {
      refused.insert(name);
      wizardSays = failure;
    }
  }
  const std::string why = "the registration could not be stored";
  report.Check(!refused.empty(), tag + "every registration was stored on a full disk");
  report.Figure(tag + "registrations taken before the disk was full",
                static_cast<long long>(completed.size()) - 2);
  report.Figure(tag + "the wizard's exchange says", wizardSays);
  report.Check(service.WaitForCount("aborted: " + why, 1, 5000),
               tag + "the service did not log that it could not store: " + service.Output());
  if (service.Output().find(why) != std::string::npos) {
    const std::string out = service.Output();
    const std::size_t at = out.find("aborted: " + why);
    report.Figure(tag + "the service logs",
                  at == std::string::npos ? "?" : out.substr(at, out.find('\n', at) - at));
  }
  const int status = service.Reap(0);
  report.Check(status == -1,
               tag + "the service ended on a full disk (status " + std::to_string(status) + ")");
  // Room again: the next registration is stored.
  how.unfill();
  if (how.limit() >= 0) {
    rlimit none{};
    ::getrlimit(RLIMIT_FSIZE, &none);
    const int lifted = ::prlimit(service.Pid(), RLIMIT_FSIZE, &none, nullptr);
    report.Check(lifted == 0, tag + "cannot lift the service's file-size limit: " +
                                  std::to_string(lifted) + " " + std::strerror(errno));
  }
  std::string failure;
  if (report.Check(WizardCall(port, "after", &failure),
                   tag + "no registration was stored once there was room: " + failure)) {
    completed.insert("after");
  }
  service.Signal(SIGTERM);
  report.Check(service.Reap(40000) == 0, tag + "the service did not stop on SIGTERM");
  const StoreCheck check = CheckStore(store);
  report.Check(check.opened && check.integrity == "ok",
               tag + "the store is damaged: " + check.error + check.integrity);
  for (const std::string& bad : check.bad) report.Fault(tag + bad);
  for (const std::string& name : completed) {
    report.Check(check.names.count(name) == 1, tag + "the completed \"" + name + "\" is missing");
  }
  for (const std::string& name : refused) {
    report.Check(check.names.count(name) == 0,
                 tag + "the refused \"" + name + "\" is in the store although no reply went out");
  }
  report.Figure(tag + "refused without a reply and not stored; stored again once there was room",
                report.Faults() == faultsBefore ? "yes" : "no");
}

// --- the variants ---------------------------------------------------------------------

void WithFileSizeLimit(Report& report) {
  {
    Home home("full-rlimit");
    // Any limit below the new file refuses it; the new version is larger
    // than half of itself.
    Refusal how{"file-size limit", "File too large",
                [] { return static_cast<long long>(DataFileBytes(2).size() / 2); }, [] {}, [] {}};
    DataFile(home, how, report);
    Store(home, Refusal{"file-size limit", "File too large", [] { return 100LL; }, [] {}, [] {}},
          report);
  }
  {
    Home home("full-rlimit-service");
    const std::string store = home.Root() + "/registrations.sqlite";
    // No file may grow past what the store holds already, or the 32 KiB of
    // the log's index: the write-ahead log, which starts empty, fills soon.
    Refusal how{"file-size limit", "File too large",
                [store] { return std::max<long long>(FileSize(store), 32768); }, [] {}, [] {}};
    Service(home, how, store, report);
  }
}

// A small tmpfs of our own, in a mount namespace of our own (gone when the
// campaign ends); a filler file takes whatever room is left.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, std::string* why) : at_(at) {
    if (::geteuid() != 0) {
      *why = "mounting a tmpfs needs root, and this runs as uid " + std::to_string(::geteuid());
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      *why = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0) {
      *why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Fills what is left, so the next block asked for is refused.
  void Fill() {
    const int fd =
        ::open((at_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Whatever bytes a block still takes.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  void Unfill() { ::unlink((at_ + "/filler").c_str()); }

 private:
  std::string at_;
  bool mounted_ = false;
};

int WithFullTmpfs(Report& report) {
  Home home("full-tmpfs");
  const std::string disk = home.Root() + "/disk";
  ::mkdir(disk.c_str(), 0700);
  std::string why;
  SmallDisk small(disk, &why);
  if (!small.Mounted()) return Skip("faults-full-disk", "tmpfs variant not run: " + why);
  report.Figure("full tmpfs: mounted", "a 2 MiB tmpfs at " + disk);
  // The kit's folders on the small disk.
  const std::string config = disk + "/config", data = disk + "/data";
  ::mkdir(config.c_str(), 0700);
  ::mkdir(data.c_str(), 0700);
  ::rmdir(home.Config().c_str());
  ::rmdir(home.Data().c_str());
  ::symlink(config.c_str(), home.Config().c_str());
  ::symlink(data.c_str(), home.Data().c_str());
  MakeFolders(home.DataFolder());
  MakeFolders(home.ConfigFolder());
  Refusal how{"full tmpfs", "No space left on device", [] { return -1LL; }, [&] { small.Fill(); },
              [&] { small.Unfill(); }};
  DataFile(home, how, report);
  Store(home, how, report);
  Service(home, how, disk + "/registrations.sqlite", report);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options(argc, argv);
  const bool all = !options.Has("rlimit") && !options.Has("tmpfs");
  Report report("faults-full-disk");
  if (all || options.Has("rlimit")) WithFileSizeLimit(report);
  if (all || options.Has("tmpfs")) {
    if (WithFullTmpfs(report) == kSkipStatus && !all) return kSkipStatus;
  }
  return report.Finish();
}
