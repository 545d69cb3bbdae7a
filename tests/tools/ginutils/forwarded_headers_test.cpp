// The forwarding-header helpers over the header values a proxy meets.
#include <gtest/gtest.h>

#include <string>

#include "tools/ginutils/forwarded_headers.h"

namespace vdm::ginutils {
namespace {

TEST(ForwardedHeaders, FirstValueAndParameters) {
    // The part before the first comma is taken and the blanks around it are cut, so b.example and
    // its comma never show.
    EXPECT_EQ(FirstForwardedValue("  a.example , b.example"), "a.example");
    EXPECT_EQ(FirstForwardedValue(""), "");
    struct Case {
        std::string header;
        std::string name;
        std::string value;
    };
    // Names match whatever their case, blanks around the name and the equals sign do not count,
    // and a pair of quotes comes off the value. The name has to match whole, so protocol=x holds
    // no proto. A parameter that is not there reads as the empty string.
    for (const Case& one : {
             Case{"host=a;proto=https", "proto", "https"},
             Case{"for=1.2.3.4; Proto = \"http\" ;host=x", "proto", "http"},
             Case{"PROTO=wss", "proto", "wss"},
             Case{"host=a, proto=https", "proto", ""},  // only the first element counts
             Case{"host=\"127.0.0.1:80\"", "host", "127.0.0.1:80"},
             Case{"protocol=x", "proto", ""},
             Case{"", "host", ""},
         }) {
        SCOPED_TRACE(one.header);
        EXPECT_EQ(ForwardedParameter(one.header, one.name), one.value);
    }
    // The X-Forwarded value goes before the proto parameter of the Forwarded value.
    EXPECT_EQ(UpstreamForwardedValue(" https , http", "proto=ws", "proto"), "https");
    // An empty first element counts as no value. The search does not move on to http but falls
    // back to the Forwarded value, which says ws.
    EXPECT_EQ(UpstreamForwardedValue(" , http", "proto=ws", "proto"), "ws");
}

TEST(ForwardedHeaders, AddParameterQuotesAndPlaces) {
    struct Case {
        std::string header;
        std::string name;
        std::string value;
        std::string result;
    };
    // A value with a colon or brackets has to stand in quotes to be valid in a Forwarded header;
    // http needs none, and quotes already there are not doubled. The parameter joins the first
    // element: with "for=a , for=b" it lands before the comma.
    for (const Case& one : {
             Case{"", "host", "127.0.0.1:8080", "host=\"127.0.0.1:8080\""},
             Case{"", "host", "[::1]", "host=\"[::1]\""},
             Case{"", "host", "\"quoted:1\"", "host=\"quoted:1\""},
             Case{"", "proto", "http", "proto=http"},
             Case{" for=a ", "proto", "http", "for=a;proto=http"},
             Case{"for=a , for=b", "proto", "http", "for=a;proto=http, for=b"},
             Case{"proto=https", "proto", "http", "proto=https"},  // already there
             Case{"for=a", "proto", "", "for=a"},                  // nothing to add
         }) {
        SCOPED_TRACE(one.header + " + " + one.name);
        EXPECT_EQ(AddForwardedParameter(one.header, one.name, one.value), one.result);
    }
}

TEST(ForwardedHeaders, SetHostAndProtoPreferTheRequestsOwn) {
    struct Case {
        ForwardingHeaders in;
        ForwardingHeaders out;
        std::string scheme;
    };
    // With nothing inbound the fallbacks m:1 and http fill all three headers. A Forwarded value
    // alone fills the two empty X-Forwarded ones, and a list shrinks to its first entry, "a, b" to
    // a.
    for (const Case& one : {
             Case{{}, {"host=\"m:1\";proto=http", "m:1", "http"}, "http"},
             Case{{"", "up.example", "https"}, {"host=up.example;proto=https", "up.example", "https"}, "https"},
             Case{{"proto=wss;host=h", "", ""}, {"proto=wss;host=h", "h", "wss"}, "wss"},
             Case{{"", "a, b", " ftp , x"}, {"host=a;proto=ftp", "a", "ftp"}, "ftp"},
         }) {
        SCOPED_TRACE(one.in.forwarded + "|" + one.in.xForwardedHost + "|" + one.in.xForwardedProto);
        EXPECT_EQ(RequestScheme(one.in, false), one.scheme == "http" ? "http" : one.scheme);
        ForwardingHeaders headers = one.in;
        // The setters change the headers in place, and each adds its parameter at the end. Host
        // before proto is what gives "host=...;proto=..." in the expected values.
        SetForwardedHost(headers, "m:1");
        SetForwardedProto(headers, "http");
        EXPECT_EQ(headers.forwarded, one.out.forwarded);
        EXPECT_EQ(headers.xForwardedHost, one.out.xForwardedHost);
        EXPECT_EQ(headers.xForwardedProto, one.out.xForwardedProto);
    }
    // Without any forwarding header the second argument decides: true gives https, false gave http
    // in the first case above.
    EXPECT_EQ(RequestScheme({}, true), "https");
}

TEST(ForwardedHeaders, PrefixFollowsAnInboundOne) {
    EXPECT_EQ(ForwardedPrefix("", "/dev/A#1/"), "/dev/A#1");
    EXPECT_EQ(ForwardedPrefix("", "/dev/A"), "/dev/A");
    // The inbound prefix goes in front and loses its closing slash, so the joint has just one. An
    // inbound "/" therefore adds nothing.
    EXPECT_EQ(ForwardedPrefix("/outer/", "/dev/A/"), "/outer/dev/A");
    EXPECT_EQ(ForwardedPrefix("/", "/dev/A"), "/dev/A");
}

}  // namespace
}  // namespace vdm::ginutils
