// line-noise-campaign: complete wizard sessions through a noisy line to
// the real registration service, counted (see --help).
//
// For each run: one velko-service with a store of its own; then the
// sessions, several at once, each a line-noise-caller (the wizard's sheet,
// offscreen) whose calls go through a line-noise relay of its own (seeded
// from the campaign's seed and the session's number) to that service. A
// session still running after its bound is killed and counted as hung.
// Afterwards every stored registration is compared with what the
// sessions sent (record type packet, product information, fields, byte
// for byte) and its unconfirmed mark read, the relays' logs give the
// damaged packets and those that still passed the checksum, and the
// service's log what it refused. With --frontier each rate runs once for
// each of the service's rules for copies, on the same seeds, and a table
// of them ends the report.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Process.h"
#include "product/ProgramInfo.h"
#include "service/store/RegistrationStore.h"
#include "tools/line-noise/LineNoise.h"

namespace fs = std::filesystem;
using velko::noise::Rates;
using velko::service::Registration;
using velko::service::StoredRecord;
using Clock = std::chrono::steady_clock;

namespace {

// Goes into each session's velko.conf twice, as the number to call and inside the name of the
// route leading to the relay; the two must be the same text.
constexpr char kTollFree[] = "1-800-555-0142";

const char kHelp[] =
    "Usage: line-noise-campaign [OPTION]...\n"
    "Complete registration wizard sessions through a noisy line (line-noise) to\n"
    "the real velko-service, and what became of them: completed, failed cleanly\n"
    "with \"Connection failed\" or \"Connection Failed\", hung (still running\n"
    "after the bound), and stored but different from what the wizard sent; with\n"
    "the damaged packets, those that still passed the checksum, and what the\n"
    "service refused, and those stored marked unconfirmed for a person's review.\n"
    "Goals: none hung, none stored wrong without the unconfirmed mark (exit\n"
    "status 1 when a goal is missed).\n"
    "\n"
    "  --rate RATE          a run with each kind of damage (flip, drop, duplicate,\n"
    "                       delay) at RATE per byte (repeatable; 1/1000, 0.001)\n"
    "  --run KIND=RATE,...  a run with the kinds given (flip, drop, duplicate,\n"
    "                       delay) at their rates, the others at 0 (repeatable)\n"
    "                       Default: two runs, --rate 1/10000 and --rate 1/1000\n"
    "  --sessions N         sessions in each run (1 to 10000; default 200)\n"
    "  --parallel N         sessions at once (1 to 32; default 8)\n"
    "  --seed N             the campaign's seed (0 to 4294967295; default 1)\n"
    "  --bound SECONDS      a session still running after this is hung (10 to\n"
    "                       3600; default 300)\n"
    "  --service-seconds N  the service's time limit for a call (5 to 3600;\n"
    "                       default 120, the service's own)\n"
    "  --delay-ms MS        the longest a delayed byte waits (1 to 60000; 200)\n"
    "  --copies 1|2|auto|confirm\n"
    "                       the service's --copies: confirm (its default) asks\n"
    "                       again for what its rules cannot vouch for until each\n"
    "                       byte of a valid copy came again, while the wizard has\n"
    "                       writes to spare, else keeps one marked unconfirmed;\n"
    "                       auto takes the first valid copy until the call shows\n"
    "                       damage, then two equal copies; 1 always the first\n"
    "                       valid copy; 2 always two equal copies\n"
    "  --frontier           each run once with each of 1, 2, auto and confirm (on\n"
    "                       the same seeds), then a table of them: completed,\n"
    "                       stored wrong, unconfirmed\n"
    "  --work DIR           keep every run's files (logs, stores, each session's\n"
    "                       output) in DIR; default a temporary folder, removed\n"
    "  --bin DIR            where velko-service, line-noise and line-noise-caller\n"
    "                       are (default: beside this program)\n"
    "  --scripts DIR        the service's reply scripts (default: the shipped ones,\n"
    "                       ../share/velko-service/scripts beside --bin)\n"
    "  --help               show this text\n";

// The name is the text given on the command line and serves only for the run's heading. The rates'
// delayMs is not known while a run is parsed; ParseOptions fills it in last.
struct Run {
  Rates rates;
  std::string name;
};

struct Options {
  std::vector<Run> runs;
  long sessions = 200;
  long parallel = 8;
  uint64_t seed = 1;
  long bound = 300;
  long serviceSeconds = 120;
  long delayMs = 200;
  std::vector<std::string> copies = {"confirm"};
  std::string work, bin, scripts;
};

// Takes plain decimal digits only, so a sign, a blank or an exponent is refused. Ten digits are
// enough for 4294967295 and too few to overflow atoll. *out is left alone on failure.
bool Number(const std::string& text, long low, long high, long* out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long long v = std::atoll(text.c_str());
  if (v < low || v > high) return false;
  *out = static_cast<long>(v);
  return true;
}

// The heading and the relay's command line share this text. %g keeps six significant digits: 1/3
// becomes 0.333333 and 1/100000 becomes 1e-05.
std::string RateText(double r) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", r);
  return text;
}

