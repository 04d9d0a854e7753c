#include "console/Console.h"

#include <dirent.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <sstream>

#include "console/FieldMeanings.h"
#include "console/Html.h"
#include "console/PagePicture.h"
#include "formats/PacketBuffer.h"
#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "service/export/RegistrationExport.h"
#include "service/replies/Bytes.h"
#include "service/replies/ReplyScript.h"

using namespace velko::formats;

namespace velko::console {

using velko::service::Registration;
using velko::service::RegistrationQuery;
using velko::service::RegistrationRow;

struct Console::Context {
  Session session;
  std::string address;
  bool editor() const { return session.role == Role::kEditor; }
};

namespace {

// The page sizes a list offers.
constexpr int kPageSizes[] = {25, 50, 100, 200, 500, 1000};
// Rows an export reads from the store at a time.
constexpr int kExportChunk = 500;
// How long a login form stays good.
constexpr int64_t kLoginFormSeconds = 3600;

thread_local Console::Context* tCurrent = nullptr;

std::string UtcText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// A stored time as the pages show it.
std::string Shown(const std::string& receivedUtc) {
  if (receivedUtc.size() == 20 && receivedUtc[10] == 'T')
    return receivedUtc.substr(0, 10) + " " + receivedUtc.substr(11, 8);
  return EscapeBytes(receivedUtc);
}

// "YYYY-MM-DD" in digits.
bool IsDay(const std::string& text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

int64_t Id(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoll(text);
}

std::string Option(const std::string& value, const std::string& chosen, const std::string& label) {
  return "<option value=\"" + Escape(value) + "\"" + (value == chosen ? " selected" : "") + ">" +
         Escape(label) + "</option>";
}

std::string Hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + Escape(value) +
         "\">";
}

// The filter of a list, from its URL, and back into one.
struct Filter {
  RegistrationQuery query;
  std::string from, to;  // days as typed
  std::string problem;

  static Filter From(const httplib::Request& req) {
    Filter f;
    auto get = [&](const char* name) {
      std::string v = req.get_param_value(name);
      return v.size() > 200 ? v.substr(0, 200) : v;
    };
    f.query.search = get("q");
    f.query.channel = get("channel");
    f.query.product = get("product");
    f.query.recordType = get("type");
    f.from = get("from");
    f.to = get("to");
    if (!f.from.empty()) {
      if (IsDay(f.from)) {
        f.query.fromUtc = f.from;
      } else {
        f.problem = "The first day is no date of the form YYYY-MM-DD.";
      }
    }
    if (!f.to.empty()) {
      // Every time of that day ("YYYY-MM-DDThh...") sorts before "YYYY-MM-DDU".
      if (IsDay(f.to)) {
        f.query.untilUtc = f.to + "U";
      } else {
        f.problem = "The last day is no date of the form YYYY-MM-DD.";
      }
    }
    f.query.before = Id(get("before"));
    f.query.after = Id(get("after"));
    const std::string n = get("n");
    f.query.limit = 50;
    for (int size : kPageSizes) {
      if (n == std::to_string(size)) f.query.limit = size;
    }
    return f;
  }

  // The URL query of the filter (without the paging), starting with '?'.
  std::string Url(bool withSize = true) const {
    std::string url = "?q=" + UrlEncode(query.search) + "&channel=" + UrlEncode(query.channel) +
                      "&product=" + UrlEncode(query.product) + "&type=" +
                      UrlEncode(query.recordType) + "&from=" + UrlEncode(from) + "&to=" +
                      UrlEncode(to);
    if (withSize) url += "&n=" + std::to_string(query.limit);
    return url;
  }

