// The gateway's pure parts: request heads, SOCKS5 messages, addresses.
#include <gtest/gtest.h>

#include <string>

#include "gateway/ProxyRequest.h"
#include "gateway/Socks5.h"
#include "gateway/Target.h"

namespace cloakline::gateway {
namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

TEST(ProxyRequestHead, TellsTunnelsForwardsAndWhatIsNoProxyRequest) {
    const THeadParse connect = ParseRequestHead("CONNECT example.org:443 HTTP/1.1\r\nHost: x\r\n\r\n", 4096);
    ASSERT_EQ(connect.State, THeadState::Done);
    EXPECT_EQ(connect.Request.Kind, TRequestKind::Connect);
    EXPECT_EQ(connect.Request.Target, (TTarget{"example.org", 443}));

    const THeadParse v6 = ParseRequestHead("CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n\r\n", 4096);
    EXPECT_EQ(v6.Request.Target, (TTarget{"2001:db8::1", 8443}));
    EXPECT_EQ(v6.Request.Target.Authority(), "[2001:db8::1]:8443");

    const THeadParse get = ParseRequestHead("GET HTTP://Example.org/a?b=1#frag HTTP/1.1\r\n\r\nrest", 4096);
    ASSERT_EQ(get.State, THeadState::Done);
    EXPECT_EQ(get.Used, std::string("GET HTTP://Example.org/a?b=1#frag HTTP/1.1\r\n\r\n").size());
    EXPECT_EQ(get.Request.Kind, TRequestKind::Forward);
    EXPECT_EQ(get.Request.Target, (TTarget{"Example.org", 80}));
    EXPECT_EQ(get.Request.OriginForm, "/a?b=1");
    EXPECT_EQ(get.Request.AbsoluteForm, "http://Example.org:80/a?b=1");

    for (const char* refused :
         {"GET /page HTTP/1.1\r\n\r\n", "GET https://example.org/ HTTP/1.1\r\n\r\n",
          "CONNECT example.org HTTP/1.1\r\n\r\n", "GET http://user@host/ HTTP/1.1\r\n\r\n",
          "CONNECT a:0 HTTP/1.1\r\n\r\n", "CONNECT a b:1 HTTP/1.1\r\n\r\n"}) {
        const THeadParse parsed = ParseRequestHead(refused, 4096);
        EXPECT_TRUE(parsed.State == THeadState::Bad || parsed.Request.Kind == TRequestKind::Bad) << refused;
    }
    EXPECT_EQ(ParseRequestHead("\x16\x03\x01\x02\x00 garbage\r\n\r\n", 4096).State, THeadState::Bad);
    EXPECT_EQ(ParseRequestHead("GET http://a/ HTTP/1.1\r\nHost: a\r\n", 4096).State, THeadState::NeedMore);
    EXPECT_EQ(
        ParseRequestHead("GET http://a/ HTTP/1.1\r\nX: " + std::string(5000, 'x') + "\r\n\r\n", 4096).State,
        THeadState::TooLarge);
}

TEST(ProxyRequestHead, DropsOneHopsHeadersAndSetsTheNextHopsForm) {
    TRequestHead head;
    head.method(boost::beast::http::verb::post);
    head.target("http://example.org:8080/x");
    head.set("Connection", "keep-alive, X-Private");
    head.set("X-Private", "1");
    head.set("Proxy-Connection", "keep-alive");
    head.set("Proxy-Authorization", "Basic browser");
    head.set("Keep-Alive", "300");
    head.set("TE", "trailers");
    head.set("Upgrade", "h2c");
    head.set("Transfer-Encoding", "chunked");
    head.set("Host", "elsewhere");
    head.set("Accept", "*/*");
    const TProxyRequest request = ClassifyRequest(head);

    PrepareForward(head, request, false, "");
    EXPECT_EQ(std::string(head.target()), "/x");
    EXPECT_EQ(std::string(head["Host"]), "example.org:8080");
    for (const char* gone : {"Connection", "X-Private", "Proxy-Connection", "Proxy-Authorization",
                             "Keep-Alive", "TE", "Upgrade"}) {
        EXPECT_EQ(head.count(gone), 0u) << gone;
    }
    EXPECT_EQ(std::string(head["Transfer-Encoding"]), "chunked");
    EXPECT_EQ(std::string(head["Accept"]), "*/*");

    PrepareForward(head, request, true, BasicCredentials("Aladdin", "open sesame"));
    EXPECT_EQ(std::string(head.target()), "http://example.org:8080/x");
    EXPECT_EQ(std::string(head["Proxy-Authorization"]), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(BasicCredentials("a", ""), "Basic YTo=");
    EXPECT_EQ(BasicCredentials("ab", ""), "Basic YWI6");
}

TEST(Socks5Messages, ReadTheGreetingAndTheConnectRequest) {
    const socks5::TGreeting greeting = socks5::ReadGreeting(Bytes({5, 2, 2, 0, 0x99}));
    EXPECT_EQ(greeting.State, socks5::TState::Done);
    EXPECT_TRUE(greeting.OffersNoAuth);
    EXPECT_EQ(greeting.Used, 4u);
    EXPECT_FALSE(socks5::ReadGreeting(Bytes({5, 1, 2})).OffersNoAuth);
    EXPECT_EQ(socks5::ReadGreeting(Bytes({5, 3, 0})).State, socks5::TState::NeedMore);
    EXPECT_EQ(socks5::ReadGreeting(Bytes({4, 1, 0})).State, socks5::TState::Bad);

    const socks5::TRequest named =
        socks5::ReadRequest(Bytes({5, 1, 0, 3, 7, 'a', '.', 'b', '-', 'c', '.', 'd', 1, 187}));
    ASSERT_EQ(named.State, socks5::TState::Done);
    EXPECT_EQ(named.Target, (TTarget{"a.b-c.d", 443}));
    EXPECT_EQ(named.Used, 14u);
    EXPECT_EQ(socks5::ReadRequest(Bytes({5, 1, 0, 1, 10, 0, 0, 1, 0, 80})).Target, (TTarget{"10.0.0.1", 80}));
    const socks5::TRequest v6 = socks5::ReadRequest(
        Bytes({5, 1, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}));
    EXPECT_EQ(v6.Target.Host, "2001:db8:0:0:0:0:0:1");
    EXPECT_EQ(socks5::ReadRequest(Bytes({5, 1, 0, 3, 7, 'a'})).State, socks5::TState::NeedMore);

    const socks5::TRequest bind = socks5::ReadRequest(Bytes({5, 2, 0, 1, 10, 0, 0, 1, 0, 80}));
    EXPECT_EQ(bind.State, socks5::TState::Bad);
    EXPECT_EQ(bind.Failure, socks5::kCommandNotSupported);
    EXPECT_EQ(socks5::ReadRequest(Bytes({5, 1, 0, 9, 0, 0})).Failure, socks5::kAddressTypeNotSupported);
    EXPECT_EQ(socks5::ReadRequest(Bytes({5, 1, 0, 3, 3, 'a', '\r', 'b', 0, 80})).State, socks5::TState::Bad);
}

TEST(Socks5Messages, WriteWhatTheUpstreamReads) {
    EXPECT_EQ(socks5::ClientGreeting(false), Bytes({5, 1, 0}));
    EXPECT_EQ(socks5::ClientGreeting(true), Bytes({5, 1, 2}));
    EXPECT_EQ(socks5::ClientLogin("bob", "pw"), Bytes({1, 3, 'b', 'o', 'b', 2, 'p', 'w'}));
    EXPECT_EQ(socks5::ClientLogin(std::string(256, 'u'), "pw"), "");
    // Names go unresolved: the upstream looks them up.
    EXPECT_EQ(socks5::ClientConnect({"ex.org", 443}),
              Bytes({5, 1, 0, 3, 6, 'e', 'x', '.', 'o', 'r', 'g', 1, 187}));
    EXPECT_EQ(socks5::ClientConnect({"127.0.0.1", 80}), Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80}));
    EXPECT_EQ(socks5::ClientConnect({"::1", 80}),
              Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}));
    EXPECT_EQ(socks5::ReadReply(Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 'x'})).Used, 10u);
    EXPECT_EQ(socks5::ReadReply(Bytes({5, 5, 0, 3, 2, 'a', 'b', 0, 1})).Code, socks5::kConnectionRefused);
    EXPECT_EQ(socks5::ReadReply(Bytes({5, 0, 0, 4, 0})).State, socks5::TState::NeedMore);
}

TEST(GatewayTargets, ReadAuthoritiesAndHttpAddresses) {
    EXPECT_EQ(ParseAuthority("host:1"), (TTarget{"host", 1}));
    for (const char* bad : {"host", "host:", ":80", "host:65536", "host:8a", "[::1", "[x::1]:80", "a/b:80"}) {
        EXPECT_FALSE(ParseAuthority(bad).has_value()) << bad;
    }
    const auto url = ParseHttpUrl("http://[::1]:8080");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->Target, (TTarget{"::1", 8080}));
    EXPECT_EQ(url->OriginForm, "/");
    EXPECT_EQ(ParseHttpUrl("http://h?q")->OriginForm, "/?q");
    EXPECT_EQ((TTarget{"::1", 80}).HostHeader(), "[::1]");
    EXPECT_TRUE((TTarget{"1.2.3.4", 1}).IsIpv4Literal());
    EXPECT_FALSE((TTarget{"1.2.3.4.example", 1}).IsIpv4Literal());
    EXPECT_FALSE((TTarget{"1.2.3.256", 1}).IsIpv4Literal());
}

}  // namespace
}  // namespace cloakline::gateway
