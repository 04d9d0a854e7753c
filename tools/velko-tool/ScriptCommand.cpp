// velko-tool script check|compile|show FILE: the registration service's
// reply scripts. compile writes the reply packet a script gives (each
// {TAG} kept as it stands) to -o PACKET, or to standard output when that is
// no terminal (the packet is binary); show turns such a packet, or a reply
// packet taken from a line, back into the text form.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string>

#include "formats/PacketBuffer.h"
#include "platform/files/Files.h"
#include "service/replies/Bytes.h"
#include "service/replies/ReplyScript.h"
#include "tools/velko-tool/Command.h"

using namespace velko::formats;

namespace {

using velko::service::ReplyScript;
using velko::service::ScriptError;

int Check(const std::string& path, std::ostream& out, std::ostream& err) {
  ReplyScript script;
  ScriptError error;
  if (!velko::service::LoadScript(path, &script, &error)) {
    err << error.Text() << "\n";
    return velko::tool::kExitFailure;
  }
  const std::string payload = velko::service::RenderReply(script);
  out << path << ": " << script.lines.size()
      << (script.lines.size() == 1 ? " command" : " commands") << ", " << payload.size()
      << " bytes; answers "
      << (script.product ? "product " + velko::service::ShowQuoted(*script.product)
                         : std::string("any product"))
      << ", "
      << (script.type ? "type " + velko::service::ShowQuoted(*script.type)
                      : std::string("any type"))
      << "\n";
  return velko::tool::kExitOk;
}

// `output` empty: standard output, which must not be a terminal.
int Compile(const std::string& path, const std::string& output, std::ostream& out,
            std::ostream& err) {
  ReplyScript script;
  ScriptError error;
  if (!velko::service::LoadScript(path, &script, &error)) {
    err << error.Text() << "\n";
    return velko::tool::kExitFailure;
  }
  if (output.empty() && ::isatty(STDOUT_FILENO)) {
    err << "velko-tool script compile: the packet is binary; send it to a file: "
           "velko-tool script compile -o reply.packet FILE (or > reply.packet)\n";
    return velko::tool::kExitUsage;
  }
  const std::string payload = velko::service::RenderReply(script);
  PacketBuffer packet;
  packet.Append(payload.data(), static_cast<int>(payload.size()));
  packet.FinishPacket();
  if (!output.empty()) {
    errno = 0;
    const std::span<const std::uint8_t> bytes(packet.Data(),
                                              static_cast<std::size_t>(packet.Length()));
    if (!velko::shell::ReplaceFile(output, bytes)) {
      err << "velko-tool script compile: cannot write " << output << ": "
          << (errno != 0 ? std::strerror(errno) : "it is marked read-only") << "\n";
      return velko::tool::kExitFailure;
    }
    return velko::tool::kExitOk;
  }
  out.write(reinterpret_cast<const char*>(packet.Data()), packet.Length());
  return out ? velko::tool::kExitOk : velko::tool::kExitFailure;
}

// Reverses Compile: reads the bytes, has PacketBuffer check them as a packet, then cuts off header
// and checksum and turns the payload between them into script text.
int Show(const std::string& path, std::ostream& out, std::ostream& err) {
  std::string bytes, error;
  if (!velko::tool::ReadInput(path, bytes, error)) {
    err << "velko-tool script show: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  // The size test has to stand first. It also keeps the subtraction in the substr call below from
  // wrapping round, as the sizes are unsigned; a packet of just header and checksum leaves an
  // empty payload.
  if (bytes.size() < PacketBuffer::kHeaderSize + PacketBuffer::kChecksumSize ||
      bytes[0] != '\x01' || bytes[1] != '\x00') {
    err << "velko-tool script show: " << path
        << " is no reply packet (it does not start with 01 00)\n";
    return velko::tool::kExitFailure;
  }
  // The bytes are copied straight into the buffer and not appended, so room must be made before
  // the copy and the length set by hand after it. IsValidPacket needs both in place.
  PacketBuffer packet;
  packet.Clear();
  packet.SizeTo(static_cast<int32_t>(bytes.size()));
  std::memcpy(packet.Data(), bytes.data(), bytes.size());
  packet.SetLength(static_cast<int32_t>(bytes.size()));
  if (!packet.IsValidPacket(true)) {
    err << "velko-tool script show: " << path
        << " is no valid reply packet (its length field, checksum or type is wrong)\n";
    return velko::tool::kExitFailure;
  }
  out << velko::service::ScriptText(
      bytes.substr(PacketBuffer::kHeaderSize,
                   bytes.size() - PacketBuffer::kHeaderSize - PacketBuffer::kChecksumSize));
  return velko::tool::kExitOk;
}

class ScriptCommand : public velko::tool::Command {
 public:
  void Define(CLI::App& app) override {
    app.require_subcommand(1, 1);
    check_ = app.add_subcommand("check", "check a reply script and say what it answers");
    check_->add_option("FILE", file_, "the reply script")->required();
    compile_ = app.add_subcommand("compile", "write the reply packet a script gives");
    compile_->add_option("-o", output_,
                         "the file for the packet (without it, standard output, which must not "
                         "be a terminal)");
    compile_->add_option("FILE", file_, "the reply script")->required();
    show_ = app.add_subcommand("show", "show a reply packet as a script");
    show_->add_option("FILE", file_, "the reply packet")->required();
    for (CLI::App* sub : {check_, compile_, show_})
      sub->set_help_flag("-h,--help", "show this help");
  }
  int Run(std::ostream& out, std::ostream& err) override {
    if (check_->parsed()) return Check(file_, out, err);
    if (show_->parsed()) return Show(file_, out, err);
    if (compile_->count("-o") > 0 && output_.empty()) return velko::tool::UsageError("script", err);
    return Compile(file_, output_, out, err);
  }

 private:
  CLI::App* check_ = nullptr;
  CLI::App* compile_ = nullptr;
  CLI::App* show_ = nullptr;
  std::string file_;
  std::string output_;
};

}  // namespace

VELKO_TOOL_COMMAND(ScriptCommand, "script", "check|compile [-o PACKET]|show FILE",
                   "check or compile a reply script, or show a reply packet as one");
