// The client connections' TLS session cache: bounded by device address with the least recently
// used dropped first, and the device address read from a request URL.
#include <openssl/ssl.h>

#include <string>

#include <gtest/gtest.h>

#include "soapcl_internal.h"

namespace {

std::string device(int i) { return "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1:50000"; }

TEST(SessionCache, StaysWithinItsBoundOverTwoThousandDevices)
{
    soapcl::SessionCache cache;
    const int devices = 2000;
    const int bound = static_cast<int>(soapcl::SessionCache::kDefaultBound);
    ASSERT_LT(bound, devices);
    for (int i = 0; i < devices; ++i) {
        cache.put(device(i), SSL_SESSION_new());
        ASSERT_LE(cache.size(), static_cast<size_t>(bound));
        if (i == 10) {
            // a device in use stays while others come and go
            cache.put(device(0), cache.take(device(0)));
        }
    }
    EXPECT_EQ(static_cast<size_t>(bound), cache.size());
    EXPECT_FALSE(cache.contains(device(0)));
    EXPECT_FALSE(cache.contains(device(devices - bound - 1)));
    for (int i = devices - bound; i < devices; ++i)
        ASSERT_TRUE(cache.contains(device(i))) << i;
    // a second session of a device replaces its first
    cache.put(device(devices - 1), SSL_SESSION_new());
    EXPECT_EQ(static_cast<size_t>(bound), cache.size());
    cache.drop(device(devices - 1));
    EXPECT_FALSE(cache.contains(device(devices - 1)));
    EXPECT_EQ(nullptr, cache.take(device(devices - 1)));
}

TEST(SessionCache, TakeHandsTheSessionOverAndPutBringsItBackAsTheNewest)
{
    soapcl::SessionCache cache(2);
    SSL_SESSION *a = SSL_SESSION_new();
    cache.put("a:1", a);
    cache.put("b:1", SSL_SESSION_new());
    SSL_SESSION *taken = cache.take("a:1");
    EXPECT_EQ(a, taken);
    EXPECT_FALSE(cache.contains("a:1"));  // no second connection gets the same session
    EXPECT_EQ(nullptr, cache.take("a:1"));
    cache.put("a:1", taken);
    cache.put("c:1", SSL_SESSION_new());  // b, the least recently used, goes
    EXPECT_TRUE(cache.contains("a:1"));
    EXPECT_FALSE(cache.contains("b:1"));
    cache.clear();
    EXPECT_EQ(0u, cache.size());
}

TEST(SessionCache, DeviceAddressOfAUrl)
{
    struct Case {
        const char *url;
        const char *key;
    };
    const Case cases[] = {
        {"https://127.0.0.2:50000", "127.0.0.2:50000"},
        {"HTTPS://10.1.2.3:50000/path?x", "10.1.2.3:50000"},
        {"https://device.example", "device.example:443"},
        {"http://127.0.0.2:50000", ""},
        {"https://:50000", ""},
        {"https://127.0.0.2:", ""},
        {"https://127.0.0.2:0", ""},
        {"https://127.0.0.2:70000", ""},
        {"https://127.0.0.2:50x00", ""},
        {"https://user@127.0.0.2:50000", ""},
        {"https://[::1]:50000", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(c.key, soapcl::session_key(c.url, &host, &port)) << c.url;
    }
    std::string host;
    int port = 0;
    EXPECT_EQ("", soapcl::session_key(nullptr, &host, &port));
    soapcl::session_key("https://127.0.0.9:50001", &host, &port);
    EXPECT_EQ("127.0.0.9", host);
    EXPECT_EQ(50001, port);
}

}  // namespace