  // What the audit log says of it.
  std::string Text() const {
    std::string text;
    auto add = [&](const char* name, const std::string& value) {
      if (value.empty()) return;
      text += (text.empty() ? "" : ", ") + std::string(name) + " " +
              velko::service::ShowQuoted(value);
    };
    add("search", query.search);
    add("channel", query.channel);
    add("product", query.product);
    add("type", query.recordType);
    add("from", from);
    add("to", to);
    return text.empty() ? "everything" : text;
  }
};

std::string ChannelName(const std::string& channel) {
  return channel.empty() ? "-" : EscapeBytes(channel);
}

// The record run of one packet as it travels (tag ':' value 0, then the
// end record), rebuilt from its stored records.
std::string RecordRun(const std::vector<velko::service::StoredRecord>& records) {
  std::string run;
  for (const auto& r : records) run += r.tag + ":" + r.value + std::string(1, '\0');
  return run + std::string("ZZZZ::\0\0", 8);
}

std::string RecordsTable(const char* caption, const std::vector<velko::service::StoredRecord>& records) {
  std::string html = std::string("<table><caption>") + caption +
                     "</caption><tr><th scope=\"col\">Tag</th><th scope=\"col\">Meaning</th>"
                     "<th scope=\"col\">Value</th></tr>";
  if (records.empty()) html += "<tr><td colspan=\"3\">none</td></tr>";
  for (const auto& r : records) {
    html += "<tr><td><code>" + EscapeBytes(r.tag) + "</code></td><td>" +
            Escape(FieldMeaning(r.tag)) + "</td><td>" + EscapeBytes(r.value) + "</td></tr>";
  }
  return html + "</table>";
}

// A plain file name ending in ".reply": letters, digits, '.', '_' and '-',
// not starting with a dot.
bool IsScriptName(const std::string& name) {
  const std::string suffix = ".reply";
  if (name.size() <= suffix.size() || name.size() > 106 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 || name[0] == '.')
    return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The scripts of the folder, in name order.
std::vector<std::string> ScriptNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (IsScriptName(name)) names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Selector(const std::optional<std::string>& value, const char* any) {
  return value ? EscapeBytes(*value) : std::string(any);
}

std::string Commands(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " command" : " commands");
}

// A reply payload framed as the packet velko-tool script compile writes.
std::string ReplyPacket(const std::string& payload) {
  PacketBuffer packet;
  packet.Append(payload.data(), static_cast<int>(payload.size()));
  packet.FinishPacket();
  return std::string(reinterpret_cast<const char*>(packet.Data()),
                     static_cast<std::size_t>(packet.Length()));
}

}  // namespace

std::string DefaultConsoleStorePath() {
  const std::string data = velko::shell::DataHome();
  return data.empty() ? std::string() : data + "/Ravencroft/console.sqlite";
}

Console::Console(ConsoleOptions options, velko::service::RegistrationStore* store,
                 ConsoleStore* own, velko::service::RegistrationStore* reviews)
    : options_(std::move(options)),
      store_(store),
      own_(own),
      server_(std::make_unique<httplib::Server>()),
      limiter_(options_.loginFailuresPerAddress, options_.loginFailuresPerUser,
               options_.loginWindowSeconds) {
  review_.push_back(PaperPages(store_, reviews));
  review_.push_back(KeptAsideMail(store_));
  Routes();
}

Console::~Console() = default;

int64_t Console::Now() const {
  return options_.now ? options_.now() : static_cast<int64_t>(std::time(nullptr));
}

bool Console::BringTallyUp(std::string* error) {
  std::lock_guard<std::mutex> lock(tallyLock_);
  return store_->ForEachTally(
      tally_.LastId(),
      [&](const velko::service::TallyRow& row) {
        tally_.Take(row);
        return true;
      },
      error);
}

bool Console::Start(std::string* error) {
  if (!BringTallyUp(error)) return false;
  port_ = options_.port == 0 ? server_->bind_to_any_port(options_.listen)
                             : (server_->bind_to_port(options_.listen, options_.port)
                                    ? options_.port
                                    : -1);
  if (port_ <= 0) {
    if (error)
      *error = "cannot listen on " + options_.listen + ":" + std::to_string(options_.port);
    return false;
  }
  return true;
}

void Console::Run() {
  server_->listen_after_bind();
}

void Console::Stop() {
  server_->stop();
}

std::string Console::Address(const Req& req) const {
  if (options_.behindTlsProxy) {
    // The proxy adds the address it took the request from at the end.
    const std::string forwarded = req.get_header_value("X-Forwarded-For");
    const std::size_t comma = forwarded.rfind(',');
    std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    last.erase(0, last.find_first_not_of(' '));
    if (!last.empty() && last.size() <= 64) return last;
  }
  return req.remote_addr;
}

bool Console::Authenticate(const Req& req, Context* ctx) {
  const std::string token = CookieValue(req.get_header_value("Cookie"), kSessionCookie);
  if (token.size() != 64) return false;
  bool found = false;
  std::string error;
  const std::string hash = TokenHash(token);
  if (!own_->FindSession(hash, &ctx->session, &found, &error) || !found) return false;
  const int64_t now = Now();
  if (!options_.session.Alive(ctx->session.created, ctx->session.lastSeen, now)) {
    own_->RemoveSession(hash, &error);
    return false;
  }
  // Seen again: written at most every few seconds, not at every request.
  const int64_t every = std::clamp<int64_t>(options_.session.idleSeconds / 8, 1, 30);
  if (now - ctx->session.lastSeen >= every) own_->TouchSession(hash, now, &error);
  ctx->address = Address(req);
  return true;
}

void Console::Audit(const Context& ctx, const std::string& action, const std::string& detail) {
  std::string error;
  own_->Audit({0, Now(), ctx.session.user, ctx.address, action, detail}, &error);
}

void Console::Send(Res& res, int status, const std::string& html) {
  res.status = status;
  res.set_content(html, "text/html; charset=utf-8");
}

std::string Console::Framed(const Context& ctx, const std::string& title,
                            const std::string& current, const std::string& body) {
  return Page({title, ctx.session.user, RoleName(ctx.session.role), ctx.session.csrf, current},
              body);
}

void Console::Fail(const Context& ctx, Res& res, int status, const std::string& title,
                   const std::string& why) {
  Send(res, status, Framed(ctx, title, "", "<p class=\"error\">" + Escape(why) + "</p>"));
}

// A form's post: it must carry the session's CSRF token.
bool Console::FormAllowed(const Context& ctx, const Req& req, Res& res) {
  if (SameToken(req.get_param_value("csrf"), ctx.session.csrf)) return true;
  Audit(ctx, "refused", "a form without the session's token: " + req.path);
  Fail(ctx, res, 403, "Refused",
       "The form did not carry this session's token, so nothing was done. Load the page "
       "again and send it from there.");
  return false;
}

void Console::Routes() {
  httplib::Server& s = *server_;
  s.set_payload_max_length(2u << 20);
  s.set_read_timeout(10, 0);
  s.set_keep_alive_max_count(100);
  // A response goes out in more than one write: without this, each would
  // wait for the peer's delayed acknowledgement.
  s.set_tcp_nodelay(true);
  s.set_default_headers({{"Content-Security-Policy", ContentSecurityPolicy()},
                         {"X-Content-Type-Options", "nosniff"},
                         {"X-Frame-Options", "DENY"},
                         {"Referrer-Policy", "no-referrer"},
                         {"Cache-Control", "no-store"}});
  // No page without a session, but the login page.
  s.set_pre_routing_handler([this](const Req& req, Res& res) {
    tCurrent = nullptr;
    if (req.path == "/login") return httplib::Server::HandlerResponse::Unhandled;
    static thread_local Context ctx;
    ctx = Context();
    if (Authenticate(req, &ctx)) {
      tCurrent = &ctx;
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (req.method == "GET" || req.method == "HEAD") {
      res.set_redirect("/login", 303);
    } else {
      Send(res, 403,
           LoginPage("<p class=\"error\">Your session has ended, so nothing was done. "
                     "<a href=\"/login\">Log in</a> again.</p>"));
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  auto guarded = [this](void (Console::*page)(const Context&, const Req&, Res&)) {
    return [this, page](const Req& req, Res& res) {
      if (tCurrent) (this->*page)(*tCurrent, req, res);
    };
  };
  s.Get("/login", [this](const Req& req, Res& res) { LoginForm(req, res, 200, ""); });
  s.Post("/login", [this](const Req& req, Res& res) { Login(req, res); });
  s.Post("/logout", guarded(&Console::Logout));
  s.Get("/", guarded(&Console::List));
  s.Get(R"(/registrations/(\d+))", guarded(&Console::Show));
  s.Get("/export.csv", [this](const Req& req, Res& res) {
    if (tCurrent) Export(*tCurrent, req, res, true);
  });
  s.Get("/export.json", [this](const Req& req, Res& res) {
    if (tCurrent) Export(*tCurrent, req, res, false);
  });
  s.Get("/dashboard", guarded(&Console::Dashboard));
  s.Get("/scripts", guarded(&Console::Scripts));
  s.Get(R"(/scripts/([^/]+))", [this](const Req& req, Res& res) {
    if (tCurrent) Script(*tCurrent, req, res, false);
  });
  s.Post(R"(/scripts/([^/]+))", [this](const Req& req, Res& res) {
    if (tCurrent) Script(*tCurrent, req, res, true);
  });
  s.Get("/review", guarded(&Console::Review));
  s.Get(R"(/review/([a-z-]+)/(\d+))", [this](const Req& req, Res& res) {
    if (tCurrent) ReviewItemPage(*tCurrent, req, res, false);
  });
  s.Post(R"(/review/([a-z-]+)/(\d+))", [this](const Req& req, Res& res) {
    if (tCurrent) ReviewItemPage(*tCurrent, req, res, true);
  });
  s.Get(R"(/review/([a-z-]+)/(\d+)/image)", guarded(&Console::ReviewImage));
  s.Get("/audit", guarded(&Console::AuditLog));
  s.set_error_handler([this](const Req&, Res& res) {
    if (!res.body.empty() || !tCurrent) return;
    Fail(*tCurrent, res, res.status, "Not found", "There is no such page.");
  });
  s.set_exception_handler([this](const Req&, Res& res, std::exception_ptr) {
    if (tCurrent) {
      Fail(*tCurrent, res, 500, "Error", "The page could not be made.");
    } else {
      Send(res, 500, LoginPage("<p class=\"error\">The page could not be made.</p>"));
    }
  });
}

// --- Login -----------------------------------------------------------------

void Console::LoginForm(const Req& req, Res& res, int status, const std::string& message) {
  // The form's token is also in a cookie of its own: a form posted from
  // elsewhere has neither. A browser that has one keeps it (it may load
  // the login page twice, say for its icon, and post the first).
  std::string token = CookieValue(req.get_header_value("Cookie"), kLoginCookie);
  if (token.size() != 64 || token.find_first_not_of("0123456789abcdef") != std::string::npos)
    token = RandomToken();
  res.set_header("Set-Cookie",
                 CookieHeader(kLoginCookie, token, options_.behindTlsProxy, kLoginFormSeconds));
  std::string body;
  if (!message.empty()) body += "<p class=\"error\" role=\"alert\">" + Escape(message) + "</p>";
  body +=
      "<form method=\"post\" action=\"/login\">" + Hidden("csrf", token) +
      "<p><label for=\"user\">User name</label><br><input id=\"user\" name=\"user\" "
      "autocomplete=\"username\" required maxlength=\"64\"></p>"
      "<p><label for=\"password\">Password</label><br><input id=\"password\" name=\"password\" "
      "type=\"password\" autocomplete=\"current-password\" required></p>"
      "<p><button type=\"submit\">Log in</button></p></form>";
  Send(res, status, LoginPage(body));
}

void Console::Login(const Req& req, Res& res) {
  const std::string address = Address(req);
  const std::string user = req.get_param_value("user");
  const std::string password = req.get_param_value("password");
  Context ctx;
  ctx.session.user = IsUserName(user) ? user : "(not a user name)";
  ctx.address = address;
  if (!SameToken(req.get_param_value("csrf"),
                 CookieValue(req.get_header_value("Cookie"), kLoginCookie))) {
    Audit(ctx, "login refused", "a login form without its token");
    LoginForm(req, res, 403, "The login form had expired or came from elsewhere. Try again.");
    return;
  }
  const int64_t now = Now();
  int64_t retry = 0;
  if (!limiter_.Allowed(address, ctx.session.user, now, &retry)) {
    Audit(ctx, "login refused", "too many failed logins");
    res.set_header("Retry-After", std::to_string(retry));
    LoginForm(req, res, 429,
              "Too many failed logins. Try again in " + std::to_string((retry + 59) / 60) +
                  " minutes.");
    return;
  }
  User found;
  bool exists = false;
  std::string error;
  if (IsUserName(user) && !own_->FindUser(user, &found, &exists, &error)) {
    LoginForm(req, res, 500, "The console's store cannot be read: " + error);
    return;
  }
  const bool good = exists ? VerifyPassword(found.passwordHash, password)
                           : (VerifyNobody(password), false);
  if (!good) {
    limiter_.Failed(address, ctx.session.user, now);
    Audit(ctx, "login refused", "wrong user name or password");
    LoginForm(req, res, 401, "Wrong user name or password.");
    return;
  }
  limiter_.Succeeded(user);
  own_->RemoveSessionsBefore(now - options_.session.idleSeconds,
                             now - options_.session.lifetimeSeconds, &error);
  const std::string token = RandomToken();
  Session session;
  session.tokenHash = TokenHash(token);
  session.user = user;
  session.role = found.role;
  session.csrf = RandomToken();
  session.created = session.lastSeen = now;
  if (!own_->AddSession(session, &error)) {
    LoginForm(req, res, 500, "The session could not be kept: " + error);
    return;
  }
  ctx.session = session;
  Audit(ctx, "login", RoleName(found.role));
  res.set_header("Set-Cookie", CookieHeader(kSessionCookie, token, options_.behindTlsProxy));
  res.set_header("Set-Cookie", CookieHeader(kLoginCookie, "", options_.behindTlsProxy, 0));
  res.set_redirect("/", 303);
}

void Console::Logout(const Context& ctx, const Req& req, Res& res) {
  if (!FormAllowed(ctx, req, res)) return;
  std::string error;
  own_->RemoveSession(ctx.session.tokenHash, &error);
  Audit(ctx, "logout", "");
  res.set_header("Set-Cookie", CookieHeader(kSessionCookie, "", options_.behindTlsProxy, 0));
  res.set_redirect("/login", 303);
}

// --- The registrations -----------------------------------------------------------

void Console::List(const Context& ctx, const Req& req, Res& res) {
  const Filter filter = Filter::From(req);
  std::vector<RegistrationRow> rows;
  std::string error;
  // One row more than the page shows tells whether there is a page beyond.
  RegistrationQuery ask = filter.query;
  ++ask.limit;
  if (filter.problem.empty() && !store_->Find(ask, &rows, &error)) {
    Fail(ctx, res, 500, "Registrations", "The store cannot be read: " + error);
    return;
  }
  const bool back = filter.query.after > 0 && filter.query.before <= 0;
  const bool beyond = static_cast<int>(rows.size()) > filter.query.limit;
  if (beyond) rows.erase(back ? rows.begin() : rows.end() - 1);
  const bool newer = back ? beyond : filter.query.before > 0;
  const bool older = back || beyond;
  Audit(ctx, "list", filter.Text() + (filter.query.before ? ", before " + std::to_string(filter.query.before) : "") +
                         (filter.query.after ? ", after " + std::to_string(filter.query.after) : ""));
  const RegistrationQuery& q = filter.query;
  std::string body =
      "<form class=\"filters\" method=\"get\" action=\"/\" role=\"search\">"
      "<label for=\"q\">Search: a word of a name or company, an e-mail address, a product "
      "or priority code (a * at the end finds a word's start)"
      "<input id=\"q\" name=\"q\" type=\"search\" value=\"" +
      Escape(q.search) + "\" maxlength=\"64\"></label><label for=\"channel\">Channel<select id=\"channel\" name=\"channel\">" +
      Option("", q.channel, "any");
  for (const char* c : kChannels) body += Option(c, q.channel, c);
  body += "</select></label><label for=\"product\">Product<input id=\"product\" name=\"product\" "
          "value=\"" +
          Escape(q.product) +
          "\" size=\"6\" maxlength=\"64\"></label><label for=\"type\">Type<select id=\"type\" "
          "name=\"type\">" +
          Option("", q.recordType, "any") + Option("Register", q.recordType, "Register") +
          Option("Order", q.recordType, "Order") +
          "</select></label><label for=\"from\">From day<input id=\"from\" name=\"from\" "
          "type=\"date\" value=\"" +
          Escape(filter.from) +
          "\"></label><label for=\"to\">To day<input id=\"to\" name=\"to\" type=\"date\" "
          "value=\"" +
          Escape(filter.to) + "\"></label><label for=\"n\">Rows<select id=\"n\" name=\"n\">";
  for (int size : kPageSizes)
    body += Option(std::to_string(size), std::to_string(q.limit), std::to_string(size));
  body += "</select></label><button type=\"submit\">Show</button></form>";
  if (!filter.problem.empty()) body += "<p class=\"error\" role=\"alert\">" + Escape(filter.problem) + "</p>";
  const std::string url = filter.Url();
  body += "<p>Export what this filter shows: <a href=\"/export.csv" + url +
          "\">CSV</a>, <a href=\"/export.json" + url + "\">JSON</a>.</p>";
  std::string paging = "<nav aria-label=\"Pages\"><p>";
  if (q.before || q.after) paging += "<a href=\"/" + url + "\">Newest</a> ";
  // An empty page (the rows went since) leads back from where it stood.
  const int64_t newest = rows.empty() ? (back ? q.after : q.before - 1) : rows.front().id;
  const int64_t oldest = rows.empty() ? (back ? q.after + 1 : q.before) : rows.back().id;
  if (newer || (rows.empty() && q.before))
    paging += "<a rel=\"prev\" href=\"/" + url + "&after=" + std::to_string(newest) +
              "\">Newer</a> ";
  if (older)
    paging += "<a rel=\"next\" href=\"/" + url + "&before=" + std::to_string(oldest) +
              "\">Older</a>";
  paging += "</p></nav>";
  body += paging;
  body += "<div class=\"scroll\"><table id=\"registrations\"><caption>" +
          std::to_string(rows.size()) +
          " registrations, newest first</caption><tr><th scope=\"col\">Id</th>"
          "<th scope=\"col\">Received (UTC)</th><th scope=\"col\">Channel</th><th "
          "scope=\"col\">Product</th><th scope=\"col\">Type</th><th scope=\"col\">Name</th><th "
          "scope=\"col\">Company</th><th scope=\"col\">Country</th><th scope=\"col\">E-mail</th></tr>";
  for (const RegistrationRow& r : rows) {
    const std::string email = r.email.empty() ? r.sender : r.email;
    body += "<tr><td><a href=\"/registrations/" + std::to_string(r.id) + "\">" +
            std::to_string(r.id) + "</a>" + (r.duplicateOf ? " (copy)" : "") + "</td><td>" +
            Shown(r.receivedUtc) + "</td><td>" + ChannelName(r.channel) + "</td><td>" +
            EscapeBytes(r.product) + "</td><td>" + EscapeBytes(r.recordType) + "</td><td>" +
            EscapeBytes(r.name) + "</td><td>" + EscapeBytes(r.company) + "</td><td>" +
            EscapeBytes(r.country) + "</td><td>" + EscapeBytes(email) + "</td></tr>";
  }
  body += "</table></div>" + paging;
  Send(res, 200, Framed(ctx, "Registrations", "/", body));
}

void Console::Show(const Context& ctx, const Req& req, Res& res) {
  const int64_t id = Id(req.matches[1]);
  Registration r;
  bool found = false;
  std::string error;
  if (!store_->Get(id, &r, &found, &error)) {
    Fail(ctx, res, 500, "Registration", "The store cannot be read: " + error);
    return;
  }
  if (!found) {
    Fail(ctx, res, 404, "Registration", "There is no registration " + std::to_string(id) + ".");
    return;
  }
  std::vector<int64_t> copies;
  if (!store_->CopiesOf(id, &copies, &error)) {
    Fail(ctx, res, 500, "Registration", "The store cannot be read: " + error);
    return;
  }
  // A registration from a printed form shows the page it was read from.
  velko::service::StoredPage page;
  bool fromPage = false;
  if (!PageOfRegistration(store_, id, &page, &fromPage, &error)) {
    Fail(ctx, res, 500, "Registration", "The store cannot be read: " + error);
    return;
  }
  Audit(ctx, "view", "registration " + std::to_string(id));
  const bool mail = r.channel == velko::service::kChannelEmail;
  auto row = [](const char* name, const std::string& html) {
    return std::string("<tr><th scope=\"row\">") + name + "</th><td>" + html + "</td></tr>";
  };
  std::string body = "<table><caption>The registration</caption>" +
                     row("Received (UTC)", Shown(r.receivedUtc)) +
                     row("Channel", ChannelName(r.channel)) +
                     row(mail ? "Sender" : "Caller", EscapeBytes(mail ? r.sender : r.peer)) +
                     row("Type", EscapeBytes(r.recordType)) + row("Product", EscapeBytes(r.product)) +
                     row("Manufacturer", EscapeBytes(r.manufacturer)) +
                     row("Outcome", EscapeBytes(r.outcome)) +
                     row("Reply script", r.replyScript.empty() ? "none" : EscapeBytes(r.replyScript));
  if (mail) body += row("Message id", r.messageId.empty() ? "none" : EscapeBytes(r.messageId));
  body += "</table>";
  body += "<h2>Linked copies</h2>";
  if (r.duplicateOf) {
    body += "<p>A copy of <a href=\"/registrations/" + std::to_string(r.duplicateOf) +
            "\">registration " + std::to_string(r.duplicateOf) +
            "</a>: counted there, not here.</p>";
  }
  if (!copies.empty()) {
    body += "<p>Copies of this registration, counted here:</p><ul>";
    for (int64_t c : copies) {
      body += "<li><a href=\"/registrations/" + std::to_string(c) + "\">registration " +
              std::to_string(c) + "</a></li>";
    }
    body += "</ul>";
  }
  if (!r.duplicateOf && copies.empty()) body += "<p>None.</p>";
  body += "<h2>Fields</h2><div class=\"scroll\">" + RecordsTable("Record type packet", r.typeRecords) +
          RecordsTable("Product information", r.productRecords) + RecordsTable("Fields", r.fields) +
          "</div>";
  if (fromPage) {
    const std::string at = "/review/page/" + std::to_string(page.id);
    body += "<h2>The page</h2><p>Read from <a href=\"" + at + "\">page " + std::to_string(page.id) +
            "</a> (" + EscapeBytes(page.source.substr(page.source.find_last_of('/') + 1)) + ")" +
            (page.review == velko::service::kPageReviewed
                 ? ", reviewed by " + EscapeBytes(page.reviewer)
                 : std::string()) +
            ":</p><img class=\"page\" src=\"" + at +
            "/image\" alt=\"The page as it was received\">";
  } else if (mail) {
    std::string block = ">BeginFields\n";
    for (const auto& f : r.fields) block += f.tag + ":" + f.value + "\n";
    block += ">EndFields\n";
    body += "<h2>The message</h2><p>Its field block, rebuilt from the stored records (the store "
            "keeps every record byte for byte, and the sender and message id above):</p><pre>" +
            EscapeLines(block) + "</pre>";
  } else {
    body += "<h2>The packets</h2><p>Each packet's record run, rebuilt from the stored records "
            "(the store keeps every record byte for byte, not the packets' frames):</p>";
    const std::pair<const char*, const std::vector<velko::service::StoredRecord>*> packets[] = {
        {"Record type packet", &r.typeRecords},
        {"Product information packet", &r.productRecords},
        {"Field packet", &r.fields}};
    for (const auto& [name, records] : packets) {
      if (records->empty()) continue;
      body += std::string("<h3>") + name + "</h3><pre>" + Escape(HexDump(RecordRun(*records))) +
              "</pre>";
    }
  }
  body += "<h2>The reply</h2>";
  if (r.reply.empty()) {
    body += "<p>An empty reply.</p>";
  } else {
    body += "<p>" + std::to_string(r.reply.size()) +
            " bytes of command records, as a script:</p><pre>" +
            EscapeLines(velko::service::ScriptText(r.reply)) + "</pre><pre>" +
            Escape(HexDump(r.reply)) + "</pre>";
  }
  Send(res, 200, Framed(ctx, "Registration " + std::to_string(id), "", body));
}

void Console::Export(const Context& ctx, const Req& req, Res& res, bool csv) {
  Filter filter = Filter::From(req);
  if (!filter.problem.empty()) {
    Fail(ctx, res, 400, "Export", filter.problem);
    return;
  }
  Audit(ctx, csv ? "export CSV" : "export JSON", filter.Text());
  res.set_header("Content-Disposition",
                 csv ? "attachment; filename=\"registrations.csv\""
                     : "attachment; filename=\"registrations.json\"");
  RegistrationQuery query = filter.query;
  query.before = 0;
  query.after = 0;
  query.limit = kExportChunk;
  velko::service::RegistrationStore* store = store_;
  // Each chunk of rows is read, written and let go: an export of any size
  // holds one chunk.
  res.set_chunked_content_provider(
      csv ? "text/csv; charset=utf-8" : "application/json",
      [store, query, csv](std::size_t, httplib::DataSink& sink) mutable {
        std::ostringstream out;
        auto flush = [&] {
          const std::string text = out.str();
          out.str("");
          return text.empty() || sink.write(text.data(), text.size());
        };
        std::unique_ptr<velko::service::CsvWriter> writer;
        if (csv) {
          writer = std::make_unique<velko::service::CsvWriter>(out, false);
          writer->Header();
        } else {
          out << "[";
        }
        bool first = true;
        std::string error;
        for (;;) {
          std::vector<RegistrationRow> rows;
          if (!store->Find(query, &rows, &error)) break;
          for (const RegistrationRow& row : rows) {
            Registration r;
            bool found = false;
            if (!store->Get(row.id, &r, &found, &error) || !found) continue;
            if (csv) {
              writer->Row(r);
            } else {
              velko::service::JsonElement(r, first, out);
            }
            first = false;
          }
          if (!flush()) return false;
          if (static_cast<int>(rows.size()) < query.limit) break;
          query.before = rows.back().id;
        }
        if (!csv) out << (first ? "]\n" : "\n]\n");
        if (!flush()) return false;
        // A store that failed midway ends the export short: the reader
        // sees a transfer that did not end cleanly.
        if (!error.empty()) return false;
        sink.done();
        return true;
      });
}

// --- The dashboard ------------------------------------------------------------

void Console::Dashboard(const Context& ctx, const Req&, Res& res) {
  std::string error;
  std::vector<velko::service::CallCount> calls;
  if (!BringTallyUp(&error) || !store_->CallCounts(&calls, &error)) {
    Fail(ctx, res, 500, "Dashboard", "The store cannot be read: " + error);
    return;
  }
  std::string html;
  {
    std::lock_guard<std::mutex> lock(tallyLock_);
    html = tally_.Html(calls, 30);
  }
  Audit(ctx, "dashboard", "");
  Send(res, 200, Framed(ctx, "Dashboard", "/dashboard", html));
}

// --- Reply scripts -----------------------------------------------------------------

void Console::Scripts(const Context& ctx, const Req&, Res& res) {
  const std::vector<std::string> names = ScriptNames(options_.scripts);
  std::string body = "<p>The reply scripts in <code>" + EscapeBytes(options_.scripts) +
                     "</code>. velko-service reads them when it starts: restart it for a change "
                     "to answer calls.</p><table><caption>Reply scripts</caption><tr><th "
                     "scope=\"col\">Script</th><th scope=\"col\">Product</th><th "
                     "scope=\"col\">Type</th><th scope=\"col\">Check</th><th scope=\"col\">Last "
                     "error</th></tr>";
  for (const std::string& name : names) {
    velko::service::ReplyScript script;
    velko::service::ScriptError error;
    const bool ok = velko::service::LoadScript(options_.scripts + "/" + name, &script, &error);
    std::string last;
    {
      std::lock_guard<std::mutex> lock(scriptErrorsLock_);
      const auto it = lastScriptError_.find(name);
      if (it != lastScriptError_.end()) last = it->second;
    }
    body += "<tr><td><a href=\"/scripts/" + UrlEncode(name) + "\">" + Escape(name) + "</a></td><td>" +
            (ok ? Selector(script.product, "any") : "-") + "</td><td>" +
            (ok ? Selector(script.type, "any") : "-") + "</td><td>" +
            (ok ? "<span class=\"ok\">ok</span>, " + Commands(script.lines.size()) + ", " +
                      std::to_string(velko::service::RenderReply(script).size()) +
                      " bytes"
                : "<span class=\"error\">" + EscapeBytes(error.Text()) + "</span>") +
            "</td><td>" + (last.empty() ? "none" : EscapeBytes(last)) + "</td></tr>";
  }
  if (names.empty()) body += "<tr><td colspan=\"5\">No scripts in the folder.</td></tr>";
  body += "</table>";
  Send(res, 200, Framed(ctx, "Reply scripts", "/scripts", body));
}

namespace {

// Compiles an edited script as the service would load it beside the rest
// of the folder's `names`: false with the error when it does not compile,
// or when another script answers the same product and type (the service
// would refuse the folder).
bool CompileInFolder(const std::string& text, const std::string& name,
                     const std::vector<std::string>& names, const std::string& folder,
                     velko::service::ScriptError* error) {
  velko::service::ReplyScript compiled;
  if (!velko::service::CompileScript(text, name, folder, &compiled, error)) return false;
  std::string clash;
  for (const std::string& other : names) {
    velko::service::ReplyScript theirs;
    velko::service::ScriptError ignored;
    if (other == name || !velko::service::LoadScript(folder + "/" + other, &theirs, &ignored))
      continue;
    if (theirs.product == compiled.product && theirs.type == compiled.type)
      clash = other + " answers the same product and type";
  }
  if (clash.empty()) return true;
  error->file = name;
  error->line = 0;
  error->message = clash;
  return false;
}

// What the saved script compiles to, or why it does not.
std::string SavedScriptCheck(const std::string& current, const std::string& name,
                             const std::string& folder) {
  velko::service::ReplyScript script;
  velko::service::ScriptError error;
  if (!velko::service::CompileScript(current, name, folder, &script, &error))
    return "<p class=\"error\">The saved script does not compile: " + EscapeBytes(error.Text()) +
           "</p>";
  const std::string payload = velko::service::RenderReply(script);
  return "<p class=\"ok\">The saved script compiles: " + Commands(script.lines.size()) + ", " +
         std::to_string(payload.size()) + " bytes; it answers product " +
         Selector(script.product, "any") + ", type " + Selector(script.type, "any") +
         ".</p><h2>Compiled</h2><p>The reply packet, as <code>velko-tool script compile</code> "
         "writes it:</p><pre>" +
         Escape(HexDump(ReplyPacket(payload))) + "</pre>";
}

// The script's text in a form, read only to a viewer.
std::string ScriptForm(const Console::Context& ctx, const std::string& name,
                       const std::string& text) {
  std::string form = "<h2>Text</h2><form method=\"post\" action=\"/scripts/" + UrlEncode(name) +
                     "\">" + Hidden("csrf", ctx.session.csrf) +
                     "<p><label for=\"text\">The script " + Escape(name) +
                     "</label><textarea id=\"text\" name=\"text\" rows=\"18\"" +
                     (ctx.editor() ? "" : " readonly") + ">" + Escape(text) +
                     "</textarea></p><p><button type=\"submit\" name=\"action\" "
                     "value=\"check\">Check</button> ";
  form += ctx.editor() ? "<button type=\"submit\" name=\"action\" value=\"save\">Save</button>"
                       : "<button type=\"submit\" name=\"action\" value=\"save\">Save</button> "
                         "(needs the editor role)";
  return form + "</p></form>";
}

// The changes made to the script in the console, newest first.
std::string ScriptChangesHtml(ConsoleStore& own, const std::string& name) {
  std::string html = "<h2>Changes</h2>";
  std::vector<ScriptChange> changes;
  std::string why;
  if (!own.ScriptChanges(name, &changes, &why))
    return html + "<p class=\"error\">The history cannot be read: " + Escape(why) + "</p>";
  if (changes.empty()) return html + "<p>No change made in the console.</p>";
  html +=
      "<table><caption>Changes made in the console, newest first</caption><tr><th "
      "scope=\"col\">When</th><th scope=\"col\">Who</th><th scope=\"col\">Before</th></tr>";
  for (const ScriptChange& c : changes) {
    html += "<tr><td>" + UtcText(c.when) + "</td><td>" + Escape(c.user) + "</td><td><pre>" +
            EscapeLines(c.before) + "</pre></td></tr>";
  }
  return html + "</table>";
}

}  // namespace

bool Console::ScriptPost(const Context& ctx, const Req& req, Res& res, const std::string& name,
                         const std::vector<std::string>& names, std::string& current,
                         std::string& text, std::string* message) {
  if (!FormAllowed(ctx, req, res)) return false;
  const std::string action = req.get_param_value("action");
  if (action == "save" && !ctx.editor()) {
    Audit(ctx, "refused", "a change to " + name + " by a viewer");
    Fail(ctx, res, 403, "Reply script " + name,
         "Changing a reply script needs the editor role; yours is viewer. Nothing was "
         "changed.");
    return false;
  }
  text = req.get_param_value("text");
  // A browser's text area sends CR LF line ends.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  velko::service::ScriptError error;
  const bool ok = CompileInFolder(text, name, names, options_.scripts, &error);
  {
    std::lock_guard<std::mutex> lock(scriptErrorsLock_);
    if (ok) {
      lastScriptError_.erase(name);
    } else {
      lastScriptError_[name] = error.Text();
    }
  }
  if (!ok) {
    *message = "<p class=\"error\" role=\"alert\">" + EscapeBytes(error.Text()) +
               (action == "save" ? " Not saved." : "") + "</p>";
  } else if (action == "save" && text != current) {
    *message = SaveScript(ctx, name, current, text);
  } else {
    *message = "<p class=\"ok\" role=\"status\">The script compiles" +
               std::string(action == "save" ? "; nothing changed." : ".") + "</p>";
  }
  return true;
}

std::string Console::SaveScript(const Context& ctx, const std::string& name, std::string& current,
                                const std::string& text) {
  const std::string path = options_.scripts + "/" + name;
  std::string why;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  std::string stored;
  if (!velko::shell::ReplaceFile(path, bytes, nullptr, &why))
    return "<p class=\"error\" role=\"alert\">The script cannot be written: " + Escape(why) +
           ". Not saved.</p>";
  if (!own_->AddScriptChange({Now(), ctx.session.user, name, current, text}, &stored))
    return "<p class=\"error\" role=\"alert\">Saved, but the change could not be kept "
           "in the history: " +
           Escape(stored) + "</p>";
  Audit(ctx, "script changed", name);
  current = text;
  return "<p class=\"ok\" role=\"status\">Saved. Restart velko-service for it to answer "
         "calls.</p>";
}

void Console::Script(const Context& ctx, const Req& req, Res& res, bool post) {
  const std::string name = req.matches[1];
  const std::string path = options_.scripts + "/" + name;
  const std::vector<std::string> names = ScriptNames(options_.scripts);
  if (!IsScriptName(name) || std::find(names.begin(), names.end(), name) == names.end()) {
    Fail(ctx, res, 404, "Reply script", "There is no such reply script.");
    return;
  }
  std::string current;
  {
    std::vector<std::uint8_t> bytes;
    if (!velko::shell::ReadFileBytes(path, velko::service::kMaxScriptBytes, bytes)) {
      Fail(ctx, res, 500, "Reply script", "The script cannot be read.");
      return;
    }
    current.assign(bytes.begin(), bytes.end());
  }
  std::string text = current;
  std::string message;
  if (post && !ScriptPost(ctx, req, res, name, names, current, text, &message)) return;
  const std::string body = message + SavedScriptCheck(current, name, options_.scripts) +
                           ScriptForm(ctx, name, text) + ScriptChangesHtml(*own_, name);
  Send(res, 200, Framed(ctx, "Reply script " + name, "/scripts", body));
}

// --- Review -------------------------------------------------------------------------

void Console::Review(const Context& ctx, const Req&, Res& res) {
  std::string body =
      "<p>What waits for a person: the values read from a page or a message beside what they "
      "were read from, the doubtful ones marked.</p>";
  for (const auto& source : review_) {
    std::vector<ReviewItem> items;
    std::string error;
    body += "<h2>" + Escape(source->Title()) + "</h2>";
    if (!source->List(200, &items, &error)) {
      body += "<p class=\"error\">It cannot be read: " + Escape(error) + "</p>";
      continue;
    }
    if (items.empty()) {
      body += "<p>Nothing waits.</p>";
      continue;
    }
    body += "<table><caption>" + Escape(source->Title()) +
            ", newest first</caption><tr><th scope=\"col\">Item</th><th scope=\"col\">Received "
            "(UTC)</th><th scope=\"col\">How it came</th><th scope=\"col\">Why it waits</th></tr>";
    for (const ReviewItem& item : items) {
      body += "<tr><td><a href=\"/review/" + item.kind + "/" + std::to_string(item.id) + "\">" +
              Escape(item.kind) + " " + std::to_string(item.id) + "</a></td><td>" +
              Shown(item.receivedUtc) + "</td><td>" + EscapeBytes(item.source) + "</td><td>" +
              EscapeBytes(item.reason) + "</td></tr>";
    }
    body += "</table>";
  }
  body += "<p>Modem calls marked unconfirmed are not in this queue yet.</p>";
  Send(res, 200, Framed(ctx, "Review", "/review", body));
}

namespace {

// Where an ended review's registration is, for the person.
std::string StoredAs(int64_t registrationId) {
  if (registrationId == 0) return std::string();
  const std::string id = std::to_string(registrationId);
  return " Stored as <a href=\"/registrations/" + id + "\">registration " + id + "</a>.";
}

}  // namespace

void Console::ReviewItemPage(const Context& ctx, const Req& req, Res& res, bool post) {
  const std::string kind = req.matches[1];
  const int64_t id = Id(req.matches[2]);
  ReviewSource* source = nullptr;
  for (const auto& s : review_) {
    if (s->Kind() == kind) source = s.get();
  }
  ReviewItem item;
  bool found = false;
  std::string error;
  if (source && !source->Get(id, &item, &found, &error)) {
    Fail(ctx, res, 500, "Review", "It cannot be read: " + error);
    return;
  }
  if (!source || !found) {
    Fail(ctx, res, 404, "Review", "There is no such item.");
    return;
  }
  // An item whose review ends here (a page) takes its corrections with
  // the end, into the store of registrations; the others' are kept in the
  // console's store.
  std::vector<Correction> corrections;
  if (!item.endable && !item.ended && !own_->Corrections(item.Key(), &corrections, &error)) {
    Fail(ctx, res, 500, "Review", "The corrections cannot be read: " + error);
    return;
  }
  // The value row i shows: as read, then each correction of that row in
  // turn.
  auto corrected = [&](std::size_t i) {
    std::string value = item.values[i].value;
    for (const Correction& c : corrections) {
      const bool mine = c.row < 0 ? c.tag == item.values[i].tag : c.row == static_cast<int64_t>(i);
      if (mine) value = c.after;
    }
    return value;
  };
  std::string message;
  if (post) {
    if (!FormAllowed(ctx, req, res)) return;
    if (item.ended) {
      Fail(ctx, res, 409, "Review", "Its review was ended before, so nothing was changed.");
      return;
    }
    if (!ctx.editor()) {
      Audit(ctx, "refused", "a correction of " + item.Key() + " by a viewer");
      Fail(ctx, res, 403, "Review", "Correcting a value needs the editor role. Nothing was changed.");
      return;
    }
    const bool end = req.get_param_value("action") == "end";
    if (end && !item.endable) {
      Fail(ctx, res, 409, "Review", "Its review cannot be ended here.");
      return;
    }
    if (!end && item.endable) {
      Fail(ctx, res, 409, "Review",
           "A page's corrections are stored with the end of its review. Nothing was changed.");
      return;
    }
    std::vector<RowCorrection> rows;
    for (std::size_t i = 0; i < item.values.size(); ++i) {
      const std::string field = "value-" + std::to_string(i);
      if (!req.has_param(field.c_str())) continue;
      const std::string now = req.get_param_value(field.c_str());
      const std::string before = corrected(i);
      if (now == before || now.size() > 255) continue;
      rows.push_back({i, now});
      if (end) continue;
      Correction c{Now(), ctx.session.user,       item.Key(), item.values[i].tag, before,
                   now,   static_cast<int64_t>(i)};
      if (!own_->AddCorrection(c, &error)) {
        Fail(ctx, res, 500, "Review", "The correction cannot be kept: " + error);
        return;
      }
      corrections.push_back(c);
    }
    const int changed = static_cast<int>(rows.size());
    message = "<p class=\"ok\" role=\"status\">" + std::to_string(changed) +
              (changed == 1 ? " value" : " values") + " corrected.";
    if (end) {
      int64_t registration = 0;
      if (!source->End(item.id, rows, ctx.session.user, &registration, &error)) {
        // Ended by someone else meanwhile, or what it would store breaks
        // the rules of a registration: nothing was stored.
        ReviewItem now;
        bool still = false;
        if (source->Get(item.id, &now, &still, nullptr) && still && now.ended) {
          Fail(ctx, res, 409, "Review", "Its review was ended before, by someone else.");
        } else {
          Fail(ctx, res, 422, "Review",
               "Its review cannot be ended, so nothing was stored: " + error);
        }
        return;
      }
      Audit(ctx, "corrected", item.Key() + ": " + std::to_string(changed) + " values");
      Audit(ctx, "review ended", item.Key() + ", registration " + std::to_string(registration));
      bool still = false;
      if (!source->Get(item.id, &item, &still, &error) || !still) {
        Fail(ctx, res, 500, "Review", "It cannot be read: " + error);
        return;
      }
      message += " The review is ended.";
    } else {
      Audit(ctx, "corrected", item.Key() + ": " + std::to_string(changed) + " values");
    }
    message += "</p>";
  } else {
    Audit(ctx, "view", "review " + item.Key());
  }
  std::string body = message + "<p>" + EscapeBytes(item.source) + ", received " +
                     Shown(item.receivedUtc) + ". " +
                     (item.ended ? "Its review was ended by " + EscapeBytes(item.endedBy) + " at " +
                                       Shown(item.endedUtc) + "." + StoredAs(item.registrationId)
                                 : "Why it waits: " + EscapeBytes(item.reason)) +
                     "</p><div class=\"pair\"><section aria-labelledby=\"original\"><h2 "
                     "id=\"original\">As it came</h2>";
  if (!item.imageType.empty()) {
    body += "<img class=\"page\" src=\"/review/" + item.kind + "/" + std::to_string(item.id) +
            "/image\" alt=\"The page as it was received\">";
  } else {
    body += "<pre>" + EscapeLines(item.text) + "</pre>";
  }
  body += "</section><section aria-labelledby=\"values\"><h2 id=\"values\">Values read</h2>";
  if (item.values.empty()) {
    body += "<p>No values could be read from it.</p>";
  } else {
    body += "<form method=\"post\" action=\"/review/" + item.kind + "/" + std::to_string(item.id) +
            "\">" + Hidden("csrf", ctx.session.csrf) +
            "<div class=\"scroll\"><table><caption>Values read, doubtful ones marked</caption><tr><th "
            "scope=\"col\">Tag</th><th scope=\"col\">Meaning</th><th scope=\"col\">Read</th><th "
            "scope=\"col\">Confidence</th><th scope=\"col\">Value</th></tr>";
    for (std::size_t i = 0; i < item.values.size(); ++i) {
      const ReviewValue& v = item.values[i];
      const std::string field = "value-" + std::to_string(i);
      body += std::string("<tr") + (v.doubtful ? " class=\"doubtful\"" : "") + "><td><code>" +
              EscapeBytes(v.tag) + "</code></td><td>" + Escape(FieldMeaning(v.tag)) + "</td><td>" +
              EscapeBytes(v.value) + (v.doubtful ? " <strong>(doubtful)</strong>" : "") +
              (v.doubt.empty() ? "" : " " + EscapeBytes(v.doubt)) + "</td><td>" +
              (v.confidence < 0 ? "-" : std::to_string(v.confidence) + "%") +
              "</td><td><label class=\"visually-hidden\" for=\"" + field + "\">" +
              Escape(FieldMeaning(v.tag)) + "</label><input id=\"" + field + "\" name=\"" + field +
              "\" value=\"" + Escape(corrected(i)) + "\" maxlength=\"255\" size=\"16\"" +
              (ctx.editor() && !item.ended ? "" : " readonly") + "></td></tr>";
    }
    body += "</table></div>";
    if (item.endable) {
      body +=
          "<p><button type=\"submit\" name=\"action\" value=\"end\">Store and end the "
          "review</button>";
    } else if (!item.ended) {
      body += "<p><button type=\"submit\">Store corrections</button>";
    }
    if (!item.ended) body += std::string(ctx.editor() ? "" : " (needs the editor role)") + "</p>";
    body += "</form>";
  }
  body += "</section></div><h2>Corrections</h2>";
  // An ended page's corrections are the store's: the rows changed, what the
  // reader had read and what the reviewer left.
  for (const ReviewValue& v : item.values) {
    if (v.corrected)
      corrections.push_back({0, item.endedBy, item.Key(), v.tag, v.readValue, v.value, -1});
  }
  if (corrections.empty()) {
    body += "<p>None yet.</p>";
  } else {
    body += "<table><caption>Who corrected what</caption><tr><th scope=\"col\">When</th><th "
            "scope=\"col\">Who</th><th scope=\"col\">Tag</th><th scope=\"col\">Was</th><th "
            "scope=\"col\">Now</th></tr>";
    for (const Correction& c : corrections) {
      body += "<tr><td>" + (c.when ? UtcText(c.when) : Shown(item.endedUtc)) + "</td><td>" +
              Escape(c.user) + "</td><td><code>" + EscapeBytes(c.tag) + "</code></td><td>" +
              EscapeBytes(c.before) + "</td><td>" + EscapeBytes(c.after) + "</td></tr>";
    }
    body += "</table>";
  }
  Send(res, 200, Framed(ctx, source->ItemTitle(item.id), "/review", body));
}

void Console::ReviewImage(const Context& ctx, const Req& req, Res& res) {
  const std::string kind = req.matches[1];
  const int64_t id = Id(req.matches[2]);
  for (const auto& s : review_) {
    if (s->Kind() != kind) continue;
    std::string bytes, type, error;
    if (!s->Image(id, &bytes, &type, &error)) break;
    std::string shown, shownType;
    if (!PagePicture(bytes, type, &shown, &shownType, &error)) {
      Fail(ctx, res, 415, "Review", "The picture cannot be shown: " + error);
      return;
    }
    Audit(ctx, "view", "review " + kind + "/" + std::to_string(id) + " image");
    res.set_content(shown, shownType.c_str());
    return;
  }
  Fail(ctx, res, 404, "Review", "There is no such picture.");
}

// --- The audit log --------------------------------------------------------------------

void Console::AuditLog(const Context& ctx, const Req&, Res& res) {
  if (!ctx.editor()) {
    Fail(ctx, res, 403, "Audit log", "The audit log is for the editor role.");
    return;
  }
  std::vector<AuditEntry> entries;
  std::string error;
  if (!own_->RecentAudit(500, &entries, &error)) {
    Fail(ctx, res, 500, "Audit log", "It cannot be read: " + error);
    return;
  }
  std::string body = "<div class=\"scroll\"><table><caption>Who saw, exported and changed what, "
                     "newest first</caption><tr><th scope=\"col\">When</th><th "
                     "scope=\"col\">Who</th><th scope=\"col\">From</th><th "
                     "scope=\"col\">What</th><th scope=\"col\">Of what</th></tr>";
  for (const AuditEntry& e : entries) {
    body += "<tr><td>" + UtcText(e.when) + "</td><td>" + EscapeBytes(e.user) + "</td><td>" +
            EscapeBytes(e.address) + "</td><td>" + EscapeBytes(e.action) + "</td><td>" +
            EscapeBytes(e.detail) + "</td></tr>";
  }
  body += "</table></div>";
  Send(res, 200, Framed(ctx, "Audit log", "/audit", body));
}

}  // namespace velko::console
