// The WSDL as a front end's contract: a client built by an independent SOAP implementation (the npm
// package "soap", installed under the build tree) from the generated WSDL alone calls the service
// over TLS with SOAP 1.2, and reads its answers and faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vornci_test_support.h"

namespace {

struct Line {
    std::string outcome, detail, reason;
};

// Runs the client with the calls; each output line by its first field.
std::map<std::string, Line> run_client(int port, const std::string &calls, std::string *raw)
{
    const vornci_test::Material &m = vornci_test::material();
    const std::string passfile = m.dir + "/frontend.pass";
    std::ofstream(passfile) << m.pass;
    const std::string callsfile = m.dir + "/frontend-calls.json";
    std::ofstream(callsfile) << calls;
    const std::string command = "NODE_PATH='" VORNCI_NODE_MODULES "' node '" VORNCI_FRONTEND_CLIENT "' '" VORNCI_WSDL
                                "' 'https://127.0.0.1:" + std::to_string(port) + "' '" + m.ca + "' '" + m.client +
                                "' '" + passfile + "' \"$(cat '" + callsfile + "')\" 2>&1";
    std::map<std::string, Line> lines;
    FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        return lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, out) != nullptr) {
        *raw += buf;
        std::string line(buf);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, '\t');)
            fields.push_back(f);
        fields.resize(4);
        lines[fields[0]] = {fields[1], fields[2], fields[3]};
    }
    pclose(out);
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
    const std::map<std::string, Line> lines = run_client(service.port(), calls, &raw);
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
        const Line &l = lines.at(e.op);
        EXPECT_EQ(l.outcome, "fault") << raw;
        EXPECT_EQ(l.detail, e.code) << raw;
        EXPECT_EQ(l.reason, e.reason) << raw;
    }
    EXPECT_EQ(vornci_test::read_log().find("front-secret"), std::string::npos);
}

}  // namespace
