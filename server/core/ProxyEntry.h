#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/proxy/ProxyAddress.h"

namespace cloakline::server {

// One proxy of the server's inventory.
struct TProxyEntry {
    std::string Host;
    std::uint16_t Port = 0;
    std::string CountryCode;  // two upper-case letters
    std::string Country;      // display name
    std::string Longitude = "0";
    std::string Latitude = "0";
    bool IsSuper = false;
    // The health check's last word; a proxy never checked is not healthy.
    bool Healthy = false;
    std::optional<std::int64_t> CheckedAt;  // seconds since 1970
    std::optional<std::int64_t> LastTouch;  // seconds since 1970
    // How the program's gateway reaches it; plain HTTP without credentials
    // is what a browser can use by itself.
    TProxyScheme Scheme = TProxyScheme::Http;
    std::string User;
    std::string Password;

    // host:port, the key of the inventory: one entry per proxy, whatever its
    // scheme or credentials.
    std::string Address() const { return Host + ":" + std::to_string(Port); }
    TProxyAddress UpstreamAddress() const { return {Scheme, Host, Port, User, Password}; }
    // The address field the program is given: host:port, or the URL form
    // with the credentials percent-encoded. Only the update answer and the
    // store carry it.
    std::string ListAddress() const { return UpstreamAddress().ToText(); }
    // What pages, listings and the log may show: the URL form with the
    // credentials written "***".
    std::string Shown() const;
};

// The release record the update answer reports from.
struct TRelease {
    std::string Version;  // four numbers joined by "."
    std::string Info;
    std::string Page;
};

// "host:port": host a dotted IPv4 address or a host name of letters, digits,
// "-" and "."; port 1..65535.
std::optional<TProxyAddress> ParseHostPort(std::string_view text);
// An inventory address: host:port as above, or the program's URL forms
// "http://user:pass@host:port" and "socks5://user:pass@host:port" (user and
// password optional, percent-encoded where needed).
std::optional<TProxyAddress> ParseInventoryAddress(std::string_view text);

// An entry whose fields can all be sent to the program in its line format;
// the reason in words otherwise.
std::optional<std::string> CheckProxyEntry(const TProxyEntry& entry);

// One line of an inventory file: "address,code,country,lon,lat,super(0/1)";
// the address as ParseInventoryAddress reads it (a "," in a password is
// written "%2C").
// nullopt for blank and "#" lines; an error text in reason for a wrong line.
std::optional<TProxyEntry> ParseImportLine(std::string_view line, std::string& reason);

// Four numbers 0..255 joined by ".".
bool IsReleaseVersion(std::string_view text);
std::optional<std::string> CheckRelease(const TRelease& release);

}  // namespace cloakline::server
