// A program linked like the daemon (its own binding, a static hidden run time, no exports) and the
// library (its binding on the shared run time) in one process: each side's run time reaches only its
// own binding's fault reader, dispatcher and namespace table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "valt_vorn_dalocl_selftest.h"
#include "valt_vornprobe_H.h"

extern SOAP_NMAC struct Namespace valt_vornprobe__namespaces[];

namespace {

const char kProbeDetail[] = "<fault xsi:type=\"probe:faultInfo\"><text>t</text><code>7</code></fault>";

std::string fault_with_detail(const std::string &detail)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:probe=\"urn:vorn-probe\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:tamsu=\"urn:not-this-binding\"><SOAP-ENV:Body><SOAP-ENV:Fault>"
           "<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value></SOAP-ENV:Code>"
           "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">probe</SOAP-ENV:Text></SOAP-ENV:Reason>"
           "<SOAP-ENV:Detail>" +
           detail + "</SOAP-ENV:Detail></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Reads a fault on a context of the program's own run time; returns the detail's type id (-1 when no
// detail was read) and the detail value.
int program_reads_fault(const std::string &message, bool *own_table, void **value)
{
    struct soap *soap = soap_new();
    *own_table = soap->namespaces == valt_vornprobe__namespaces;
    std::istringstream in(message);
    soap->is = &in;
    if (!soap_begin_recv(soap) && !soap_envelope_begin_in(soap) && !soap_recv_header(soap) && !soap_body_begin_in(soap))
        (void)soap_recv_fault(soap, 1);
    int type = -1;
    *value = nullptr;
    if (soap->fault && soap->fault->SOAP_ENV__Detail) {
        type = soap->fault->SOAP_ENV__Detail->__type;
        if (type == SOAP_TYPE_probe__faultInfo && soap->fault->SOAP_ENV__Detail->fault) {
            static thread_local probe__faultInfo copy;
            copy = *static_cast<probe__faultInfo *>(soap->fault->SOAP_ENV__Detail->fault);
            copy.text = nullptr;  // points into the context, which goes now
            *value = &copy;
        }
    }
    soap->is = nullptr;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return type;
}

TEST(DaloIsolation, EachSideReadsAFaultDetailThroughItsOwnDispatcher)
{
    // The form in which the run time itself writes typed detail content: element "fault" with xsi:type.
    const std::string own = fault_with_detail(kProbeDetail);
    for (int round = 0; round < 2; ++round) {
        // The library first in one round, the program first in the other.
        if (round == 0) {
            EXPECT_EQ(valt_vorn_dalocl_selftest(), 0);
        }
        bool own_table = false;
        void *value = nullptr;
        EXPECT_EQ(program_reads_fault(own, &own_table, &value), SOAP_TYPE_probe__faultInfo);
        EXPECT_TRUE(own_table);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(static_cast<probe__faultInfo *>(value)->code, 7);
        // The library's types are unknown to the program's dispatcher: raw detail, no type.
        EXPECT_EQ(program_reads_fault(fault_with_detail("<fault xsi:type=\"tamsu:identityParamsType\"><uniqueId>u</uniqueId>"
                                                        "</fault>"),
                                      &own_table, &value),
                  0);
        if (round == 1) {
            EXPECT_EQ(valt_vorn_dalocl_selftest(), 0);
        }
    }
}

TEST(DaloIsolation, BothSidesAtOnce)
{
    const std::string own = fault_with_detail(kProbeDetail);
    int library_failures = 0, program_failures = 0;
    std::thread library([&] {
        for (int i = 0; i < 200; ++i)
            library_failures += valt_vorn_dalocl_selftest() != 0;
    });
    for (int i = 0; i < 200; ++i) {
        bool own_table = false;
        void *value = nullptr;
        program_failures += program_reads_fault(own, &own_table, &value) != SOAP_TYPE_probe__faultInfo || !own_table;
    }
    library.join();
    EXPECT_EQ(library_failures, 0);
    EXPECT_EQ(program_failures, 0);
}

}  // namespace
