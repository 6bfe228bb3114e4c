// The server's pure parts: range table, request checks, answers, inventory
// lines and command lines.
#include <gtest/gtest.h>

#include "server/core/AddressRanges.h"
#include "server/core/Answers.h"
#include "server/core/CommandLine.h"
#include "server/core/Ipv4.h"
#include "server/core/ProxyEntry.h"
#include "server/core/Requests.h"

namespace cloakline::server {
namespace {

std::uint32_t Ip(std::string_view text) {
    return ParseIpv4(text).value();
}

TProxyEntry Proxy(std::string host, std::uint16_t port, std::string code, std::string country, bool super) {
    TProxyEntry e;
    e.Host = std::move(host);
    e.Port = port;
    e.CountryCode = std::move(code);
    e.Country = std::move(country);
    e.Longitude = "13.40";
    e.Latitude = "52.52";
    e.IsSuper = super;
    return e;
}

TEST(Ipv4Test, ReadsDottedAddressesAndRefusesEverythingElse) {
    EXPECT_EQ(Ip("127.0.0.21"), 0x7F000015u);
    EXPECT_EQ(Ip("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(FormatIpv4(0x0A000102u), "10.0.1.2");
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", "a.b.c.d",
                            "1..2.3", "::1", "1.2.3.-4"}) {
        EXPECT_FALSE(ParseIpv4(bad)) << bad;
    }
}

TEST(AddressRangesTest, TheFirstMatchingLineWinsAndBoundsAreInclusive) {
    TAddressRanges::TParseError error;
    const auto table = TAddressRanges::Parse(
        "# test networks\r\n"
        "127.0.0.21,127.0.0.21,de,Germany,Berlin\r\n"
        "\r\n"
        "127.0.0.0, 127.0.0.255 ,FR,France,Paris, 1er\n"
        "10.0.0.0,10.255.255.255,US,United States,\n",
        error);
    ASSERT_TRUE(table) << error.Line << ": " << error.Reason;
    EXPECT_EQ(table->Size(), 3u);
    EXPECT_EQ(table->Find(Ip("127.0.0.21")), (TAddressPlace{"DE", "Germany", "Berlin"}));
    EXPECT_EQ(table->Find(Ip("127.0.0.0")), (TAddressPlace{"FR", "France", "Paris, 1er"}));
    EXPECT_EQ(table->Find(Ip("127.0.0.255"))->Code, "FR");
    EXPECT_EQ(table->Find(Ip("10.255.255.255")), (TAddressPlace{"US", "United States", ""}));
    EXPECT_FALSE(table->Find(Ip("127.0.1.0")));
    EXPECT_FALSE(table->Find(Ip("9.255.255.255")));
}

TEST(AddressRangesTest, AWrongLineRefusesTheWholeTableAndSaysWhere) {
    struct Case {
        const char* Text;
        std::size_t Line;
    };
    for (const Case& c :
         {Case{"1.1.1.1,1.1.1.1,DE,Germany,Berlin\n1.1.1.1,1.1.1.1,DE\n", 2},
          Case{"# c\n1.1.1.300,1.1.1.1,DE,Germany,Berlin", 2}, Case{"2.2.2.2,1.1.1.1,DE,Germany,Berlin", 1},
          Case{"1.1.1.1,1.1.1.1,DEU,Germany,Berlin", 1}, Case{"1.1.1.1,1.1.1.1,DE,,Berlin", 1},
          Case{"1.1.1.1,1.1.1.1,DE,Ger|many,Berlin", 1}, Case{"1.1.1.1,1.1.1.1,DE,Germany,Ber;lin", 1}}) {
        TAddressRanges::TParseError error;
        EXPECT_FALSE(TAddressRanges::Parse(c.Text, error)) << c.Text;
        EXPECT_EQ(error.Line, c.Line) << c.Text;
        EXPECT_FALSE(error.Reason.empty());
    }
}

TEST(QueryTest, DecodesParametersAndRefusesBrokenEscapes) {
    const auto q = TQuery::Parse("/update?ACTION=Update&12345&PID=C%4CK&LANG=English+UK&empty=&VER=01000001");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Get("action"), "Update");
    EXPECT_EQ(q->Get("PID"), "CLK");
    EXPECT_EQ(q->Get("LANG"), "English UK");
    EXPECT_EQ(q->Get("12345"), "");
    EXPECT_EQ(q->Get("empty"), "");
    EXPECT_FALSE(q->Get("missing"));
    EXPECT_EQ(TQuery::Parse("/health")->Size(), 0u);

