// A store address as it may be shown: any password in it masked. Plain
// string code, so that velko-tool shows the settings the same on every
// system, the Windows build included, which has no store engine.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "service/store/RegistrationStore.h"
#include "service/store/StoreEngine.h"

namespace velko::service {
namespace engine {

std::string MaskPassword(const std::string& address) {
  std::string out = address;
  // //USER:PASSWORD@HOST, in postgresql://... (or any URI), also one
  // mistyped without the colon of its scheme: libpq reads the credentials
  // from the "//" up to the '@'.
  for (std::size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + 1)) {
    const std::size_t slash = out.find_last_of('/', at);
    if (slash == std::string::npos || slash == 0 || out[slash - 1] != '/') continue;
    const std::size_t colon = out.find(':', slash);
    if (colon < at && at - colon > 1) {
      out.replace(colon + 1, at - colon - 1, "***");
      at = colon + 4;
    }
  }
  // password=VALUE, in the keyword form or among a URI's parameters; a
  // value in quotes runs to its closing quote.
  const std::string key = "password";
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(out[at - 1])) || out[at - 1] == '_'))
      continue;
    std::size_t i = out.find_first_not_of(" \t\n", at + key.size());
    if (i == std::string::npos || out[i] != '=') continue;
    i = out.find_first_not_of(" \t\n", i + 1);
    if (i == std::string::npos) break;
    std::size_t end = i;
    if (out[i] == '\'') {
      for (++end; end < out.size() && out[end] != '\''; ++end) {
        if (out[end] == '\\') ++end;
      }
      end = std::min(end + 1, out.size());
    } else {
      for (; end < out.size() && !std::strchr(" \t\n&#", out[end]); ++end) {
        if (out[end] == '\\') ++end;
      }
      end = std::min(end, out.size());
    }
    out.replace(i, end - i, "***");
  }
  return out;
}

}  // namespace engine

std::string ShownStoreAddress(const std::string& address) {
  return engine::MaskPassword(address);
}

}  // namespace velko::service
