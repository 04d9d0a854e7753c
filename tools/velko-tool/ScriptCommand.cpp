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

int Show(const std::string& path, std::ostream& out, std::ostream& err) {
  std::string bytes, error;
  if (!velko::tool::ReadInput(path, bytes, error)) {
    err << "velko-tool script show: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  if (bytes.size() < PacketBuffer::kHeaderSize + PacketBuffer::kChecksumSize ||
      bytes[0] != '\x01' || bytes[1] != '\x00') {
    err << "velko-tool script show: " << path
        << " is no reply packet (it does not start with 01 00)\n";
    return velko::tool::kExitFailure;
  }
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

int RunScript(const velko::tool::Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 4 && args[0] == "compile" && args[1] == "-o" && !args[2].empty()) {
    return Compile(args[3], args[2], out, err);
  }
  if (args.size() != 2) return velko::tool::UsageError("script", err);
  if (args[0] == "check") return Check(args[1], out, err);
  if (args[0] == "compile") return Compile(args[1], {}, out, err);
  if (args[0] == "show") return Show(args[1], out, err);
  return velko::tool::UsageError("script", err);
}

}  // namespace

VELKO_TOOL_COMMAND("script",
                   "script check|compile [-o PACKET]|show FILE  check or compile a reply "
                   "script, or show a reply packet as one",
                   RunScript);
