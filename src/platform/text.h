#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string toLower(std::string_view s);   // ASCII letters only
std::string toUpper(std::string_view s);   // ASCII letters only
bool endsWith(std::string_view s, std::string_view suffix);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWithNoCase(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);
std::string trim(std::string_view s);
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

// Escapes &, <, >, " and ' as &amp; &lt; &gt; &quot; &#x27;, and drops the characters XML
// cannot hold at all (C0 controls other than tab, line feed and return; U+FFFE, U+FFFF).
std::string htmlEscape(std::string_view s);

// Text from outside (file names, command-line text, metadata read from files) as valid
// UTF-8: every ill-formed sequence becomes U+FFFD, one per maximal ill-formed part, as
// Unicode recommends. Valid text comes back unchanged.
std::string toValidUtf8(std::string_view raw);
bool isValidUtf8(std::string_view text);

// The bytes as lower-case hexadecimal, two digits each.
std::string hexBytes(std::string_view bytes);

// Seconds as a decimal number for timing lines ("1.234567").
std::string formatSeconds(double seconds);

}  // namespace platform