// Sets the rates that are named and leaves the others as they were in *run, so the caller passes a
// fresh Run. For "flip=1/1000,drop=0.01" the loop runs twice, and duplicate and delay stay as they
// came. After a failure *run may be partly filled.
bool ParseRun(const std::string& text, Run* run, std::string* error) {
  std::stringstream parts(text);
  std::string part;
  std::set<std::string> seen;
  while (std::getline(parts, part, ',')) {
    const std::size_t eq = part.find('=');
    // Without a '=' eq is npos and kind becomes the whole part. The condition below tests for that
    // first, before eq + 1 is used as a position.
    const std::string kind = part.substr(0, eq);
    double rate = 0;
    // insert reports false in second for a kind already seen, so "flip=0.1,flip=0.2" is refused
    // instead of the later rate winning.
    if (eq == std::string::npos || !velko::noise::ParseRate(part.substr(eq + 1), &rate) ||
        !seen.insert(kind).second) {
      *error = "--run takes KIND=RATE,... (each kind once, a rate from 0 to 1): " + text;
      return false;
    }
    if (kind == "flip") {
      run->rates.flip = rate;
    } else if (kind == "drop") {
      run->rates.drop = rate;
    } else if (kind == "duplicate") {
      run->rates.duplicate = rate;
    } else if (kind == "delay") {
      run->rates.delay = rate;
    } else {
      *error = "--run knows the kinds flip, drop, duplicate and delay, not " + kind;
      return false;
    }
  }
  // An empty value gives getline nothing to return, so the loop above ends without an error and
  // this check has to catch it.
  if (seen.empty()) {
    *error = "--run needs at least one KIND=RATE";
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o, bool* help, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help") {
      *help = true;
      return true;
    }
    if (name == "--frontier") {
      o->copies = {"1", "2", "auto", "confirm"};
      continue;
    }
    if (i + 1 >= argc) {
      *error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unexpected " + name;
      return false;
    }
    const std::string value = argv[++i];
    long n = 0;
    auto bounded = [&](long low, long high, long* out) {
      if (Number(value, low, high, out)) return true;
      *error = name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high);
      return false;
    };
    if (name == "--rate") {
      double rate = 0;
      if (!velko::noise::ParseRate(value, &rate)) {
        *error = "--rate takes a rate from 0 to 1 (1/1000, 0.001 or 1e-3)";
        return false;
      }
      Run run;
      run.rates.flip = run.rates.drop = run.rates.duplicate = run.rates.delay = rate;
      run.name = value;
      o->runs.push_back(run);
    } else if (name == "--run") {
      Run run;
      if (!ParseRun(value, &run, error)) return false;
      run.name = value;
      o->runs.push_back(run);
    } else if (name == "--sessions") {
      if (!bounded(1, 10000, &o->sessions)) return false;
    } else if (name == "--parallel") {
      if (!bounded(1, 32, &o->parallel)) return false;
    } else if (name == "--seed") {
      if (!bounded(0, 4294967295L, &n)) return false;
      o->seed = static_cast<uint64_t>(n);
    } else if (name == "--bound") {
      if (!bounded(10, 3600, &o->bound)) return false;
    } else if (name == "--service-seconds") {
      if (!bounded(5, 3600, &o->serviceSeconds)) return false;
    } else if (name == "--delay-ms") {
      if (!bounded(1, 60000, &o->delayMs)) return false;
    } else if (name == "--copies") {
      if (value != "1" && value != "2" && value != "auto" && value != "confirm") {
        *error = "--copies takes 1, 2, auto or confirm";
        return false;
      }
      o->copies = {value};
    } else if (name == "--work") {
      o->work = value;
    } else if (name == "--bin") {
      o->bin = value;
    } else if (name == "--scripts") {
      o->scripts = value;
    } else {
      *error = "unknown option " + name + " (--help lists them)";
      return false;
    }
  }
  if (o->runs.empty()) {
    for (const char* rate : {"1/10000", "1/1000"}) {
      Run run;
      velko::noise::ParseRate(rate, &run.rates.flip);
      run.rates.drop = run.rates.duplicate = run.rates.delay = run.rates.flip;
      run.name = rate;
      o->runs.push_back(run);
    }
  }
  for (Run& run : o->runs) run.rates.delayMs = static_cast<int>(o->delayMs);
  return true;
}

// --- Child processes --------------------------------------------------------

// Starts argv[0] in `dir` with its output and errors in files and the
// environment changed by `env` ("NAME=value" each); no process when it
// could not.
velko::process::Child Spawn(const std::vector<std::string>& argv, const std::string& dir,
                            const std::string& out, const std::string& err,
                            const std::vector<std::string>& env = {}) {
  namespace proc = velko::process;
  proc::Command command;
  command.argv = argv;
  command.folder = dir;
  command.setEnv = env;
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  proc::Child child;
  if (o >= 0 && e >= 0) {
    command.out = command.err = proc::Io::kFd;
    command.outFd = o;
    command.errFd = e;
    std::string error;
    child.Start(command, &error);
  }
  if (o >= 0) ::close(o);
  if (e >= 0) ::close(e);
  return child;
}

