// The system proxy setting: which variable is read, and how its text becomes host and port.

#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zk {
namespace {

EnvironmentLookup fake(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(SystemProxyText, LowerCaseFirstThenUpperCaseEmptyIsUnset) {
    EXPECT_EQ(system_proxy_text(fake({{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:2"}})), "a:1");
    EXPECT_EQ(system_proxy_text(fake({{"HTTP_PROXY", "b:2"}})), "b:2");
    EXPECT_EQ(system_proxy_text(fake({{"http_proxy", " "}, {"HTTP_PROXY", "b:2"}})), "b:2");
    EXPECT_FALSE(system_proxy_text(fake({})).has_value());
    EXPECT_FALSE(system_proxy_text(fake({{"http_proxy", ""}})).has_value());
    EXPECT_FALSE(system_proxy_text(fake({{"https_proxy", "c:3"}})).has_value());
}

TEST(SystemProxySetting, TextsGiveHostAndPort) {
    struct Row {
        const char* text;
        const char* host;
        const char* port;
    } rows[] = {
        {"http://127.0.0.1:3128/", "127.0.0.1", "3128"},
        {"http://127.0.0.1:3128", "127.0.0.1", "3128"},
        {"http://proxy.example/", "proxy.example", "80"},
        {"proxy.example:8080", "proxy.example", "8080"},
        {"proxy.example", "proxy.example", "80"},
        {"HTTP://user:secret@10.1.2.3:8000/path", "10.1.2.3", "8000"},
        {"http=10.0.0.1:8080;https=10.0.0.2:8443", "10.0.0.1", "8080"},
        {"ftp=10.0.0.9:21;http=h:81", "h", "81"},
        {"10.0.0.1:8080;10.0.0.2:9090", "10.0.0.1", "8080"},
        {"  http://h:1/ \n", "h", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto setting = parse_proxy_setting(row.text);
        ASSERT_TRUE(setting.has_value());
        EXPECT_EQ(setting->host, row.host);
        EXPECT_EQ(setting->port, row.port);
    }
}

TEST(SystemProxySetting, TextsWithoutHostOrWithBadPortGiveNothing) {
    for (const char* text : {"", "http://", "http://:8080/", ":8080", "h:0", "h:65536", "h:abc",
                             "http://h:/", "http://h:80x/", ";h:80"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_proxy_setting(text).has_value());
    }
}

}  // namespace
}  // namespace zk
