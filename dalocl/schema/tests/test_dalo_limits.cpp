// Hostile and broken input: every message here is refused with a gSOAP error, within the limits the
// library sets on its contexts, and without a crash. Also: contexts on several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dalo_test_support.h"
#include "vorn_dalocl_limits.h"

namespace {

using dalo_test::Context;
using dalo_test::read_element;

const dalo_test::ElementIO kNetwork = DALO_ELEMENT(getNetworkResponse);

std::string network(const std::string &members)
{
    return "<tamsu:getNetworkResponse><networkParams>" + members + "</networkParams></tamsu:getNetworkResponse>";
}

int read_raw(const std::string &message, bool strict = false)
{
    Context ctx(strict);
    return dalo_test::read_message(ctx.get(), message, [&](struct soap *s) { kNetwork.get(s); });
}

TEST(DaloBadInput, MalformedMessages)
{
    const std::string ok = dalo_test::envelope(network("<vlanTag>1</vlanTag>"));
    ASSERT_EQ(read_raw(ok), 0);
    // Codes of the run time's parser, lax and strict. The lax parser tolerates a wrong end-tag name and
    // leaves unknown entity references as text; strict mode refuses both (here the incomplete record).
    struct Case {
        const char *what;
        std::string message;
        int lax, strict;
    } const cases[] = {
        {"empty input", "", SOAP_EOF, SOAP_EOF},
        {"not XML", "hello, device", SOAP_EOF, SOAP_EOF},
        {"binary", std::string("\x00\x01\x02\xff\xfe", 5), SOAP_UTF_ERROR, SOAP_UTF_ERROR},
        {"no envelope", network("<vlanTag>1</vlanTag>"), SOAP_SYNTAX_ERROR, SOAP_SYNTAX_ERROR},
        {"wrong envelope namespace",
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body></e:Body></e:Envelope>",
         SOAP_TAG_MISMATCH, SOAP_TAG_MISMATCH},
        {"unclosed element", dalo_test::envelope("<tamsu:getNetworkResponse><networkParams><vlanTag>1"),
         SOAP_TAG_MISMATCH, SOAP_SYNTAX_ERROR},
        {"unquoted attribute", dalo_test::envelope(network("<vlanTag xsi:type=xsd:unsignedInt>1</vlanTag>")), SOAP_EMPTY,
         SOAP_SYNTAX_ERROR},
        {"wrong end-tag name", dalo_test::envelope(network("<vlanTag>1</bandwidth>")), SOAP_OK, SOAP_SYNTAX_ERROR},
        {"unknown entity", dalo_test::envelope(network("<ipAddress>&bogus;</ipAddress>")), SOAP_OK, SOAP_OCCURS},
        {"number too large for 32 bits", dalo_test::envelope(network("<vlanTag>4294967296</vlanTag>")), SOAP_TYPE, SOAP_TYPE},
        {"negative unsigned number", dalo_test::envelope(network("<vlanTag>-1</vlanTag>")), SOAP_TYPE, SOAP_TYPE},
        {"number with junk", dalo_test::envelope(network("<vlanTag>12ab</vlanTag>")), SOAP_TYPE, SOAP_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_raw(c.message, false), c.lax);
        EXPECT_EQ(read_raw(c.message, true), c.strict);
    }
}

TEST(DaloBadInput, OneIdTwice)
{
#ifdef __SANITIZE_ADDRESS__
    // The prebuilt run time copies the id onto itself (strncpy) when it reports the duplicate, which
    // AddressSanitizer's overlap check stops; harmless, and not in this binding's code.
    GTEST_SKIP() << "run-time strncpy of an id onto itself";
#endif
    const std::string message =
        dalo_test::envelope(network("<ipAddress SOAP-ENC:id=\"a\">x</ipAddress><gateway SOAP-ENC:id=\"a\">y</gateway>"));
    EXPECT_EQ(read_raw(message, false), SOAP_DUPLICATE_ID);
    EXPECT_EQ(read_raw(message, true), SOAP_DUPLICATE_ID);
}

TEST(DaloBadInput, DocumentTypeEntitiesAreNotExpanded)
{
    const std::string body = dalo_test::envelope(network("<ipAddress>&b;</ipAddress>"));
    const std::string message =
        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">]>" +
        body.substr(body.find("<SOAP-ENV:Envelope"));
    Context ctx;
    void *value = nullptr;
    ASSERT_EQ(dalo_test::read_message(ctx.get(), message, [&](struct soap *s) { value = kNetwork.get(s); }), 0);
    const char *ip = static_cast<tamsu__getNetworkResponse *>(value)->networkParams->ipAddress;
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(std::string(ip).find("aaaa"), std::string::npos) << ip;
}

TEST(DaloBadInput, EveryTruncationIsRefused)
{
    const std::string full = dalo_test::golden("get_inventory_response.xml");
    const dalo_test::ElementIO inventory = DALO_ELEMENT(getInventoryResponse);
    const size_t end = full.rfind('>');  // cut anywhere before the envelope's last character
    size_t refused = 0;
    for (size_t n = 0; n < end; n += 3) {
        Context ctx;
        int rc = dalo_test::read_message(ctx.get(), full.substr(0, n), [&](struct soap *s) { inventory.get(s); });
        refused += rc != 0;
        EXPECT_NE(rc, 0) << "cut at " << n;
    }
    EXPECT_GT(refused, 100u);
}

TEST(DaloBadInput, LimitsOfTheContext)
{
    // A string one byte longer than the limit.
    const std::string long_text(static_cast<size_t>(VORN_DALOCL_MAX_LENGTH) + 1, 'a');
    EXPECT_EQ(read_raw(dalo_test::envelope(network("<ipAddress>" + long_text + "</ipAddress>"))), SOAP_LENGTH);
    EXPECT_EQ(read_raw(dalo_test::envelope(network("<ipAddress>" + long_text.substr(1) + "</ipAddress>"))), 0);

    // Unknown content nested far deeper than any message of the interface: lax mode skips it with the
    // run time's iterative skipper (no stack or memory per level), strict mode refuses its first element.
    std::string deep;
    const int depth = 200000;
    for (int i = 0; i < depth; ++i)
        deep += "<x>";
    for (int i = 0; i < depth; ++i)
        deep += "</x>";
    EXPECT_EQ(read_raw(dalo_test::envelope(network(deep))), 0);
    EXPECT_EQ(read_raw(dalo_test::envelope(network(deep)), true), SOAP_TAG_MISMATCH);
    // Elements that are read count against the nesting limit.
    {
        Context ctx;
        ctx->maxlevel = 4;  // envelope, body, response, record: the members are one level too deep
        int rc = dalo_test::read_message(ctx.get(), dalo_test::envelope(network("<vlanTag>1</vlanTag>")),
                                         [&](struct soap *s) { kNetwork.get(s); });
        EXPECT_EQ(rc, SOAP_LEVEL);
    }

    // A message longer than the limit, even when its content is only white space (the run time counts
    // whole receive buffers, so go one buffer past the limit).
    const std::string padding(static_cast<size_t>(VORN_DALOCL_MAX_MESSAGE) + SOAP_BUFLEN, ' ');
    EXPECT_EQ(read_raw(dalo_test::envelope(network("<vlanTag>1</vlanTag>" + padding))), SOAP_EOF);
    const std::string below(static_cast<size_t>(VORN_DALOCL_MAX_MESSAGE) - SOAP_BUFLEN, ' ');
    EXPECT_EQ(read_raw(dalo_test::envelope(network("<vlanTag>1</vlanTag>" + below))), 0);
}

// The binding keeps no state of its own: contexts on different threads read and write at once.
TEST(DaloConcurrency, ContextsOnSeveralThreads)
{
    const std::string fixture = dalo_test::golden("get_inventory_response.xml");
    const std::string expected = dalo_test::normalise(fixture);
    const dalo_test::ElementIO inventory = DALO_ELEMENT(getInventoryResponse);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            Context ctx(t % 2 == 1);
            for (int i = 0; i < 50; ++i) {
                int rc = 0;
                std::string out = dalo_test::round_trip(ctx.get(), inventory, fixture, &rc);
                if (rc || dalo_test::normalise(out) != expected)
                    ++failures;
                ctx.clear();
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