// The exit status (128 + signal) once `child` ended, or nullopt while it
// runs; -1 when there is none to wait for.
std::optional<int> Ended(velko::process::Child& child) {
  velko::process::Exit exit;
  if (child.Wait(0, &exit)) return exit.ShellStatus();
  if (!child.Running()) return -1;
  return std::nullopt;
}

// Signals `child`, waits up to ms for it, then kills it.
void Stop(velko::process::Child& child, int signal, int ms) {
  child.Stop(signal, ms);
}

// A file that cannot be opened reads as empty. The parsers depend on this: a session without a
// relay log adds nothing to the figures, and a caller without output has no end of session.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A last line without a line end is kept, as a killed process may leave one, while a final line
// end adds no empty line: "a\nb\n" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) lines.push_back(line);
  return lines;
}

// The port named in "listening on 127.0.0.1:PORT" in the file, once it is
// there (0 after ms).
int ListeningPort(const std::string& path, int ms) {
  const std::string marker = "listening on 127.0.0.1:";
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  // The file is read at least once, and from its start each time, since the other process is still
  // writing it.
  do {
    const std::string text = ReadAll(path);
    const std::size_t at = text.find(marker);
    if (at != std::string::npos && text.find('\n', at) != std::string::npos)
      return std::atoi(text.c_str() + at + marker.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < until);
  return 0;
}

// --- What a session sent, and what became of it -----------------------------

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// Made for each "call N ..." line that opens a call in the caller's output. The two counts stay 0
// until RunOne has gone through the store.
struct SentCall {
  long session = 0;
  int number = 0;
  std::vector<StoredRecord> type, product, fields;
  int result = -1;      // -1: the session ended before the call did
  int stored = 0;       // registrations found for it, as sent
  int storedWrong = 0;  // registrations from it, but not as sent
};

// Only the last two count against the goals; on a noisy line a clean failure is an accepted end.
enum class Outcome { kCompleted, kFailedCleanly, kFailedOtherwise, kHung };

struct Session {
  long number = 0;
  std::string dir;
  uint64_t seed = 0;
  velko::process::Child caller, relay;
  Clock::time_point started;
  Outcome outcome = Outcome::kFailedOtherwise;
  std::string why;          // for the ones that failed otherwise
  std::string failureText;  // "Connection failed" or "Connection Failed"
  std::vector<SentCall> calls;
};

// Joins the three lists into one text that is equal only for equal records in equal order. The
// lengths keep the borders clear: FNAM with Ann becomes "4:FNAM3:Ann", whereas without them a tag
// AB with value C would look like a tag A with value BC.
std::string Key(const std::vector<StoredRecord>& type, const std::vector<StoredRecord>& product,
                const std::vector<StoredRecord>& fields) {
  std::string key;
  for (const auto* list : {&type, &product, &fields}) {
    for (const StoredRecord& r : *list) {
      key += std::to_string(r.tag.size()) + ":" + r.tag + std::to_string(r.value.size()) + ":" +
             r.value;
    }
    key += "|";
  }
  return key;
}

// Record and result lines carry no reliable link but their position, so they go to the call opened
// last, and those before any call are dropped. The exit status is weighed together with the
// output, since a caller can print its end and still crash, or be killed before printing it.
void ReadCallerOutput(Session& s, int exitStatus) {
  bool completed = false, ended = false;
  std::string lastStatus;
  for (const std::string& line : Lines(ReadAll(s.dir + "/caller.out"))) {
    std::stringstream words(line);
    std::string kind, a, b;
    // A field with an empty value leaves b empty, which Unhex turns into an empty value again.
    words >> kind >> a >> b;
    // The third word tells the two kinds of call line apart: "call 1 Register" opens a call, "call
    // 1 result 0" ends it.
    if (kind == "call" && b != "result" && !a.empty()) {
      SentCall c;
      c.session = s.number;
      c.number = std::atoi(a.c_str());
      s.calls.push_back(c);
    } else if (kind == "call" && b == "result") {
      if (!s.calls.empty()) s.calls.back().result = std::atoi(line.substr(line.rfind(' ')).c_str());
      // A failed call's reason is the status printed last before its result, so this relies on the
      // caller writing both in the order they happen.
      if (!s.calls.empty() && s.calls.back().result == 0) s.failureText = lastStatus;
    } else if ((kind == "type" || kind == "product" || kind == "field") && !s.calls.empty()) {
      auto& list = kind == "type"      ? s.calls.back().type
                   : kind == "product" ? s.calls.back().product
                                       : s.calls.back().fields;
      list.push_back({Unhex(a), Unhex(b)});
    } else if (kind == "status") {
      // Cut from the line after "status ", seven characters, because the text can contain blanks
      // and the words above would hold only its start.
      lastStatus = line.substr(7);
    } else if (kind == "session") {
      ended = true;
      completed = a == "completed";
    }
  }
  // Both signs are needed: a caller that printed "session completed" but ended with another status
  // has failed otherwise.
  if (completed && exitStatus == 0) {
    s.outcome = Outcome::kCompleted;
  } else if (ended && exitStatus == 1 &&
             (s.failureText == "Connection failed" || s.failureText == "Connection Failed")) {
    s.outcome = Outcome::kFailedCleanly;
  } else {
    // This also takes in a caller that ended in order but without a failed call, such as one whose
    // wizard stayed on an earlier page: exit status 1, no failure text.
    s.outcome = Outcome::kFailedOtherwise;
    s.why = "exit status " + std::to_string(exitStatus) + (ended ? "" : ", no end of session") +
            (s.failureText.empty() ? "" : ", last status \"" + s.failureText + "\"");
  }
}

// --- The figures of a run ---------------------------------------------------

struct RelayFigures {
  // In the three arrays index 0 is caller to service and index 1 service to caller. The passed
  // packets are part of the damaged ones. One object gathers the logs of all the run's sessions.
  long packets[2] = {0, 0};
  long damaged[2] = {0, 0};
  long passed[2] = {0, 0};
  std::map<std::string, long> passedByType;  // "caller>service 'D'" ...
  // The relay's own address toward the service of each call with a
  // caller>service packet that passed the checksum.
  std::vector<std::string> passedCallPeers;
};

// Adds what one relay's log says.
void ReadRelayLog(const std::string& path, RelayFigures* f) {
  // Both are collected over the whole log and joined at the end, so it does not matter whether a
  // call's address or its damaged packet is logged first.
  std::map<long, std::string> peers;  // call number: the relay's address toward the service
  std::set<long> passedCalls;
  for (const std::string& line : Lines(ReadAll(path))) {
    if (line.rfind("call ", 0) != 0) continue;
    const long call = std::atol(line.c_str() + 5);
    const std::size_t as = line.find(" as ");
    if (line.find(": connected to ") != std::string::npos && as != std::string::npos)
      peers[call] = line.substr(as + 4);
    // At most one of the two holds for a damaged packet's line, and each such line counts as one
    // damaged packet.
    const bool up = line.find(" caller>service packet ") != std::string::npos;
    const bool down = line.find(" service>caller packet ") != std::string::npos;
    if (up || down) {
      const int d = up ? 0 : 1;
      ++f->damaged[d];
      if (line.find("; passes the checksum") != std::string::npos) {
        ++f->passed[d];
        // The packet's type is the single character after the first quote, which makes entries
        // such as "caller>service 'D'".
        const std::size_t quote = line.find('\'');
        f->passedByType[std::string(up ? "caller>service" : "service>caller") + " '" +
                        line.substr(quote + 1, 1) + "'"]++;
        // Only this direction is followed up, because the question is what the service made of a
        // damaged packet it could not recognize by its checksum.
        if (up) passedCalls.insert(call);
      }
    }
    // The totals of packets, from each call's end.
    for (int d = 0; d < 2; ++d) {
      const std::string marker = d == 0 ? "caller>service " : "service>caller ";
      // The search starts at the line's first ": ". The direction names also occur in the lines
      // about single packets, so the check for the end of a call below is what keeps those out of
      // the totals.
      const std::size_t at = line.find(marker, line.find(": "));
      if ((line.find(" ended: ") == std::string::npos &&
           line.find(" cut at the end: ") == std::string::npos) ||
          at == std::string::npos)
        continue;
      // The total is the number after the first " out, " that follows the direction's name: with
      // "out, 12" the 6 skips to the 12.
      const std::size_t out = line.find(" out, ", at);
      if (out != std::string::npos) f->packets[d] += std::atol(line.c_str() + out + 6);
    }
  }
  // The set gives each call once, however many of its packets passed; a call whose connection was
  // not logged has no address and is left out.
  for (long call : passedCalls) {
    if (peers.count(call)) f->passedCallPeers.push_back(peers[call]);
  }
}

// A reason with its numbers taken out, so that alike reasons count together.
std::string Shape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      // A row of digits leaves a single N, so "packet 7 of 12" and "packet 31 of 5" both become
      // "packet N of N".
      if (out.empty() || out.back() != 'N') out += 'N';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Each session read from the log is counted in sessions and in exactly one of completed, refused
// and other. The peer in byPeer is the address the service saw, which is the relay's own and so
// can be matched with passedCallPeers.
struct ServiceFigures {
  long sessions = 0, completed = 0, refused = 0, other = 0;
  std::map<std::string, long> refusals;       // reason shape: count
  std::map<std::string, std::string> byPeer;  // peer: outcome text
};

ServiceFigures ReadServiceLog(const std::string& path) {
  ServiceFigures f;
  const std::string prefix = "velko-service: ";
  for (std::string line : Lines(ReadAll(path))) {
    // The message, after the line's time and level.
    if (const std::size_t at = line.find(prefix); at != std::string::npos)
      line.erase(0, at + prefix.size());
    if (line.rfind("session ", 0) != 0) continue;
    const std::size_t from = line.find(" from ");
    const std::size_t at = line.find(" at ", from);
    const std::size_t colon = line.find(": ", at);
    if (from == std::string::npos || at == std::string::npos || colon == std::string::npos)
      continue;
    const std::size_t semicolon = line.rfind("; ");
    const std::string outcome = line.substr(
        colon + 2, semicolon == std::string::npos ? std::string::npos : semicolon - colon - 2);
    f.byPeer[line.substr(from + 6, at - from - 6)] = outcome;
    ++f.sessions;
    if (outcome.rfind("completed", 0) == 0) {
      ++f.completed;
    } else if (outcome.rfind("refused ", 0) == 0) {
      ++f.refused;
      ++f.refusals[Shape(outcome)];
    } else {
      ++f.other;
    }
  }
  return f;
}

// The call a stored registration came from, by its serial: the call of
// the same record type, else the session's first; nullptr when no
// session sent that serial.
SentCall* Nearest(const Registration& r, std::vector<Session>& sessions) {
  std::string serial;
  for (const StoredRecord& f : r.fields)
    if (f.tag == "ADD2") serial = f.value;
  // Serials differ from session to session, so the first session with a matching call is the right
  // one. Damage to the serial itself leads to nullptr.
  for (Session& s : sessions) {
    SentCall* nearest = nullptr;
    for (SentCall& c : s.calls) {
      bool same = false;
      for (const StoredRecord& f : c.fields) same = same || (f.tag == "ADD2" && f.value == serial);
      // The first call with the serial is taken for the time being, and a later one replaces it
      // only if its record type is the stored one. This tells the Register call from the Order
      // call of the same session.
      if (same && (!nearest || c.type == r.typeRecords)) nearest = &c;
    }
    if (nearest) return nearest;
  }
  return nullptr;
}

std::string Show(const std::vector<StoredRecord>& l, std::size_t k) {
  // Lets Difference ask for the same position in two lists of different length.
  if (k >= l.size()) return "(none)";
  std::string text = l[k].tag + "=";
  // As unsigned char a byte from 0x80 up is printed with two digits instead of a sign-extended
  // value. Printable ASCII stays as it is, and a carriage return becomes \x0D.
  for (unsigned char ch : l[k].value) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ch >= 0x20 && ch < 0x7F ? "%c" : "\\x%02X", ch);
    text += hex;
  }
  return text;
}

