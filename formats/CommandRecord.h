// Command records: the script of page commands that the registration
// service sends back in its reply packet, records back to back from
// offset 8 up to the checksum.
//
// One record (integers big-endian on the wire):
//   0  name (4)      four capitals, from the command table below
//   4  length L (4)  bytes after offset 8; the next record is at 8 + L
//   8  tag (4)       the field the command acts on (NSCR, PSCR ignore it,
//                    and may leave it out: a record of length 0 is whole)
//  12  integers      as many signed 32-bit integers as the table says
//      parameter     by command: a value (one length byte and that many
//                    bytes), a bitmap file, or zero-terminated text
// A command's number is its place in the table; an unknown name is 9999.
// The table below is the one list of the commands: the readers, the writer,
// the reply scripts and the wizard's page commands all take a command's
// name, number, integers and parameter from it (the wizard by name, with
// CommandNumber).
//
// The writer (AppendCommand) builds records; two readers walk them, both
// bounded by the payload they are given: CommandReader decodes without
// changing anything (for tools and tests), NextCommand hands out records
// of a received reply converted in place to host order (for the wizard).
// A record whose length, integers or parameter run past the end of the
// payload, or past its own length, ends the script there.
//
// Plain C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace velko::formats {

class PacketBuffer;

inline constexpr int kUnknownCommand = 9999;
inline constexpr int kCommandNameSize = 4;
inline constexpr int kCommandHeaderSize = 8;  // name and length
inline constexpr int kCommandTagSize = 4;
// Offset of the first integer (and of a parameter without integers).
inline constexpr int kCommandIntegersOffset = kCommandHeaderSize + kCommandTagSize;

// What follows a command's integers.
enum class CommandParameter {
  kNone,
  kValue,    // one length byte, then that many bytes (SETF)
  kPicture,  // a bitmap file up to the end of the record (SETP)
  kText,     // text ended by a zero byte (TXTL, TXTC, TXTR, TCMD)
};

struct CommandInfo {
  const char* name;  // four capitals
  int integers;      // 32-bit integers from offset 12
  CommandParameter parameter;
  bool usesTag;  // all but NSCR and PSCR
};

// The command table, in the order that numbers the commands.
inline constexpr CommandInfo kCommandTable[] = {
    {"SETF", 0, CommandParameter::kValue, true},    // 0
    {"SETP", 0, CommandParameter::kPicture, true},  // 1
    {"HIDF", 0, CommandParameter::kNone, true},     // 2
    {"SHWA", 1, CommandParameter::kNone, true},     // 3
    {"SHOF", 0, CommandParameter::kNone, true},     // 4
    {"ADED", 5, CommandParameter::kNone, true},     // 5
    {"ADHP", 5, CommandParameter::kNone, true},     // 6
    {"ADCT", 6, CommandParameter::kNone, true},     // 7
    {"STCP", 1, CommandParameter::kNone, true},     // 8
    {"NSCR", 0, CommandParameter::kNone, false},    // 9
    {"PSCR", 0, CommandParameter::kNone, false},    // 10
    {"ADJF", 4, CommandParameter::kNone, true},     // 11
    {"GSNM", 0, CommandParameter::kNone, true},     // 12
    {"GOTO", 1, CommandParameter::kNone, true},     // 13
    {"TXTL", 5, CommandParameter::kText, true},     // 14
    {"TXTC", 5, CommandParameter::kText, true},     // 15
    {"TXTR", 5, CommandParameter::kText, true},     // 16
    {"FNTN", 0, CommandParameter::kNone, true},     // 17
    {"FNTS", 0, CommandParameter::kNone, true},     // 18
    {"FNTY", 0, CommandParameter::kNone, true},     // 19
    {"PAGE", 0, CommandParameter::kNone, true},     // 20
    {"SETB", 0, CommandParameter::kNone, true},     // 21
    {"TCMD", 0, CommandParameter::kText, true},     // 22
};
inline constexpr int kCommandCount = static_cast<int>(std::size(kCommandTable));
// A command that reads no tag reads nothing after it either, so a record
// of it without the tag is whole.
static_assert([] {
  for (const CommandInfo& info : kCommandTable) {
    if (!info.usesTag && (info.integers != 0 || info.parameter != CommandParameter::kNone))
      return false;
  }
  return true;
}());

