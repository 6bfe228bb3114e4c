#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/support/StringList.h"

namespace cloakline {

// Form-style encoding over the Windows-1252 bytes of the text.
std::string FormEncode(std::string_view text);
// nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> FormDecode(std::string_view text);

void ParseURLParams(std::string_view url, TStringList& list);
std::string AppendURLParams(std::string_view url, std::string_view params);

// What an address handed to the desktop's opener may be. Web: "http:" or
// "https:" followed by "//", without spaces or control characters. LocalFile:
// a program-form path ("\opt\app\help.htm", "C:\App\help.htm") or a
// "file:" address of one; Path is its program form, still to be checked
// against the program's folder by the caller. Everything else (other
// schemes, relative names, a leading "-") is Refused.
enum class TOpenKind { Web, LocalFile, Refused };
struct TOpenTarget {
    TOpenKind Kind = TOpenKind::Refused;
    std::string Path;
};
TOpenTarget ClassifyOpenAddress(std::string_view url);

// path lies strictly inside folder (both program form, already normalised:
// no "." or ".." segments). ignoreCase for file systems that ignore it.
bool IsPathInsideFolder(std::string_view path, std::string_view folder, bool ignoreCase);

// The text with the user and password of every "scheme://user:pass@host"
// in it written "***": for what a log or a window may show. An address
// runs from its "://" to the next space, control character, "|" or ";" (the
// separators of the proxy lists); the last "@" within it ends the
// credentials, so a raw "@" in a password does not leave a part behind.
std::string RedactUrlCredentials(std::string_view text);

}  // namespace cloakline
