// How the settings file keeps the network login's secrets: the user
// identity and the password are scrambled with the deployment's scrambling
// key and written in hexadecimal, since a scrambled byte may be any byte (a
// zero or a line feed among them). The clear text exists only in the
// buffer the login script is about to write.
//
// The scrambler combines each byte with the key character at its position
// by exclusive or, the key starting over after its last character. It
// works on the whole length: a byte equal to its key character becomes a
// zero byte and the walk goes on past it. Applying it twice with the same
// key gives the bytes back. The shipped key form is 8 lower-case letters;
// any non-empty key works.
//
// Plain C++.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::settings {

// Scrambles (or unscrambles) `len` bytes in place. An empty key leaves them
// as they are.
void ScrambleBytes(unsigned char* bytes, size_t len, std::string_view key);

// Lower-case hexadecimal, two digits a byte.
std::string ToHex(const unsigned char* bytes, size_t len);

// Overwrites `len` bytes with zeros in a way the compiler keeps (a buffer
// that held a secret in clear, about to be freed).
void WipeBytes(void* bytes, size_t len);
// The bytes of hexadecimal text (either case, no separators); nullopt for
// an odd length or a character that is no hexadecimal digit.
std::optional<std::vector<unsigned char>> FromHex(std::string_view hex);

// True when every byte is a printable character (32 to 126): what a PAD
// takes as an identity or a password.
bool IsPrintableText(const unsigned char* bytes, size_t len);

// Settings text with `name` set to `value`: the first line that sets
// `name` gets the new value (later ones are removed), or a line is added
// at the end. Every other line stays as it was. `value` must be a single
// line without backslashes (hexadecimal, for example).
std::string WithValue(std::string_view text, std::string_view name, std::string_view value);

}  // namespace velko::settings
