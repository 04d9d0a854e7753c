#include "tests/desktop/Desktop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

namespace velko::test::desktop {

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts `argv` (looked up on PATH) with stdin from /dev/null, stdout to
// `outFd`, stderr to `errFd`, and `keepFd` as fd 3; -1 when it failed.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd, int errFd,
            int keepFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
  pid_t pid = -1;
  const std::vector<char*> args = Pointers(argv);
  const std::vector<char*> vars = Pointers(env);
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Normalises blanks: every run of white space becomes one blank.
std::string OneLine(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (space) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// tesseract on one processor: the machine runs other tests meanwhile.
std::vector<std::string> OcrEnvironment() {
  return Environment({"OMP_THREAD_LIMIT=1"});
}

}  // namespace

// --- Programs ---------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& log, int keepFd) {
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  pid_ = Spawn(argv, env, out, out, keepFd);
  ::close(out);
}

Child::~Child() {
  Stop();
}

bool Child::Running() {
  if (pid_ <= 0) return false;
  if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Child::Stop(int graceMs) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto start = Clock::now();
  while (MsSince(start) < graceMs) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    Sleep(20);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              int timeLimitMs) {
  RunResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = Spawn(argv, env, pipeFds[1], null, -1);
  ::close(pipeFds[1]);
  ::close(null);
  if (pid <= 0) {
    ::close(pipeFds[0]);
    return result;
  }
  const auto start = Clock::now();
  bool killed = false;
  for (;;) {
    const long left = timeLimitMs - MsSince(start);
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool changed = false;
    for (const std::string& c : changes) changed = changed || nameOf(c) == nameOf(entry);
    if (!changed) env.push_back(entry);
  }
  for (const std::string& c : changes) {
    if (c.find('=') != std::string::npos) env.push_back(c);
  }
  return env;
}

// --- The X server -----------------------------------------------------------

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Qt gives the title in UTF-8 as _NET_WM_NAME, and as WM_NAME.
std::string Title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netName, xcb_atom_t utf8) {
  for (auto [property, type] :
       {std::pair<xcb_atom_t, xcb_atom_t>{netName, utf8}, {XCB_ATOM_WM_NAME, XCB_ATOM_STRING}}) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr),
        &std::free);
    if (!reply) continue;
    const int length = xcb_get_property_value_length(reply.get());
    if (length > 0) {
      return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         static_cast<size_t>(length));
    }
  }
  return {};
}

bool Mapped(xcb_connection_t* c, xcb_window_t w) {
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace

XServer::XServer() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    fault_ = "no pipe for Xvfb";
    return;
  }
  // -displayfd: the server takes the first free display and says which.
  server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24",
                                           "-nolisten", "tcp", "-noreset"},
                  Environment({}), OutputFolder() + "/xvfb.log", fds[1]);
  ::close(fds[1]);
  std::string number;
  const auto start = Clock::now();
  while (MsSince(start) < 15000 && number.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (!server_->Started() || number.find('\n') == std::string::npos) {
    fault_ = "Xvfb did not start (is the package xvfb installed?); see its log";
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  int screen = 0;
  connection_ = xcb_connect(display_.c_str(), &screen);
  if (xcb_connection_has_error(connection_)) {
    fault_ = "no connection to the display " + display_;
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
  root_ = it.data->root;
  netName_ = Atom(connection_, "_NET_WM_NAME");
  utf8_ = Atom(connection_, "UTF8_STRING");
  if (Run({"xdotool", "version"}, ProgramEnvironment(), 10000).status != 0)
    fault_ = "xdotool does not run (is the package xdotool installed?)";
}

XServer::~XServer() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  if (server_) server_->Stop();
}

std::vector<std::string> XServer::ProgramEnvironment(std::vector<std::string> changes) const {
  changes.push_back("DISPLAY=" + display_);
  changes.push_back("QT_QPA_PLATFORM=xcb");
  return Environment(changes);
}

WindowId XServer::Find(const std::string& title) const {
  if (connection_ == nullptr) return 0;
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr), &std::free);
  if (!tree) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
    if (Title(connection_, children[i], netName_, utf8_) == title &&
        Mapped(connection_, children[i]))
      return children[i];
  }
  return 0;
}

