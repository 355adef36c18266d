// The WSDL as a front end's contract: a client built by an independent SOAP implementation (the npm
// package "soap", installed under the build tree) from the generated WSDL alone calls the service
// over TLS with SOAP 1.2, and reads its answers and faults.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vornci_test_support.h"

namespace {

// The client's lines by operation.
std::map<std::string, vornci_test::FrontEndLine> run_client(int port, const std::string &calls, std::string *raw)
{
    const vornci_test::Material &m = vornci_test::material();
    const vornci_test::FrontEnd front_end = {VORNCI_NODE_MODULES, VORNCI_FRONTEND_CLIENT, VORNCI_WSDL, m.ca, m.client,
                                             m.pass, m.dir};
    std::map<std::string, vornci_test::FrontEndLine> lines;
    for (const vornci_test::FrontEndLine &line : vornci_test::run_front_end(front_end, port, calls, raw))
        lines[line.op] = line;
    return lines;
}

TEST(VornciFrontEnd, AClientBuiltFromTheWsdlCallsTheService)
{
    vornci_test::Service service;
    ASSERT_EQ(service.result(), 0);
    const std::string target = "{\"targetType\":\"targetTypeHost\",\"macAddress\":\"00:11:22:33:44:55\",\"uniqueId\":\"u-1\"}";
    const std::string calls =
        "[{\"op\":\"discoveryCheckPassword\",\"args\":{\"discoveryCheckPasswordParams\":{\"target\":" + target +
        ",\"password\":\"front-secret\"}}},"
        "{\"op\":\"discoveryDoDiscovery\",\"args\":{\"discoveryDoDiscoveryParams\":{\"targetType\":\"targetTypeAll\","
        "\"getAttributes\":true}}},"
        "{\"op\":\"discoveryRediscover\",\"args\":{\"discoveryRediscoverParams\":{\"target\":{\"targetType\":\"targetTypeHost\","
        "\"macAddress\":\"" + std::string(18, 'm') + "\",\"uniqueId\":\"u\"}}}},"
        "{\"op\":\"lockdownSetTargetLabel\",\"args\":{\"lockdownSetTargetLabelParams\":{\"target\":" + target +
        ",\"label\":{\"tamsuDeviceName\":\"Desk 7\",\"setTamsuDeviceName\":true,\"setTamsuDeviceDescription\":false,"
        "\"setGenericTag\":false}}}},"
        "{\"op\":\"downloadDoDownload\",\"args\":null}]";
    std::string raw;
    const std::map<std::string, vornci_test::FrontEndLine> lines = run_client(service.port(), calls, &raw);
    ASSERT_EQ(lines.count("operations"), 1u) << raw;
    EXPECT_EQ(lines.at("operations").detail,
              "discoveryDoDiscovery,discoveryRediscover,discoveryDoRediscovery,discoveryAddTargetAtIP,"
              "discoveryScanIPAddressRange,discoveryCancelScanIPAddressRange,discoveryAddTargetAtFQDN,"
              "discoveryCheckPassword,discoveryDoDNSSRVUpdate,downloadRegisterFtpFile,downloadDoDownload,"
              "lockdownDoLockdown,lockdownSetTargetLabel,lockdownDoResetTargets,peeringWriteClientPeering,"
              "logReadEventLog")
        << raw;
    struct Expected {
        const char *op, *code, *reason;
    };
    // Every request was read as the service's own binding reads it: past the checks to the manager
    // call (absent managers answer -503), or refused by a check.
    const Expected expected[] = {
        {"discoveryCheckPassword", "SOAP-ENV:Receiver", "-503:valt_vorn_core_vornci_check_password failed"},
        {"discoveryDoDiscovery", "SOAP-ENV:Receiver", "-503:valt_vorn_core_slp_do_discovery failed"},
        {"discoveryRediscover", "SOAP-ENV:Sender", "-501:target.macAddress string is too long"},
        {"lockdownSetTargetLabel", "SOAP-ENV:Receiver", "-503:valt_vorn_core_lockdown_set_target_label failed"},
        {"downloadDoDownload", "SOAP-ENV:Receiver", "-503:valt_vorn_core_download_download_targets failed"},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.op);
        ASSERT_EQ(lines.count(e.op), 1u) << raw;
        const vornci_test::FrontEndLine &l = lines.at(e.op);
        EXPECT_EQ(l.outcome, "fault") << raw;
        EXPECT_EQ(l.detail, e.code) << raw;
        EXPECT_EQ(l.reason, e.reason) << raw;
    }
    EXPECT_EQ(vornci_test::read_log().find("front-secret"), std::string::npos);
}

}  // namespace
