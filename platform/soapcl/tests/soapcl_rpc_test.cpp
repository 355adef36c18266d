/* Client connections, TLS and instance life cycle over real TLS sockets. */
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "soapcl_fixture.h"
#include "standard_streams_as_pipes.h"

using namespace soapcl_test;

namespace {

// One way to supply the TLS material: loaded from files or by a set-up callback. The name becomes
// part of the test's name, for which gtest accepts only letters, digits and underscores.
struct Mode {
    const char *name;
    bool cback;
};

class RoundTrip : public ::testing::TestWithParam<Mode> {};

// Runs once per way of loading TLS material. One echo makes the server side record its context, an
// inspect call reports the client's, and both are held against the options set here.
TEST_P(RoundTrip, EchoCarriesUtf8AndEveryContextHasTheInstanceSettings) {
    const Material &m = material();
    reset_server_state();
    const valt_vorn_soapcl_ssl_config ssl =
        GetParam().cback ? cback_tls(m.server, m.ca, m.pass) : server_tls();
    valt_vorn_soapcl_options opt = fast_options();
    // Four different values, so that two settings mixed up on their way into a context would show.
    opt.max_xml_depth = 77;
    opt.max_occurs = 555;
    opt.max_string_length = 4444;
    opt.max_message_length = 99999;
    TestInstance inst;
    ASSERT_EQ(inst.init("dalocl", make_config(2, 2), ssl, opt), VALT_OK);
    ASSERT_NE(inst.word, 0u);
    const valt_vorn_soapcl_handle h = inst.open();

    // Holds two-byte and three-byte UTF-8 sequences as well as characters that XML has to escape,
    // so an error in encoding or in escaping changes the answer.
    const char *text = "gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93 <&>";
    std::string answer;
    ASSERT_EQ(echo(h, inst.url(), text, 0, &answer), VALT_OK);
    EXPECT_EQ(answer, text);

    ContextInfo client;
    // This operation reports on the client's own context. The check below that just one echo was
    // served shows that it did not reach the echo service.
    ASSERT_EQ(valt_vorn_soapcl_do_rpc(h, "unused", kInspect, nullptr, 0, &client, sizeof client),
              VALT_OK);
    ContextInfo served;
    {
        // The record is written by the service functions under this mutex. A copy is taken, so the
        // comparisons run without the lock.
        std::lock_guard<std::mutex> lock(server_state().mutex);
        ASSERT_EQ(server_state().seen.size(), 1u);
        served = server_state().seen[0];
    }
    for (const ContextInfo &c : {client, served}) {
        EXPECT_EQ(c.namespaces, soapcl_test__namespaces);
        EXPECT_TRUE(c.utf8);
        EXPECT_EQ(c.maxlevel, 77u);
        EXPECT_EQ(c.maxoccurs, 555u);
        EXPECT_EQ(c.maxlength, 4444);
        EXPECT_EQ(c.recv_maxlength, 99999u);
    }
    // gSOAP reads a negative time-out as microseconds: -5000 * 1000 is 5 seconds, and the -15000 *
    // 1000 for receiving is 15 seconds. A positive value would mean whole seconds.
    EXPECT_EQ(client.connect_timeout, -5000 * 1000);
    EXPECT_EQ(client.send_timeout, -5000 * 1000);
    EXPECT_EQ(client.recv_timeout, -15000 * 1000);
    EXPECT_FALSE(client.keep_alive);
    /* a served message is read from memory and its answer's send is bounded
     * by the layer, so the run time has no time-outs of its own there */
    EXPECT_EQ(served.recv_timeout, 0);
    EXPECT_TRUE(served.keep_alive);
    EXPECT_TRUE(served.serveloop);
    /* gSOAP's own authentication check alone would still refuse a bad peer
     * certificate; OpenSSL must verify it during the handshake as well */
    EXPECT_EQ(client.verify_mode, SSL_VERIFY_PEER);
    // On the server side SSL_VERIFY_PEER alone would let in a client that presents no certificate;
    // the second flag makes the handshake fail in that case.
    EXPECT_EQ(served.verify_mode, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
}

INSTANTIATE_TEST_SUITE_P(Tls, RoundTrip,
                         ::testing::Values(Mode{"files", false}, Mode{"callback", true}),
                         [](const ::testing::TestParamInfo<Mode> &info) { return info.param.name; });

/* A request without an address, which a handler passes on to the run time,
 * goes nowhere: the run time's fall-back to the process's standard output
 * and input is never taken, on a fresh connection or a used one. */
TEST(ClientPool, NoRequestReachesTheStandardStreams) {
    reset_server_state();
    TestInstance inst;
    // With a single client connection all three calls have to share it, so the third one runs on a
    // connection that has already carried a request.
    ASSERT_EQ(inst.init("vornci", make_config(1, 1), server_tls(), fast_options()), VALT_OK);
    const valt_vorn_soapcl_handle h = inst.open();
    // Results are collected inside the block and checked after it, because gtest reports failures
    // on standard output, the very stream the block watches.
    std::vector<int> results;
    {
        StandardStreamsAsPipes streams;
        results.push_back(echo(h, "", "to nowhere"));
        results.push_back(echo(h, inst.url(), "to the server"));
        results.push_back(echo(h, "", "to nowhere again"));
        EXPECT_TRUE(streams.untouched());
    }
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NE(results[0], VALT_OK);
    EXPECT_EQ(results[1], VALT_OK);
    EXPECT_NE(results[2], VALT_OK);
}

// More callers than connections share one handle. All of them must succeed, and the server must
// see exactly kPool calls at once: more would break the limit, fewer would mean that the pool
// isn't used fully.
TEST(ClientPool, CallersBeyondThePoolWaitForAFreeConnection) {
    constexpr int kPool = 3;
    constexpr int kCallers = 8;
    reset_server_state(kPool, kCallers);
    TestInstance inst;
    // The server gets a thread for each caller, so the only thing that can hold the concurrency
    // down to 3 is the client's pool.
    ASSERT_EQ(inst.init("dalocl", make_config(kPool, kCallers), server_tls(),
                        fast_options()),
              VALT_OK);
    const valt_vorn_soapcl_handle h = inst.open();
    const std::string url = inst.url();
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        // Runs on its own thread, so a failure is counted in an atomic and checked after the join.
        callers.emplace_back([&] {
            if (echo(h, url, "probe", 1) != VALT_OK) {
                ++failures;
            }
        });
    }
    for (std::thread &t : callers) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    std::lock_guard<std::mutex> lock(server_state().mutex);
    EXPECT_EQ(server_state().started, kCallers);
    EXPECT_EQ(server_state().max_concurrent, kPool);
    // Once all callers are done no connection may still count as busy; one that was never given
    // back would show here.
    EXPECT_EQ(valt_vorn_soapcl_get_status_state(inst.word, VALT_VORN_SOAPCL_STATE_BUSY_CLIENTS), 0);
}

/* A peer that never answers, at each stage, and a port nobody listens on:
 * each gives -504 within the time-outs, and the connection is free again. */
TEST(ClientPool, StalledOrUnreachablePeersGive504AndFreeTheConnection) {
    reset_server_state();
    valt_vorn_soapcl_options opt = fast_options();
    // Short limits keep the test quick, since each stage that gets no answer has to use up its
    // time-out before the call returns.
    opt.connect_timeout_ms = 400;
    opt.recv_timeout_ms = 400;
    TestInstance inst;
    ASSERT_EQ(inst.init("dalocl", make_config(1, 2), server_tls(), opt), VALT_OK);
    const valt_vorn_soapcl_handle h = inst.open();

    int silent_port = 0;
    // The kernel completes the TCP connection for a listening socket even if nobody accepts it.
    // The connect therefore succeeds and the client stalls in its TLS handshake.
    const int silent = silent_listener(&silent_port);
    ASSERT_GE(silent, 0);
    int closed_port = 0;
    // Opening a listener and closing it at once yields a port number on which nobody listens any
    // more.
    close(silent_listener(&closed_port));
    const struct {
        const char *what;
        std::string url;
        int mode;
    } cases[] = {
        {"TLS handshake never answered", "https://127.0.0.1:" + std::to_string(silent_port), 0},
        {"request never answered", inst.url(), 2},
        {"nobody listens", "https://127.0.0.1:" + std::to_string(closed_port), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(echo(h, c.url, "x", c.mode), VALT_ERR_TIMEOUT);
        // Far above the 400 ms limits on purpose: the bound shows that the call ends at all,
        // without failing on a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        /* the only connection serves the next request */
        open_gate();
        // With a pool of one this echo can only succeed if the call that timed out gave its
        // connection back in a usable state.
        std::string answer;
        EXPECT_EQ(echo(h, inst.url(), "after", 0, &answer), VALT_OK);
        EXPECT_EQ(answer, "after");
        reset_server_state();
    }
    close(silent);
    // Reset here so that its return value is checked: calls that timed out must not keep the
    // instance from ending properly.
    EXPECT_EQ(inst.reset(), VALT_OK);
}

/* Each side refuses a peer whose certificate does not chain to its CA; a
 * server refuses a client whose certificate is not for the client end: one
 * for serverAuth only always, one that names no usage at all where clientAuth
 * must be named. */
TEST(Tls, PeersOutsideTheTrustedAuthorityAreRefused) {
    const Material &m = material();
    reset_server_state();
    TestInstance server;
    // The three servers use the same TLS files and differ in their options, so a different verdict
    // on the same client certificate comes from the option.
    ASSERT_EQ(server.init("vornci", make_config(0, 2), server_tls(), fast_options()),
              VALT_OK);
    valt_vorn_soapcl_options open_opt = fast_options();
    open_opt.server_skip_client_verify = 1;
    TestInstance lax;
    ASSERT_EQ(lax.init("lax", make_config(0, 1), server_tls(), open_opt), VALT_OK);
    valt_vorn_soapcl_options strict_opt = fast_options();
    strict_opt.server_require_client_usage = 1;
    TestInstance strict;
    ASSERT_EQ(strict.init("strict", make_config(0, 1), server_tls(), strict_opt), VALT_OK);

    // Each row names the client's certificate and CA files and the server it calls. The rows refer
    // to the servers instead of copying them, so the servers must outlive the table. Of expected,
    // only whether it is VALT_OK matters to the loop, which doesn't compare the particular error
    // code.
    const struct {
        const char *what;
        std::string keyfile, cafile;
        const TestInstance &to;
        int expected;
    } cases[] = {
        {"trusted client", m.client, m.ca, server, VALT_OK},
        {"client certificate from another authority", m.rogue, m.ca, server, VALT_ERR_FAILURE},
        {"client without certificate", "", m.ca, server, VALT_ERR_FAILURE},
        {"server certificate from another authority", m.client, m.rogueca, server, VALT_ERR_FAILURE},
        {"server that does not verify clients", m.rogue, m.ca, lax, VALT_OK},
        {"client certificate for serverAuth only", m.serveronly, m.ca, server, VALT_ERR_FAILURE},
        {"client certificate naming no usage", m.nousage, m.ca, server, VALT_OK},
        {"client certificate naming no usage, clientAuth required", m.nousage, m.ca, strict, VALT_ERR_FAILURE},
        {"client certificate naming clientAuth, clientAuth required", m.client, m.ca, strict, VALT_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each round, because the TLS files belong to the instance. It is reset at
        // the end of the round, which frees the name for the next one.
        TestInstance client;
        ASSERT_EQ(client.init("dalocl", make_config(1, 1, false), file_tls(c.keyfile, c.cafile, m.pass),
                              fast_options()),
                  VALT_OK);
        const valt_vorn_soapcl_handle h = client.open();
        const int rc = echo(h, c.to.url(), "hi");
        if (c.expected == VALT_OK) {
            EXPECT_EQ(rc, VALT_OK);
        } else {
            EXPECT_NE(rc, VALT_OK);
        }
    }
    // Switching off the check of client certificates has to leave a notice in the log.
    EXPECT_NE(read_log().find("without verifying their certificates"), std::string::npos);
    /* the trusted client's echo, then the lax server's, then those of the usages */
    std::lock_guard<std::mutex> lock(server_state().mutex);
    // Four rows expect success, and each of them serves one echo. A fifth record would mean that a
    // refused client had reached the service. The order follows the table: the first record is the
    // verifying server's, the second the lax one's.
    ASSERT_EQ(server_state().seen.size(), 4u);
    EXPECT_EQ(server_state().seen[0].verify_mode, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_EQ(server_state().seen[1].verify_mode, SSL_VERIFY_NONE);
}

// Every case uses the same instance name. If a failed set-up kept it, the next round would get the
// error for a name in use instead of VALT_ERR_FAILURE.
TEST(Tls, InitFailsOnBadMaterialAndLeavesNothingBehind) {
    const Material &m = material();
    const std::string missing = m.dir + "/missing.pem";
    const struct {
        const char *what;
        valt_vorn_soapcl_ssl_config ssl;
    } cases[] = {
        {"wrong pass phrase", file_tls(m.server, m.ca, m.pass + "x")},
        {"empty pass phrase", file_tls(m.server, m.ca, "")},
        {"key of another certificate", file_tls(m.mismatch, m.ca, m.pass)},
        {"missing CA file", file_tls(m.server, missing, m.pass)},
        {"missing key file", file_tls(missing, m.ca, m.pass)},
        {"callback with wrong pass phrase", cback_tls(m.server, m.ca, "nope")},
        {"callback without CA", cback_tls(m.server, missing, m.pass)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        valt_vorn_soapcl_instance word = 0;
        // Without a configuration the call is refused as a null argument, so this error comes
        // before any complaint about the TLS material.
        EXPECT_EQ(valt_vorn_soapcl_init_ex("dalocl", nullptr, &c.ssl, nullptr, soapcl_test__namespaces,
                                           soapcl_test__serve, client_handler, &word),
                  VALT_ERR_NULL);
        const valt_vorn_soapcl_config config = make_config(1, 1);
        const valt_vorn_soapcl_options opt = fast_options();
        // Now all arguments are well formed and only the key, certificate or CA is bad, which is a
        // failure and not an invalid argument.
        EXPECT_EQ(valt_vorn_soapcl_init_ex("dalocl", &config, &c.ssl, &opt, soapcl_test__namespaces,
                                           soapcl_test__serve, client_handler, &word),
                  VALT_ERR_FAILURE);
        // The caller's word must stay 0 after a failure, so it can't be mistaken for a running
        // instance.
        EXPECT_EQ(word, 0u);
    }
    /* the name is free again and the same set-up works with good material */
    TestInstance inst;
    ASSERT_EQ(inst.init("dalocl", make_config(1, 1), cback_tls(m.server, m.ca, m.pass), fast_options()),
              VALT_OK);
    // An echo to its own server shows that the new instance works as client and as server after
    // all the failed attempts.
    EXPECT_EQ(echo(inst.open(), inst.url(), "ok"), VALT_OK);
}

// The first part passes one bad argument at a time to an otherwise valid set-up. The second part
// works through the limits of handles and the argument checks of calls on one running instance.
TEST(Instance, ArgumentsAndStateAreChecked) {
    const valt_vorn_soapcl_ssl_config ssl = server_tls();
    const valt_vorn_soapcl_options opt = fast_options();
    valt_vorn_soapcl_ssl_config no_cback = ssl;
    // Turns the switch on without setting a callback, which counts as a missing pointer.
    no_cback.use_client_ctx_cback = 1;
    valt_vorn_soapcl_ssl_config no_ca = ssl;
    // An empty path is refused as an invalid argument. A path to a file that doesn't exist is a
    // different case and gives VALT_ERR_FAILURE in the test above.
    no_ca.cacert_file_path[0] = '\0';
    valt_vorn_soapcl_options bad_version = opt;
    bad_version.version = 99;
    valt_vorn_soapcl_options long_keep_alive = opt;
    // One millisecond more than ten minutes, which are 600000 ms, so this checks the edge of the
    // range.
    long_keep_alive.client_keep_alive_idle_ms = 600001;
    // Starts from a valid configuration and changes one field, so the refusal can only be due to
    // that field. The edits are lambdas without captures, which convert to the plain function
    // pointer.
    auto config_with = [](void (*edit)(valt_vorn_soapcl_config &)) {
        valt_vorn_soapcl_config c = make_config(1, 1);
        edit(c);
        return c;
    };
    // Missing pointers and functions expect VALT_ERR_NULL, values out of range VALT_ERR_INVALID.
    // The long name has exactly 32 characters, which is already too many.
    const struct {
        const char *what;
        const char *name;
        valt_vorn_soapcl_config config;
        const valt_vorn_soapcl_ssl_config *ssl;
        const valt_vorn_soapcl_options *opt;
        valt_vorn_soapcl_serve_function serve;
        int expected;
    } cases[] = {
        {"null name", nullptr, make_config(1, 1), &ssl, &opt, soapcl_test__serve, VALT_ERR_NULL},
        {"null TLS record", "x", make_config(1, 1), nullptr, &opt, soapcl_test__serve, VALT_ERR_NULL},
        {"callback switch without callback", "x", make_config(1, 1), &no_cback, &opt, soapcl_test__serve,
         VALT_ERR_NULL},
        {"server without serve function", "x", make_config(1, 1), &ssl, &opt, nullptr, VALT_ERR_NULL},
        {"empty name", "", make_config(1, 1), &ssl, &opt, soapcl_test__serve, VALT_ERR_INVALID},
        {"long name", "a-name-of-thirty-two-characters!", make_config(1, 1), &ssl, &opt,
         soapcl_test__serve, VALT_ERR_INVALID},
        {"no CA file", "x", make_config(1, 1), &no_ca, &opt, soapcl_test__serve, VALT_ERR_INVALID},
        {"options version", "x", make_config(1, 1), &ssl, &bad_version, soapcl_test__serve,
         VALT_ERR_INVALID},
        {"kept connections idle over ten minutes", "x", make_config(1, 1), &ssl, &long_keep_alive,
         soapcl_test__serve, VALT_ERR_INVALID},
        {"queue 0", "x", config_with([](valt_vorn_soapcl_config &c) { c.async_queue_length = 0; }), &ssl,
         &opt, soapcl_test__serve, VALT_ERR_INVALID},
        {"handles 0", "x", config_with([](valt_vorn_soapcl_config &c) { c.max_soapcl_handles = 0; }),
         &ssl, &opt, soapcl_test__serve, VALT_ERR_INVALID},
        {"server threads 0", "x",
         config_with([](valt_vorn_soapcl_config &c) { c.num_slave_server_threads = 0; }), &ssl, &opt,
         soapcl_test__serve, VALT_ERR_INVALID},
        {"clients too many", "x",
         config_with([](valt_vorn_soapcl_config &c) { c.num_client_connections = 100000; }), &ssl, &opt,
         soapcl_test__serve, VALT_ERR_INVALID},
        {"port -5", "x", config_with([](valt_vorn_soapcl_config &c) { c.server_port = -5; }), &ssl, &opt,
         soapcl_test__serve, VALT_ERR_INVALID},
        {"port 70000", "x", config_with([](valt_vorn_soapcl_config &c) { c.server_port = 70000; }), &ssl,
         &opt, soapcl_test__serve, VALT_ERR_INVALID},
        {"backlog 0", "x", config_with([](valt_vorn_soapcl_config &c) { c.server_backlog = 0; }), &ssl,
         &opt, soapcl_test__serve, VALT_ERR_INVALID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        valt_vorn_soapcl_instance word = 0;
        EXPECT_EQ(valt_vorn_soapcl_init_ex(c.name, &c.config, c.ssl, c.opt, soapcl_test__namespaces,
                                           c.serve, client_handler, &word),
                  c.expected);
        EXPECT_EQ(word, 0u);
    }

    /* a client-only instance (no server threads) and its limits */
    valt_vorn_soapcl_config two_handles = make_config(0, 0, false);
    // A limit of two lets the test reach the last handle with the third open.
    two_handles.max_soapcl_handles = 2;
    TestInstance inst;
    ASSERT_EQ(inst.init("dalocl", two_handles, ssl, opt), VALT_OK);
    TestInstance same_name;
    // A name can belong to only one running instance; the second set-up is refused although its
    // arguments are valid.
    EXPECT_EQ(same_name.init("dalocl", two_handles, ssl, opt), VALT_ERR_STATE);
    valt_vorn_soapcl_handle h1 = 0, h2 = 0, h3 = 0;
    EXPECT_EQ(valt_vorn_soapcl_open(inst.word, nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_soapcl_open(inst.word + 1000, &h1), VALT_ERR_INVALID);
    ASSERT_EQ(valt_vorn_soapcl_open(inst.word, &h1), VALT_OK);
    ASSERT_EQ(valt_vorn_soapcl_open(inst.word, &h2), VALT_OK);
    // Having no free handle is reported with the code for time-outs and busy states, not as an
    // invalid argument, because a later attempt can succeed once a handle is closed.
    EXPECT_EQ(valt_vorn_soapcl_open(inst.word, &h3), VALT_ERR_TIMEOUT);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(valt_vorn_soapcl_get_status_state(inst.word, VALT_VORN_SOAPCL_STATE_OPEN_HANDLES), 2);
    EXPECT_EQ(valt_vorn_soapcl_get_status_state(inst.word, VALT_VORN_SOAPCL_STATE_RUNNING), 1);
    EXPECT_EQ(valt_vorn_soapcl_get_status_config(inst.word, VALT_VORN_SOAPCL_CONFIG_MAX_HANDLES, 0), 2);
    EXPECT_EQ(valt_vorn_soapcl_get_status_config(inst.word, 99, 0), VALT_ERR_INVALID);
    // A handle isn't accepted in place of an instance word; the do_rpc call on inst.word below
    // checks the opposite mix-up.
    EXPECT_EQ(valt_vorn_soapcl_get_status_state(h1, VALT_VORN_SOAPCL_STATE_RUNNING), VALT_ERR_INVALID);

    TextResult out;
    // These three go together: the address may not be null, and a null request or result is
    // allowed only with a size of 0.
    EXPECT_EQ(valt_vorn_soapcl_do_rpc(h1, nullptr, kEcho, nullptr, 0, nullptr, 0), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_soapcl_do_rpc(h1, "u", kEcho, nullptr, 4, &out, sizeof out), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_soapcl_do_rpc(h1, "u", kEcho, nullptr, 0, nullptr, 4), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_soapcl_do_rpc(inst.word, "u", kEcho, nullptr, 0, nullptr, 0), VALT_ERR_INVALID);
    // The arguments are in order now, so the call gets past their checks and fails because the
    // instance was made with no client connections.
    EXPECT_EQ(valt_vorn_soapcl_do_rpc(h1, "u", kEcho, nullptr, 0, nullptr, 0), VALT_ERR_STATE);
    // The flag 0x2 isn't accepted. VALT_VORN_SOAPCL_RPC_READ_ONLY is, and that call gets as far as
    // the plain one before it.
    EXPECT_EQ(valt_vorn_soapcl_do_rpc_ex(h1, "u", kEcho, 0x2, nullptr, 0, nullptr, 0), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_soapcl_do_rpc_ex(h1, "u", kEcho, VALT_VORN_SOAPCL_RPC_READ_ONLY, nullptr, 0, nullptr, 0),
              VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_soapcl_close(h1), VALT_OK);
    EXPECT_EQ(valt_vorn_soapcl_close(h1), VALT_ERR_INVALID);
    // Closing one handle makes room under the limit again. The new handle must differ from the
    // closed one, or an old copy of h1 would suddenly work on somebody else's handle.
    EXPECT_EQ(valt_vorn_soapcl_open(inst.word, &h3), VALT_OK);
    EXPECT_NE(h3, h1);
    EXPECT_STREQ(valt_vorn_soapcl_get_error_string(VALT_ERR_TIMEOUT, 0),
                 "timed out, busy, queue full or unreachable");
    EXPECT_STREQ(valt_vorn_soapcl_get_error_string(12345, 0), "unknown error");
}

/* Two instances in one process, each with its own table, handles and
 * server; each one's client reaches the other's server. */
TEST(Instance, TwoInstancesLiveSideBySide) {
    const Material &m = material();
    reset_server_state();
    TestInstance dalocl, vornci;
    // One instance loads its TLS material through the callback and the other from files, so both
    // ways are in use in one process.
    ASSERT_EQ(dalocl.init("dalocl", make_config(1, 1), cback_tls(m.client, m.ca, m.pass), fast_options()),
              VALT_OK);
    ASSERT_EQ(vornci.init("vornci", make_config(1, 1), server_tls(), fast_options(),
                          other_namespaces),
              VALT_OK);
    EXPECT_NE(dalocl.word, vornci.word);
    EXPECT_NE(dalocl.port(), vornci.port());
    const valt_vorn_soapcl_handle hd = dalocl.open();
    const valt_vorn_soapcl_handle hv = vornci.open();
    // The calls run one after the other, which fixes the order of the records: the first comes
    // from vornci's server with other_namespaces, the second from dalocl's with the default table.
    ASSERT_EQ(echo(hd, vornci.url(), "to vornci"), VALT_OK);
    ASSERT_EQ(echo(hv, dalocl.url(), "to dalocl"), VALT_OK);
    {
        std::lock_guard<std::mutex> lock(server_state().mutex);
        ASSERT_EQ(server_state().seen.size(), 2u);
        EXPECT_EQ(server_state().seen[0].namespaces, other_namespaces);
        EXPECT_EQ(server_state().seen[1].namespaces, soapcl_test__namespaces);
    }
    ContextInfo info;
    // The records above show the servers' contexts; this shows that vornci's client side carries
    // its own table as well.
    ASSERT_EQ(valt_vorn_soapcl_do_rpc(hv, "u", kInspect, nullptr, 0, &info, sizeof info), VALT_OK);
    EXPECT_EQ(info.namespaces, other_namespaces);
    /* ending one leaves the other working */
    ASSERT_EQ(vornci.reset(), VALT_OK);
    // The address still has a running server, so the error is due to the handle, which ended
    // together with its instance.
    EXPECT_EQ(echo(hv, dalocl.url(), "gone"), VALT_ERR_INVALID);
    EXPECT_EQ(echo(hd, dalocl.url(), "self"), VALT_OK);
}

/* Reset ends the handles and an idle kept-alive connection at once, frees
 * the name and the port, and a new instance works on the same port. */
TEST(Instance, ResetAndInitAgainOnTheSamePort) {
    const Material &m = material();
    reset_server_state();
    valt_vorn_soapcl_options opt = fast_options();
    // The server may wait a full minute for the next message on a kept connection. A reset that
    // waited for this to run out would miss the 20 second bound below.
    opt.server_recv_timeout_ms = 60000;
    TestInstance inst;
    ASSERT_EQ(inst.init("dalocl", make_config(1, 2), server_tls(), opt), VALT_OK);
    const int port = inst.port();
    ASSERT_GT(port, 0);
    const valt_vorn_soapcl_handle h = inst.open();
    ASSERT_EQ(echo(h, inst.url(), "first"), VALT_OK);

    /* a peer of its own that keeps its connection open after one message */
    struct soap *peer = soap_new1(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    // A plain gSOAP context and not a client of the layer, so resetting the instance can't close
    // this connection from the client's side; the server's side has to end it.
    ASSERT_EQ(soap_ssl_client_context(peer, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK |
                                                SOAP_SSL_NO_DEFAULT_CA_PATH,
                                      m.client.c_str(), m.pass.c_str(), m.ca.c_str(), nullptr, nullptr),
              SOAP_OK);
    t__echoResponse r{};
    ASSERT_EQ(soap_call_t__echo(peer, inst.url().c_str(), "", const_cast<char *>("kept"), 0, &r), SOAP_OK);
    // The answer can arrive before the server's state has settled, hence the polling. One busy
    // server thread means that the kept connection still occupies it while idle.
    ASSERT_TRUE(wait_until(
        [&] { return valt_vorn_soapcl_get_status_state(inst.word, VALT_VORN_SOAPCL_STATE_BUSY_SERVERS) == 1; }));

    // Saved because inst gets a new word later, while the checks below need the ended one.
    const valt_vorn_soapcl_instance old = inst.word;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(inst.reset(), VALT_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(valt_vorn_soapcl_reset(old), VALT_ERR_INVALID);
    // The address is built from the saved port, since the instance that could supply it has ended.
    // The stale handle has to be refused as invalid, not time out.
    EXPECT_EQ(echo(h, "https://127.0.0.1:" + std::to_string(port), "stale"), VALT_ERR_INVALID);
    valt_vorn_soapcl_handle h2 = 0;
    EXPECT_EQ(valt_vorn_soapcl_open(old, &h2), VALT_ERR_INVALID);
    // gSOAP's order of release: first the managed objects, then the remaining data of the calls,
    // last the context itself. r may point into that data and isn't used after this.
    soap_destroy(peer);
    soap_end(peer);
    soap_free(peer);

    valt_vorn_soapcl_config again = make_config(1, 2);
    // Asks for the very port just given up, so the set-up can only succeed if the reset has closed
    // the old listener.
    again.server_port = port;
    ASSERT_EQ(inst.init("dalocl", again, server_tls(), opt), VALT_OK);
    // Same name, same port, but a new word: the old one must not come back to life with the new
    // instance.
    EXPECT_NE(inst.word, old);
    EXPECT_EQ(inst.port(), port);
    std::string answer;
    EXPECT_EQ(echo(inst.open(), inst.url(), "second", 0, &answer), VALT_OK);
    EXPECT_EQ(answer, "second");
}

} // namespace
