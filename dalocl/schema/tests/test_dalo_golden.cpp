// Hand-written messages of the device interface are read and written back unchanged: element and
// member names, member order, xsi types, value texts and the framing of the envelope.
#include <gtest/gtest.h>

#include "dalo_test_support.h"

namespace {

using dalo_test::Context;

struct GoldenCase {
    const char *file;
    dalo_test::ElementIO io;
    bool complete;  // every record member present and every value in range, so strict mode reads it too
};

const GoldenCase kCases[] = {
    {"get_network_response.xml", DALO_ELEMENT(getNetworkResponse), true},
    {"set_osd_user_query.xml", DALO_ELEMENT(setOsdUserQuery), true},
    {"event_session_status.xml", DALO_ELEMENT(eventSessionStatus), true},
    {"get_dhcp_option_value_response.xml", DALO_ELEMENT(getDhcpOptionValueResponse), true},
    {"get_certificate_store_response.xml", DALO_ELEMENT(getCertificateStoreResponse), true},
    {"get_inventory_response.xml", DALO_ELEMENT(getInventoryResponse), true},
    {"get_display_topology_response.xml", DALO_ELEMENT(getDisplayTopologyResponse), true},
    {"get_session_statistics_response.xml", DALO_ELEMENT(getSessionStatisticsResponse), true},
    {"set_network_response.xml", DALO_ELEMENT(setNetworkResponse), true},
    // A status code the value list does not have: kept and written back as a number in lax mode only.
    {"event_download_status_code_7.xml", DALO_ELEMENT(eventDownloadStatus), false},
};

TEST(DaloGolden, ReadAndWrittenBackUnchanged)
{
    for (const GoldenCase &c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string fixture = dalo_test::golden(c.file);
        for (bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "strict" : "lax");
            Context ctx(strict);
            int rc = 0;
            const std::string out = dalo_test::round_trip(ctx.get(), c.io, fixture, &rc);
            if (strict && !c.complete) {
                EXPECT_EQ(rc, SOAP_TYPE);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(dalo_test::normalise(out), dalo_test::normalise(fixture));
        }
    }
}

}  // namespace
