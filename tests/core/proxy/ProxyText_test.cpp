#include "core/proxy/ProxyText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proxy/ProxyAddress.h"

namespace cloakline {
namespace {

struct Row {
    std::string Text;
    const char* Why;
};

TEST(ProxyTextTest, WellFormedTextsGiveHostAndPort) {
    struct Good {
        std::string Text;
        std::string Host;
        std::uint16_t Port;
    };
    const std::vector<Good> rows = {
        {"1.2.3.4:8080", "1.2.3.4", 8080},
        {"proxy.example.com:3128", "proxy.example.com", 3128},
        {"my_proxy-2.lan:1", "my_proxy-2.lan", 1},
        {"Proxy.Example:65535", "Proxy.Example", 65535},
        {"[::1]:8080", "[::1]", 8080},
        {"[2001:db8::7]:80", "[2001:db8::7]", 80},
        {"[::ffff:1.2.3.4]:443", "[::ffff:1.2.3.4]", 443},
        {std::string(255, 'a') + ":80", std::string(255, 'a'), 80},
    };
    for (const Good& row : rows) {
        SCOPED_TRACE(row.Text);
        const auto parsed = ParseProxyText(row.Text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->Host, row.Host);
        EXPECT_EQ(parsed->Port, row.Port);
        EXPECT_TRUE(IsValidProxyText(row.Text));
    }
}

TEST(ProxyTextTest, AnythingElseIsRefused) {
    const std::vector<Row> rows = {
        {"", "the empty text is a clear, not a proxy"},
        {"1.2.3.4", "no colon"},
        {"1.2.3.4:", "no port"},
        {":8080", "no host"},
        {"1.2.3.4:80a", "port not numeric"},
        {"1.2.3.4:+80", "sign"},
        {"1.2.3.4:-80", "sign"},
        {"1.2.3.4: 80", "space before the port"},
        {"1.2.3.4:80 ", "trailing space"},
        {" 1.2.3.4:80", "leading space"},
        {"1.2.3.4:0", "port 0"},
        {"1.2.3.4:65536", "port too large"},
        {"1.2.3.4:99999", "port too large"},
        {"1.2.3.4:4294967376", "port that wraps 32 bits to 80"},
        {"1.2.3.4:080", "leading zero"},
        {"1.2.3.4:8080:1", "second colon"},
        {"a b:80", "space in the host"},
        {"host;x:80", "semicolon"},
        {"http=host:80", "equals sign"},
        {"ho\"st:80", "quote"},
        {"ho'st:80", "apostrophe"},
        {"ho\\st:80", "backslash"},
        {"host\n:80", "line break"},
        {"host:80\r\n", "line break after the port"},
        {std::string("ho\0st:80", 8), "NUL"},
        {"ho\tst:80", "tab"},
        {"ho\x7fst:80", "DEL"},
        {"h\xc3\xa9st:80", "non-ASCII letter"},
        {"-host:80", "leading hyphen"},
        {".host:80", "leading dot"},
        {"http://host:80", "a URL"},
        {"user@host:80", "credentials"},
        {"host/x:80", "slash"},
        {"[::1:80", "unclosed bracket"},
        {"[::1]80", "no colon after the bracket"},
        {"[]:80", "empty brackets"},
        {"[zz::1]:80", "not hexadecimal"},
        {"[1.2.3.4]:80", "brackets without IPv6"},
        {"::1:80", "IPv6 without brackets"},
        {std::string(256, 'a') + ":80", "host longer than any DNS name"},
        {std::string(10000, 'a') + ":80", "ten thousand characters"},
        {"1.2.3.4:" + std::string(10000, '8'), "ten thousand digits"},
        {std::string(10000, ':'), "ten thousand colons"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        EXPECT_FALSE(IsValidProxyText(row.Text)) << row.Text.substr(0, 40);
        EXPECT_FALSE(ParseProxyText(row.Text).has_value());
    }
}

TEST(ProxyTextTest, SplitTakesTheFirstColon) {
    EXPECT_EQ(SplitProxyText("1.2.3.4:8080").Host, "1.2.3.4");
    EXPECT_EQ(SplitProxyText("1.2.3.4:8080").Port, "8080");
    // Without ":" the whole text is the port and the host is empty.
    EXPECT_EQ(SplitProxyText("8080").Host, "");
    EXPECT_EQ(SplitProxyText("8080").Port, "8080");
    EXPECT_EQ(SplitProxyText("a:b:c").Host, "a");
    EXPECT_EQ(SplitProxyText("a:b:c").Port, "b:c");
    EXPECT_EQ(SplitProxyText("host:").Port, "");
    // A bracketed host keeps its colons.
    EXPECT_EQ(SplitProxyText("[::1]:8080").Host, "[::1]");
    EXPECT_EQ(SplitProxyText("[::1]:8080").Port, "8080");
    EXPECT_EQ(SplitProxyText("").Host, "");
    EXPECT_EQ(SplitProxyText("").Port, "");
}

TEST(ProxyAddressTest, UrlFormsGiveSchemeCredentialsHostAndPort) {
    struct Good {
        std::string Field;
        TProxyScheme Scheme;
        std::string User;
        std::string Password;
        std::string Host;
        std::uint16_t Port;
    };
    const auto socks = TProxyScheme::Socks5;
    const auto http = TProxyScheme::Http;
    const std::vector<Good> rows = {
        {"1.2.3.4:8080", http, "", "", "1.2.3.4", 8080},
        {"http://1.2.3.4:8080", http, "", "", "1.2.3.4", 8080},
        {"HTTP://u:p@h.example:3128", http, "u", "p", "h.example", 3128},
        {"socks5://1.2.3.4:1080", socks, "", "", "1.2.3.4", 1080},
        {"SoCkS5://alice:s3cret@10.0.0.1:1080", socks, "alice", "s3cret", "10.0.0.1", 1080},
        {"socks5h://bob:pw@proxy.lan:1080", socks, "bob", "pw", "proxy.lan", 1080},
        {"socks5://us%40er:p%3Ass%25%2F@h:1", socks, "us@er", "p:ss%/", "h", 1},
        {"socks5://user:p@ss@h:1", socks, "user", "p@ss", "h", 1},
        {"socks5://a%3Ab:p@h:1", socks, "a:b", "p", "h", 1},
        {"socks5://user:a:b@h:1", socks, "user", "a:b", "h", 1},
        {"socks5://user@h:1", socks, "user", "", "h", 1},
        {"socks5://user:@h:1", socks, "user", "", "h", 1},
        {"socks5://u:p@[::1]:1080", socks, "u", "p", "[::1]", 1080},
        {"http://[2001:db8::7]:80", http, "", "", "[2001:db8::7]", 80},
        {"socks5://u:caf%C3%A9@h:1", socks, "u", "caf\xc3\xa9", "h", 1},
        {"socks5://" + std::string(255, 'u') + ":" + std::string(255, 'p') + "@h:1", socks,
         std::string(255, 'u'), std::string(255, 'p'), "h", 1},
    };
    for (const Good& row : rows) {
        SCOPED_TRACE(row.Field);
        const auto parsed = ParseProxyAddress(row.Field);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->Scheme, row.Scheme);
        EXPECT_EQ(parsed->User, row.User);
        EXPECT_EQ(parsed->Password, row.Password);
        EXPECT_EQ(parsed->Host, row.Host);
        EXPECT_EQ(parsed->Port, row.Port);
        // The stored form reads back to the same address and shows no secret in its redacted form.
        EXPECT_EQ(ParseProxyAddress(parsed->ToText()), parsed);
        EXPECT_EQ(parsed->Redacted(),
                  (row.Scheme == socks ? "socks5://" : "") + row.Host + ":" + std::to_string(row.Port));
    }
    EXPECT_EQ(ParseProxyAddress("socks5h://u:p w@h:1"), std::nullopt) << "a raw space";
    EXPECT_EQ(ParseProxyAddress("socks5://us%40er:p%20w%7C;@h:1")->ToText(),
              "socks5://us%40er:p%20w%7C%3B@h:1")
        << "everything but the unreserved characters is encoded";
    EXPECT_EQ(ParseProxyAddress("http://1.2.3.4:80")->ToText(), "1.2.3.4:80") << "a plain HTTP proxy";
    EXPECT_EQ(ParseProxyAddress("socks5://h:1")->ToText(), "socks5://h:1");
}

TEST(ProxyAddressTest, AnythingElseIsRefused) {
    const std::vector<Row> rows = {
        {"", "empty"},
        {"https://h:443", "another scheme"},
        {"socks4://h:1080", "another scheme"},
        {"socks5:/h:1080", "one slash"},
        {"ftp://u:p@h:21", "another scheme with credentials"},
        {"u:p@h:1", "credentials without a scheme"},
        {"socks5://:p@h:1", "password without a user"},
        {"http://a%3Ab:p@h:1", "a colon in a Basic user"},
        {"socks5://@h:1", "empty user"},
        {"socks5://u:p%0D%0AX-Evil:1@h:1", "CR LF in the password"},
        {"socks5://u\r\n:p@h:1", "raw CR LF in the user"},
        {"socks5://u%00:p@h:1", "NUL"},
        {"socks5://u:p%7F@h:1", "DEL"},
        {"socks5://u:p\t@h:1", "tab"},
        {"socks5://u:p%4@h:1", "broken escape"},
        {"socks5://u:p%zz@h:1", "not hexadecimal"},
        {"socks5://u:p%@h:1", "escape cut short"},
        {"socks5://" + std::string(256, 'u') + ":p@h:1", "user longer than SOCKS5 allows"},
        {"socks5://u:" + std::string(256, 'p') + "@h:1", "password longer than SOCKS5 allows"},
        {"socks5://u:p@h", "no port"},
        {"socks5://u:p@h:0", "port 0"},
        {"socks5://u:p@h:65536", "port too large"},
        {"socks5://u:p@h:80x", "port not numeric"},
        {"socks5://u:p@h:1080/", "a path"},
        {"http://h:8080/proxy", "a path"},
        {"http://h:8080?x=1", "a query"},
        {"http://h:8080#top", "a fragment"},
        {"http://h:80/a@b", "an @ in a path is no credential"},
        {"http://u:p/x@h:80", "a slash in the credentials"},
        {"socks5://u:p@::1:1080", "IPv6 without brackets"},
        {"socks5://u:p@[::1]", "IPv6 without a port"},
        {"socks5://u:p@h;x:1", "semicolon in the host"},
        {" socks5://h:1", "leading space"},
        {"socks5://h:1 ", "trailing space"},
        {"socks5://", "nothing after the scheme"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Why);
        EXPECT_FALSE(ParseProxyAddress(row.Text).has_value()) << row.Text.substr(0, 60);
    }
}

}  // namespace
}  // namespace cloakline
