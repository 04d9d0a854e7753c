// velko-console: the web console where a maker's staff read the
// registrations the service stored. Served by cpp-httplib as server-side
// HTML (no script runs in the pages), on the loopback address unless told
// otherwise; TLS comes from a reverse proxy in front of it (the maker's guide).
//
// Pages: the registrations (search, filters, keyset paging), one
// registration in full, the dashboard, the review queue, the reply
// scripts, the audit log; export of what a filter shows as CSV or JSON,
// streamed. Every page but the login page needs a session; changing a
// script or correcting a value needs the editor role; every form carries
// the session's CSRF token; failed logins are limited per address and per
// user name; who saw and exported what goes into the audit log.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/Access.h"
#include "console/ConsoleStore.h"
#include "console/Dashboard.h"
#include "console/Review.h"
#include "service/store/RegistrationStore.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velko::console {

struct ConsoleOptions {
  std::string listen = "127.0.0.1";
  int port = 8080;  // 0: any free port (the log says which)
  std::string scripts;  // the reply scripts' folder
  // Behind a reverse proxy that terminates TLS: the cookie is Secure and
  // the caller's address is the last one the proxy puts in
  // X-Forwarded-For.
  bool behindTlsProxy = false;
  SessionLimits session;
  int loginFailuresPerAddress = 20;
  int loginFailuresPerUser = 5;
  int64_t loginWindowSeconds = 15 * 60;
  // The clock, in seconds since 1970; tests may set it.
  std::function<int64_t()> now;
};

class Console {
 public:
  // `store` is read only; `reviews`, when given, is the connection through
  // which an editor ends a page's review (the one write the console makes
  // to the registrations' database).
  Console(ConsoleOptions options, velko::service::RegistrationStore* store, ConsoleStore* own,
          velko::service::RegistrationStore* reviews = nullptr);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Counts the store for the dashboard and binds the listening socket.
  // False with the reason.
  bool Start(std::string* error);
  int Port() const { return port_; }
  // Serves until Stop() (from any thread).
  void Run();
  void Stop();

  // Who a request comes from: the session and the caller's address.
  struct Context;

 private:
  using Req = httplib::Request;
  using Res = httplib::Response;

  void Routes();
  bool Authenticate(const Req& req, Context* ctx);
  std::string Address(const Req& req) const;
  int64_t Now() const;
  void Audit(const Context& ctx, const std::string& action, const std::string& detail);
  bool FormAllowed(const Context& ctx, const Req& req, Res& res);
  void Send(Res& res, int status, const std::string& html);
  void Fail(const Context& ctx, Res& res, int status, const std::string& title,
            const std::string& why);
  std::string Framed(const Context& ctx, const std::string& title, const std::string& current,
                     const std::string& body);
  bool BringTallyUp(std::string* error);

  void LoginForm(const Req& req, Res& res, int status, const std::string& message);
  void Login(const Req& req, Res& res);
  void Logout(const Context& ctx, const Req& req, Res& res);
  void List(const Context& ctx, const Req& req, Res& res);
  void Show(const Context& ctx, const Req& req, Res& res);
  void Export(const Context& ctx, const Req& req, Res& res, bool csv);
  void Dashboard(const Context& ctx, const Req& req, Res& res);
  void Scripts(const Context& ctx, const Req& req, Res& res);
  void Script(const Context& ctx, const Req& req, Res& res, bool post);
  // An edit posted to a script: checked, and saved when asked; false when
  // the answer was sent (refused).
  bool ScriptPost(const Context& ctx, const Req& req, Res& res, const std::string& name,
                  const std::vector<std::string>& names, std::string& current, std::string& text,
                  std::string* message);
  // Writes the script and keeps the change; the message to show.
  std::string SaveScript(const Context& ctx, const std::string& name, std::string& current,
                         const std::string& text);
  void Review(const Context& ctx, const Req& req, Res& res);
  void ReviewItemPage(const Context& ctx, const Req& req, Res& res, bool post);
  void ReviewImage(const Context& ctx, const Req& req, Res& res);
  void AuditLog(const Context& ctx, const Req& req, Res& res);

  ConsoleOptions options_;
  velko::service::RegistrationStore* store_;
  ConsoleStore* own_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  LoginLimiter limiter_;
  std::vector<std::unique_ptr<ReviewSource>> review_;
  std::mutex tallyLock_;
  Tally tally_;
  std::mutex scriptErrorsLock_;
  std::map<std::string, std::string> lastScriptError_;  // script, the last check's error
};

// The console's store when none is named: console.sqlite beside the
// default store of registrations, in the kit's data folder; "" without a
// home folder.
std::string DefaultConsoleStorePath();

}  // namespace velko::console
