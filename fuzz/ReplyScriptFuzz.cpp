// Arbitrary text as a reply script: the compiler refuses it with a place
// or compiles it to records that read back whole; the text form of those
// records compiles to the same records. Arbitrary bytes as a reply packet's
// payload must also come back as text without reading past them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "formats/CommandRecord.h"
#include "service/replies/ReplyScript.h"

using namespace velko::formats;

using velko::service::CompileScript;
using velko::service::RenderReply;
using velko::service::ReplyScript;
using velko::service::ScriptError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)velko::service::ScriptText(text);

  ReplyScript script;
  ScriptError error;
  // No pictures are read: the folder does not exist.
  if (!CompileScript(text, "fuzz.reply", "/nonexistent-velko-fuzz", &script, &error)) {
    if (error.line < 1 || error.column < 1 || error.message.empty()) std::abort();
    return 0;
  }
  const std::string long255(255, 'v');
  const std::string filled =
      RenderReply(script, [&](std::string_view) { return std::optional<std::string>(long255); });
  if (filled.size() > velko::service::kMaxReplyPayload) std::abort();
  for (const std::string& payload : {filled, RenderReply(script)}) {
    CommandReader reader(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    Command c;
    size_t count = 0;
    while (reader.Next(&c)) ++count;
    if (reader.Stopped() || count != script.lines.size()) std::abort();
  }

  const std::string compiled = RenderReply(script);
  const std::string shown = velko::service::ScriptText(compiled);
  ReplyScript again;
  if (!CompileScript(shown, "shown.reply", "/nonexistent-velko-fuzz", &again, &error)) {
    // Bytes that spell {TAG} come back as a placeholder, which may grow.
    if (error.message.find("the reply can grow") == std::string::npos) std::abort();
    return 0;
  }
  if (RenderReply(again) != compiled) std::abort();
  return 0;
}
