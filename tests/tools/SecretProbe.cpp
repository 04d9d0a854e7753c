// A library a test puts before a program with LD_PRELOAD to see whether a
// secret is left in the program's memory as it ends. When the program
// exits, the probe reads every writable mapping of the process (the heap,
// the stacks, the data of the loaded objects; through /proc/self/mem, so
// memory a sanitizer has poisoned reads like any other) and writes to the
// file named by VELKO_SECRET_PROBE_OUT "clean", or one line per mapping
// that holds the secret. The secret comes in VELKO_SECRET_PROBE with every
// byte one higher, so the probe itself never holds it in the clear.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// True when `bytes` holds the secret whose bytes are each one below `shifted`'s.
bool Holds(const unsigned char* bytes, size_t size, const std::string& shifted) {
  const size_t n = shifted.size();
  const int first = static_cast<unsigned char>(shifted[0] - 1);
  for (size_t i = 0; i + n <= size;) {
    const void* at = std::memchr(bytes + i, first, size - n + 1 - i);
    if (at == nullptr) return false;
    i = static_cast<size_t>(static_cast<const unsigned char*>(at) - bytes);
    size_t j = 1;
    while (j < n &&
           static_cast<unsigned char>(bytes[i + j] + 1) == static_cast<unsigned char>(shifted[j]))
      ++j;
    if (j == n) return true;
    ++i;
  }
  return false;
}

__attribute__((destructor)) void ProbeAtExit() {
  const char* secret = std::getenv("VELKO_SECRET_PROBE");
  const char* outPath = std::getenv("VELKO_SECRET_PROBE_OUT");
  if (!secret || !*secret || !outPath) return;
  const std::string shifted = secret;
  std::string report;
  FILE* maps = std::fopen("/proc/self/maps", "re");
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (!maps || mem < 0) {
    report = "the probe cannot read the process's memory\n";
  } else {
    // Mappings larger than this are a sanitizer's shadow, never a buffer.
    constexpr unsigned long kLargest = 1ul << 30;
    std::vector<unsigned char> chunk(1 << 20);
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
      unsigned long start = 0, end = 0;
      char perms[5] = {};
      if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
      if (perms[0] != 'r' || perms[1] != 'w' || end - start > kLargest) continue;
      // Chunks overlap by the secret's length, so none is missed at a seam.
      bool found = false;
      for (unsigned long at = start; at < end && !found;) {
        const size_t want = static_cast<size_t>(std::min<unsigned long>(chunk.size(), end - at));
        const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
        if (got <= 0) break;
        found = Holds(chunk.data(), static_cast<size_t>(got), shifted);
        if (static_cast<size_t>(got) < shifted.size() || at + got >= end) break;
        at += static_cast<unsigned long>(got) - (shifted.size() - 1);
      }
      if (found) report += std::string("the secret is in ") + line;
    }
  }
  if (maps) std::fclose(maps);
  if (mem >= 0) ::close(mem);
  if (report.empty()) report = "clean\n";
  const int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out >= 0) {
    (void)!::write(out, report.data(), report.size());
    ::close(out);
  }
}

}  // namespace
