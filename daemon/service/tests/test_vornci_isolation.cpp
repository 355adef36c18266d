// The daemon's two bindings in one process: this program is linked as the daemon is (the service's
// binding hidden, with its own static run time) and loads the device library (its binding on the
// shared run time). Each side's run time reaches only its own fault reader, dispatcher and namespace
// table, before and after the other side has served or read, and while both work at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "valt_vorn_dalocl_selftest.h"
#include "valt_vornci_namespaces.h"
#include "vornci_test_support.h"

namespace {

std::string fault_with_detail(const std::string &detail)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:vorncore=\"" +
           vornci_test::vorncore_ns() +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:tamsu=\"urn:not-this-binding\">"
           "<SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>"
           "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">-503:x failed</SOAP-ENV:Text>"
           "</SOAP-ENV:Reason><SOAP-ENV:Detail>" +
           detail + "</SOAP-ENV:Detail></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Reads a fault on a context of the program's own run time: the detail's type id (-1 without
// detail), whether the context came with the service's table, and the target type read.
int service_reads_fault(const std::string &message, bool *own_table, int *target_type)
{
    struct soap *soap = soap_new();
    *own_table = soap->namespaces == valt_vornci__namespaces;
    vorn_soap_io::read_fault(soap, message);
    int type = -1;
    *target_type = -1;
    if (soap->fault && soap->fault->SOAP_ENV__Detail) {
        type = soap->fault->SOAP_ENV__Detail->__type;
        if (type == SOAP_TYPE_vorncore__targetIdType && soap->fault->SOAP_ENV__Detail->fault)
            *target_type = static_cast<struct vorncore__targetIdType *>(soap->fault->SOAP_ENV__Detail->fault)->targetType;
    }
    vorn_soap_io::free_context(soap);
    return type;
}

const char kServiceDetail[] =
    "<fault xsi:type=\"vorncore:targetIdType\"><targetType>targetTypeHost</targetType></fault>";
const char kDeviceDetail[] = "<fault xsi:type=\"tamsu:identityParamsType\"><uniqueId>u</uniqueId></fault>";

void expect_service_side_own()
{
    bool own_table = false;
    int target_type = 0;
    EXPECT_EQ(service_reads_fault(fault_with_detail(kServiceDetail), &own_table, &target_type),
              SOAP_TYPE_vorncore__targetIdType);
    EXPECT_TRUE(own_table);
    EXPECT_EQ(target_type, vorncore__targetType__targetTypeHost);
    // the device library's types are unknown to the service's dispatcher: raw detail, no type
    EXPECT_EQ(service_reads_fault(fault_with_detail(kDeviceDetail), &own_table, &target_type), 0);
}

TEST(VornciIsolation, EachSideReadsFaultsThroughItsOwnDispatcher)
{
    vornci_test::Service service;
    ASSERT_EQ(service.result(), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // the library first in one round, the service in the other
        if (round == 0) {
            EXPECT_EQ(valt_vorn_dalocl_selftest(), 0);
        }
        expect_service_side_own();
        // the service writes a fault through its own hooks on a served connection
        const vornci_test::Answer a = vornci_test::call(service.port(), "<vorncore:discoveryRediscover/>");
        EXPECT_EQ(vornci_test::fault_of(a).reason, "-501:RPC requires input parameter");
        expect_service_side_own();
        if (round == 1) {
            EXPECT_EQ(valt_vorn_dalocl_selftest(), 0);
        }
    }
}

TEST(VornciIsolation, BothSidesAtOnce)
{
    vornci_test::Service service;
    ASSERT_EQ(service.result(), 0);
    int library_failures = 0, served_failures = 0, read_failures = 0;
    std::thread library([&] {
        for (int i = 0; i < 200; ++i)
            library_failures += valt_vorn_dalocl_selftest() != 0;
    });
    std::thread served([&] {
        for (int i = 0; i < 20; ++i)
            served_failures += vornci_test::fault_of(vornci_test::call(service.port(), "<vorncore:discoveryRediscover/>"))
                                   .reason != "-501:RPC requires input parameter";
    });
    for (int i = 0; i < 200; ++i) {
        bool own_table = false;
        int target_type = 0;
        read_failures += service_reads_fault(fault_with_detail(kServiceDetail), &own_table, &target_type) !=
                             SOAP_TYPE_vorncore__targetIdType ||
                         !own_table;
    }
    library.join();
    served.join();
    EXPECT_EQ(library_failures, 0);
    EXPECT_EQ(served_failures, 0);
    EXPECT_EQ(read_failures, 0);
}

}  // namespace
