// "velko-tool render DIR": runs velko-render, the picture renderer built
// beside velko-tool, which needs windows; velko-tool itself needs none.
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/process/Process.h"
#include "tools/velko-tool/Command.h"

namespace {

// The folder of the running program, from /proc/self/exe; empty when unknown.
std::string OwnFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  // readlink adds no terminating null, so the length has to come from its return value.
  std::string text(path, static_cast<size_t>(n));
  // "/opt/velko/velko-tool" gives "/opt/velko", without the slash.
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

class RenderCommand : public velko::tool::Command {
 public:
  void Define(CLI::App& app) override {
    app.add_option("DIR", folder_, "the folder for the pictures (made when missing)")->required();
  }
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  std::string folder_;
};

int RenderCommand::Run(std::ostream& out, std::ostream& err) {
  out.flush();
  const std::string program = OwnFolder() + "/velko-render";
  // The packages do not carry the renderer: it needs the wizard's windows.
  if (::access(program.c_str(), X_OK) != 0) {
    err << "velko-tool render: " << program
        << " is not there: the picture renderer comes with a build of the kit, not with its "
           "packages\n";
    return velko::tool::kExitFailure;
  }
  velko::process::Command command;
  command.argv = {program, folder_};
  command.in = command.out = command.err = velko::process::Io::kInherit;
  const velko::process::Result run = velko::process::Run(command, velko::process::kNoLimit);
  if (!run.started) {
    err << "velko-tool render: cannot start " << program << ": " << run.error << "\n";
    return velko::tool::kExitFailure;
  }
  if (!run.ended) return velko::tool::kExitFailure;
  if (run.exit.exited) return run.exit.code;
  err << "velko-tool render: " << program << " ended abnormally\n";
  return velko::tool::kExitFailure;
}

}  // namespace

VELKO_TOOL_COMMAND(RenderCommand, "render", "DIR", "write a PNG of every dialog and page to DIR");
