// Who may use the console: passwords kept as Argon2id hashes (libsodium's
// crypto_pwhash_str, in crypt(3)'s form), session and CSRF tokens drawn
// from libsodium's random source, the session cookie's attributes, and
// the limit on failed logins per address and per user name.
//
// A session is known to the console only by the hash of its token (the
// token lives in the browser's cookie alone); every form of a session
// carries its CSRF token, compared in constant time.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace velko::console {

// Sets libsodium up; false when it cannot run (no random source).
bool InitAccess();

// The shortest password a user may have.
inline constexpr std::size_t kShortestPassword = 10;
// The longest the console reads.
inline constexpr std::size_t kLongestPassword = 1024;

// The Argon2id hash of the password ("$argon2id$v=19$..."), with libsodium's
// interactive limits; empty with the reason in error (a password too
// short or too long, or no memory for the hash).
std::string HashPassword(const std::string& password, std::string* error);
// Whether the password is the one `hash` was made from. A hash of another
// kind (not Argon2id) never matches.
bool VerifyPassword(const std::string& hash, const std::string& password);
// Spends the time a verification takes, for a user name that does not
// exist, so the answer's time does not tell whether it does.
void VerifyNobody(const std::string& password);

// 32 random bytes as 64 hexadecimal digits.
std::string RandomToken();
// The hash a session is stored under: BLAKE2b of the token, in hex.
std::string TokenHash(const std::string& token);
// Equal tokens, compared in constant time (for their length).
bool SameToken(const std::string& a, const std::string& b);

// The cookie's name and the Set-Cookie value that sets or clears it.
inline constexpr const char kSessionCookie[] = "velko_session";
inline constexpr const char kLoginCookie[] = "velko_login";
std::string CookieHeader(const std::string& name, const std::string& value, bool secure,
                         int64_t maxAgeSeconds = -1);
// The value of cookie `name` in a Cookie header, or empty.
std::string CookieValue(const std::string& header, const std::string& name);

// How long a session lasts: ended after `idleSeconds` without a request,
// and `lifetimeSeconds` after the login whatever it does.
struct SessionLimits {
  int64_t idleSeconds = 30 * 60;
  int64_t lifetimeSeconds = 12 * 3600;
  bool Alive(int64_t created, int64_t lastSeen, int64_t now) const {
    return now - lastSeen < idleSeconds && now - created < lifetimeSeconds && now >= created;
  }
};

// Failed logins within a window: an address or a user name that failed
// too often is refused, right password or not, until the window has
// passed since the first failure counted.
class LoginLimiter {
 public:
  LoginLimiter(int perAddress, int perUser, int64_t windowSeconds)
      : perAddress_(perAddress), perUser_(perUser), window_(windowSeconds) {}
  // Whether a login may be tried now; when not, *retryAfter is the
  // seconds until it may.
  bool Allowed(const std::string& address, const std::string& user, int64_t now,
               int64_t* retryAfter);
  void Failed(const std::string& address, const std::string& user, int64_t now);
  // A good login clears the user's count (not the address's).
  void Succeeded(const std::string& user);

 private:
  struct Count {
    int64_t since = 0;
    int failures = 0;
  };
  bool Open(std::map<std::string, Count>& counts, const std::string& key, int limit, int64_t now,
            int64_t* retryAfter);
  void Add(std::map<std::string, Count>& counts, const std::string& key, int64_t now);

  std::mutex lock_;
  int perAddress_, perUser_;
  int64_t window_;
  std::map<std::string, Count> addresses_, users_;
};

}  // namespace velko::console
