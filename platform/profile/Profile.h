// The per-user store that stands in for the current user's registry.
//
// Values are text or binary, named within a key. A store belongs to one
// company and one application, and its keys are the subkeys below
// Software\<company>\<application> (for example "RegReminders" for
// Software\Ravencroft\Tallyburn\RegReminders). Key and value names compare
// without regard to ASCII case, as registry names do; a value of one kind is
// not read as the other kind.
//
// On Linux a store is one text file, $XDG_CONFIG_HOME/<company>/<application>.profile.
// Every write replaces the file whole (written beside it, flushed, renamed
// over it), so readers never see half a file and need no lock. A change
// that depends on what is stored (read, change, write) runs in a
// Transaction, which holds an advisory lock (flock on "<file>.lock") that
// every process using this class respects.
//
// On Windows a store is the registry key
// HKEY_CURRENT_USER\Software\<company>\<application>: text values are
// REG_SZ, binary ones REG_BINARY, and its keys are the subkeys; FilePath()
// names that key. A Transaction holds a named mutex of the store
// (Local\velko-profile-...), and its Commit writes every value that
// changed and deletes the ones removed.
//
// Plain C++ over POSIX or Win32 (no Qt).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/Files.h"

namespace velko::profile {

// The whole contents of a store, kept in file order.
class Contents {
 public:
  enum class Kind { Text, Binary };

  // The most keys and value lines a store may hold. The kit writes a
  // handful; the bound keeps a hostile file from costing more than a
  // moment to read and more memory than its own size.
  static constexpr std::size_t kEntryLimit = 10000;

  // Parses the file text; lines it does not understand are skipped (a value
  // line whose value cannot be decoded is remembered, see Damaged). Time
  // grows with the size of the text alone. Text holding more than
  // kEntryLimit keys and value lines gives empty contents with TooLarge().
  static Contents Parse(std::string_view text);
  // The file text of these contents.
  std::string Serialize() const;

  // The value, or nullopt when it is absent or of the other kind.
  std::optional<std::string> ReadText(std::string_view key, std::string_view name) const;
  std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view key,
                                                      std::string_view name) const;
  // Sets a value (creating the key); an existing value keeps its place.
  void WriteText(std::string_view key, std::string_view name, std::string_view value);
  void WriteBinary(std::string_view key, std::string_view name,
                   std::span<const std::uint8_t> value);
  // Removes a value; returns false when there was none.
  bool Remove(std::string_view key, std::string_view name);

  // Every value, key by key, in the order of the contents; the views live
  // as long as the contents are not changed.
  struct Value {
    std::string_view key;
    std::string_view name;
    Kind kind;
    std::string_view bytes;
  };
  std::vector<Value> Values() const;

  // True when the parsed text named this value but its value could not be
  // decoded (a bad escape, hex that is not hex); the value reads as absent.
  bool Damaged(std::string_view key, std::string_view name) const;
  // True when the parsed text held more than kEntryLimit entries.
  bool TooLarge() const { return tooLarge_; }

 private:
  // Names are found without regard to ASCII case, and without making a
  // folded copy of the name looked up.
  static std::size_t FoldedHash(std::string_view s);
  static bool FoldedEqual(std::string_view a, std::string_view b);

  // Where each name of a list (the keys, or one key's values) is. A short
  // list, as nearly every store has, is searched in order by hash; a longer
  // one gets a table of positions (open addressing), so that reading a
  // store of many values stays linear.
  class NameIndex {
   public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // The position in `items` of the item named `name` (hash `hash`), or kNone.
    template <class Items>
    std::size_t Find(const Items& items, std::string_view name, std::size_t hash) const;
    // To be called after an item was appended to `items`.
    template <class Items>
    void Appended(const Items& items);
    // To be called after items were removed.
    template <class Items>
    void Rebuild(const Items& items);

   private:
    // Takes `position` into the first free slot from the hash's own.
    void Place(std::size_t hash, std::size_t position);

    std::vector<std::uint32_t> slots_;  // position + 1, 0 when free; empty for a short list
  };

  struct Entry {
    std::string name;
    std::size_t hash;  // FoldedHash(name)
    Kind kind;
    std::string bytes;
  };
  struct Key {
    std::string name;
    std::size_t hash;  // FoldedHash(name)
    std::vector<Entry> entries;
    NameIndex index;
  };
  const Entry* FindEntry(std::string_view key, std::string_view name) const;
  const Key* FindKey(std::string_view key) const;
  std::size_t KeyAt(std::string_view key);  // added when new
  static void Put(Key& key, std::string_view name, Kind kind, std::string_view bytes);

  std::vector<Key> keys_;
  NameIndex keyIndex_;
  std::vector<std::pair<std::string, std::string>> damaged_;  // key and name as the text gave them
  bool tooLarge_ = false;
};

// Where a store lives; cheap to copy.
class Profile {
 public:
  // The store of `application` by `company` in the per-user folder. Without
  // a per-user folder the path is empty: the store reads as empty and every
  // write fails.
  Profile(std::string company, std::string application);
  // A store in the file at `path` (tests, tools); on Windows, under the key
  // `path` of HKEY_CURRENT_USER.
  static Profile AtPath(std::string path, std::string company, std::string application);

  const std::string& FilePath() const { return path_; }
  // The registry-style path of a key: Software\<company>\<application>\<key>.
  std::string KeyPath(std::string_view key) const;

  // Reads the file now; an absent or unreadable file (or one of more than
  // 16 MiB or more than Contents::kEntryLimit entries) gives empty
  // contents. When `problem` is given it is set to why a file that is there
  // could not be read ("" when it was read or is absent).
  Contents Read(std::string* problem = nullptr) const;

  // Single reads and writes; each write is a Transaction of its own.
  // Writes return false when the lock could not be had or the file not
  // replaced; the stored file is then unchanged.
  std::optional<std::string> ReadText(std::string_view key, std::string_view name) const;
  std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view key,
                                                      std::string_view name) const;
  bool WriteText(std::string_view key, std::string_view name, std::string_view value) const;
  bool WriteBinary(std::string_view key, std::string_view name,
                   std::span<const std::uint8_t> value) const;

  // Test seam: faults injected into every write of this profile.
  void SetWriteFaults(const shell::WriteFaults& faults) { faults_ = faults; }
  const shell::WriteFaults& writeFaults() const { return faults_; }

 private:
  Profile(std::string path, std::string company, std::string application, int);

  std::string path_;
  std::string company_;
  std::string application_;
  shell::WriteFaults faults_;
};

// A read-change-write of one store under its lock. The constructor waits
// (at most `waitMs` milliseconds) for the lock and then reads the file; the
// lock is held until the transaction is destroyed. Do not open a second
// transaction on the same store in the same process while one is open: it
// waits for the first and gives up.
class Transaction {
 public:
  explicit Transaction(const Profile& profile, int waitMs = 10000);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // False when the lock could not be had; Commit then refuses.
  bool Locked() const { return lockFd_ >= 0; }
  // The contents as read under the lock, changed in place until Commit.
  Contents& contents() { return contents_; }

  // Writes the contents as the new file. Returns false when not locked,
  // when a file was there that could not be read whole (what it holds would
  // be lost), or when the file could not be replaced (the old file then
  // stays).
  bool Commit();

 private:
  const Profile& profile_;
  int lockFd_ = -1;
  bool readWhole_ = false;
  Contents contents_;
};

}  // namespace velko::profile