WindowId XServer::WaitFor(const std::string& title, int ms) const {
  const auto start = Clock::now();
  do {
    if (WindowId w = Find(title)) return w;
    Sleep(20);
  } while (MsSince(start) < ms);
  return 0;
}

bool XServer::WaitUntilGone(const std::string& title, int ms) const {
  const auto start = Clock::now();
  do {
    if (Find(title) == 0) return true;
    Sleep(20);
  } while (MsSince(start) < ms);
  return false;
}

QImage XServer::Grab(WindowId window) const {
  if (connection_ == nullptr || window == 0) return {};
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr),
      &std::free);
  if (!geometry || geometry->width == 0 || geometry->height == 0) return {};
  const int width = geometry->width, height = geometry->height;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(
          connection_,
          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                        static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
          nullptr),
      &std::free);
  if (!image) return {};
  // Xvfb at 24 bits keeps 32 bits a pixel, blue first, as Qt's RGB32.
  const int length = xcb_get_image_data_length(image.get());
  if (image->depth != 24 || length != width * height * 4) return {};
  return QImage(xcb_get_image_data(image.get()), width, height, width * 4, QImage::Format_RGB32)
      .copy();
}

bool XServer::Xdotool(std::vector<std::string> args) const {
  args.insert(args.begin(), "xdotool");
  return Run(args, ProgramEnvironment(), 15000).status == 0;
}

bool XServer::Keys(WindowId window, const std::vector<std::string>& keys) const {
  if (window != 0 && !Xdotool({"windowfocus", "--sync", std::to_string(window)})) return false;
  // A tenth of a second between keys, as a quick typist.
  std::vector<std::string> args = {"key", "--delay", "100"};
  args.insert(args.end(), keys.begin(), keys.end());
  return Xdotool(args);
}

bool XServer::Click(WindowId window, int x, int y, int times) const {
  // (mousemove --sync would wait for ever when the pointer is there already.)
  return Xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x),
                  std::to_string(y), "click", "--repeat", std::to_string(times), "--delay", "200",
                  "1"});
}

// --- Reading ----------------------------------------------------------------

namespace {

std::string Tesseract(const std::string& png, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"tesseract", png, "-"};
  argv.insert(argv.end(), options.begin(), options.end());
  return Run(argv, OcrEnvironment(), 30000).out;
}

// Larger, smoothly, in grey: small text reads better so.
QImage Enlarged(const QImage& picture, int scale) {
  return picture.convertToFormat(QImage::Format_Grayscale8)
      .scaled(picture.width() * scale, picture.height() * scale, Qt::IgnoreAspectRatio,
              Qt::SmoothTransformation);
}

void ReadLinesInto(const std::string& png, int scale, std::vector<std::string> options,
                   std::vector<Line>& lines);

}  // namespace

std::string ReadText(const std::string& png) {
  const std::string large = png + ".large.png";
  Enlarged(QImage(QString::fromStdString(png)), 3).save(QString::fromStdString(large));
  const std::string text =
      OneLine(Tesseract(png, {})) + "\n" + OneLine(Tesseract(png, {"--psm", "11"})) + "\n" +
      OneLine(Tesseract(large, {})) + "\n" + OneLine(Tesseract(large, {"--psm", "11"}));
  std::filesystem::remove(large);
  return text;
}

std::vector<Line> ReadLines(const QImage& picture, const std::string& png) {
  std::vector<Line> lines;
  // Twice and three times as large: what one reading misses, the other
  // mostly has.
  const std::string twice = png + ".x2.png";
  Enlarged(picture, 2).save(QString::fromStdString(twice));
  Enlarged(picture, 3).save(QString::fromStdString(png));
  ReadLinesInto(png, 3, {"--psm", "11"}, lines);
  ReadLinesInto(twice, 2, {"--psm", "11"}, lines);
  ReadLinesInto(png, 3, {}, lines);
  std::filesystem::remove(twice);
  return lines;
}

