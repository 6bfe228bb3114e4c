#include "core/proxy/ProxyManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/framework/KTSettings.h"
#include "tests/core/framework/SettingsTestPlatform.h"
#include "tests/support/RecordingInfoFetcher.h"
#include "tests/support/ScriptedRandom.h"

namespace cloakline {
namespace {

using test::RecordingInfoFetcher;
using test::ScriptedRandom;
using test::SettingsTestPlatform;

class ProxyManagerTest : public ::testing::Test {
  protected:
    // Writes the product constants and opens the store and the manager on them.
    void Start(const std::string& normal, const std::string& super = "", const std::string& extra = "") {
        Env.WriteConst("[setting]\r\nNORMAL_IPS=" + normal + "\r\nSUPER_IPS=" + super + "\r\n" + extra);
        Settings = std::make_unique<TKTSettings>(Env.P, "");
        Manager = std::make_unique<TProxyManager>(*Settings, Fetcher, Draws);
        Manager->LoadSettings();
    }
    std::string Pick(std::string_view country,
                     TProxyRange range = TProxyRange::KNormal,
                     bool clearUsed = false) {
        return Manager->GetIdleProxy(country, clearUsed, range, true).IP;
    }

    SettingsTestPlatform Env;
    std::unique_ptr<TKTSettings> Settings;
    RecordingInfoFetcher Fetcher;
    ScriptedRandom Draws;  // all-zero shuffle draws keep the list order
    std::unique_ptr<TProxyManager> Manager;
};

TEST(ProxyLineTest, FieldsGoWhereTheLineFormatPutsThem) {
    const TProxyRec rec = ParseProxyLine("1.2.3.4:8080|Germany|DE|10.5|51.2", true);
    EXPECT_EQ(rec.IP, "1.2.3.4");
    EXPECT_EQ(rec.Port, "8080");
    EXPECT_EQ(rec.Country_Long, "Germany");
    EXPECT_EQ(rec.Country_Short, "DE");
    EXPECT_EQ(rec.Longitude, "10.5");
    EXPECT_EQ(rec.Latitude, "51.2");
    EXPECT_TRUE(rec.IsSuper);
    EXPECT_EQ(rec.ProxyText(), "1.2.3.4:8080");

    EXPECT_EQ(ParseProxyLine("1.2.3.4:80|A|AA|1|2|extra|more", false).Latitude, "2");
    EXPECT_EQ(ParseProxyLine("h:1:2|X|XX||", false).Port, "1:2") << "only the first colon splits";
}

TEST(ProxyLineTest, DamagedLinesReadTheirMissingPartsAsEmpty) {
    const TProxyRec shortLine = ParseProxyLine("5.6.7.8:3128|France", false);
    EXPECT_EQ(shortLine.IP, "5.6.7.8");
    EXPECT_EQ(shortLine.Country_Long, "France");
    EXPECT_EQ(shortLine.Country_Short, "");
    EXPECT_EQ(shortLine.Latitude, "");

    const TProxyRec noColon = ParseProxyLine("5.6.7.8|France|FR|2|46", false);
    EXPECT_FALSE(noColon.HasAddress());
    EXPECT_EQ(noColon.Port, "5.6.7.8");

    EXPECT_EQ(ParseProxyLine("", false), TProxyRec{});
    EXPECT_EQ(ParseProxyLine(":80|X|XX|0|0", false).IP, "");

    const std::string huge(10000, 'x');
    const TProxyRec big = ParseProxyLine(huge + ":" + huge + "|\x01\x7f|\t\r|", false);
    EXPECT_EQ(big.IP.size(), 10000u);
    EXPECT_EQ(big.Port.size(), 10000u);
    EXPECT_EQ(big.Country_Long, "\x01\x7f");
}

TEST(ProxyLineTest, AnAddressFieldWrittenAsAUrlKeepsItsSchemeAndCredentialsApart) {
    const TProxyRec socks = ParseProxyLine("SOCKS5://al%40ice:p@ss@1.2.3.4:1080|Germany|DE|10.5|51.2", true);
    EXPECT_EQ(socks.IP, "1.2.3.4");
    EXPECT_EQ(socks.Port, "1080");
    EXPECT_EQ(socks.ProxyText(), "1.2.3.4:1080") << "what a browser or the panel could see: no credentials";
    EXPECT_EQ(socks.Scheme, TProxyScheme::Socks5);
    EXPECT_EQ(socks.User, "al@ice");
    EXPECT_EQ(socks.Password, "p@ss");
    EXPECT_EQ(socks.Country_Short, "DE");
    EXPECT_EQ(socks.Latitude, "51.2");
    EXPECT_TRUE(socks.NeedsGateway());
    EXPECT_EQ(socks.UpstreamAddress()->ToText(), "socks5://al%40ice:p%40ss@1.2.3.4:1080");

    const TProxyRec plain = ParseProxyLine("http://[::1]:8080|Japan|JP|1|2", false);
    EXPECT_EQ(plain.ProxyText(), "[::1]:8080");
    EXPECT_FALSE(plain.NeedsGateway()) << "a URL without credentials is today's HTTP proxy";
    EXPECT_TRUE(ParseProxyLine("http://u:p@h:1|X|XX|0|0", false).NeedsGateway());

    for (const char* broken : {"socks5://u:p@h:99999|Nowhere|NW|1|2", "socks4://h:1|Nowhere|NW|1|2",
                               "socks5://:p@h:1|Nowhere|NW|1|2", "http://h:1/x|Nowhere|NW|1|2"}) {
        const TProxyRec rec = ParseProxyLine(broken, false);
        EXPECT_FALSE(rec.HasAddress()) << broken;
        EXPECT_EQ(rec.Port, "") << broken;
        EXPECT_EQ(rec.Password, "") << broken;
        EXPECT_EQ(rec.Country_Short, "NW") << "the other fields stay: " << broken;
    }
    EXPECT_EQ(ParseProxyLine("u:p@h:1|X|XX|0|0", false).IP, "u") << "without a scheme, today's split";
}

TEST_F(ProxyManagerTest, LoadingUnescapesApostrophesDropsEmptyLinesAndStartsInTheUS) {
    Start(R"(1.1.1.1:80|Cote d\'Ivoire|CI|1|2;;2.2.2.2:81|A\b|AA|3|4;)", ";;9.9.9.9:1|S|SS|0|0",
          "TARGET_COUNTRY=DE\r\n");
    ASSERT_EQ(Manager->NormalProxyList().Count(), 2u);
    EXPECT_EQ(Manager->NormalProxyList()[0], "1.1.1.1:80|Cote d'Ivoire|CI|1|2");
    EXPECT_EQ(Manager->NormalProxyList()[1], R"(2.2.2.2:81|A\b|AA|3|4)") << "other backslashes stay";
    EXPECT_EQ(Manager->SuperProxyList().Lines(), std::vector<std::string>{"9.9.9.9:1|S|SS|0|0"});
    EXPECT_EQ(Manager->TargetCountry(), "US");

    Manager->SetTargetCountry("FR");
    EXPECT_TRUE(Manager->LoadSettings());
    EXPECT_EQ(Manager->NormalProxyList().Count(), 2u) << "a second load replaces, never appends";
    EXPECT_EQ(Manager->SuperProxyList().Count(), 1u);
    EXPECT_EQ(Manager->TargetCountry(), "US");
}

TEST_F(ProxyManagerTest, LoadSucceedsOnlyWithOrdinaryProxies) {
    Start("", "9.9.9.9:1|S|SS|0|0");
    EXPECT_FALSE(Manager->LoadSettings());
    Settings->SetSettingstring("NORMAL_IPS", ";1.1.1.1:80|A|AA|0|0");
    EXPECT_TRUE(Manager->LoadSettings());
}

TEST_F(ProxyManagerTest, CountryQueriesWalkOrdinaryThenSuperAndIgnoreCase) {
    Start("1.1.1.1:80|Germany|DE|10|51;2.2.2.2:80|France|FR|2|46;1.1.1.1:80|Germany|DE|10|51",
          "3.3.3.3:80|germany|de|11|52;4.4.4.4:80|Japan|JP|139|35");
    TStringList countries;
    countries.Add("FRANCE");
    Manager->GetCountryList(&countries);
    EXPECT_EQ(countries.Lines(), (std::vector<std::string>{"FRANCE", "Germany", "Japan"}));
    Manager->GetCountryList(nullptr);

    EXPECT_EQ(Manager->GetcountryListCount("DE", false), 2) << "duplicate lines count each time";
    EXPECT_EQ(Manager->GetcountryListCount("de", true), 3);
    EXPECT_EQ(Manager->GetcountryListCount("UN", true), 5);
    EXPECT_EQ(Manager->GetcountryListCount("un", true), 0) << "only the exact text is the wildcard";

    EXPECT_EQ(Manager->GetCountryShort("JAPAN"), "JP");
    EXPECT_EQ(Manager->GetCountryShort("Atlantis"), "");
    EXPECT_EQ(Manager->GetCountryLong("fr"), "France");
    std::string longi = "keep", lati = "keep";
    Manager->GetCountryPosition("Atlantis", longi, lati);
    EXPECT_EQ(longi + lati, "keepkeep");
    Manager->GetCountryPosition("japan", longi, lati);
    EXPECT_EQ(longi, "139");
    EXPECT_EQ(lati, "35");

    TProxyRec rec;
    rec.IP = "untouched";
    TProxyManager::GetProxyRec(Manager->NormalProxyList(), 3, false, rec);
    TProxyManager::GetProxyRec(Manager->NormalProxyList(), -1, false, rec);
    EXPECT_EQ(rec.IP, "untouched");
    TProxyManager::GetProxyRec(Manager->SuperProxyList(), 1, true, rec);
    EXPECT_EQ(rec.IP, "4.4.4.4");
    EXPECT_TRUE(rec.IsSuper);
}

TEST_F(ProxyManagerTest, ChoosesEachProxyOnceThenStartsAgainWhenTheCountryIsUsedUp) {
    Start("1.1.1.1:80|Germany|DE|0|0;2.2.2.2:80|France|FR|0|0;3.3.3.3:80|Germany|DE|0|0");
    EXPECT_EQ(Pick("de"), "1.1.1.1");
    EXPECT_EQ(Pick("DE"), "3.3.3.3");
    EXPECT_EQ(Pick("FR"), "2.2.2.2");
    EXPECT_EQ(Manager->UsedProxyList().Lines(), (std::vector<std::string>{"1.1.1.1", "3.3.3.3", "2.2.2.2"}));
    // Germany used up: the whole used list is emptied, France included.
    EXPECT_EQ(Pick("DE"), "1.1.1.1");
    EXPECT_EQ(Manager->UsedProxyList().Lines(), std::vector<std::string>{"1.1.1.1"});
    EXPECT_EQ(Pick("UN"), "2.2.2.2");
}

TEST_F(ProxyManagerTest, TheShuffledOrderDecidesWhichProxyComesFirst) {
    Start("1.1.1.1:80|A|AA|0|0;2.2.2.2:80|A|AA|0|0;3.3.3.3:80|A|AA|0|0");
    // Line 0 to position 1, then the rest to the front: 213, 123, 312; each
    // later all-front pass reverses: 213, 312, 213.
    Draws.Queue(2, 1);
    EXPECT_EQ(Pick("AA"), "2.2.2.2");
    EXPECT_EQ(Draws.Seedings, 2) << "the choice and the shuffle each re-seed";
    EXPECT_EQ(Draws.Bounds.size(), 4u * 3u)
        << "four passes of three draws, the empty super list draws nothing";
}

TEST_F(ProxyManagerTest, KeepsTheCurrentProxyUnlessAskedToChange) {
    Start("1.1.1.1:80|A|AA|0|0;2.2.2.2:80|A|AA|0|0");
    TProxyRec current = ParseProxyLine("7.7.7.7:8|Z|ZZ|0|0", false);
    Manager->SetTargetProxy(current);
    EXPECT_EQ(Manager->GetIdleProxy("AA", false, TProxyRange::KNormal, false), current);
    EXPECT_TRUE(Manager->UsedProxyList().Empty());
    EXPECT_TRUE(Draws.Bounds.empty());

    EXPECT_EQ(Manager->GetIdleProxy("AA", false, TProxyRange::KNormal, true).IP, "1.1.1.1");
    EXPECT_EQ(Manager->TargetProxy(), current) << "the caller applies the choice, not the manager";

    Manager->SetTargetProxy({});
    EXPECT_EQ(Manager->GetIdleProxy("AA", false, TProxyRange::KNormal, false).IP, "2.2.2.2")
        << "without a current proxy there is nothing to keep";
}

TEST_F(ProxyManagerTest, NothingIdleGivesBackThePreviousProxy) {
    Start("1.1.1.1:80|A|AA|0|0");
    EXPECT_EQ(Manager->GetIdleProxy("ZZ", false, TProxyRange::KAll, true), TProxyRec{});
    Manager->SetTargetProxy(ParseProxyLine("1.1.1.1:80|A|AA|0|0", false));
    Pick("AA");
    // A country without records empties the used list and finds nothing.
    EXPECT_EQ(Manager->GetIdleProxy("ZZ", false, TProxyRange::KAll, true).IP, "1.1.1.1");
    EXPECT_TRUE(Manager->UsedProxyList().Empty());
}

TEST_F(ProxyManagerTest, AskingToClearTheUsedListStartsAfresh) {
    Start("1.1.1.1:80|A|AA|0|0;2.2.2.2:80|A|AA|0|0");
    EXPECT_EQ(Pick("AA"), "1.1.1.1");
    EXPECT_EQ(Pick("AA", TProxyRange::KNormal, true), "1.1.1.1");
    EXPECT_EQ(Manager->UsedProxyList().Count(), 1u);
}

TEST_F(ProxyManagerTest, AnyRangeTriesSuperProxiesFirstOnceInFive) {
    Start("1.1.1.1:80|A|AA|0|0", "8.8.8.8:80|A|AA|0|0");
    Draws.Queue(10, 2);
    const TProxyRec normal = Manager->GetIdleProxy("AA", false, TProxyRange::KAll, true);
    EXPECT_EQ(normal.IP, "1.1.1.1");
    EXPECT_FALSE(normal.IsSuper);
    EXPECT_EQ(Draws.Bounds.back(), 10u) << "the one-in-five draw follows the shuffle";

    Draws.Queue(10, 1);
    const TProxyRec super = Manager->GetIdleProxy("AA", false, TProxyRange::KAll, true);
    EXPECT_EQ(super.IP, "8.8.8.8");
    EXPECT_TRUE(super.IsSuper);

    Draws.Bounds.clear();
    Manager->GetIdleProxy("AA", true, TProxyRange::KSuper, true);
    Manager->GetIdleProxy("AA", true, TProxyRange::KNormal, true);
    EXPECT_EQ(std::count(Draws.Bounds.begin(), Draws.Bounds.end(), 10u), 0) << "only the any range draws";
}

TEST_F(ProxyManagerTest, SuperRangeFallsBackToOrdinaryProxies) {
    Start("1.1.1.1:80|A|AA|0|0", "8.8.8.8:80|A|AA|0|0;9.9.9.9:80|B|BB|0|0");
    EXPECT_EQ(Pick("AA", TProxyRange::KSuper), "8.8.8.8");
    const TProxyRec fallBack = Manager->GetIdleProxy("AA", false, TProxyRange::KSuper, true);
    EXPECT_EQ(fallBack.IP, "1.1.1.1");
    EXPECT_FALSE(fallBack.IsSuper);
}

TEST_F(ProxyManagerTest, OnlyTheOrdinaryRangeCountsSuperProxiesWhenDecidingToStartAgain) {
    Start("1.1.1.1:80|A|AA|0|0", "8.8.8.8:80|A|AA|0|0");
    // Any range: the used-up ordinary list empties the used list although the
    // super proxy was never handed out.
    Draws.Queue(10, 5);
    EXPECT_EQ(Pick("AA", TProxyRange::KAll), "1.1.1.1");
    Draws.Queue(10, 5);
    EXPECT_EQ(Pick("AA", TProxyRange::KAll), "1.1.1.1");

    // Ordinary range: the unused super proxy holds the used list back, and
    // nothing ordinary is idle, so the previous proxy comes back.
    Manager->SetTargetProxy(ParseProxyLine("6.6.6.6:1|P|PP|0|0", false));
    EXPECT_EQ(Pick("AA", TProxyRange::KNormal), "6.6.6.6");
    EXPECT_EQ(Manager->UsedProxyList().Lines(), std::vector<std::string>{"1.1.1.1"});
}

TEST_F(ProxyManagerTest, UsedAddressesCompareWithoutLetterCase) {
    Start("host.example:80|A|AA|0|0;HOST.EXAMPLE:81|A|AA|0|0;other:82|A|AA|0|0");
    EXPECT_EQ(Pick("AA"), "host.example");
    EXPECT_EQ(Pick("AA"), "other") << "the same host in capitals counts as handed out";
}

TEST_F(ProxyManagerTest, OrganizeEmptiesTheUsedListOnlyWhenTheCountryIsUsedUp) {
    Start("1.1.1.1:80|A|AA|0|0;2.2.2.2:80|B|BB|0|0", "3.3.3.3:80|A|AA|0|0");
    Pick("AA");
    Pick("BB");
    Manager->OrganizeUsedList("AA", true);
    EXPECT_EQ(Manager->UsedProxyList().Count(), 2u) << "the super proxy of AA is still idle";
    Manager->OrganizeUsedList("AA", false);
    EXPECT_TRUE(Manager->UsedProxyList().Empty());
    Pick("BB");
    Manager->OrganizeUsedList("CC", false);
    EXPECT_TRUE(Manager->UsedProxyList().Empty()) << "a country without proxies empties it every time";
}

// A country of one ordinary entry, two that only the gateway can use and
// one whose URL does not parse; one more country served by SOCKS5 alone.
constexpr const char* kMixedList =
    "socks5://u:p@2.2.2.2:1080|Aland|AA|0|0;1.1.1.1:80|Aland|AA|0|0;http://u:p@3.3.3.3:80|Aland|AA|0|0;"
    "socks5://broken:0|Aland|AA|0|0;socks5://5.5.5.5:1080|Cland|CC|0|0";

TEST_F(ProxyManagerTest, WithoutTheGatewayOnlyWhatABrowserCanUseIsHandedOutAndACountryStillStartsAgain) {
    Start(kMixedList);
    Manager->SetGatewayAvailable(false);
    EXPECT_EQ(Pick("AA"), "1.1.1.1");
    // The rest of Aland needs the gateway: Aland counts as used up and starts again.
    EXPECT_EQ(Pick("AA"), "1.1.1.1");
    EXPECT_EQ(Manager->UsedProxyList().Lines(), std::vector<std::string>{"1.1.1.1"});
    EXPECT_EQ(Manager->GetcountryListCount("AA", true), 1);
    EXPECT_EQ(Manager->GetIdleProxy("CC", false, TProxyRange::KAll, true), TProxyRec{});
    TStringList countries;
    Manager->GetCountryList(&countries);
    EXPECT_EQ(countries.Lines(), std::vector<std::string>{"Aland"}) << "Cland has nothing a browser can use";

    Manager->SetGatewayAvailable(true);
    Manager->ClearUsedProxyList();
    std::vector<std::string> taken;
    for (int i = 0; i < 4; ++i) {
        const TProxyRec rec = Manager->GetIdleProxy("AA", false, TProxyRange::KNormal, true);
        taken.push_back(rec.IP + (rec.NeedsGateway() ? "+gateway" : ""));
    }
    EXPECT_EQ(taken,
              (std::vector<std::string>{"2.2.2.2+gateway", "1.1.1.1", "3.3.3.3+gateway", "2.2.2.2+gateway"}))
        << "the broken entry is never handed out, nor counted";
    EXPECT_EQ(Manager->GetcountryListCount("AA", true), 3);
    EXPECT_EQ(Pick("CC"), "5.5.5.5");
    countries.Clear();
    Manager->GetCountryList(&countries);
    EXPECT_EQ(countries.Lines(), (std::vector<std::string>{"Aland", "Cland"}));
}

TEST_F(ProxyManagerTest, AProxyOfTheGatewayIsNeitherKeptNorGivenBackOnceItIsOff) {
    Start(kMixedList);
    const TProxyRec socks = ParseProxyLine("socks5://u:p@2.2.2.2:1080|Aland|AA|0|0", false);
    Manager->SetTargetProxy(socks);
    EXPECT_EQ(Manager->GetIdleProxy("AA", false, TProxyRange::KAll, false), socks);
    Manager->SetGatewayAvailable(false);
    EXPECT_EQ(Manager->GetIdleProxy("ZZ", false, TProxyRange::KAll, true), TProxyRec{})
        << "nothing idle: no fallback to a proxy no browser can use";
    EXPECT_EQ(Manager->GetIdleProxy("AA", false, TProxyRange::KAll, false).ProxyText(), "1.1.1.1:80")
        << "nothing worth keeping, so a new one is chosen";
}

TEST_F(ProxyManagerTest, RandomSortShufflesInPlaceAndLeavesSuperAloneWhenAsked) {
    Start("");
    TStringList two{"a", "b"};
    TStringList one{"x"};
    Draws.Default = 0;
    Manager->RandomSort(two, one, true);
    EXPECT_EQ(two, (TStringList{"a", "b"})) << "four swaps give the starting order";
    EXPECT_EQ(one, TStringList{"x"});

    TStringList normal{"a", "b", "c"};
    TStringList super{"s1", "s2", "s3"};
    Draws.Bounds.clear();
    Draws.Queue(2, 1);
    Manager->RandomSort(normal, super, false);
    EXPECT_EQ(normal, (TStringList{"b", "a", "c"}));
    EXPECT_EQ(super, (TStringList{"s1", "s2", "s3"}));
    EXPECT_EQ(Draws.Bounds.size(), 12u);

    // With super included the passes alternate: three ordinary draws, three super.
    Draws.Bounds.clear();
    TStringList longer{"a", "b", "c", "d"};
    Manager->RandomSort(longer, super, true);
    const std::vector<std::uint32_t> onePass = {3, 3, 3, 3, 2, 2, 2};
    ASSERT_EQ(Draws.Bounds.size(), 4 * onePass.size());
    EXPECT_TRUE(std::equal(onePass.begin(), onePass.end(), Draws.Bounds.begin() + 7));
}

TEST_F(ProxyManagerTest, LocalInformationIsAskedAtTheConfiguredAddressAndKeptWhenItArrives) {
    Start("", "", "URL.GetInfo=http://127.0.0.1:9/info\r\nApp.MagicWord=w0rd\r\n");
    int notified = 0;
    Manager->SetOnGetCurrentLocalInfo([&](TProxyManager& sender) {
        EXPECT_EQ(&sender, Manager.get());
        ++notified;
    });
    Manager->GetCurrentLocalInfo();
    ASSERT_EQ(Fetcher.Requests.size(), 1u);
    EXPECT_EQ(Fetcher.Requests[0].Url, "http://127.0.0.1:9/info?MagicWord=w0rd");

    Fetcher.Requests[0].OnInfoGot(
        "ip=1.2.3.4\r\nCOUNTRY_SHORT=DE\nCountry_Long=Germany\rCITY=Ber=lin\r\nX=1");
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(Manager->LocalInfoValue("IP"), "1.2.3.4");
    EXPECT_EQ(Manager->LocalInfoValue("COUNTRY_SHORT"), "DE");
    EXPECT_EQ(Manager->LocalInfoValue("COUNTRY_LONG"), "Germany");
    EXPECT_EQ(Manager->LocalInfoValue("CITY"), "Ber=lin");
    EXPECT_EQ(Manager->LocalInfo().Count(), 5u);

    Manager->GetCurrentLocalInfo();
    Fetcher.Requests[1].OnInfoGot("IP=5.6.7.8");
    EXPECT_EQ(Manager->LocalInfoValue("CITY"), "") << "the last answer replaces the whole information";
    EXPECT_EQ(notified, 2);
}

TEST_F(ProxyManagerTest, AnEmptyMagicWordStillEndsTheAddressWithItsName) {
    Start("", "", "URL.GetInfo=http://h/i\r\n");
    Manager->GetCurrentLocalInfo();
    EXPECT_EQ(Fetcher.Requests.at(0).Url, "http://h/i?MagicWord=");
}

TEST_F(ProxyManagerTest, AnswersArrivingAfterTheManagerIsGoneAreDropped) {
    Start("", "", "URL.GetInfo=http://h/i\r\n");
    int notified = 0;
    Manager->SetOnGetCurrentLocalInfo([&](TProxyManager&) { ++notified; });
    Manager->GetCurrentLocalInfo();
    TOnInfoGot late = Fetcher.Requests.at(0).OnInfoGot;
    Manager.reset();
    late("IP=1.2.3.4");  // under ASan, any touch of the freed manager fails here
    EXPECT_EQ(notified, 0);
}

TEST_F(ProxyManagerTest, TouchFillsEveryPlaceholderWithTheProxyAddress) {
    Start("", "", "SUPER_TOUCH=http://h/touch?ip={1}&again={1}\r\n");
    Manager->Touch(ParseProxyLine("8.8.8.8:80|A|AA|0|0", true));
    EXPECT_EQ(Fetcher.Requests.at(0).Url, "http://h/touch?ip=8.8.8.8&again=8.8.8.8");
    Fetcher.Requests.at(0).OnInfoGot("ignored");
    EXPECT_TRUE(Manager->LocalInfo().Empty()) << "a touch answer is not local information";

    Settings->SetSettingstring("SUPER_TOUCH", "http://h/fixed");
    Manager->Touch(ParseProxyLine("8.8.8.8:80|A|AA|0|0", true));
    EXPECT_EQ(Fetcher.Requests.at(1).Url, "http://h/fixed");
}

}  // namespace
}  // namespace cloakline
