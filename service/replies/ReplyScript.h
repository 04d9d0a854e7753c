// Reply scripts: what the registration service answers, kept in a readable
// text form and compiled to the command records the wizard executes. The
// maker's guide to writing them is doc/reply-scripts.md.
//
// One command a line: its name, its tag, its integers, then its value.
//
//   # Thanks on the method page, then turn Finish into "Order".
//   product KVRA
//   type Register
//   TXTL ____ 300 40 16 200 0 "Thank you, {FNAM}."
//   SETP LOGO @logo.bmp
//   PSCR
//   NSCR
//   TCMD ____ "MakeItAnOrder"
//
// - A name is one of the 23 commands (SETF, SETP, HIDF, ... TCMD); a tag is
//   4 characters, or 4 bytes in quotes, each printable (0x20 to 0x7E). NSCR
//   and PSCR need none ("????").
// - Integers are decimal, signed 32-bit; each command takes exactly as many
//   as its table entry (ADED 5: width, height, left, top, one more).
// - A value is "quoted text" with the escapes \" \\ \n \r \t \xHH and \{,
//   or x"hex bytes". SETF takes a value of at most 255 bytes; TXTL, TXTC,
//   TXTR and TCMD take text without zero bytes; SETP takes a picture,
//   @name for a bitmap file beside the script, or x"...". Scripts and
//   pictures are read as the folder's own files: a symbolic link is
//   refused, and so is a script whose name is not plain text.
// - {TAG} inside quoted text stands for the value the caller sent under that
//   tag (searched in the fields, then the product information, then the
//   record type packet; nothing when absent). \{ is a plain brace.
// - "product CODE" and "type NAME" lines choose when the script answers;
//   either may be left out (then any product or type). The service takes the
//   script that names both, else the one naming the product, else the type,
//   else the one naming neither; no match is an empty reply.
// - '#' outside quotes starts a comment.
//
// A script with an error is refused with its file, line and column
// (1-based, in bytes) and a message. The reply a script can grow to with
// the caller's values is checked against what one packet carries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/CommandRecord.h"

namespace velko::service {

// The most payload one reply packet carries (a length field of 65,536).
inline constexpr std::size_t kMaxReplyPayload = 65534;
// Largest script file read.
inline constexpr std::size_t kMaxScriptBytes = 1u << 20;

struct ScriptError {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;
  // "file:line:column: message" ("file: message" without a place).
  std::string Text() const;
};

// One compiled script.
struct ReplyScript {
  // Piece of a value: literal bytes, or a tag standing for a caller's value.
  struct Piece {
    bool isTag = false;
    std::string bytes;  // the literal, or the 4 tag bytes
  };
  struct Line {
    formats::Command command;   // parameter empty when pieces are used
    std::vector<Piece> pieces;  // the value or text of SETF, TXT*, TCMD
    int line = 0;
  };

  std::string file;
  std::optional<std::string> product;  // the PROD value it answers
  std::optional<std::string> type;     // the TYPE value it answers
  int selectorLine = 0;                // line of the first selector
  std::vector<Line> lines;

  // 0 to 3: names neither, the type, the product, both.
  int Specificity() const { return (product ? 2 : 0) + (type ? 1 : 0); }
};

// Compiles script text. `file` names it in messages; `folder` is where
// @name pictures are read from. False with the error filled in.
bool CompileScript(std::string_view text, const std::string& file, const std::string& folder,
                   ReplyScript* out, ScriptError* error);
// Reads and compiles the script file at `path` (pictures beside it).
bool LoadScript(const std::string& path, ReplyScript* out, ScriptError* error);

// The value the caller sent under a 4-byte tag, or nullopt.
using FieldLookup = std::function<std::optional<std::string>(std::string_view tag)>;

// The reply payload (command records back to back) for a caller whose
// values `lookup` gives: each {TAG} becomes the value (a SETF value is cut
// to 255 bytes). With no lookup, each {TAG} stays as it stands, which is
// the compiled form velko-tool writes.
std::string RenderReply(const ReplyScript& script, const FieldLookup& lookup = nullptr);

// The text form of the command records in `payload`, one line each, which
// compiles back to the same records. A picture comes back as x"...", an
// unknown command or bytes a record carries after its parameter as a
// comment; a record that runs past the payload ends it with a comment.
std::string ScriptText(std::string_view payload);

// Every "*.reply" script of a folder, and the choice among them.
class ReplySet {
 public:
  // Loads the folder's scripts in name order. False with the error of the
  // first script refused, or when two scripts answer the same product and
  // type; the set is left empty then.
  bool LoadFolder(const std::string& folder, ScriptError* error);
  // The script that answers, or nullptr (an empty reply).
  const ReplyScript* Choose(std::string_view product, std::string_view type) const;
  const std::vector<ReplyScript>& Scripts() const { return scripts_; }

 private:
  std::vector<ReplyScript> scripts_;
};

}  // namespace velko::service
