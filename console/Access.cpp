#include "console/Access.h"

#include <sodium.h>

#include <cstring>

namespace velko::console {

bool InitAccess() {
  return sodium_init() >= 0;
}

std::string HashPassword(const std::string& password, std::string* error) {
  if (password.size() < kShortestPassword) {
    if (error)
      *error = "a password needs at least " + std::to_string(kShortestPassword) + " characters";
    return {};
  }
  if (password.size() > kLongestPassword) {
    if (error) *error = "a password has at most " + std::to_string(kLongestPassword) + " bytes";
    return {};
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    if (error) *error = "not enough memory to hash the password";
    return {};
  }
  return hash;
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
  if (hash.rfind("$argon2id$", 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES) return false;
  if (password.empty() || password.size() > kLongestPassword) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void VerifyNobody(const std::string& password) {
  // Made once: the hash of a password nobody has.
  static const std::string nobody = HashPassword(RandomToken(), nullptr);
  VerifyPassword(nobody, password.empty() ? std::string(1, ' ') : password);
}

std::string RandomToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string TokenHash(const std::string& token) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool SameToken(const std::string& a, const std::string& b) {
  if (a.empty() || a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string CookieHeader(const std::string& name, const std::string& value, bool secure,
                         int64_t maxAgeSeconds) {
  std::string header = name + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
  if (secure) header += "; Secure";
  if (maxAgeSeconds >= 0) header += "; Max-Age=" + std::to_string(maxAgeSeconds);
  return header;
}

std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t i = 0;
  while (i < header.size()) {
    const std::size_t end = std::min(header.find(';', i), header.size());
    std::size_t start = header.find_first_not_of(' ', i);
    if (start < end) {
      const std::size_t equals = header.find('=', start);
      if (equals < end && header.compare(start, equals - start, name) == 0 &&
          equals - start == name.size()) {
        return header.substr(equals + 1, end - equals - 1);
      }
    }
    i = end + 1;
  }
  return {};
}

bool LoginLimiter::Open(std::map<std::string, Count>& counts, const std::string& key, int limit,
                        int64_t now, int64_t* retryAfter) {
  const auto it = counts.find(key);
  if (it == counts.end()) return true;
  if (now - it->second.since >= window_) {
    counts.erase(it);
    return true;
  }
  if (it->second.failures < limit) return true;
  if (retryAfter) *retryAfter = std::max<int64_t>(*retryAfter, it->second.since + window_ - now);
  return false;
}

void LoginLimiter::Add(std::map<std::string, Count>& counts, const std::string& key,
                       int64_t now) {
  Count& c = counts[key];
  if (c.failures == 0 || now - c.since >= window_) c = Count{now, 0};
  ++c.failures;
}

bool LoginLimiter::Allowed(const std::string& address, const std::string& user, int64_t now,
                           int64_t* retryAfter) {
  std::lock_guard<std::mutex> lock(lock_);
  if (retryAfter) *retryAfter = 0;
  const bool byAddress = Open(addresses_, address, perAddress_, now, retryAfter);
  const bool byUser = Open(users_, user, perUser_, now, retryAfter);
  return byAddress && byUser;
}

void LoginLimiter::Failed(const std::string& address, const std::string& user, int64_t now) {
  std::lock_guard<std::mutex> lock(lock_);
  Add(addresses_, address, now);
  Add(users_, user, now);
  // A flood of made-up names cannot fill the memory: past 100,000 keys,
  // counts are dropped (the first by name).
  while (users_.size() > 100000) users_.erase(users_.begin());
  while (addresses_.size() > 100000) addresses_.erase(addresses_.begin());
}

void LoginLimiter::Succeeded(const std::string& user) {
  std::lock_guard<std::mutex> lock(lock_);
  users_.erase(user);
}

}  // namespace velko::console
