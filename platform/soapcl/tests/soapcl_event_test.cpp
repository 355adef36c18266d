/* The event queue: events sent as real one-way SOAP messages to the server,
 * queued by the service function, delivered by class bit, freed once. */
#include <atomic>
#include <map>
#include <thread>

#include "soapcl_fixture.h"
#include "vorn_thread_state.h"

using namespace soapcl_test;

namespace {

struct Got {
    uint32_t handle, event_class, event_index, size;
    int code, seq;
    const void *record;
};

/* What the callbacks received, and an optional latch that holds them. */
struct Sink {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<void *, std::vector<Got>> got; /* by user pointer */
    bool hold = false;
    int held = 0;

    size_t count(void *user) {
        std::lock_guard<std::mutex> lock(mutex);
        return got[user].size();
    }
    /* the next deliveries wait in their callback until release */
    void hold_deliveries() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = true;
        held = 0;
    }
    bool wait_held(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [this, n] { return held >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        cv.notify_all();
    }
};
Sink g_sink;

void record_event(void *user, uint32_t handle, uint32_t event_class, uint32_t event_index,
                  void *record, uint32_t size) {
    const auto *rec = static_cast<const EventRecord *>(record);
    std::unique_lock<std::mutex> lock(g_sink.mutex);
    g_sink.got[user].push_back(Got{handle, event_class, event_index, size, rec->code, rec->seq, record});
    ++g_sink.held;
    g_sink.cv.notify_all();
    g_sink.cv.wait(lock, [] { return !g_sink.hold; });
}

class Events : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_server_state();
        {
            std::lock_guard<std::mutex> lock(g_sink.mutex);
            g_sink.got.clear();
        }
        g_sink.release();
        valt_vorn_soapcl_config config = make_config(1, 2);
        config.async_queue_length = queue_length_;
        ASSERT_EQ(inst_.init("dalocl", config, server_tls(), fast_options()), VALT_OK);
        sender_ = inst_.open();
    }
    void TearDown() override {
        g_sink.release();
        EXPECT_EQ(inst_.reset(), VALT_OK);
        EXPECT_EQ(live_records(), 0u);
        EXPECT_EQ(foreign_frees(), 0u);
    }
    int send(int code, int seq) { return notify(sender_, inst_.url(), code, seq); }
    /* A handle for class 1 << code whose callback is held in the delivery
     * of event (code, seq). */
    valt_vorn_soapcl_handle held_handle(int code, int seq, int *user) {
        const valt_vorn_soapcl_handle h = inst_.open();
        EXPECT_EQ(valt_vorn_soapcl_register_event_cback(h, 1u << code, record_event, user), VALT_OK);
        g_sink.hold_deliveries();
        EXPECT_EQ(send(code, seq), VALT_OK);
        EXPECT_TRUE(g_sink.wait_held(1));
        return h;
    }

    uint32_t queue_length_ = 100;
    TestInstance inst_;
    valt_vorn_soapcl_handle sender_ = 0;
};

TEST_F(Events, EachHandleWhoseMaskHoldsTheClassGetsEveryEventInOrder) {
    int users[5];
    const struct {
        uint32_t mask;
        bool keep;
    } regs[] = {{0x1 | 0x4, true}, {0x4, true}, {0x2, true}, {0xffffffff, false}, {0, false}};
    valt_vorn_soapcl_handle handles[5];
    for (int i = 0; i < 5; ++i) {
        handles[i] = inst_.open();
        if (regs[i].mask != 0) {
            ASSERT_EQ(valt_vorn_soapcl_register_event_cback(handles[i], regs[i].mask, record_event, &users[i]),
                      VALT_OK);
        }
        if (regs[i].mask != 0 && !regs[i].keep) {
            ASSERT_EQ(valt_vorn_soapcl_deregister_event_cback(handles[i]), VALT_OK);
        }
    }
    const int codes[] = {0, 2, 1, 2, 0, 3, 2, 0};
    for (int seq = 0; seq < 8; ++seq) {
        ASSERT_EQ(send(codes[seq], seq), VALT_OK);
    }
    ASSERT_TRUE(wait_until([] { return live_records() == 0; }));

    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        std::vector<int> expected;
        for (int seq = 0; seq < 8; ++seq) {
            if (regs[i].keep && (regs[i].mask & (1u << codes[seq])) != 0) {
                expected.push_back(seq);
            }
        }
        std::lock_guard<std::mutex> lock(g_sink.mutex);
        std::vector<int> seqs;
        for (const Got &g : g_sink.got[&users[i]]) {
            seqs.push_back(g.seq);
            EXPECT_EQ(g.handle, handles[i]);
            EXPECT_EQ(g.event_class, 1u << g.code);
            EXPECT_EQ(g.event_index, static_cast<uint32_t>(g.code));
            EXPECT_EQ(g.size, sizeof(EventRecord));
        }
        EXPECT_EQ(seqs, expected);
    }
    /* both handles of class 0x4 saw the very same record */
    std::lock_guard<std::mutex> lock(g_sink.mutex);
    EXPECT_EQ(g_sink.got[&users[0]][1].record, g_sink.got[&users[1]][0].record);
}

class FullQueue : public Events {
  protected:
    FullQueue() { queue_length_ = 2; }
};

/* With the delivery held, the queue takes two more and refuses the rest;
 * the refused ones are freed by the sender, the others after delivery. */
