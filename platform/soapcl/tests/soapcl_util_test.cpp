/* Bounded copy, fault checks, and what reaches the log. */
#include <string.h>

#include "soapcl_fixture.h"

using namespace soapcl_test;

namespace {

// The size counts the terminator: 4 holds "abc", while "abcd" needs 5 and is refused with an empty
// string, not a shortened one. A null source copies as empty, and with size 0 not even a
// terminator may be written.
TEST(CopyRpcStr, CopiesOnlyWhatFitsWithItsTerminator) {
    const std::string s255(255, 'a');
    const std::string s256(256, 'b');
    const struct {
        const char *what;
        const char *src;
        uint32_t size;
        int expected;
        const char *result;
    } cases[] = {
        {"fits", "abc", 4, VALT_OK, "abc"},
        {"one short", "abcd", 4, VALT_ERR_NO_ROOM, ""},
        {"empty", "", 1, VALT_OK, ""},
        {"255 in 256", s255.c_str(), 256, VALT_OK, s255.c_str()},
        {"256 in 256", s256.c_str(), 256, VALT_ERR_NO_ROOM, ""},
        {"null source", nullptr, 8, VALT_OK, ""},
        {"size 0", "a", 0, VALT_ERR_NO_ROOM, "untouched"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char dst[300];
        // The known content tells a target that was emptied from one that was never written, which
        // the size 0 row relies on.
        strcpy(dst, "untouched");
        EXPECT_EQ(valt_vorn_soapcl_copy_rpc_str_to_user(dst, c.src, c.size), c.expected);
        EXPECT_STREQ(dst, c.result);
    }
    EXPECT_EQ(valt_vorn_soapcl_copy_rpc_str_to_user(nullptr, "a", 4), VALT_ERR_NULL);
}

/* The peer's fault for an unknown operation is recognised; other faults,
 * even ones that mention "not recognized", are not, and are logged. */
TEST(Faults, UnknownOperationIsToldApartFromOtherFaults) {
    TestInstance inst;
    ASSERT_EQ(inst.init("dalocl", make_config(1, 1), server_tls(), fast_options()),
              VALT_OK);
    const valt_vorn_soapcl_handle h = inst.open();
    FailResult out{};
    EXPECT_EQ(valt_vorn_soapcl_do_rpc(h, inst.url().c_str(), kUnknown, nullptr, 0, &out, sizeof out),
              VALT_ERR_NOT_SUPPORTED);
    // The result is filled in even though the call itself reports an error.
    EXPECT_NE(out.error, SOAP_OK);
    EXPECT_EQ(out.unrecognized, 1);

    // The text resembles an unknown-operation fault on purpose: a check that only searched for
    // these words would set unrecognized here.
    char text[] = "Password not recognized";
    out = FailResult{};
    EXPECT_EQ(valt_vorn_soapcl_do_rpc(h, inst.url().c_str(), kFail, text, sizeof text, &out, sizeof out),
              VALT_ERR_FAILURE);
    EXPECT_EQ(out.error, SOAP_SVR_FAULT);
    EXPECT_EQ(out.unrecognized, 0);
    EXPECT_NE(read_log().find("Password not recognized"), std::string::npos);

    EXPECT_EQ(valt_vorn_soapcl_check_gsoap_unrecognized_method(nullptr), 0);
    EXPECT_EQ(valt_vorn_soapcl_print_gsoap_fault(nullptr), VALT_ERR_NULL);
}

/* The message dump shows the messages but no password element's text, and
 * neither a failed nor a good TLS set-up writes the pass phrase anywhere. */
TEST(Log, DumpRedactsPasswordsAndThePassPhraseIsNeverWritten) {
    const Material &m = material();
    // The "pp-" prefix is dropped, so the password differs in every run but does not contain the
    // pass phrase; the two searches at the end therefore stay independent.
    const std::string password = "pw-" + m.pass.substr(3) + "-login";
    {
        TestInstance bad;
        // The wrong phrase begins with the right one, so the final search for m.pass would also
        // find this one if the failed set-up had logged it.
        EXPECT_EQ(bad.init("vornci", make_config(1, 1), file_tls(m.server, m.ca, m.pass + "-wrong"),
                           fast_options()),
                  VALT_ERR_FAILURE);
    }
    TestInstance inst;
    ASSERT_EQ(inst.init("vornci", make_config(1, 1), server_tls(), fast_options()),
              VALT_OK);
    ASSERT_EQ(valt_vorn_soapcl_enable_soap_debug_log(inst.word, 1), VALT_OK);
    LoginCall call = {};
    snprintf(call.user, sizeof call.user, "operator");
    snprintf(call.password, sizeof call.password, "%s", password.c_str());
    TextResult token = {};
    ASSERT_EQ(valt_vorn_soapcl_do_rpc(inst.open(), inst.url().c_str(), kLogin, &call, sizeof call, &token,
                                      sizeof token),
              VALT_OK);
    EXPECT_STREQ(token.text, "operator");
    ASSERT_EQ(valt_vorn_soapcl_enable_soap_debug_log(inst.word, 0), VALT_OK);
    EXPECT_EQ(valt_vorn_soapcl_enable_soap_debug_log(inst.word + 1000, 1), VALT_ERR_INVALID);
    ASSERT_EQ(inst.reset(), VALT_OK);

    const std::string log = read_log();
    /* the request as sent and as received, and the answer both ways */
    size_t shown = 0;
    // Client and server share this process and its log, so the one request shows its masked
    // password twice, once sent and once received.
    for (size_t at = log.find(">***</password>"); at != std::string::npos;
         at = log.find(">***</password>", at + 1)) {
        ++shown;
    }
    EXPECT_EQ(shown, 2u);
    // The user name and the answer must be readable; without these checks an empty dump would pass
    // the searches for secrets below.
    EXPECT_NE(log.find("<user xsi:type=\"xsd:string\">operator</user>"), std::string::npos);
    EXPECT_NE(log.find("t:loginResponse"), std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(m.pass), std::string::npos);
    // Shows that the failed set-up did reach the log, so the missing pass phrase is not just a
    // missing message.
    EXPECT_NE(log.find("vornci: client TLS set-up failed"), std::string::npos);
}

} // namespace
