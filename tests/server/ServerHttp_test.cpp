// The whole server in this process on a loopback port, over a real SQLite
// file, asked with a real HTTP client; its answers are read by the program's
// own parsers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/framework/KTSettings.h"
#include "core/framework/KTUpdateRules.h"
#include "core/proxy/ProxyManager.h"
#include "net/InfoGotThread.h"
#include "server/ServerApp.h"
#include "server/store/SqliteProxyStore.h"
#include "tests/core/framework/SettingsTestPlatform.h"
#include "tests/net/LoopDispatcher.h"
#include "tests/server/ServerTestClient.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RecordingInfoFetcher.h"
#include "tests/support/ScriptedRandom.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyProxy.h"

namespace cloakline::server {
namespace {

using namespace std::chrono_literals;
using cloakline::test::TMicroSocks;
using cloakline::test::TProxyLogin;
using cloakline::test::TTinyProxy;
using test::Fetch;
using test::TFetchOptions;

constexpr auto kWait = 30s;
constexpr std::string_view kWord = "cloakline-reference";
constexpr std::string_view kUpdateParams =
    "?ACTION=Update&12345&PID=CLK&LANG=English&DAY=0&RUNTIME=0&VER=01000001&SVER=0&WVER=6_1_&WLANG=1033"
    "&CHL=756E6B6E6F77";

TProxyEntry Proxy(std::string host,
                  std::uint16_t port,
                  std::string code,
                  std::string country,
                  bool super = false) {
    TProxyEntry e;
    e.Host = std::move(host);
    e.Port = port;
    e.CountryCode = std::move(code);
    e.Country = std::move(country);
    e.Longitude = "10.5";
    e.Latitude = "51.2";
    e.IsSuper = super;
    return e;
}

TFetchOptions From(std::string local) {
    TFetchOptions o;
    o.Interface = std::move(local);
    return o;
}

TFetchOptions WithBody(std::string method, std::string body) {
    TFetchOptions o;
    o.Method = std::move(method);
    o.Body = std::move(body);
    o.SendBody = true;
    return o;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of one answer line, or nullopt.
std::optional<std::string> AnswerValue(const std::string& answer, const std::string& name) {
    TStringList lines;
    lines.SetText(answer);
    if (!lines.HasName(name)) {
        return std::nullopt;
    }
    return lines.Value(name);
}

// Runs the inventory tool on db; its exit code, with what it printed in out.
int RunInventoryTool(const cloakline::test::TempDir& dir,
                     const std::string& db,
                     const std::string& args,
                     std::string* out = nullptr) {
    const std::string outPath = dir.Path() + "/tool-out.txt";
    const int status = std::system((std::string(CLOAKLINE_INVENTORY_TOOL) + " --db " + db + " " + args +
                                    " >" + outPath + " 2>" + dir.Path() + "/tool-err.txt")
                                       .c_str());
    if (out != nullptr) {
        *out = ReadAll(outPath);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ServerHttpTest : public ::testing::Test {
  protected:
    ServerHttpTest() {
        Dir.WriteFile("ranges.txt",
                      "# the test's own loopback addresses\n"
                      "127.0.0.21,127.0.0.21,DE,Germany,Berlin\n"
                      "127.0.0.1,127.0.0.1,FR,France,Paris\n");
        Options.DbPath = Dir.Path() + "/server.db";
        Options.Port = 0;
        Options.RangesPath = Dir.Path() + "/ranges.txt";
        Options.HealthIntervalSeconds = 3600;
        Options.LogPath = Dir.Path() + "/server.log";
        Options.Threads = 8;
    }

    // Inventory first (through a store of its own on the same file, as the
    // inventory tool does), then the server.
    void Start(const std::vector<TProxyEntry>& proxies = {}) {
        {
            TSqliteProxyStore tool(Options.DbPath);
            tool.PutProxies(proxies);
        }
        App = std::make_unique<TServerApp>(Options);
        std::string error;
        ASSERT_TRUE(App->Start(error)) << error;
        // The first health round runs at start; waiting for it keeps it from
        // overwriting what a test records by hand.
        ASSERT_TRUE(App->Health().WaitForRounds(1, kWait));
    }

    std::string Url(std::string_view target) const { return App->ListenUrl() + std::string(target); }
    std::string Log() const { return ReadAll(Options.LogPath); }

    cloakline::test::TempDir Dir;
    TServerOptions Options;
    std::unique_ptr<TServerApp> App;
};

TEST_F(ServerHttpTest, LocalInformationOnlyForTheRightMagicWord) {
    Start();
    for (const char* target : {"/getinfo?MagicWord=wrong", "/getinfo", "/getinfo?MagicWord="}) {
        const auto refused = Fetch(Url(target));
        ASSERT_TRUE(refused.Ok) << target;
        EXPECT_EQ(refused.Status, 403) << target;
        EXPECT_EQ(refused.Body, "") << target;
    }
    EXPECT_NE(Log().find("403 GET /getinfo from 127.0.0.1: getinfo: wrong MagicWord"), std::string::npos)
        << Log();

    const auto answered = Fetch(Url("/getinfo?MagicWord=CLOAKLINE-reference"));
    EXPECT_EQ(answered.Status, 200);
    EXPECT_EQ(answered.Body, "IP=127.0.0.1\r\nCOUNTRY_SHORT=FR\r\nCOUNTRY_LONG=France\r\nCITY=Paris\r\n");
}

TEST_F(ServerHttpTest, TheProgramsOwnRequestHearsNothingForAWrongWordAndTheValuesForTheRightOne) {
    Start();
    cloakline::TCurlGlobal curl;
    auto loop = cloakline::test::TLoopDispatcher::Create();
    auto tracker = TWorkerTracker::Create();
    TInfoFetcher fetcher(loop, {}, tracker);
    cloakline::test::ScriptedRandom draws;

    for (const std::string& word : {std::string("not-it"), std::string(kWord)}) {
        cloakline::test::SettingsTestPlatform env;
        env.WriteConst("[setting]\r\nURL.GetInfo=" + Url("/getinfo") + "\r\nApp.MagicWord=" + word + "\r\n");
        TKTSettings settings(env.P, "");
        TProxyManager manager(settings, fetcher, draws);
        int arrived = 0;
        manager.SetOnGetCurrentLocalInfo([&](TProxyManager&) { ++arrived; });
        manager.GetCurrentLocalInfo();
        ASSERT_TRUE(loop->RunUntil([&] { return tracker->LiveCount() == 0; }, 10s));
        if (word == kWord) {
            EXPECT_EQ(arrived, 1);
            EXPECT_EQ(manager.LocalInfoValue("IP"), "127.0.0.1");
            EXPECT_EQ(manager.LocalInfoValue("COUNTRY_SHORT"), "FR");
            EXPECT_EQ(manager.LocalInfoValue("COUNTRY_LONG"), "France");
            EXPECT_EQ(manager.LocalInfoValue("CITY"), "Paris");
        } else {
            EXPECT_EQ(arrived, 0) << "a refusal is no answer";
            EXPECT_EQ(manager.LocalInfoValue("IP"), "");
        }
    }
    loop->Close();
}

TEST_F(ServerHttpTest, TheRangeTablePlacesAnAddressBeforeTheCountryDatabase) {
    Start();
    const auto berlin = Fetch(Url("/getinfo?MagicWord=cloakline-reference"), From("127.0.0.21"));
    EXPECT_EQ(berlin.Body, "IP=127.0.0.21\r\nCOUNTRY_SHORT=DE\r\nCOUNTRY_LONG=Germany\r\nCITY=Berlin\r\n");
    const auto page = Fetch(Url("/checkip"), From("127.0.0.21"));
    EXPECT_NE(page.Body.find("<span id=\"ip\">127.0.0.21</span>"), std::string::npos) << page.Body;
    EXPECT_NE(page.Body.find("<span id=\"country\">DE</span>"), std::string::npos) << page.Body;
    const auto unlisted = Fetch(Url("/getinfo?MagicWord=cloakline-reference"), From("127.0.0.22"));
    EXPECT_EQ(unlisted.Body, "IP=127.0.0.22\r\nCOUNTRY_SHORT=\r\nCOUNTRY_LONG=\r\nCITY=\r\n")
        << "loopback is in no country of the database";

    // The same for an address that the database knows.
    auto countries = TGeoIpCountries::Open(Options.GeoIpPath);
    ASSERT_TRUE(countries) << "Debian's geoip-database at " << Options.GeoIpPath;
    const std::uint32_t googleDns = 0x08080808u;
    const auto fromDatabase = countries->Find(googleDns);
    ASSERT_TRUE(fromDatabase);
    EXPECT_EQ(fromDatabase->Code, "US");
    TAddressRanges::TParseError error;
    auto ranges = TAddressRanges::Parse("8.8.8.0,8.8.8.255,NL,Netherlands,Amsterdam\n", error);
    ASSERT_TRUE(ranges);
    const TAddressLocator locator(std::move(*ranges), std::move(countries));
    EXPECT_EQ(locator.Find("8.8.8.8"), (TAddressPlace{"NL", "Netherlands", "Amsterdam"}));
    EXPECT_EQ(locator.Find("8.8.4.4")->Code, "US");
    EXPECT_EQ(locator.Find("::ffff:8.8.8.8")->Code, "NL");
    EXPECT_FALSE(locator.Find("not an address"));
}

TEST_F(ServerHttpTest, TheUpdateAnswerIsAcceptedByTheProgramAndFillsItsProxyLists) {
    Start({Proxy("10.0.0.1", 8080, "DE", "Germany"), Proxy("10.0.0.2", 3128, "CI", "Cote d'Ivoire"),
           Proxy("10.0.0.3", 80, "US", "United States", true), Proxy("10.0.0.4", 80, "JP", "Japan")});
    auto& store = App->Store();
    for (const char* address : {"10.0.0.1:8080", "10.0.0.2:3128", "10.0.0.3:80"}) {
        store.RecordHealth(address, true, 1);
    }
    store.SetRelease({"1.0.0.2", "Cloakline 1.0.0.2 is ready", "http://example.test/download"});

    const auto fetched = Fetch(Url("/update" + std::string(kUpdateParams)));
    ASSERT_EQ(fetched.Status, 200);

    const TUpdateAnswer answer = ReadUpdateAnswer(fetched.Body, "cloakline-reference");
    ASSERT_TRUE(answer.Accepted) << fetched.Body;
    EXPECT_TRUE(answer.Refused.empty());
    EXPECT_EQ(answer.Result, kUpdateNewVersion);
    EXPECT_EQ(answer.Info, "Cloakline 1.0.0.2 is ready");
    EXPECT_EQ(answer.Page, "http://example.test/download");

    cloakline::test::SettingsTestPlatform env;
    env.WriteConst("[setting]\r\nApp.MagicWord=cloakline-reference\r\n");
    {
        TKTSettings settings(env.P, "");
        ApplyUpdateAnswer(answer, settings);
    }
    // A fresh start reads the lists back from the saved settings file.
    TKTSettings settings(env.P, "");
    EXPECT_EQ(settings.GetSettingInteger("Update.Times"), 1);
    EXPECT_EQ(settings.GetSettingString("SUPER_TOUCH"), App->ListenUrl() + "/touch?ip={1}");
    EXPECT_EQ(settings.GetSettingString("URL.FlagPath"), App->ListenUrl() + "/flags/");
    EXPECT_EQ(settings.GetSettingString("URL.privary"), App->ListenUrl() + "/privacy");
    cloakline::test::RecordingInfoFetcher fetcher;
    cloakline::test::ScriptedRandom draws;
    TProxyManager manager(settings, fetcher, draws);
    ASSERT_TRUE(manager.LoadSettings());
    ASSERT_EQ(manager.NormalProxyList().Count(), 2u) << "the unchecked Japanese proxy is not pushed";
    EXPECT_EQ(manager.GetCountryLong("DE"), "Germany");
    EXPECT_EQ(manager.GetCountryLong("CI"), "Cote d'Ivoire");
    EXPECT_EQ(manager.GetCountryShort("Japan"), "");
    ASSERT_EQ(manager.SuperProxyList().Count(), 1u);
    TProxyRec super;
    TProxyManager::GetProxyRec(manager.SuperProxyList(), 0, true, super);
    EXPECT_EQ(super.ProxyText(), "10.0.0.3:80");
    EXPECT_EQ(super.Country_Short, "US");
    EXPECT_EQ(super.Longitude, "10.5");
    EXPECT_EQ(super.Latitude, "51.2");
    const TProxyRec chosen = manager.GetIdleProxy("CI", false, TProxyRange::KNormal, true);
    EXPECT_EQ(chosen.ProxyText(), "10.0.0.2:3128");

    // The redirect address answers the update as well, and the same release is no news.
    std::string sameVersion(kUpdateParams);
    sameVersion.replace(sameVersion.find("VER=01000001"), 12, "VER=01000002");
    const auto latest = Fetch(Url("/redirect" + sameVersion));
    EXPECT_EQ(AnswerValue(latest.Body, "Result"), "0") << latest.Body;
    EXPECT_EQ(AnswerValue(latest.Body, "magicword"), "cloakline-reference");
}

TEST_F(ServerHttpTest, WithNothingHealthyTheInstallationKeepsTheListsItHas) {
    Start({Proxy("10.0.0.1", 8080, "DE", "Germany")});
    const auto fetched = Fetch(Url("/update" + std::string(kUpdateParams)));
    ASSERT_EQ(fetched.Status, 200);
    EXPECT_FALSE(AnswerValue(fetched.Body, "__MODIFY__.NORMAL_IPS")) << fetched.Body;
    EXPECT_FALSE(AnswerValue(fetched.Body, "__MODIFY__.SUPER_IPS")) << fetched.Body;

    cloakline::test::SettingsTestPlatform env;
    env.WriteConst(
        "[setting]\r\nApp.MagicWord=cloakline-reference\r\n"
        "NORMAL_IPS=10.9.9.9:3128|Japan|JP|0|0\r\nSUPER_IPS=10.9.9.8:80|Japan|JP|0|0\r\n");
    {
        TKTSettings settings(env.P, "");
        ApplyUpdateAnswer(ReadUpdateAnswer(fetched.Body, "cloakline-reference"), settings);
        EXPECT_EQ(settings.GetSettingInteger("Update.Times"), 1) << "the answer itself was taken";
    }
    TKTSettings settings(env.P, "");
    cloakline::test::RecordingInfoFetcher fetcher;
    cloakline::test::ScriptedRandom draws;
    TProxyManager manager(settings, fetcher, draws);
    ASSERT_TRUE(manager.LoadSettings());
    EXPECT_EQ(manager.GetIdleProxy("JP", false, TProxyRange::KNormal, true).ProxyText(), "10.9.9.9:3128");
    EXPECT_EQ(manager.SuperProxyList().Count(), 1u);
}

TEST_F(ServerHttpTest, OnlyProxiesThatCarryARequestArePushed) {
    if (!TTinyProxy::Installed()) {
        GTEST_SKIP() << "needs tinyproxy (package tinyproxy, scripts/setup.sh)";
    }
    TTinyProxy live(Dir);
    ASSERT_TRUE(live.WaitListening(10s));
    const std::uint16_t deadPort = cloakline::test::UnusedLoopbackPort();
    // A port that accepts but is no proxy: connects, and the fetch fails.
    cloakline::test::TLoopbackHttpServer notAProxy;
    Start({Proxy("127.0.0.1", live.Port(), "DE", "Germany"), Proxy("127.0.0.1", deadPort, "FR", "France"),
           Proxy("127.0.0.1", notAProxy.Port(), "IT", "Italy"),
           Proxy("127.0.0.2", deadPort, "US", "United States", true)});
    const auto fetched = Fetch(Url("/update" + std::string(kUpdateParams)));
    ASSERT_EQ(fetched.Status, 200);
    const std::string normal = AnswerValue(fetched.Body, "__MODIFY__.NORMAL_IPS").value_or("?");
    EXPECT_EQ(normal, "127.0.0.1:" + std::to_string(live.Port()) + "|Germany|DE|10.5|51.2");
    EXPECT_EQ(AnswerValue(fetched.Body, "__MODIFY__.SUPER_IPS"), "");

    for (const TProxyEntry& e : App->Store().ListProxies()) {
        ASSERT_TRUE(e.CheckedAt) << e.Address();
        EXPECT_EQ(e.Healthy, e.Port == live.Port()) << e.Address();
    }
    EXPECT_NE(Log().find("health 127.0.0.1:" + std::to_string(deadPort) + " failing: no connection"),
              std::string::npos)
        << Log();
    EXPECT_NE(
        Log().find("health 127.0.0.1:" + std::to_string(notAProxy.Port()) + " failing: fetch through it"),
        std::string::npos)
        << Log();
}

TEST_F(ServerHttpTest, ACredentialedSocksProxyGoesFromTheToolToTheProgramButIntoNoListingOrLog) {
    Dir.WriteFile("proxies.csv",
                  "socks5://al:s3cret%40x@10.0.0.5:1080,DE,Germany,13.40,52.52,0\n"
                  "10.0.0.6:80,FR,France,2.35,48.85,0\n");
    ASSERT_EQ(RunInventoryTool(Dir, Options.DbPath, "import " + Dir.Path() + "/proxies.csv"), 0);
    std::string listed;
    ASSERT_EQ(RunInventoryTool(Dir, Options.DbPath, "list", &listed), 0);
    EXPECT_NE(listed.find("socks5://***@10.0.0.5:1080\tDE\tGermany"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\n10.0.0.6:80\tFR"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("s3cret"), std::string::npos) << listed;
    EXPECT_EQ(RunInventoryTool(Dir, Options.DbPath, "release --version 1.0.0.1 http://al:s3cret@h:1"), 2);
    EXPECT_EQ(Dir.ReadFile("tool-err.txt"), "cloakline-inventory: unexpected argument http://***@h:1\n");
    struct stat rights {};
    ASSERT_EQ(stat(Options.DbPath.c_str(), &rights), 0);
    EXPECT_EQ(rights.st_mode & 0777, 0600u) << "the store holds the credentials";

    Start();
    App->Store().RecordHealth("10.0.0.5:1080", true, 1);
    const auto fetched = Fetch(Url("/update" + std::string(kUpdateParams)));
    ASSERT_EQ(fetched.Status, 200);
    EXPECT_EQ(AnswerValue(fetched.Body, "__MODIFY__.NORMAL_IPS"),
              "socks5://al:s3cret%40x@10.0.0.5:1080|Germany|DE|13.40|52.52");

    cloakline::test::SettingsTestPlatform env;
    env.WriteConst("[setting]\r\nApp.MagicWord=cloakline-reference\r\n");
    {
        TKTSettings settings(env.P, "");
        ApplyUpdateAnswer(ReadUpdateAnswer(fetched.Body, "cloakline-reference"), settings);
    }
    TKTSettings settings(env.P, "");
    cloakline::test::RecordingInfoFetcher fetcher;
    cloakline::test::ScriptedRandom draws;
    TProxyManager manager(settings, fetcher, draws);
    ASSERT_TRUE(manager.LoadSettings());
    const TProxyRec chosen = manager.GetIdleProxy("DE", false, TProxyRange::KNormal, true);
    EXPECT_EQ(chosen.ProxyText(), "10.0.0.5:1080");
    EXPECT_EQ(chosen.Scheme, TProxyScheme::Socks5);
    EXPECT_EQ(chosen.User, "al");
    EXPECT_EQ(chosen.Password, "s3cret@x");

    // The first health round found it dead and said so, without its credentials.
    EXPECT_NE(Log().find("health socks5://***@10.0.0.5:1080 failing"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("s3cret"), std::string::npos) << Log();
}

TEST_F(ServerHttpTest, HealthChecksUseTheCredentialsOfSocksAndHttpProxies) {
    if (!TMicroSocks::Installed() || !TTinyProxy::Installed()) {
        GTEST_SKIP() << "needs microsocks and tinyproxy (scripts/setup.sh)";
    }
    TMicroSocks socks(TProxyLogin{"al", "s3cret"});
    TTinyProxy basic(Dir, TProxyLogin{"bob", "pw0rd"});
    ASSERT_TRUE(socks.WaitListening(10s));
    ASSERT_TRUE(basic.WaitListening(10s));
    auto withLogin = [](TProxyEntry e, TProxyScheme scheme, std::string user, std::string password) {
        e.Scheme = scheme;
        e.User = std::move(user);
        e.Password = std::move(password);
        return e;
    };
    const TProxyEntry socksEntry = Proxy("127.0.0.1", socks.Port(), "DE", "Germany");
    const TProxyEntry basicEntry = Proxy("127.0.0.1", basic.Port(), "FR", "France");
    Start({withLogin(socksEntry, TProxyScheme::Socks5, "al", "s3cret"),
           withLogin(basicEntry, TProxyScheme::Http, "bob", "pw0rd")});
    for (const TProxyEntry& e : App->Store().ListProxies()) {
        EXPECT_TRUE(e.Healthy) << e.Shown();
    }

    App->Store().PutProxies({withLogin(socksEntry, TProxyScheme::Socks5, "al", "wrong-one"),
                             withLogin(basicEntry, TProxyScheme::Http, "bob", "wrong-two")});
    App->Health().RunRound();
    for (const TProxyEntry& e : App->Store().ListProxies()) {
        EXPECT_TRUE(e.CheckedAt) << e.Shown();
        EXPECT_FALSE(e.Healthy) << e.Shown();
    }
    EXPECT_NE(Log().find("health http://***@127.0.0.1:" + std::to_string(basic.Port()) +
                         " failing: the proxy refused the credentials"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("health socks5://***@127.0.0.1:" + std::to_string(socks.Port()) + " failing"),
              std::string::npos)
        << Log();
    for (const char* secret : {"s3cret", "pw0rd", "wrong-one", "wrong-two"}) {
        EXPECT_EQ(Log().find(secret), std::string::npos) << secret;
    }
}

TEST_F(ServerHttpTest, TouchesAreRecordedForSuperProxiesOnly) {
    Start({Proxy("10.0.0.7", 3128, "US", "United States", true),
           Proxy("10.0.0.7", 3129, "US", "United States", true), Proxy("10.0.0.8", 80, "DE", "Germany")});
    // The program sends the host alone: every super proxy of that host is touched.
    EXPECT_EQ(Fetch(Url("/touch?ip=10.0.0.7")).Status, 200);
    EXPECT_EQ(Fetch(Url("/touch?ip=10.0.0.8")).Status, 404) << "not a super proxy";
    EXPECT_EQ(Fetch(Url("/touch?ip=10.0.0.9:80")).Status, 404);
    EXPECT_EQ(Fetch(Url("/touch?ip=10.0.0.7;drop")).Status, 400);
    EXPECT_EQ(Fetch(Url("/touch")).Status, 400);
    // Touches reach the store in batches, off the request path.
    App->Touches().Flush();
    for (const TProxyEntry& e : App->Store().ListProxies()) {
        EXPECT_EQ(e.LastTouch.has_value(), e.IsSuper) << e.Address();
    }
}

TEST_F(ServerHttpTest, FlagPicturesAreServedByCodeInAnyCaseWithTheirLength) {
    // Pictures of the test's own, so that every build serves them (the
    // thread-sanitizer build makes no flag pictures of its own).
    const std::string picture = "\x89PNG\r\n\x1a\n" + std::string(300, '\0') + "end";
    Dir.WriteFile("flags/DE.PNG", picture);
    Options.FlagsDir = Dir.Path() + "/flags";
    Start();
    for (const char* name : {"DE.PNG", "de.png", "De.Png"}) {
        const auto flag = Fetch(Url(std::string("/flags/") + name));
        EXPECT_EQ(flag.Status, 200) << name;
        EXPECT_EQ(flag.ContentType, "image/png");
        EXPECT_EQ(flag.ContentLength, static_cast<long long>(picture.size()));
        EXPECT_EQ(flag.Body, picture);
    }
    EXPECT_EQ(Fetch(Url("/flags/QQ.PNG")).Status, 404);
    for (const char* bad :
         {"/flags/DEU.PNG", "/flags/D1.PNG", "/flags/DE.GIF", "/flags/%2e%2e%2fconst.dat",
          "/flags/..%2F..%2Fetc%2Fpasswd", "/flags/../server.db", "/flags/DE.PNG/x", "/flags/"}) {
        const auto refused = Fetch(Url(bad));
        EXPECT_GE(refused.Status, 400) << bad;
        EXPECT_LT(refused.Status, 500) << bad;
        EXPECT_EQ(refused.Body.find("SQLite"), std::string::npos) << bad;
    }
}

TEST_F(ServerHttpTest, TheBuildsFlagPicturesAre48By48Png) {
#ifndef CLOAKLINE_TEST_BUILD_MAKES_FLAGS
    GTEST_SKIP() << "this build makes no flag pictures (the Qt program is not built)";
#endif
    Options.FlagsDir = DefaultFlagsDir();
    Start();
    const std::string expected = ReadAll(Options.FlagsDir + "/DE.PNG");
    ASSERT_GT(expected.size(), 24u) << "the build's flag folder " << Options.FlagsDir;
    EXPECT_EQ(Fetch(Url("/flags/de.png")).Body, expected);
    const auto un = Fetch(Url("/flags/UN.PNG"));
    ASSERT_EQ(un.Status, 200);
    ASSERT_GT(un.Body.size(), 24u);
    EXPECT_EQ(un.Body.substr(1, 3), "PNG");
    const auto be32 = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(un.Body.data() + at);
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    };
    EXPECT_EQ(be32(16), 48u) << "width";
    EXPECT_EQ(be32(20), 48u) << "height";
}

TEST_F(ServerHttpTest, PagesByPathAndByAction) {
    Start();
    for (const char* path :
         {"/home", "/help", "/support", "/eula", "/privacy", "/home?ACTION=home&12345&PID=CLK"}) {
        const auto page = Fetch(Url(path));
        EXPECT_EQ(page.Status, 200) << path;
        EXPECT_NE(page.Body.find("<title>"), std::string::npos) << path;
    }
    EXPECT_EQ(Fetch(Url("/redirect?ACTION=privary&12345")).Body, Fetch(Url("/privacy")).Body);
    EXPECT_EQ(Fetch(Url("/redirect?ACTION=help")).Body, Fetch(Url("/help")).Body);
    EXPECT_EQ(Fetch(Url("/redirect?ACTION=nothing")).Status, 404);
    EXPECT_EQ(Fetch(Url("/nothing-here")).Status, 404);
    EXPECT_EQ(Fetch(Url("/health")).Body, "ok");
}

TEST_F(ServerHttpTest, MalformedAndOversizedRequestsGet4xxAndALogLineAndTheServerGoesOn) {
    // Every refusal's own line, not a summary of them.
    Options.LogLinesPerSecond = 100;
    Start();
    struct Case {
        std::string Target;
        TFetchOptions Options;
        long Status;
    };
    const std::vector<Case> cases = {
        {"/getinfo?MagicWord=%zz", {}, 400},
        {"/update?ACTION=Update&PID=CLK&VER=0100%", {}, 400},
        {"/update?ACTION=Update&PID=CLK", {}, 400},
        {"/update?PID=CLK&VER=01000001", {}, 400},
        {"/update", {}, 400},
        {"/redirect?ACTION=Update&PID=CLK&VER=xyz", {}, 400},
        {"/update?ACTION=Update&PID=CLK&VER=01000001&pad=" + std::string(20000, 'a'), {}, 414},
        {"/health", WithBody("GET", std::string(100000, 'b')), 413},
        {"/health", WithBody("POST", "x=1"), 405},
        {"/health", WithBody("DELETE", ""), 405},
    };
    for (const Case& c : cases) {
        const auto refused = Fetch(Url(c.Target), c.Options);
        EXPECT_EQ(refused.Status, c.Status) << c.Target.substr(0, 80);
        // Still alive after each one.
        EXPECT_EQ(Fetch(Url("/health")).Body, "ok") << c.Target.substr(0, 80);
    }
    const std::string log = Log();
    EXPECT_NE(log.find("400 GET /getinfo from 127.0.0.1: broken percent-encoding"), std::string::npos) << log;
    EXPECT_NE(log.find("400 GET /update from 127.0.0.1: update: VER is not eight hexadecimal digits"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("414 "), std::string::npos) << log;
    EXPECT_NE(log.find("413 "), std::string::npos) << log;
    EXPECT_NE(log.find("405 POST /health"), std::string::npos) << log;

    // A request line that is no HTTP at all, straight on the socket.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(App->Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string junk = "\x01\x02 not http\r\n\r\n";
    ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char reply[64] = {};
    const ssize_t got = recv(fd, reply, sizeof reply - 1, 0);
    close(fd);
    if (got > 0) {
        EXPECT_EQ(std::string(reply, 9), "HTTP/1.1 ") << "either a 4xx or a closed connection";
        EXPECT_EQ(reply[9], '4');
    }
    EXPECT_EQ(Fetch(Url("/health")).Body, "ok");
}

TEST_F(ServerHttpTest, EndlessHeadersAreCutOffLongBeforeTheyEnd) {
    Start();
    const int fd = test::ConnectFrom("127.0.0.1", App->Port());
    ASSERT_GE(fd, 0);
    const std::string start = "GET /health HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    const std::string header = "X-Pad: " + std::string(4000, 'a') + "\r\n";
    constexpr std::size_t kFlood = 64u << 20;
    std::size_t sent = 0;
    while (sent < kFlood) {
        const ssize_t n = send(fd, header.data(), header.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    close(fd);
    EXPECT_LT(sent, kFlood) << "the server went on reading headers";
    EXPECT_EQ(Fetch(Url("/health")).Body, "ok");

    // Headers just past the limit, complete: one refusal, and the rest of them
    // is not read as further requests.
    const int second = test::ConnectFrom("127.0.0.1", App->Port());
    ASSERT_GE(second, 0);
    std::string request = start;
    for (int i = 0; i < 10; ++i) {
        request += header;
    }
    request += "\r\n";
    ASSERT_EQ(send(second, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string reply;
    char chunk[4096];
    for (ssize_t n = 0; (n = recv(second, chunk, sizeof chunk, 0)) > 0;) {
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    close(second);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "one answer, then the connection closed";
}

TEST(SqliteProxyStoreTest, TwoStoresOnOneFileShareEverything) {
    cloakline::test::TempDir dir;
    const std::string path = dir.Path() + "/shared.db";
    TSqliteProxyStore first(path);
    TSqliteProxyStore second(path);
    first.PutProxy(Proxy("10.0.0.1", 80, "DE", "Germany"));
    first.PutProxy(Proxy("10.0.0.2", 80, "FR", "France", true));
    second.RecordHealth("10.0.0.1:80", true, 100);
    second.SetRelease({"1.2.3.4", "info", "page"});
    EXPECT_EQ(first.RecordTouch("10.0.0.2", 80, 200), 1);

    const auto healthy = first.HealthyProxies();
    ASSERT_EQ(healthy.size(), 1u);
    EXPECT_EQ(healthy[0].Address(), "10.0.0.1:80");
    EXPECT_EQ(healthy[0].CheckedAt, 100);
    EXPECT_EQ(first.Release()->Version, "1.2.3.4");
    EXPECT_EQ(second.ListProxies().at(1).LastTouch, 200);

    // Putting a proxy again takes its new fields and forgets its health until the next check.
    second.PutProxy(Proxy("10.0.0.1", 80, "AT", "Austria"));
    EXPECT_TRUE(first.HealthyProxies().empty());
    EXPECT_EQ(first.ListProxies().at(0).Country, "Austria");
    EXPECT_TRUE(first.RemoveProxy("10.0.0.1:80"));
    EXPECT_FALSE(second.RemoveProxy("10.0.0.1:80"));
    EXPECT_EQ(second.ListProxies().size(), 1u);
}

TEST(SqliteProxyStoreTest, AFileOfANewerSchemaIsRefused) {
    cloakline::test::TempDir dir;
    const std::string path = dir.Path() + "/newer.db";
    { TSqliteProxyStore store(path); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_THROW(TSqliteProxyStore{path}, TStoreError);
}

TEST(SqliteProxyStoreTest, AStoreOfTheFirstSchemaOpensWithItsProxiesAndTakesCredentials) {
    cloakline::test::TempDir dir;
    const std::string path = dir.Path() + "/old.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The first schema as the first server wrote it, with one checked proxy.
    const char* first =
        "CREATE TABLE proxy (address TEXT PRIMARY KEY, host TEXT NOT NULL, port INTEGER NOT NULL,"
        " country_code TEXT NOT NULL, country TEXT NOT NULL, longitude TEXT NOT NULL, latitude TEXT NOT NULL,"
        " is_super INTEGER NOT NULL, healthy INTEGER NOT NULL DEFAULT 0, checked_at INTEGER, last_touch "
        "INTEGER);"
        "CREATE INDEX proxy_healthy ON proxy (healthy);"
        "CREATE INDEX proxy_host ON proxy (host);"
        "CREATE TABLE release (id INTEGER PRIMARY KEY CHECK (id = 1), version TEXT NOT NULL,"
        " info TEXT NOT NULL, page TEXT NOT NULL);"
        "INSERT INTO proxy VALUES ('10.0.0.1:80', '10.0.0.1', 80, 'DE', 'Germany', '1', '2', 1, 1, 100, "
        "NULL);"
        "INSERT INTO release VALUES (1, '1.0.0.3', 'info', 'page');"
        "PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(db, first, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    {
        TSqliteProxyStore store(path);
        const auto kept = store.HealthyProxies();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].Address(), "10.0.0.1:80");
        EXPECT_EQ(kept[0].ListAddress(), "10.0.0.1:80") << "a plain HTTP proxy, as before";
        EXPECT_EQ(kept[0].CheckedAt, 100);
        EXPECT_TRUE(kept[0].IsSuper);
        EXPECT_EQ(store.Release()->Version, "1.0.0.3");
        TProxyEntry socks = Proxy("10.0.0.2", 1080, "FR", "France");
        socks.Scheme = TProxyScheme::Socks5;
        socks.User = "u";
        socks.Password = "p";
        store.PutProxy(socks);
    }
    TSqliteProxyStore again(path);
    EXPECT_EQ(again.ListProxies().at(1).ListAddress(), "socks5://u:p@10.0.0.2:1080");
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), TSqliteProxyStore::kSchemaVersion);
    sqlite3_finalize(version);
    sqlite3_close(db);
}

// The inventory tool as a program: exit codes and what it leaves in the store.
TEST(InventoryToolTest, ImportsListsAndRefusesBadInputWithExitCode2) {
    cloakline::test::TempDir dir;
    const std::string tool = CLOAKLINE_INVENTORY_TOOL;
    const std::string db = dir.Path() + "/inv.db";
    dir.WriteFile("proxies.csv",
                  "# address,code,country,lon,lat,super\n"
                  "10.1.0.1:3128,DE,Germany,13.40,52.52,0\n"
                  "10.1.0.2:8080,us,United States,-77.03,38.90,1\n");
    dir.WriteFile("broken.csv", "10.1.0.3:3128,DE,Germany,13.40,52.52,0\n10.1.0.4,DE,Germany,1,2,0\n");
    const auto run = [&](const std::string& args) {
        const int status = std::system(
            (tool + " --db " + db + " " + args + " >" + dir.Path() + "/out.txt 2>" + dir.Path() + "/err.txt")
                .c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("import " + dir.Path() + "/proxies.csv"), 0);
    EXPECT_EQ(run("import " + dir.Path() + "/broken.csv"), 2);
    EXPECT_NE(dir.ReadFile("err.txt").find("broken.csv:2:"), std::string::npos) << dir.ReadFile("err.txt");
    EXPECT_EQ(run("add --address 10.1.0.9:80 --country-code FR --country France --lat 48.85"), 0);
    EXPECT_EQ(run("add --address 10.1.0.9 --country-code FR --country France"), 2);
    EXPECT_EQ(run("remove 10.1.0.1:3128"), 0);
    EXPECT_EQ(run("remove 10.1.0.1:3128"), 2);
    EXPECT_EQ(run("release --version 1.0.0.7 --info New"), 0);
    EXPECT_EQ(run("release --version seven"), 2);
    EXPECT_EQ(run("frobnicate"), 2);
    ASSERT_EQ(run("list"), 0);
    const std::string listed = dir.ReadFile("out.txt");
    EXPECT_EQ(listed.find("10.1.0.1:3128"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("10.1.0.3"), std::string::npos) << "nothing of a broken file is imported";
    EXPECT_NE(listed.find("10.1.0.2:8080\tUS\tUnited States\t-77.03\t38.90\tsuper\tunchecked"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("10.1.0.9:80\tFR\tFrance\t0\t48.85\tnormal\tunchecked"), std::string::npos)
        << listed;
    EXPECT_EQ(TSqliteProxyStore(db).Release()->Info, "New");
}

}  // namespace
}  // namespace cloakline::server