TEST_F(FullQueue, RefusedEventsStayWithTheSender) {
    int user = 0;
    held_handle(0, 0, &user);
    for (int seq = 1; seq <= 4; ++seq) {
        ASSERT_EQ(send(0, seq), VALT_OK); /* the device is answered all the same */
    }
    EXPECT_EQ(valt_vorn_soapcl_get_status_state(inst_.word, VALT_VORN_SOAPCL_STATE_QUEUED_EVENTS), 2);
    EXPECT_EQ(valt_vorn_soapcl_get_status_state(inst_.word, VALT_VORN_SOAPCL_STATE_LOST_EVENTS), 2);
    {
        std::lock_guard<std::mutex> lock(server_state().mutex);
        EXPECT_EQ(server_state().refused_events, 2);
    }
    EXPECT_EQ(live_records(), 3u);
    g_sink.release();
    ASSERT_TRUE(wait_until([] { return live_records() == 0; }));
    std::lock_guard<std::mutex> lock(g_sink.mutex);
    ASSERT_EQ(g_sink.got[&user].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_sink.got[&user][static_cast<size_t>(i)].seq, i);
    }
}

/* Deregister waits for a callback of its handle that is running, and no
 * callback of it follows; a reset under a held delivery frees every record
 * still queued, each once. */
TEST_F(Events, DeregisterWaitsForTheRunningCallbackAndResetFreesTheQueue) {
    int user = 0;
    const valt_vorn_soapcl_handle h = held_handle(1, 0, &user);
    std::atomic<bool> deregistered{false};
    std::atomic<pid_t> deregistering{0};
    std::thread other([&] {
        deregistering = vorn_test::this_thread_id();
        EXPECT_EQ(valt_vorn_soapcl_deregister_event_cback(h), VALT_OK);
        deregistered = true;
    });
    EXPECT_TRUE(vorn_test::wait_until_blocked(deregistering, [&] { return deregistered.load(); }));
    EXPECT_FALSE(deregistered.load());
    g_sink.release();
    other.join();
    ASSERT_EQ(send(1, 1), VALT_OK);
    ASSERT_TRUE(wait_until([] { return live_records() == 0; }));
    EXPECT_EQ(g_sink.count(&user), 1u);

    int user2 = 0;
    held_handle(1, 2, &user2);
    ASSERT_EQ(send(1, 3), VALT_OK);
    ASSERT_EQ(send(1, 4), VALT_OK);
    const valt_vorn_soapcl_instance word = inst_.word;
    std::thread releaser([word] {
        /* the reset has begun once the word is no longer known */
        wait_until([word] {
            return valt_vorn_soapcl_get_status_state(word, VALT_VORN_SOAPCL_STATE_RUNNING) == VALT_ERR_INVALID;
        });
        g_sink.release();
    });
    EXPECT_EQ(inst_.reset(), VALT_OK);
    releaser.join();
    EXPECT_EQ(live_records(), 0u);
    std::lock_guard<std::mutex> lock(g_sink.mutex);
    std::vector<int> seqs;
    for (const Got &g : g_sink.got[&user2]) {
        seqs.push_back(g.seq);
    }
    ASSERT_FALSE(seqs.empty());
    for (size_t i = 0; i < seqs.size(); ++i) {
        EXPECT_EQ(seqs[i], static_cast<int>(i) + 2); /* in order, none twice */
    }
}

/* A reset from the instance's own event thread or client handler would
 * wait for itself: refused. */
TEST_F(Events, ResetFromTheInstancesOwnCallbacksIsRefused) {
    static std::atomic<int> from_callback{0};
    struct Self {
        static void reset(void *user, uint32_t, uint32_t, uint32_t, void *, uint32_t) {
            from_callback = valt_vorn_soapcl_reset(*static_cast<valt_vorn_soapcl_instance *>(user));
        }
    };
    valt_vorn_soapcl_instance word = inst_.word;
    const valt_vorn_soapcl_handle h = inst_.open();
    ASSERT_EQ(valt_vorn_soapcl_register_event_cback(h, 0x1, Self::reset, &word), VALT_OK);
    ASSERT_EQ(send(0, 0), VALT_OK);
    ASSERT_TRUE(wait_until([] { return live_records() == 0; }));
    EXPECT_EQ(from_callback.load(), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_soapcl_do_rpc(h, "u", kReset, &word, sizeof word, nullptr, 0), VALT_ERR_STATE);
    EXPECT_EQ(valt_vorn_soapcl_get_status_state(word, VALT_VORN_SOAPCL_STATE_RUNNING), 1);
}

TEST_F(Events, QueueingChecksItsArguments) {
    struct soap *foreign = soap_new();
    int record = 0;
    EXPECT_EQ(valt_vorn_soapcl_server_queue_event(nullptr, 1, 0, &record, 4), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_soapcl_server_queue_event(foreign, 1, 0, nullptr, 4), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_soapcl_server_queue_event(foreign, 1, 0, &record, 4), VALT_ERR_INVALID);
    soap_free(foreign);
    EXPECT_EQ(valt_vorn_soapcl_register_event_cback(sender_, 0x1, nullptr, nullptr), VALT_ERR_NULL);
    EXPECT_EQ(valt_vorn_soapcl_register_event_cback(sender_, 0, record_event, nullptr), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_soapcl_register_event_cback(inst_.word, 1, record_event, nullptr), VALT_ERR_INVALID);
    EXPECT_EQ(valt_vorn_soapcl_deregister_event_cback(inst_.word), VALT_ERR_INVALID);
    /* a code whose class is not one bit of the word: the service frees it */
    EXPECT_EQ(send(40, 0), VALT_OK);
    std::lock_guard<std::mutex> lock(server_state().mutex);
    EXPECT_EQ(server_state().refused_events, 1);
}

} // namespace