// The first difference between a stored registration and the call it
// came from, for the report.
std::string Difference(const Registration& r, const SentCall& c) {
  // Type, product information and fields are compared in this order, and the first mismatch is
  // returned.
  const std::pair<const char*,
                  std::pair<const std::vector<StoredRecord>*, const std::vector<StoredRecord>*>>
      parts[] = {{"record type", {&r.typeRecords, &c.type}},
                 {"product information", {&r.productRecords, &c.product}},
                 {"fields", {&r.fields, &c.fields}}};
  for (const auto& [name, lists] : parts) {
    const auto& got = *lists.first;
    const auto& sent = *lists.second;
    // Goes to the end of the longer list, so a record that is missing or added at the end is found
    // too and shown against "(none)". Positions are reported from 1.
    for (std::size_t i = 0; i < std::max(got.size(), sent.size()); ++i) {
      if (i < got.size() && i < sent.size() && got[i] == sent[i]) continue;
      return "session " + std::to_string(c.session) + " call " + std::to_string(c.number) + ": " +
             name + " record " + std::to_string(i + 1) + " stored " + Show(got, i) + ", sent " +
             Show(sent, i);
    }
  }
  return "no difference found";
}

// Pads the name to 48 characters so that the numbers line up. The buffer cuts off an overlong row,
// while the text in after is added outside it and stays whole.
std::string Row(const std::string& name, long value, const std::string& after = "") {
  char text[160];
  std::snprintf(text, sizeof text, "  %-48s %6ld", name.c_str(), value);
  return std::string(text) + (after.empty() ? "" : "   " + after);
}

