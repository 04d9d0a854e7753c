// velko-console: the web console for the registrations velko-service
// stored (console/Console.h). It reads the store through a connection
// that cannot write it (but for the end of a page's review) and keeps its users, sessions, audit
// log and histories in a store of its own.
#include <CLI/CLI.hpp>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "console/Access.h"
#include "console/Console.h"
#include "console/ConsoleStore.h"
#include "platform/files/Folders.h"
#include "platform/settings/Settings.h"
#include "product/ProgramInfo.h"
#include "service/store/RegistrationStore.h"

namespace {

// The service's own default for its scripts: installed beside its program.
std::string InstalledScripts() {
  const std::string program = velko::shell::ProgramPath();
  const std::size_t slash = program.rfind('/');
  return (slash == std::string::npos ? "." : program.substr(0, slash)) +
         "/../share/velko-service/scripts";
}

}  // namespace

int main(int argc, char** argv) {
  // The help starts with its usage line; what the console is follows the
  // options.
  CLI::App app{"", "velko-console"};
  app.footer(
      "The web console for the registrations velko-service stored. It listens on the loopback "
      "address; put a reverse proxy in front of it for TLS. Its users: velko-tool console user "
      "add|remove|password|role.\n\n"
      "Settings (velko.conf(5)): Service.Store and Service.Scripts, as velko-service reads them.");
  app.set_help_flag("-h,--help", "show this help and end");
  app.set_version_flag("--version", velko::product::VersionLine("velko-console"),
                       "show the version and end");
  velko::console::ConsoleOptions options;
  std::string store, own;
  int64_t idle = options.session.idleSeconds, lifetime = options.session.lifetimeSeconds;
  app.add_option("--listen", options.listen, "the address to listen on (default 127.0.0.1)")
      ->type_name("ADDRESS");
  app.add_option("--port", options.port, "the port (default 8080; 0 any free one, logged)")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));
  app.add_option("--store", store,
                 "the store of registrations (default: the setting Service.Store, else the "
                 "service's default)")
      ->type_name("FILE|URL");
  app.add_option("--console-store", own,
                 "the console's own store of users, sessions and logs (default console.sqlite "
                 "in the kit's data folder)")
      ->type_name("FILE");
  app.add_option("--scripts", options.scripts,
                 "the reply scripts' folder (default: the setting Service.Scripts, else the "
                 "service's installed scripts)")
      ->type_name("DIR");
  app.add_flag("--behind-tls-proxy", options.behindTlsProxy,
               "behind a reverse proxy that terminates TLS: Secure cookies, the caller's "
               "address from X-Forwarded-For");
  app.add_option("--session-idle", idle, "seconds without a request that end a session (1800)")
      ->type_name("SECONDS")
      ->check(CLI::Range(int64_t{1}, int64_t{86400 * 30}).description(""));
  app.add_option("--session-lifetime", lifetime,
                 "seconds after the login that end a session (43200)")
      ->type_name("SECONDS")
      ->check(CLI::Range(int64_t{1}, int64_t{86400 * 365}).description(""));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end well; wrong words end with 2, as
    // velko-service's do.
    return app.exit(e) == 0 ? 0 : 2;
  }
  options.session.idleSeconds = idle;
  options.session.lifetimeSeconds = lifetime;
  ::signal(SIGPIPE, SIG_IGN);

  auto fail = [](const std::string& why) {
    std::cerr << "velko-console: " << why << "\n";
    return 1;
  };
  if (!velko::console::InitAccess()) return fail("libsodium cannot start (no random source)");
  const velko::settings::Settings& settings = velko::settings::Current();
  if (velko::service::StoreAddressHasPassword(store))
    return fail(velko::service::kPasswordOnCommandLine);
  if (store.empty()) store = settings.Get("Service.Store");
  if (store.empty()) store = velko::service::DefaultStoreAddress();
  if (store.empty()) return fail(velko::service::kNoDefaultStore);
  if (own.empty()) own = velko::console::DefaultConsoleStorePath();
  if (own.empty()) return fail("there is no home folder, so name the console's store with --console-store");
  if (options.scripts.empty()) options.scripts = settings.Get("Service.Scripts");
  if (options.scripts.empty()) options.scripts = InstalledScripts();

  std::string error;
  auto registrations =
      velko::service::OpenStore(store, velko::service::StoreOpen::kRead, &error);
  if (!registrations) return fail(error);
  auto console = velko::console::ConsoleStore::Open(own, &error);
  if (!console) return fail(error);
  // The one write it makes there: the end of a page's review. A console
  // whose user may only read the store works without it.
  auto reviews = velko::service::OpenStore(store, velko::service::StoreOpen::kExisting, &error);
  if (!reviews) {
    std::cerr << "velko-console: the review of pages cannot be ended here (" << error << ")"
              << std::endl;
  }

  // SIGTERM and SIGINT stop the server; a thread waits for them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  velko::console::Console server(options, registrations.get(), console.get(), reviews.get());
  if (!server.Start(&error)) return fail(error);
  std::cerr << "velko-console: listening on http://" << options.listen << ":" << server.Port()
            << "/ (registrations: " << registrations->Describe() << "; console's store: " << own
            << "; scripts: " << options.scripts << ")" << std::endl;
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stops, &signal);
    server.Stop();
  });
  server.Run();
  // Stopped some other way: the waiting thread is let go.
  ::kill(::getpid(), SIGTERM);
  stopper.join();
  std::cerr << "velko-console: stopped" << std::endl;
  return 0;
}