    for (const char* bad : {"/getinfo?MagicWord=%zz", "/getinfo?MagicWord=%4", "/getinfo?MagicWord=abc%",
                            "/getinfo?Magic%G1Word=x", "/touch?ip=1.2.3.4%0D%0AX:y", "/touch?ip=%00"}) {
        EXPECT_FALSE(TQuery::Parse(bad)) << bad;
    }
}

TEST(UpdateRequestTest, NeedsTheUpdatePageTheProductAndAHexVersion) {
    std::string reason;
    const auto ok = ReadUpdateRequest(*TQuery::Parse("/u?ACTION=update&PID=CLK&VER=0100000A"), reason);
    ASSERT_TRUE(ok) << reason;
    EXPECT_EQ(ok->ClientVersion, 0x0100000Au);
    EXPECT_EQ(ok->Product, "CLK");
    for (const char* bad :
         {"/u?PID=CLK&VER=01000001", "/u?ACTION=home&PID=CLK&VER=01000001", "/u?ACTION=Update&VER=01000001",
          "/u?ACTION=Update&PID=&VER=01000001", "/u?ACTION=Update&PID=CLK",
          "/u?ACTION=Update&PID=CLK&VER=1000001", "/u?ACTION=Update&PID=CLK&VER=0100000G"}) {
        reason.clear();
        EXPECT_FALSE(ReadUpdateRequest(*TQuery::Parse(bad), reason)) << bad;
        EXPECT_FALSE(reason.empty()) << bad;
    }
}

TEST(FlagNameTest, OnlyTwoLettersAndPngInAnyCase) {
    EXPECT_EQ(FlagCodeOfFileName("DE.PNG"), "DE");
    EXPECT_EQ(FlagCodeOfFileName("de.png"), "DE");
    EXPECT_EQ(FlagCodeOfFileName("uN.Png"), "UN");
    for (const char* bad : {"", "D.PNG", "DEU.PNG", "D1.PNG", "..PNG", "../etc/passwd", "DE.PNG.", "DE.GIF",
                            "DE.PN", ".PNG", "DE%2F.PNG", "DE/.PNG"}) {
        EXPECT_EQ(FlagCodeOfFileName(bad), "") << bad;
    }
}

TEST(TouchTargetTest, TakesAnAddressWithOrWithoutItsPort) {
    const auto both = ReadTouchTarget("10.0.0.5:3128");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->Host, "10.0.0.5");
    EXPECT_EQ(both->Port, 3128);
    const auto hostOnly = ReadTouchTarget("proxy-1.example.net");
    ASSERT_TRUE(hostOnly);
    EXPECT_EQ(hostOnly->Host, "proxy-1.example.net");
    EXPECT_FALSE(hostOnly->Port);
    for (const char* bad : {"", ":80", "1.2.3.4:0", "1.2.3.4:70000", "1.2.3.999", "a b", "x;y", "{1}",
                            "socks5://1.2.3.4:1080", "http://u:p@1.2.3.4:80"}) {
        EXPECT_FALSE(ReadTouchTarget(bad)) << bad;
    }
}

TEST(ProxyListTest, LinesInTheProgramsFormatJoinedOnOneLineWithEscapedApostrophes) {
    const std::vector<TProxyEntry> entries = {Proxy("10.0.0.1", 8080, "DE", "Germany", false),
                                              Proxy("10.0.0.2", 3128, "CI", "Cote d'Ivoire", false)};
    EXPECT_EQ(ProxyListLine(entries[0]), "10.0.0.1:8080|Germany|DE|13.40|52.52");
    EXPECT_EQ(ProxyListValue(entries, 1024),
              "10.0.0.1:8080|Germany|DE|13.40|52.52;10.0.0.2:3128|Cote d\\'Ivoire|CI|13.40|52.52");
    EXPECT_EQ(ProxyListValue({}, 1024), "");
    // Entries that do not fit are left out whole, never cut.
    EXPECT_EQ(ProxyListValue(entries, 40), "10.0.0.1:8080|Germany|DE|13.40|52.52");
    EXPECT_EQ(ProxyListValue(entries, 10), "");
}

