#include "server/core/CommandLine.h"

#include <charconv>
#include <map>
#include <tuple>

#include "server/core/ClientAddress.h"
#include "server/core/TextFields.h"

namespace cloakline::server {

namespace {

std::optional<int> IntIn(const std::string& text, int low, int high) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

bool IsHttpUrl(const std::string& text) {
    return (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) && IsOneLineText(text, 2048) &&
           text.find(' ') == std::string::npos;
}

// Reads "--name value" pairs and bare "--flag"s; flags lists the ones without
// a value. A repeated flag keeps its last value in out and every value in all.
bool ReadPairs(const std::vector<std::string>& args,
               std::size_t from,
               const std::vector<std::string>& valued,
               const std::vector<std::string>& flags,
               std::map<std::string, std::string>& out,
               std::vector<std::string>& positional,
               std::string& error,
               std::multimap<std::string, std::string>* all = nullptr) {
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            positional.push_back(a);
            continue;
        }
        const std::string name = a.substr(2);
        bool isFlag = false;
        bool known = false;
        for (const auto& f : flags) {
            isFlag = isFlag || f == name;
        }
        for (const auto& v : valued) {
            known = known || v == name;
        }
        if (isFlag) {
            out[name] = "1";
        } else if (known) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out[name] = args[++i];
            if (all != nullptr) {
                all->emplace(name, out[name]);
            }
        } else {
            error = "unknown flag " + a;
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<TServerOptions> ParseServerOptions(const std::vector<std::string>& args, std::string& error) {
    std::map<std::string, std::string> v;
    std::multimap<std::string, std::string> all;
    std::vector<std::string> positional;
    if (!ReadPairs(args, 0,
                   {"db", "listen", "port", "magic-word", "ranges", "geoip", "public-base", "checkip-url",
                    "health-interval", "health-url", "log", "flags-dir", "threads", "io-threads",
                    "trusted-proxy", "max-connections-per-client", "log-rate"},
                   {}, v, positional, error, &all)) {
        return std::nullopt;
    }
    if (!positional.empty()) {
        error = "unexpected argument " + positional.front();
        return std::nullopt;
    }
    TServerOptions o;
    if (!v.count("db") || v["db"].empty()) {
        error = "--db PATH is required";
        return std::nullopt;
    }
    o.DbPath = v["db"];
    if (v.count("listen")) {
        o.Listen = v["listen"];
    }
    if (v.count("port")) {
        const auto port = IntIn(v["port"], 0, 65535);
        if (!port) {
            error = "--port must be 0..65535";
            return std::nullopt;
        }
        o.Port = *port;
    }
    if (v.count("magic-word")) {
        o.MagicWord = v["magic-word"];
        if (!IsOneLineText(o.MagicWord, 256) || o.MagicWord.empty()) {
            error = "--magic-word must be one line of text";
            return std::nullopt;
        }
    }
    if (v.count("ranges")) {
        o.RangesPath = v["ranges"];
    }
    if (v.count("geoip")) {
        o.GeoIpPath = v["geoip"];
    }
    for (const auto& [flag, target] : {std::pair<std::string, std::string*>{"public-base", &o.PublicBase},
                                       {"checkip-url", &o.CheckIpUrl},
                                       {"health-url", &o.HealthUrl}}) {
        if (v.count(flag)) {
            *target = v[flag];
            if (!IsHttpUrl(*target)) {
                error = "--" + flag + " must be an http:// or https:// address";
                return std::nullopt;
            }
        }
    }
    while (!o.PublicBase.empty() && o.PublicBase.back() == '/') {
        o.PublicBase.pop_back();
    }
    if (v.count("health-interval")) {
        const auto seconds = IntIn(v["health-interval"], 1, 86400);
        if (!seconds) {
            error = "--health-interval must be 1..86400 seconds";
            return std::nullopt;
        }
        o.HealthIntervalSeconds = *seconds;
    }
    for (const auto& [flag, target, low, high] :
         {std::tuple<std::string, int*, int, int>{"threads", &o.Threads, 1, 256},
          {"io-threads", &o.IoThreads, 1, 64},
          {"max-connections-per-client", &o.MaxConnectionsPerClient, 1, 1000000},
          {"log-rate", &o.LogLinesPerSecond, 1, 1000}}) {
        if (v.count(flag)) {
            const auto value = IntIn(v[flag], low, high);
            if (!value) {
                error = "--" + flag + " must be " + std::to_string(low) + ".." + std::to_string(high);
                return std::nullopt;
            }
            *target = *value;
        }
    }
    for (auto [at, end] = all.equal_range("trusted-proxy"); at != end; ++at) {
        o.TrustedProxies.push_back(at->second);
    }
    if (std::string wrong; !TTrustedProxies::Parse(o.TrustedProxies, wrong)) {
        error = "--trusted-proxy: " + wrong;
        return std::nullopt;
    }
    if (v.count("log")) {
        o.LogPath = v["log"];
    }
    if (v.count("flags-dir")) {
        o.FlagsDir = v["flags-dir"];
    }
    return o;
}

bool IsPostgresUrl(const std::string& db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::optional<TInventoryCommand> ParseInventoryCommand(const std::vector<std::string>& args,
                                                       std::string& error) {
    TInventoryCommand c;
    std::size_t i = 0;
    if (i + 1 < args.size() && args[i] == "--db") {
        c.DbPath = args[i + 1];
        i += 2;
    }
    if (c.DbPath.empty()) {
        error = "--db PATH must come first";
        return std::nullopt;
    }
    if (i >= args.size()) {
        error = "a command is missing: add, remove, list, import, release or migrate";
        return std::nullopt;
    }
    const std::string command = args[i++];
    std::map<std::string, std::string> v;
    std::vector<std::string> positional;
    if (command == "add") {
        if (!ReadPairs(args, i, {"address", "country-code", "country", "lon", "lat"}, {"super"}, v,
                       positional, error)) {
            return std::nullopt;
        }
        const auto address = ParseInventoryAddress(v["address"]);
        if (!address) {
            error = "--address HOST:PORT or socks5://USER:PASSWORD@HOST:PORT (or http://...) is required";
            return std::nullopt;
        }
        c.Action = TInventoryAction::KAdd;
        c.Entry.Host = address->Host;
        c.Entry.Port = address->Port;
        c.Entry.Scheme = address->Scheme;
        c.Entry.User = address->User;
        c.Entry.Password = address->Password;
        c.Entry.CountryCode = CountryCodeOf(v["country-code"]);
        c.Entry.Country = v["country"];
        if (v.count("lon")) {
            c.Entry.Longitude = v["lon"];
        }
        if (v.count("lat")) {
            c.Entry.Latitude = v["lat"];
        }
        c.Entry.IsSuper = v.count("super") > 0;
        if (const auto wrong = CheckProxyEntry(c.Entry)) {
            error = *wrong;
            return std::nullopt;
        }
    } else if (command == "remove" || command == "import") {
        if (!ReadPairs(args, i, {}, {}, v, positional, error)) {
            return std::nullopt;
        }
        if (positional.size() != 1) {
            error = command == "remove" ? "remove takes one HOST:PORT" : "import takes one FILE";
            return std::nullopt;
        }
        if (command == "remove") {
            // The key is host:port; the address as it was added names it too.
            const auto address = ParseInventoryAddress(positional[0]);
            if (!address) {
                error = "remove takes one HOST:PORT";
                return std::nullopt;
            }
            c.Action = TInventoryAction::KRemove;
            c.Address = address->HostPort();
        } else {
            c.Action = TInventoryAction::KImport;
            c.File = positional[0];
        }
    } else if (command == "migrate") {
        if (!ReadPairs(args, i, {}, {}, v, positional, error)) {
            return std::nullopt;
        }
        if (!positional.empty()) {
            error = "migrate takes no arguments";
            return std::nullopt;
        }
        c.Action = TInventoryAction::KMigrate;
    } else if (command == "list") {
        if (!ReadPairs(args, i, {}, {}, v, positional, error)) {
            return std::nullopt;
        }
        if (!positional.empty()) {
            error = "list takes no arguments";
            return std::nullopt;
        }
        c.Action = TInventoryAction::KList;
    } else if (command == "release") {
        if (!ReadPairs(args, i, {"version", "info", "page"}, {}, v, positional, error)) {
            return std::nullopt;
        }
        if (!positional.empty()) {
            error = "unexpected argument " + positional.front();
            return std::nullopt;
        }
        c.Action = TInventoryAction::KRelease;
        c.Release = {v["version"], v["info"], v["page"]};
        if (const auto wrong = CheckRelease(c.Release)) {
            error = *wrong;
            return std::nullopt;
        }
    } else {
        error = "unknown command " + command;
        return std::nullopt;
    }
    return c;
}

}  // namespace cloakline::server