// A run's place on the frontier.
struct RunFigures {
  std::string rate, copies;
  long completed = 0, wrong = 0, wrongMarked = 0, unconfirmed = 0, storedFailed = 0, seconds = 0;
  bool met = false;
};

const char* CopiesText(const std::string& copies) {
  if (copies == "2") return "two equal copies of each packet";
  if (copies == "1") return "the first valid copy";
  if (copies == "auto") return "the first valid copy until the call shows damage, then two";
  return "what its rules cannot vouch for once each byte of a valid copy came again, while "
         "the wizard has writes to spare, else a valid copy marked unconfirmed";
}

// --- One run ----------------------------------------------------------------

// Starts the run's service with nothing of the user's settings; its port,
// or 0 (said, and the service stopped) when it did not start.
int StartService(const Options& o, const std::string& copies, const std::string& dir,
                 const std::string& store, velko::process::Child* service) {
  std::ofstream(dir + "/service.conf") << "# the campaign's service: no settings\n";
  *service = Spawn({o.bin + "/velko-service", "--listen", "127.0.0.1:0", "--store", store,
                    "--scripts", o.scripts, "--session-seconds", std::to_string(o.serviceSeconds),
                    "--max-sessions", std::to_string(o.parallel * 2 + 2), "--copies", copies},
                   dir, dir + "/service.out", dir + "/service.log",
                   {"VELKO_SETTINGS=" + dir + "/service.conf", "HOME=" + dir,
                    "XDG_DATA_HOME=" + dir, "XDG_CONFIG_HOME=" + dir});
  const int port = service->Running() ? ListeningPort(dir + "/service.log", 20000) : 0;
  if (port == 0) {
    std::printf("  the service did not start: %s\n", ReadAll(dir + "/service.log").c_str());
    Stop(*service, SIGKILL, 1000);
  }
  return port;
}