TEST(ProxyListTest, SocksAndCredentialsGoOutInTheUrlFormAndAreShownMasked) {
    std::string reason;
    const auto socks = ParseImportLine("socks5://al%2Cice:p@ss;x@10.0.0.1:1080,DE,Germany,1,2,0", reason);
    ASSERT_TRUE(socks) << reason;
    EXPECT_EQ(socks->Address(), "10.0.0.1:1080") << "the inventory's key";
    EXPECT_EQ(socks->Scheme, TProxyScheme::Socks5);
    EXPECT_EQ(socks->User, "al,ice");
    EXPECT_EQ(socks->Password, "p@ss;x");
    EXPECT_EQ(ProxyListLine(*socks), "socks5://al%2Cice:p%40ss%3Bx@10.0.0.1:1080|Germany|DE|1|2");
    EXPECT_EQ(socks->Shown(), "socks5://***@10.0.0.1:1080");

    const auto http = ParseImportLine("HTTP://bob:pw@proxy.example:3128,FR,France,1,2,1", reason);
    ASSERT_TRUE(http) << reason;
    EXPECT_EQ(ProxyListLine(*http), "http://bob:pw@proxy.example:3128|France|FR|1|2");
    EXPECT_EQ(http->Shown(), "http://***@proxy.example:3128");
    EXPECT_EQ(ProxyListLine(*ParseImportLine("socks5h://10.0.0.2:1080,FR,France,1,2,0", reason)),
              "socks5://10.0.0.2:1080|France|FR|1|2");
    EXPECT_EQ(ProxyListLine(*ParseImportLine("http://10.0.0.3:80,FR,France,1,2,0", reason)),
              "10.0.0.3:80|France|FR|1|2")
        << "what a browser can use stays host:port";

    for (const char* bad :
         {"https://10.0.0.1:443,DE,Germany,1,2,0", "socks5://:pw@10.0.0.1:1080,DE,Germany,1,2,0",
          "socks5://u:p%0A@10.0.0.1:1080,DE,Germany,1,2,0", "socks5://u:p@[::1]:1080,DE,Germany,1,2,0",
          "socks5://u:p@my_host:1080,DE,Germany,1,2,0", "socks5://u:p@1.2.3.999:1080,DE,Germany,1,2,0",
          "socks5://u:a,b@10.0.0.1:1080,DE,G,1,2,0"}) {
        EXPECT_FALSE(ParseImportLine(bad, reason)) << bad;
        EXPECT_FALSE(reason.empty()) << bad;
    }
    // An entry put together in code is checked the same way.
    TProxyEntry entry = *http;
    entry.User.clear();
    EXPECT_TRUE(CheckProxyEntry(entry)) << "a password without a user";
    entry.User = "a\nb";
    EXPECT_TRUE(CheckProxyEntry(entry)) << "a control character in a request header";
}

