// Whole-file reads and replacing writes, for every file the kit keeps
// (the saved data file, the per-user store, the settings file that
// velko-tool writes).
//
// A replacing write never leaves half a file: the bytes go to a new,
// unnamed file in the target's folder, which is flushed to disk, named
// beside the target and renamed over it; the folder is flushed afterwards
// so the rename itself survives a crash. Whatever fails, the old file stays
// as it was. A writer killed on the way leaves nothing behind, or, when it
// died between naming its file ("<target>.new-XXXXXX") and the rename,
// that file, which the next replace removes. (Where the file system cannot
// make unnamed files, the new file is named from the start,
// "<target>.tmp-XXXXXX"; one that a killed writer left goes at a later
// replace once it is a minute old.) Files being written are held with a
// lock, so no replace removes another writer's.
//
// The new file is the old one's in all but its bytes: its permission
// bits, its owner and its group (a program run by root on a user's file
// leaves it the user's; a writer that cannot give the new file the old
// owner or group writes nothing, rather than take the file over). A
// symbolic link is written through: its target is replaced, the link
// stays. A file with more than one name (hard links) is left alone, as a
// replacement would give only one of its names the new bytes.
//
// Plain C++ over POSIX (no Qt). On Windows the new file is always named
// from the start, written, flushed and moved over the target with
// MoveFileEx (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); one that
// a killed writer left goes at a later replace once it is a minute old,
// and a file being written is held open without sharing, so no replace
// removes another writer's. There the new file is made with the old one's
// owner, group and access list (its permissions) and its hidden, system
// and archive marks; the read-only mark is what leaves a file alone, and a
// symbolic link is followed to the file it leads to (whose folder gets the
// new file), the link staying. Paths there are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velko::shell {

// Faults a test injects into ReplaceFile to stand for a full disk or a
// failing device.
struct WriteFaults {
  long failAfterBytes = -1;     // the write fails once this many bytes are down (-1: never)
  bool failSync = false;        // flushing the new file fails
  bool failRename = false;      // the rename fails
  bool namedTemporary = false;  // write beside the target under a name from the start
  bool failNaming = false;      // the unnamed file cannot be given a name (no /proc)
  std::function<void()> afterWrite =
      nullptr;  // runs once the bytes are down (a test kills the writer)
};

// Reads at most `limit` bytes from the start of the file at `path` into
// `out`. Returns false (and leaves `out` empty) when the file cannot be
// opened, is not a regular file (a pipe never blocks the caller) or a read
// fails.
bool ReadFileBytes(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& out);

// Replaces the file at `path` (or the file its symbolic links lead to)
// with `bytes` as described above. The new file keeps the permission bits,
// owner and group of the old one (0600 and the writer's when there was
// none). An existing file without any write permission bit is left alone,
// as the user marked it read-only, and so is one with other hard links.
// Returns false when nothing was replaced, with errno saying why (EFBIG,
// ENOSPC, EACCES, EPERM when the owner or group cannot be kept, EMLINK for
// hard links, EISDIR or EINVAL for what is no regular file, EACCES too for
// a file marked read-only, ELOOP for too many links) and, when `why` is
// given, the reason in words ("it has 2 hard links, ...").
bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                 const WriteFaults* faults = nullptr, std::string* why = nullptr);

// The file that the symbolic link at `path` leads to (every link on the
// way followed), to tell a user where a write through it went; empty when
// `path` is no link or leads to no file. On Windows a path counts as a link
// when the file it opens has another name than the path (Wine shows the
// Unix links it meets as the files they lead to, never as links).
std::string LinkedFile(const std::string& path);

// Creates an empty file at `path` unless something exists there already.
// Returns true when a file exists at `path` afterwards.
bool CreateFileIfMissing(const std::string& path);

// True when `path` names an existing regular file.
bool FileExists(const std::string& path);

// Makes standard input, output and error carry bytes as they are: on
// Windows they would otherwise turn line ends into CR LF and stop at ^Z.
// Nothing to do on POSIX.
void UseBinaryStandardStreams();

// Lets the file at `path` run as a program (mode 0755 on POSIX; every file
// may on Windows). False when there is no such file or it cannot be changed.
bool MakeExecutable(const std::string& path);

// True when `path` names a regular file that this user may run as a
// program (on Windows: every regular file may).
bool MayRun(const std::string& path);

// True when users other than the file's owner may read the file at `path`:
// its group or anyone (POSIX mode bits); on Windows, a permission that lets
// everyone, the machine's users or every signed-in user read it. False when
// there is no such file.
bool ReadableByOthers(const std::string& path);

}  // namespace velko::shell
