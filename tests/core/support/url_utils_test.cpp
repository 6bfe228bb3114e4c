#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/support/UrlUtils.h"

namespace cloakline {
namespace {

using Lines = std::vector<std::string>;

TEST(FormEncode, KeepsLettersDigitsAndTenMarksAndEscapesTheRest) {
    struct Row {
        std::string Text;
        std::string Expected;
    };
    const std::vector<Row> rows = {
        {"a b&c/\xC3\xA9", "a+b%26c%2F%E9"},
        {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
        {"&=/:?%+~,", "%26%3D%2F%3A%3F%25%2B%7E%2C"},
        {"\"#;<>[]^`{|}\\", "%22%23%3B%3C%3E%5B%5D%5E%60%7B%7C%7D%5C"},
        {"\n\t\x7F", "%0A%09%7F"},
        {"\xE2\x82\xAC", "%80"},
        // Characters outside the code page become its "?" first.
        {"\xE6\xBC\xA2", "%3F"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Expected);
        EXPECT_EQ(FormEncode(row.Text), row.Expected);
    }
}

TEST(FormDecode, DecodesEscapesOrFailsOnBrokenOnes) {
    struct Row {
        std::string Text;
        std::optional<std::string> Expected;
    };
    const std::vector<Row> rows = {
        {"50%%+off", "50% off"},
        {"a+b", "a b"},
        {"%41%62", "Ab"},
        {"%e9", "\xC3\xA9"},
        {"%E9", "\xC3\xA9"},
        {"%80", "\xE2\x82\xAC"},
        {"%2B", "+"},
        {"%%", "%"},
        {"%%41", "%41"},
        {"a%20b", "a b"},
        {"plain", "plain"},
        {"", ""},
        {"abc%4", std::nullopt},
        {"%", std::nullopt},
        {"x%", std::nullopt},
        {"%zz", std::nullopt},
        {"%4g", std::nullopt},
        {"%g4", std::nullopt},
        {"ok%41%2", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(FormDecode(row.Text), row.Expected);
    }
}

TEST(FormDecode, ReversesFormEncodeForTextsTheCodePageHolds) {
    for (const std::string text :
         {"a b&c/\xC3\xA9", "100% + 1 = ?", "\xE2\x82\xAC 5,00 ~ \xC5\x92", "\r\n\t"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FormDecode(FormEncode(text)), text);
    }
}

TEST(ParseURLParams, SetsDecodedValuesByName) {
    struct Row {
        std::string Url;
        Lines Before;
        Lines Expected;
    };
    const std::vector<Row> rows = {
        {"qvtx:PAGE=support&X=a%20b", {}, {"PAGE=support", "X=a b"}},
        {"qvtx:PAGE=", {}, {}},
        {"qvtx:PAGE=", {"page=old", "z=1"}, {"z=1"}},
        {"qvtx:ACTION=x", {}, {"ACTION=x"}},
        {"qvtx:page?ACTION=x", {}, {"ACTION=x"}},
        // A value holding ":" loses everything up to it.
        {"qvtx:go?u=a:b", {}, {}},
        {"http://host/p?x=1&y=%41+b", {}, {"x=1", "y=A b"}},
        {"a=1&A=2", {}, {"A=2"}},
        {"a=1&b=x%4&c=3", {}, {"a=1", "c=3"}},
        {"k=a=b", {}, {"k=a=b"}},
        // Names are taken as written.
        {"a%20b=1", {}, {"a%20b=1"}},
        {"a=1", {"z=9"}, {"z=9", "a=1"}},
        {"A=new", {"a=old", "z=9"}, {"A=new", "z=9"}},
        {"", {"z=9"}, {"z=9"}},
        {"?&&", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Url);
        TStringList list;
        for (const std::string& line : row.Before) {
            list.Add(line);
        }
        ParseURLParams(row.Url, list);
        EXPECT_EQ(list.Lines(), row.Expected);
    }
}

TEST(AppendURLParams, JoinsWithTheRightMark) {
    struct Row {
        std::string Url;
        std::string Params;
        std::string Expected;
    };
    const std::vector<Row> rows = {
        {"u?a=1&", "b=2", "u?a=1&b=2"}, {"u", "b=2", "u?b=2"}, {"u?", "b=2", "u?b=2"},
        {"u?a=1", "b=2", "u?a=1&b=2"},  {"", "b=2", "b=2"},    {"http://h/p?x", "", "http://h/p?x&"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Url + " + " + row.Params);
        EXPECT_EQ(AppendURLParams(row.Url, row.Params), row.Expected);
    }
}

TEST(ClassifyOpenAddress, WebAddressesAndAbsoluteLocalFilesOnly) {
    struct Row {
        std::string Url;
        TOpenKind Kind;
        std::string Path;
    };
    const std::vector<Row> rows = {
        {"http://127.0.0.1/checkip", TOpenKind::Web, ""},
        {"HTTPS://h/a b?x=1", TOpenKind::Web, ""},
        {"\\opt\\app\\help.htm", TOpenKind::LocalFile, "\\opt\\app\\help.htm"},
        {"/opt/app/help.htm", TOpenKind::LocalFile, "\\opt\\app\\help.htm"},
        {"file:///opt/My%20App/help.htm", TOpenKind::LocalFile, "\\opt\\My App\\help.htm"},
        {"file:///C:/App/help.htm", TOpenKind::LocalFile, "C:\\App\\help.htm"},
        {"file://server/share/x", TOpenKind::Refused, ""},
        {"file:///a%00b", TOpenKind::Refused, ""},
        {"smb://server/share", TOpenKind::Refused, ""},
        {"-new-window", TOpenKind::Refused, ""},
        {"help.htm", TOpenKind::Refused, ""},
        {"\\\\server\\share\\x", TOpenKind::Refused, ""},
        {"http:evil", TOpenKind::Refused, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Url);
        const TOpenTarget target = ClassifyOpenAddress(row.Url);
        EXPECT_EQ(target.Kind, row.Kind);
        EXPECT_EQ(target.Path, row.Path);
    }
    EXPECT_TRUE(IsPathInsideFolder("\\opt\\app\\help.htm", "\\opt\\app", false));
    EXPECT_FALSE(IsPathInsideFolder("\\opt\\apps\\help.htm", "\\opt\\app", false));
    EXPECT_FALSE(IsPathInsideFolder("\\OPT\\APP\\x", "\\opt\\app", false));
    EXPECT_TRUE(IsPathInsideFolder("C:\\APP\\x", "c:\\app\\", true));
}

TEST(RedactUrlCredentials, MasksEveryUserAndPasswordAndKeepsTheRest) {
    EXPECT_EQ(RedactUrlCredentials("__MODIFY__.NORMAL_IPS=socks5://al:s3cret@1.2.3.4:1080|Germany|DE|1|2;"
                                   "2.2.2.2:80|France|FR|3|4;HTTP://bob:p@ss@h:8080|Japan|JP|5|6"),
              "__MODIFY__.NORMAL_IPS=socks5://***@1.2.3.4:1080|Germany|DE|1|2;"
              "2.2.2.2:80|France|FR|3|4;HTTP://***@h:8080|Japan|JP|5|6");
    EXPECT_EQ(RedactUrlCredentials("upstream http://u:%40x@h:1 failed\r\nnext socks5://v@h:2"),
              "upstream http://***@h:1 failed\r\nnext socks5://***@h:2");
    EXPECT_EQ(RedactUrlCredentials("http://u:p/x@h:1"), "http://***@h:1") << "a broken address is masked too";
    const std::string plain = "Update URL : http://127.0.0.1:8480/update?ACTION=Update&PID=CLK";
    EXPECT_EQ(RedactUrlCredentials(plain), plain);
    EXPECT_EQ(RedactUrlCredentials("a://"), "a://");
    EXPECT_EQ(RedactUrlCredentials(""), "");
}

}  // namespace
}  // namespace cloakline