namespace {

void ReadLinesInto(const std::string& png, int scale, std::vector<std::string> options,
                   std::vector<Line>& lines) {
  std::string lastKey;
  options.push_back("tsv");
  std::istringstream tsv(Tesseract(png, options));
  std::string row;
  std::getline(tsv, row);  // the column names
  while (std::getline(tsv, row)) {
    // level page block paragraph line word left top width height confidence text
    std::vector<std::string> cells;
    std::istringstream in(row);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    if (cells.size() < 12 || cells[0] != "5" || OneLine(cells[11]).empty()) continue;
    const std::string key = cells[2] + "." + cells[3] + "." + cells[4];
    const int left = std::atoi(cells[6].c_str()), top = std::atoi(cells[7].c_str());
    Word word{OneLine(cells[11]), left / scale, top / scale,
              (left + std::atoi(cells[8].c_str())) / scale,
              (top + std::atoi(cells[9].c_str())) / scale};
    if (lastKey.empty() || key != lastKey) {
      lines.push_back(Line{word.text, {word}});
    } else {
      lines.back().text += " " + word.text;
      lines.back().words.push_back(word);
    }
    lastKey = key;
  }
}

}  // namespace

std::string OutputFolder() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::string folder = std::string(VELKO_TEST_OUTPUT) + "/xvfb/" + name;
  static std::string made;
  if (made != folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    made = folder;
  }
  return folder;
}

// --- Film -------------------------------------------------------------------

Film::Film(const XServer& x, const std::string& title, const std::string& folder, int appearMs,
           int lengthMs, int everyMs, const std::function<void()>& during) {
  WindowId window = x.WaitFor(title, appearMs);
  if (window == 0) return;
  const auto appeared = Clock::now();
  long lastSeen = 0;
  bool duringDone = during == nullptr;
  std::vector<QImage> pictures;
  while (MsSince(appeared) < lengthMs) {
    const long now = MsSince(appeared);
    QImage grab = x.Grab(window);
    if (grab.isNull()) {
      // Gone, or another window of that title now.
      window = x.Find(title);
      grab = x.Grab(window);
    }
    if (!grab.isNull()) {
      lastSeen = now;
      int picture = 0;
      while (picture < static_cast<int>(pictures.size()) && pictures[picture] != grab) ++picture;
      if (picture == static_cast<int>(pictures.size())) pictures.push_back(grab);
      if (!shots_.empty() && shots_.back().picture == picture) {
        shots_.back().lastMs = now;
      } else {
        shots_.push_back(Shot{picture, now, now});
      }
    } else if (now - lastSeen > 1000) {
      break;
    }
    if (!duringDone && now >= 1000) {
      during();
      duringDone = true;
    }
    Sleep(everyMs);
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string name = (i < 9 ? "/0" : "/") + std::to_string(i + 1);
    const std::string png = folder + name + ".png";
    pictures[i].save(QString::fromStdString(png));
    words_.push_back(ReadText(png));
    std::ofstream(folder + name + ".txt") << words_.back() << "\n";
  }
}

long Film::Showing(const std::string& text) const {
  long first = -1, last = -1;
  for (const Shot& s : shots_) {
    if (words_[s.picture].find(text) == std::string::npos) continue;
    if (first < 0) first = s.firstMs;
    last = s.lastMs;
  }
  return first < 0 ? -1 : last - first;
}

bool Film::ShowedInOrder(const std::vector<std::string>& texts) const {
  size_t next = 0;
  for (const Shot& s : shots_) {
    while (next < texts.size() && words_[s.picture].find(texts[next]) != std::string::npos) ++next;
  }
  return next == texts.size();
}

std::string Film::Story() const {
  std::string story;
  for (const Shot& s : shots_) {
    story += "  " + std::to_string(s.firstMs) + "-" + std::to_string(s.lastMs) + " ms, picture " +
             std::to_string(s.picture + 1) + ":";
    std::istringstream readings(words_[s.picture]);
    for (std::string reading; std::getline(readings, reading);) story += " \"" + reading + "\"";
    story += "\n";
  }
  return story.empty() ? "  (no picture)\n" : story;
}

}  // namespace velko::test::desktop