// Starts session `s`: its own relay toward the service, then the caller
// through it. False, with the session ended, when the relay did not start.
bool StartSession(const Options& o, const Rates& r, int runIndex, const std::string& dir,
                  int servicePort, Session& s) {
  s.dir = dir + "/session-" + std::to_string(s.number);
  fs::create_directories(s.dir + "/runtime");
  fs::permissions(s.dir + "/runtime", fs::perms::owner_all);
  s.seed = o.seed * 1000003ull + static_cast<uint64_t>(runIndex) * 100003ull +
           static_cast<uint64_t>(s.number);
  std::vector<std::string> relay = {o.bin + "/line-noise",
                                    "--to",
                                    "127.0.0.1:" + std::to_string(servicePort),
                                    "--seed",
                                    std::to_string(s.seed),
                                    "--flip",
                                    RateText(r.flip),
                                    "--drop",
                                    RateText(r.drop),
                                    "--duplicate",
                                    RateText(r.duplicate),
                                    "--delay",
                                    RateText(r.delay),
                                    "--delay-ms",
                                    std::to_string(r.delayMs),
                                    "--log",
                                    s.dir + "/relay.log"};
  s.relay = Spawn(relay, s.dir, s.dir + "/relay.out", s.dir + "/relay.err");
  const int relayPort = s.relay.Running() ? ListeningPort(s.dir + "/relay.log", 10000) : 0;
  s.started = Clock::now();
  if (relayPort == 0) {
    s.outcome = Outcome::kFailedOtherwise;
    s.why = "the relay did not start";
    Stop(s.relay, SIGKILL, 1000);
    return false;
  }
  std::ofstream(s.dir + "/velko.conf")
      << "TollFreeNumber=" << kTollFree << "\nTelephony.ModemDevice=\nTelephony.Route." << kTollFree
      << "=127.0.0.1:" << relayPort << "\n";
  s.caller = Spawn({o.bin + "/line-noise-caller", "--serial",
                    "Serial LN-" + std::to_string(runIndex) + "-" + std::to_string(s.number)},
                   s.dir, s.dir + "/caller.out", s.dir + "/caller.err",
                   {"VELKO_SETTINGS=" + s.dir + "/velko.conf", "HOME=" + s.dir,
                    "XDG_CONFIG_HOME=" + s.dir + "/config", "XDG_DATA_HOME=" + s.dir + "/data",
                    "XDG_CACHE_HOME=" + s.dir + "/cache", "XDG_STATE_HOME=" + s.dir + "/state",
                    "XDG_RUNTIME_DIR=" + s.dir + "/runtime", "QT_QPA_PLATFORM=offscreen"});
  return true;
}

