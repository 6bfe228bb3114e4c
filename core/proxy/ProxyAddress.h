#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cloakline {

// How the gateway talks to an upstream proxy.
enum class TProxyScheme { Http, Socks5 };

// The address field of a proxy line: a bare "host:port" (an HTTP proxy), or
// "http://user:pass@host:port" / "socks5://user:pass@host:port", the user
// part optional. Credentials stay inside the gateway: browsers, the panel
// and the debug log only ever see Redacted().
struct TProxyAddress {
    TProxyScheme Scheme = TProxyScheme::Http;
    std::string Host;  // a bracketed IPv6 address keeps its brackets
    std::uint16_t Port = 0;
    std::string User;
    std::string Password;

    bool HasCredentials() const { return !User.empty() || !Password.empty(); }
    // A browser pointed straight at it could not use it: only the gateway can.
    bool NeedsGateway() const { return Scheme != TProxyScheme::Http || HasCredentials(); }
    // host:port
    std::string HostPort() const;
    // What may be shown or logged: the scheme when it is not HTTP, never the credentials.
    std::string Redacted() const;
    // The full text, credentials percent-encoded; for stores that must keep them.
    std::string ToText() const;
    friend bool operator==(const TProxyAddress&, const TProxyAddress&) = default;
};

// Schemes "http" and "socks5" ("socks5h" reads as "socks5"), letter case
// ignored; user and password percent-decoded, at most 255 bytes each (the
// SOCKS5 limit) and without control characters, since they end up in request
// headers; an HTTP user without ":" (Basic credentials split there). Host
// and port as a proxy text allows. Nothing else: no path, no
// query, no other scheme.
std::optional<TProxyAddress> ParseProxyAddress(std::string_view field);

}  // namespace cloakline
