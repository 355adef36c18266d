// Firmware versions in numeric dotted order, as the replacement decision compares them.
#include <gtest/gtest.h>

#include "vorn_core_lockdown_internal.h"

namespace {

struct VersionCase {
    const char *a;
    const char *b;
    int order; // of a against b
};

const VersionCase version_cases[] = {
    {"1.10", "1.9", 1},         // numbers, not text: 10 after 9
    {"1.9.0", "1.10.0", -1},
    {"10.0.0", "2.5.1", 1},
    {"3.0.0", "2.5.1", 1},
    {"2.5.1", "2.5.1", 0},
    {"4.2.1", "4.2.1.0", 0},    // a missing component counts as 0
    {"4.2.1", "4.2.1.7", -1},
    {"4.02.1", "4.2.1", 0},     // leading zeros change nothing
    {"0.0.0", "0", 0},
    {"", "0.0", 0},
    {"5.1.0a", "5.1.0", 1},     // text after the digits orders after none
    {"5.1.0a", "5.1.0b", -1},
    {"5.1.x", "5.1.1", -1},     // no digits reads as 0
    {"99999999999999999999.1", "99999999999999999998.9", 1}, // longer than any machine word
};

TEST(LockdownVersions, NumericDottedOrder)
{
    for (const VersionCase &c : version_cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(c.order, vorn_core_lockdown_compare_versions(c.a, c.b));
        EXPECT_EQ(-c.order, vorn_core_lockdown_compare_versions(c.b, c.a));
    }
}

} // namespace