// The number of the command called `name`, found in the table while
// compiling: a name the table does not hold does not compile. For code
// that acts on particular commands (case CommandNumber("SETF"):).
consteval int CommandNumber(std::string_view name) {
  for (int i = 0; i < kCommandCount; ++i) {
    if (name == kCommandTable[i].name) return i;
  }
  throw "no command of that name in the command table";
}

// The table entry of command `number` (0 .. kCommandCount - 1).
const CommandInfo& CommandAt(int number);
// 0 .. 22 for the name in the first four bytes at `record`, else 9999.
int LookupCommand(const unsigned char* record);
// The same for a name given as text (exactly four characters).
int LookupCommandName(std::string_view name);

// One record, decoded. Byte strings hold raw bytes.
struct Command {
  int number = kUnknownCommand;
  std::string name;          // the four name bytes
  // Four bytes; "????" when not given. Empty for an NSCR or PSCR record
  // without its tag (the writer then writes none).
  std::string tag = "????";
  std::vector<int32_t> integers;
  // The value (SETF, without its length byte), the bitmap file (SETP) or
  // the text (without its zero byte). For an unknown command: every byte
  // after the length field.
  std::string parameter;
  // Bytes of the record after its parameter, which no command reads.
  std::string trailing;
};

// Builds the command record of `number` (name from the table).
Command MakeCommand(int number, std::string_view tag, std::vector<int32_t> integers = {},
                    std::string_view parameter = {});

// Appends the wire form of `command`. False (with the reason in error,
// when given) for a count of integers the table does not give, a value
// over 255 bytes, text holding a zero byte, a tag not 4 bytes long (or
// empty, for a command that uses no tag), or an unknown name that is not 4
// bytes; nothing is appended then.
bool AppendCommand(std::string& out, const Command& command, std::string* error = nullptr);

// Walks records back to back in `size` bytes (the payload of a reply, or a
// compiled script) without changing them.
class CommandReader {
 public:
  CommandReader(const unsigned char* bytes, std::size_t size);
  // True with the next record; false at the end of the bytes or at a
  // record that runs past them or past its own length (Stopped()).
  bool Next(Command* out);
  // True when a bad record ended the walk before the end of the bytes.
  bool Stopped() const { return !stopReason_.empty(); }
  // Why it stopped, for a message ("the record at byte 40 ...").
  const std::string& StopReason() const { return stopReason_; }
  // Offset of the next record.
  std::size_t Offset() const { return offset_; }

 private:
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t offset_ = 0;
  std::string stopReason_;
};

// The payload of a finished reply packet in `packet` (its bytes from
// offset 8 up to the checksum); empty when it holds less than a packet.
std::string_view ReplyPayload(const PacketBuffer& packet);

// The wizard's walk over a received reply. The buffer's used length is the
// cursor: set it to 0 before the first call. True with `record` pointing
// at the next record inside the buffer, its length and integers converted
// in place to host order; false at the end of the payload (the end of the
// packet held, PacketEnd(), less the checksum) or at a record that runs
// past it, which ends the script. A record handed out always holds its
// integers and a whole parameter within its length, and its tag unless the
// command uses none (NSCR, PSCR), so the accessors below stay inside it.
bool NextCommand(PacketBuffer* reply, unsigned char** record);

// Accessors of a record NextCommand handed out.
uint32_t CommandLength(const unsigned char* record);
int32_t CommandInteger(const unsigned char* record, int index);
// SETF: the value bytes (empty for a record whose value does not fit).
std::string_view CommandValue(const unsigned char* record);
// TXTL, TXTC, TXTR, TCMD: the text up to its zero byte.
std::string_view CommandText(const unsigned char* record);
// SETP: every byte after the tag.
std::string_view CommandPicture(const unsigned char* record);

}  // namespace velko::formats