TEST(UpdateAnswerTest, ReportsANewerReleaseAndPushesBothListsAndTheAddresses) {
    TUpdateAnswerInput in;
    in.MagicWord = "word";
    in.Release = TRelease{"1.0.0.2", "Version 1.0.0.2 is out", "http://example.test/get"};
    in.ClientVersion = 0x01000001u;
    in.Proxies = {Proxy("10.0.0.1", 80, "DE", "Germany", false), Proxy("10.0.0.2", 81, "US", "USA", true)};
    in.Pages = {"http://srv:8480", "http://host:8480/checkip"};
    const std::string answer = BuildUpdateAnswer(in);
    EXPECT_EQ(answer.rfind("magicword=word\r\nResult=1\r\ninfo=Version 1.0.0.2 is out\r\n"
                           "page=http://example.test/get\r\n",
                           0),
              0u)
        << answer;
    EXPECT_NE(answer.find("\r\n__MODIFY__.NORMAL_IPS=10.0.0.1:80|Germany|DE|13.40|52.52\r\n"),
              std::string::npos);
    EXPECT_NE(answer.find("\r\n__MODIFY__.SUPER_IPS=10.0.0.2:81|USA|US|13.40|52.52\r\n"), std::string::npos);
    for (const char* line :
         {"__MODIFY__.SUPER_TOUCH=http://srv:8480/touch?ip={1}",
          "__MODIFY__.URL.CheckIP=http://host:8480/checkip", "__MODIFY__.URL.FlagPath=http://srv:8480/flags/",
          "__MODIFY__.URL.GetInfo=http://srv:8480/getinfo", "__MODIFY__.URL.privary=http://srv:8480/privacy",
          "__MODIFY__.URL.home=http://srv:8480/home"}) {
        EXPECT_NE(answer.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line;
    }

    in.ClientVersion = 0x01000002u;
    EXPECT_NE(BuildUpdateAnswer(in).find("\r\nResult=0\r\ninfo=\r\npage=\r\n"), std::string::npos)
        << "the same version is the latest";
    in.Release.reset();
    EXPECT_NE(BuildUpdateAnswer(in).find("\r\nResult=0\r\n"), std::string::npos) << "no release record";
}

TEST(LocalInfoAnswerTest, FourLinesWithEmptyPlaceWhenUnknown) {
    EXPECT_EQ(BuildLocalInfoAnswer("1.2.3.4", TAddressPlace{"DE", "Germany", "Berlin"}),
              "IP=1.2.3.4\r\nCOUNTRY_SHORT=DE\r\nCOUNTRY_LONG=Germany\r\nCITY=Berlin\r\n");
    EXPECT_EQ(BuildLocalInfoAnswer("1.2.3.4", std::nullopt),
              "IP=1.2.3.4\r\nCOUNTRY_SHORT=\r\nCOUNTRY_LONG=\r\nCITY=\r\n");
}

TEST(CheckIpPageTest, CarriesTheAddressAndCodeInTheirSpans) {
    const std::string page = BuildCheckIpPage("127.0.0.21", TAddressPlace{"DE", "<Germany>", ""});
    EXPECT_NE(page.find("<span id=\"ip\">127.0.0.21</span>"), std::string::npos);
    EXPECT_NE(page.find("<span id=\"country\">DE</span>"), std::string::npos);
    EXPECT_EQ(page.find("<Germany>"), std::string::npos) << "names are escaped";
}

TEST(ImportLineTest, ReadsGoodLinesAndSaysWhatIsWrongWithTheOthers) {
    std::string reason;
    const auto e = ParseImportLine(" 10.1.2.3:3128 , de , Germany , 13.40 , 52.52 , 1\r", reason);
    ASSERT_TRUE(e) << reason;
    EXPECT_EQ(e->Address(), "10.1.2.3:3128");
    EXPECT_EQ(e->CountryCode, "DE");
    EXPECT_EQ(e->Country, "Germany");
    EXPECT_TRUE(e->IsSuper);
    EXPECT_FALSE(ParseImportLine("# comment", reason));
    EXPECT_TRUE(reason.empty());
    EXPECT_FALSE(ParseImportLine("   ", reason));
    EXPECT_TRUE(reason.empty());
    for (const char* bad :
         {"10.1.2.3,DE,Germany,1,2,0", "10.1.2.3:80,DEU,Germany,1,2,0", "10.1.2.3:80,DE,Ger|many,1,2,0",
          "10.1.2.3:80,DE,Ger\\many,1,2,0", "10.1.2.3:80,DE,Germany,181,2,0",
          "10.1.2.3:80,DE,Germany,1,nan,0", "10.1.2.3:80,DE,Germany,1,2,yes", "10.1.2.3:80,DE,Germany,1,2"}) {
        EXPECT_FALSE(ParseImportLine(bad, reason)) << bad;
        EXPECT_FALSE(reason.empty()) << bad;
    }
}

TEST(CommandLineTest, ServerFlagsWithTheirDefaultsAndRefusals) {
    std::string error;
    const auto defaults = ParseServerOptions({"--db", "s.db"}, error);
    ASSERT_TRUE(defaults) << error;
    EXPECT_EQ(defaults->Listen, "127.0.0.1");
    EXPECT_EQ(defaults->Port, 8480);
    EXPECT_EQ(defaults->MagicWord, "cloakline-reference");
    EXPECT_EQ(defaults->HealthIntervalSeconds, 60);
    EXPECT_EQ(defaults->GeoIpPath, "/usr/share/GeoIP/GeoIP.dat");

    const auto set = ParseServerOptions({"--db", "s.db", "--port", "0", "--public-base", "http://h:1/",
                                         "--checkip-url", "http://h:1/checkip", "--health-interval", "5"},
                                        error);
    ASSERT_TRUE(set) << error;
    EXPECT_EQ(set->Port, 0);
    EXPECT_EQ(set->PublicBase, "http://h:1");
    EXPECT_EQ(set->HealthIntervalSeconds, 5);

    for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                                {"--port", "1"},
                                                {"--db", "s.db", "--port", "65536"},
                                                {"--db", "s.db", "--port"},
                                                {"--db", "s.db", "--bogus", "1"},
                                                {"--db", "s.db", "extra"},
                                                {"--db", "s.db", "--public-base", "ftp://x"},
                                                {"--db", "s.db", "--health-interval", "0"}}) {
        error.clear();
        EXPECT_FALSE(ParseServerOptions(bad, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(CommandLineTest, InventoryCommands) {
    std::string error;
    const auto add =
        ParseInventoryCommand({"--db", "s.db", "add", "--address", "10.0.0.1:80", "--country-code", "de",
                               "--country", "Germany", "--lon", "13.40", "--super"},
                              error);
    ASSERT_TRUE(add) << error;
    EXPECT_EQ(add->Action, TInventoryAction::KAdd);
    EXPECT_EQ(add->Entry.CountryCode, "DE");
    EXPECT_EQ(add->Entry.Longitude, "13.40");
    EXPECT_EQ(add->Entry.Latitude, "0");
    EXPECT_TRUE(add->Entry.IsSuper);

    const auto release =
        ParseInventoryCommand({"--db", "s.db", "release", "--version", "1.0.0.1", "--info", "New"}, error);
    ASSERT_TRUE(release) << error;
    EXPECT_EQ(release->Release.Version, "1.0.0.1");

    EXPECT_EQ(ParseInventoryCommand({"--db", "s.db", "remove", "10.0.0.1:80"}, error)->Address,
              "10.0.0.1:80");
    EXPECT_EQ(ParseInventoryCommand({"--db", "s.db", "import", "f.csv"}, error)->File, "f.csv");
    EXPECT_EQ(ParseInventoryCommand({"--db", "s.db", "remove", "socks5://u:p@10.0.0.1:1080"}, error)->Address,
              "10.0.0.1:1080");
    const auto socks =
        ParseInventoryCommand({"--db", "s.db", "add", "--address", "socks5://u:p%25w@10.0.0.1:1080",
                               "--country-code", "DE", "--country", "Germany"},
                              error);
    ASSERT_TRUE(socks) << error;
    EXPECT_EQ(socks->Entry.UpstreamAddress(),
              (TProxyAddress{TProxyScheme::Socks5, "10.0.0.1", 1080, "u", "p%w"}));

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"list"},
          {"--db", "s.db"},
          {"--db", "s.db", "fly"},
          {"--db", "s.db", "add", "--address", "10.0.0.1", "--country-code", "DE", "--country", "Germany"},
          {"--db", "s.db", "add", "--address", "10.0.0.1:80", "--country-code", "DE"},
          {"--db", "s.db", "remove"},
          {"--db", "s.db", "release", "--version", "1.0.0"},
          {"--db", "s.db", "release", "--version", "1.0.0.256"}}) {
        error.clear();
        EXPECT_FALSE(ParseInventoryCommand(bad, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace cloakline::server
