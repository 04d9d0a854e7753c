// velko-tool packet FILE: decodes one raw packet as it travels on the line.
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "formats/FieldRecord.h"
#include "formats/OutputSink.h"
#include "formats/PacketBuffer.h"
#include "tools/velko-tool/Command.h"

using namespace velko::formats;

namespace {

// Trace lines for a terminal: plain line ends, other control bytes and
// bytes above 126 shown as \xNN so a value cannot drive the terminal.
class TerminalSink : public OutputSink {
 public:
  // Only a reference is kept, so the stream must outlive the sink.
  explicit TerminalSink(std::ostream& out) : out_(out) {}
  // Nothing is held back here: the text has already gone to the stream.
  void Clear() override {}
  // Works by count, so null bytes inside the text are shown as \x00 rather than ending it. A
  // carriage return is dropped, which turns CR LF into a plain line end. The backslash is escaped
  // too, as \x5C, so a literal "\x41" in a value cannot be taken for an escaped byte.
  void Output(const void* bytes, int count) override {
    // Read as unsigned so that a high byte such as 0xE9 is 233, not a negative number, and prints
    // as \xE9.
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < count; ++i) {
      const unsigned char c = p[i];
      if (c == '\r') continue;
      if (c == '\n' || (c >= 32 && c <= 126 && c != '\\')) {
        out_ << static_cast<char>(c);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out_ << escaped;
      }
    }
  }

 private:
  std::ostream& out_;
};

// Pads to four digits, so 0x1F becomes "0x001F"; larger values simply grow longer.
std::string Hex4(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string TypeName(unsigned char type) {
  switch (type) {
    case PacketBuffer::kData:
      return "D (data)";
    case PacketBuffer::kAck:
      return "Y (acknowledgement)";
    case PacketBuffer::kNak:
      return "N (negative acknowledgement)";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "0x%02X (unknown)", type);
      return text;
    }
  }
}

class PacketCommand : public velko::tool::Command {
 public:
  void Define(CLI::App& app) override {
    app.add_option("FILE", file_, "the packet as it travels on the line; - reads standard input")
        ->required();
  }
  int Run(std::ostream& out, std::ostream& err) override;

 private:
  std::string file_;
};

int PacketCommand::Run(std::ostream& out, std::ostream& err) {
  std::string bytes;
  std::string error;
  if (!velko::tool::ReadInput(file_, bytes, error)) {
    err << "velko-tool packet: " << error << "\n";
    return velko::tool::kExitFailure;
  }
  const std::size_t smallest = PacketBuffer::kHeaderSize + PacketBuffer::kChecksumSize;
  if (bytes.size() < smallest) {
    err << "velko-tool packet: truncated packet: " << bytes.size()
        << " bytes, a packet has at least " << smallest << "\n";
    return velko::tool::kExitFailure;
  }
  if (bytes[0] != '\x01' || bytes[1] != '\x00') {
    err << "velko-tool packet: not a packet: it does not start with 01 00\n";
    return velko::tool::kExitFailure;
  }

  PacketBuffer packet;
  packet.Clear();
  packet.SizeTo(static_cast<int32_t>(bytes.size()));
  std::memcpy(packet.Data(), bytes.data(), bytes.size());
  packet.SetLength(static_cast<int32_t>(bytes.size()));

  const uint64_t expected = uint64_t{packet.LengthField()} + PacketBuffer::kHeaderSize;
  const bool length_ok = expected == bytes.size();
  packet.SetCheckAppended(length_ok);
  const bool valid = packet.IsValidPacket(false);
  const bool checksum_ok = length_ok && valid;

  out << "length field: " << packet.LengthField() << " (" << expected << " bytes expected, "
      << bytes.size() << " held): " << (length_ok ? "valid" : "invalid") << "\n";
  out << "sequence: " << unsigned{packet.PacketSequence()} << "\n";
  out << "type: " << TypeName(packet.PacketType()) << "\n";
  if (length_ok) {
    out << "checksum: stored " << Hex4(packet.StoredChecksum()) << ", computed "
        << Hex4(packet.Checksum()) << ": " << (checksum_ok ? "valid" : "invalid") << "\n";
  } else {
    out << "checksum: not checked, the length is wrong\n";
  }

  if (packet.PacketType() == PacketBuffer::kData) {
    out << "records:\n";
    TerminalSink trace(out);
    const bool closed = ReadRecords(&packet, &trace, nullptr, 0);
    if (!closed) out << "record run: not closed by an end record\n";
  }

  if (!length_ok) {
    err << "velko-tool packet: invalid packet: truncated or overlong, the length field says "
        << expected << " bytes but " << bytes.size() << " are held\n";
    return velko::tool::kExitFailure;
  }
  if (!checksum_ok) {
    err << "velko-tool packet: invalid packet: checksum mismatch\n";
    return velko::tool::kExitFailure;
  }
  return velko::tool::kExitOk;
}

}  // namespace

VELKO_TOOL_COMMAND(PacketCommand, "packet", "FILE",
                   "decode one raw packet (FILE - reads standard input)");