// Runs every session, o.parallel at once, until each ended or was hung
// (killed after o.bound).
void RunSessions(const Options& o, const Rates& r, int runIndex, const std::string& dir,
                 int servicePort, std::vector<Session>& sessions) {
  std::vector<Session*> running;
  std::size_t next = 0, done = 0;
  while (done < sessions.size()) {
    while (running.size() < static_cast<std::size_t>(o.parallel) && next < sessions.size()) {
      Session& s = sessions[next];
      s.number = static_cast<long>(++next);
      if (StartSession(o, r, runIndex, dir, servicePort, s)) {
        running.push_back(&s);
      } else {
        ++done;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto it = running.begin(); it != running.end();) {
      Session& s = **it;
      std::optional<int> status = s.caller.Running() ? Ended(s.caller) : std::optional<int>(127);
      const bool hung = !status && Clock::now() - s.started > std::chrono::seconds(o.bound);
      if (!status && !hung) {
        ++it;
        continue;
      }
      if (hung) Stop(s.caller, SIGKILL, 1000);
      Stop(s.relay, SIGTERM, 3000);
      ReadCallerOutput(s, status.value_or(128 + SIGKILL));
      if (hung) s.outcome = Outcome::kHung;
      it = running.erase(it);
      ++done;
    }
  }
}

// What the store holds, against what the sessions sent.
struct StoreFigures {
  bool read = false;
  std::string error;
  long calls = 0, stored = 0, wrong = 0, wrongMarked = 0, unconfirmed = 0, storedFailed = 0,
       storedTwice = 0, lost = 0;
  std::vector<std::string> wrongExamples;
};

StoreFigures CompareStore(const std::string& store, std::vector<Session>& sessions) {
  StoreFigures f;
  std::map<std::string, std::vector<SentCall*>> sent;
  for (Session& s : sessions) {
    for (SentCall& c : s.calls) {
      sent[Key(c.type, c.product, c.fields)].push_back(&c);
      ++f.calls;
    }
  }
  auto opened = velko::service::OpenStore(store, velko::service::StoreOpen::kExisting, &f.error);
  f.read = opened &&
           opened->ForEach(
               true,
               [&](const Registration& reg) {
                 ++f.stored;
                 const bool marked = !reg.unconfirmed.empty();
                 if (marked) ++f.unconfirmed;
                 auto found = sent.find(Key(reg.typeRecords, reg.productRecords, reg.fields));
                 if (found == sent.end()) {
                   ++f.wrong;
                   if (marked) ++f.wrongMarked;
                   SentCall* from = Nearest(reg, sessions);
                   if (from) ++from->storedWrong;
                   if (f.wrongExamples.size() < 10)
                     f.wrongExamples.push_back(
                         "registration " + std::to_string(reg.id) + ": " +
                         (from ? Difference(reg, *from) : "no session sent its serial (ADD2)") +
                         (marked ? " (marked unconfirmed: " + reg.unconfirmed + ")" : ""));
                   return true;
                 }
                 // Alike calls (none here: each serial differs) share the rows.
                 SentCall* c = found->second.front();
                 for (SentCall* each : found->second)
                   if (each->stored < c->stored) c = each;
                 if (++c->stored > 1) ++f.storedTwice;
                 if (c->result != 1) ++f.storedFailed;
                 return true;
               },
               &f.error);
  for (const auto& [key, list] : sent) {
    for (const SentCall* c : list)
      if (c->result == 1 && c->stored == 0 && c->storedWrong == 0) ++f.lost;
  }
  return f;
}

// What became of the sessions, and what their relays saw.
struct SessionFigures {
  long completed = 0, clean = 0, cleanLower = 0, other = 0, hung = 0;
  std::vector<std::string> otherExamples;
  RelayFigures relay;
};

SessionFigures CountSessions(const std::vector<Session>& sessions) {
  SessionFigures f;
  for (const Session& s : sessions) {
    switch (s.outcome) {
      case Outcome::kCompleted:
        ++f.completed;
        break;
      case Outcome::kFailedCleanly:
        ++f.clean;
        if (s.failureText == "Connection failed") ++f.cleanLower;
        break;
      case Outcome::kFailedOtherwise:
        ++f.other;
        if (f.otherExamples.size() < 10)
          f.otherExamples.push_back("session " + std::to_string(s.number) + ": " + s.why);
        break;
      case Outcome::kHung:
        ++f.hung;
        break;
    }
    ReadRelayLog(s.dir + "/relay.log", &f.relay);
  }
  return f;
}

// Prints the run's figures; true when its goals were met.
bool PrintRun(const Options& o, const StoreFigures& st, const SessionFigures& se,
              const ServiceFigures& sv, long seconds) {
  const RelayFigures& relay = se.relay;
  std::vector<std::string> out;
  out.push_back(Row("sessions completed", se.completed));
  out.push_back(Row("failed cleanly (\"Connection failed\"/\"...Failed\")", se.clean,
                    std::to_string(se.cleanLower) + " \"Connection failed\", " +
                        std::to_string(se.clean - se.cleanLower) + " \"Connection Failed\""));
  out.push_back(Row("failed otherwise", se.other, "goal 0"));
  out.push_back(Row("hung (running after " + std::to_string(o.bound) + " s)", se.hung, "goal 0"));
  out.push_back(Row("calls made", st.calls));
  out.push_back(
      Row("registrations stored", st.stored, st.read ? "" : "store not read: " + st.error));
  out.push_back(Row("stored but different from what was sent", st.wrong,
                    std::to_string(st.wrongMarked) + " of them marked unconfirmed"));
  out.push_back(
      Row("stored wrong without the unconfirmed mark", st.wrong - st.wrongMarked, "goal 0"));
  out.push_back(Row("stored marked unconfirmed, for review", st.unconfirmed));
  out.push_back(Row("stored twice", st.storedTwice, "goal 0"));
  out.push_back(Row("stored, though the wizard saw its call fail", st.storedFailed));
  out.push_back(Row("calls completed with nothing stored", st.lost, "goal 0"));
  out.push_back(Row("packets sent", relay.packets[0] + relay.packets[1],
                    "caller>service " + std::to_string(relay.packets[0]) + ", service>caller " +
                        std::to_string(relay.packets[1])));
  out.push_back(Row("packets damaged", relay.damaged[0] + relay.damaged[1],
                    "caller>service " + std::to_string(relay.damaged[0]) + ", service>caller " +
                        std::to_string(relay.damaged[1])));
  out.push_back(Row("damaged packets that passed the checksum", relay.passed[0] + relay.passed[1],
                    "caller>service " + std::to_string(relay.passed[0]) + ", service>caller " +
                        std::to_string(relay.passed[1])));
  for (const auto& [type, count] : relay.passedByType) out.push_back(Row("  " + type, count));
  for (const std::string& peer : relay.passedCallPeers) {
    const auto found = sv.byPeer.find(peer);
    out.push_back("    a call with one: the service said \"" +
                  (found == sv.byPeer.end() ? std::string("(no line)") : found->second) + "\"");
  }
  out.push_back(Row("calls the service refused", sv.refused));
  for (const auto& [reason, count] : sv.refusals) out.push_back(Row("  " + reason, count));
  out.push_back(Row("time (s)", seconds));
  for (const std::string& e : st.wrongExamples) out.push_back("  stored wrong: " + e);
  for (const std::string& e : se.otherExamples) out.push_back("  failed otherwise: " + e);
  const bool met = st.read && se.hung == 0 && st.wrong == st.wrongMarked && se.other == 0 &&
                   st.lost == 0 && st.storedTwice == 0;
  out.push_back(met ? "  goals met: none hung, none stored wrong without the unconfirmed mark"
                    : "  GOALS MISSED: see the rows marked goal 0");
  for (const std::string& line : out) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return met;
}

// Runs one run with the service's rule `copies`: its seeds are those of
// the rate's place among the runs, whatever the rule. True when its goals
// were met.
bool RunOne(const Options& o, const Run& run, const std::string& copies, int runIndex,
            const std::string& root, RunFigures* figures) {
  const std::string dir = root + "/run-" + std::to_string(runIndex) +
                          (o.copies.size() > 1 ? "-copies-" + copies : std::string());
  fs::create_directories(dir);
  figures->rate = run.name;
  figures->copies = copies;
  const auto begin = Clock::now();
  const Rates& r = run.rates;
  std::printf(
      "Line noise %s: %ld sessions, %ld at once; per byte flip %s, drop %s, duplicate %s, "
      "delay %s (up to %d ms); seed %llu; the service takes %s\n",
      run.name.c_str(), o.sessions, o.parallel, RateText(r.flip).c_str(), RateText(r.drop).c_str(),
      RateText(r.duplicate).c_str(), RateText(r.delay).c_str(), r.delayMs,
      static_cast<unsigned long long>(o.seed), CopiesText(copies));
  std::fflush(stdout);

  const std::string store = dir + "/registrations.sqlite";
  velko::process::Child service;
  const int servicePort = StartService(o, copies, dir, store, &service);
  if (servicePort == 0) return false;
  std::vector<Session> sessions(static_cast<std::size_t>(o.sessions));
  RunSessions(o, r, runIndex, dir, servicePort, sessions);
  Stop(service, SIGTERM, 40000);

  const StoreFigures st = CompareStore(store, sessions);
  const SessionFigures se = CountSessions(sessions);
  const ServiceFigures sv = ReadServiceLog(dir + "/service.log");
  const long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count();
  const bool met = PrintRun(o, st, se, sv, seconds);
  *figures = {run.name,
              copies,
              se.completed,
              st.wrong - st.wrongMarked,
              st.wrongMarked,
              st.unconfirmed,
              st.storedFailed,
              seconds,
              met};
  return met;
}

// The frontier: for each run, what each rule for copies gave.
void PrintFrontier(const Options& o, const std::vector<RunFigures>& rows) {
  std::printf(
      "\nFrontier: %ld sessions a run, seed %llu. Stored wrong: different from what was sent\n"
      "and not marked; unconfirmed: marked for a person's review (of them wrong: different)\n",
      o.sessions, static_cast<unsigned long long>(o.seed));
  const char* const kColumns = "  %-10s %-8s %9s %12s %11s %13s %19s %8s\n";
  std::printf(kColumns, "rate", "copies", "completed", "stored wrong", "unconfirmed",
              "of them wrong", "stored, call failed", "time (s)");
  for (const RunFigures& r : rows) {
    std::printf("  %-10s %-8s %9ld %12ld %11ld %13ld %19ld %8ld\n", r.rate.c_str(),
                r.copies.c_str(), r.completed, r.wrong, r.unconfirmed, r.wrongMarked,
                r.storedFailed, r.seconds);
  }
  std::fflush(stdout);
}

// The link names the running program however it was started, through PATH or from another folder.
// If it cannot be read, the current folder is used.
std::string OwnFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = velko::product::AnswerVersion(argc, argv, "line-noise-campaign");
      answered >= 0)
    return answered;
  Options o;
  bool help = false;
  std::string error;
  if (!ParseOptions(argc, argv, &o, &help, &error)) {
    std::fprintf(stderr, "line-noise-campaign: %s\n", error.c_str());
    return 2;
  }
  if (help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (o.bin.empty()) o.bin = OwnFolder();
  if (o.scripts.empty())
    o.scripts = (fs::path(o.bin).parent_path() / "share/velko-service/scripts").string();
  for (const char* program : {"velko-service", "line-noise", "line-noise-caller"}) {
    if (::access((o.bin + "/" + program).c_str(), X_OK) != 0) {
      std::fprintf(stderr, "line-noise-campaign: no %s in %s (--bin)\n", program, o.bin.c_str());
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);

  std::string root = o.work;
  const bool temporary = root.empty();
  if (temporary) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/line-noise-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "line-noise-campaign: no temporary folder: %s\n", std::strerror(errno));
      return 1;
    }
    root = pattern;
  } else {
    std::error_code ec;
    fs::create_directories(root, ec);
    root = fs::absolute(root).string();
  }
  bool met = true;
  std::vector<RunFigures> frontier;
  for (std::size_t i = 0; i < o.runs.size(); ++i) {
    for (const std::string& copies : o.copies) {
      if (!frontier.empty()) std::printf("\n");
      RunFigures figures;
      met = RunOne(o, o.runs[i], copies, static_cast<int>(i + 1), root, &figures) && met;
      frontier.push_back(figures);
    }
  }
  if (o.copies.size() > 1) PrintFrontier(o, frontier);
  if (temporary) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::printf("\nEvery run's files are in %s\n", root.c_str());
  }
  return met ? 0 : 1;
}
