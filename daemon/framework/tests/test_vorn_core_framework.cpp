/* Manager framework against the real OS abstraction and logging library. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "valt_vorn_log.h"
#include "vorn_core_commit_standin.h"
#include "vorn_core_common.h"
#include "vorn_core_config.h"
#include "vorn_core_frame.h"
#include "vorn_core_pending.h"
#include "vorn_thread_state.h"
#include "vorn_temp_dir.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Asks the predicate before looking at the clock, so a condition that already holds returns true
// without a sleep, and after each sleep it is asked once more before the deadline can end the
// wait. The steady clock keeps the limit independent of changes to the system time. The predicate
// runs on the calling thread and takes its own locks.
template <typename Predicate>
bool wait_until(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What test_handler copies out of a message while it is still valid. The framework frees the
// message afterwards, so data is a full copy, and data_pointer is kept for comparing addresses and
// must not be dereferenced.
struct handled_message {
    int32_t manager_id;
    uint32_t event;
    std::string data;
    const void *data_pointer;
    uint8_t asynchronous;
};

/* A manager record: the framework header first, then what the tests watch. */
struct test_manager {
    vorn_core_manager header;
    vorn_core_database_connection connection;
    // TearDown resets a record only when initialised is set and reset_done is not. init_manager
    // clears reset_done again, so a record initialised a second time is also reset a second time.
    bool initialised = false;
    bool reset_done = false;

    std::mutex mutex;
    std::condition_variable changed;
    int permits = -1; /* messages the handler may still finish; -1 no limit */
    int entered = 0;  /* handler calls begun */
    std::vector<handled_message> handled;
    int handler_result = VALT_OK;
    std::function<void(test_manager &, vorn_core_message *)> on_message;

    /* Lets count more messages through the handler (-1: all from now on). */
    void allow(int count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A negative count lifts the limit, and where there was no limit the count becomes the
        // limit: from -1, allow(0) gives 0 and holds the handler, then allow(1) gives 1, and
        // allow(-1) opens it again. While a limit is set the count is added, so allow(0) with 3
        // permits left leaves 3 and holds nothing.
        permits = count < 0 || permits < 0 ? count : permits + count;
        changed.notify_all();
    }
    int entered_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
    // Counts messages already recorded, which happens after the permit is taken but before
    // on_message runs and before the sender gets its answer. A test that depends on what
    // on_message did has to wait for that effect itself.
    size_t handled_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return handled.size();
    }
    std::vector<uint32_t> handled_events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint32_t> events;
        for (const auto &h : handled) {
            events.push_back(h.event);
        }
        return events;
    }
};

// Runs on the manager's thread in fixed steps: name the connection, announce the entry, wait for a
// permit, record the message, run on_message, then fill in the sender's out and result. The record
// is complete before the sender is answered, so a test may read handled directly after a blocking
// send returns.
int test_handler(vorn_core_manager *header, vorn_core_message *message,
                 vorn_core_database_connection **connection)
{
    auto *m = static_cast<test_manager *>(header->owner);
    *connection = &m->connection;
    {
        std::unique_lock<std::mutex> lock(m->mutex);
        m->entered++;
        m->changed.notify_all();
        // Waiting releases the mutex, so allow() and the counters stay usable while the handler is
        // held. A positive number and -1 both let it through, but only a positive one is used up;
        // -1 stays unchanged and keeps meaning no limit.
        m->changed.wait(lock, [m] { return m->permits != 0; });
        if (m->permits > 0) {
            m->permits--;
        }
        // The length decides, not a terminating zero, so embedded and trailing zero bytes are
        // kept. A message without data gives an empty string, and data_pointer tells it apart from
        // data of length 0.
        const char *data = static_cast<const char *>(message->data);
        m->handled.push_back({message->manager_id, message->event,
                              data ? std::string(data, message->data_length) : std::string(),
                              message->data, message->asynchronous});
    }
    if (m->on_message) {
        m->on_message(*m, message);
    }
    // Gives the sender a value that can be traced to its event: event 21 comes back as 42.
    // send_async passes neither out nor result, so nothing is written for it.
    if (message->out != nullptr) {
        *static_cast<uint32_t *>(message->out) = message->event * 2;
    }
    if (message->result != nullptr) {
        *message->result = m->handler_result;
    }
    return m->handler_result;
}

// Allocates with the OS abstraction's allocator because the block changes hands: after a
// successful send it is freed on the manager's side, after a refused one by send() with the
// matching free. Clearing it gives null data and length 0. The default sender id is Discovery's,
// which is why the logged lines name Discovery Manager as the source.
vorn_core_message *make_message(uint32_t event, bool asynchronous, int32_t *result = nullptr,
                                void *out = nullptr, int32_t manager_id = VORN_CORE_MANAGER_DISCOVERY)
{
    auto *message = static_cast<vorn_core_message *>(valt_rtos_mem_alloc(sizeof(vorn_core_message)));
    memset(message, 0, sizeof *message);
    message->manager_id = manager_id;
    message->event = event;
    message->asynchronous = asynchronous ? 1 : 0;
    message->result = result;
    message->out = out;
    return message;
}

/* Sends and, as every caller must, frees the message when the send failed. */
int send(vorn_core_manager *header, vorn_core_message *message)
{
    // Timeout 0 makes a full queue an immediate VALT_ERR_TIMEOUT. Once the call has returned
    // VALT_OK the message belongs to the manager and may already be freed, so it is touched again
    // only on failure.
    const int rc = valt_vorn_core_common_send_message(header, message, 0, VORN_CORE_COMMON_MESSAGE_BIT);
    if (rc != VALT_OK) {
        valt_rtos_mem_free(message->data);
        valt_rtos_mem_free(message);
    }
    return rc;
}

int send_async(test_manager &m, uint32_t event, int32_t manager_id = VORN_CORE_MANAGER_DISCOVERY)
{
    return send(&m.header, make_message(event, true, nullptr, nullptr, manager_id));
}

// Does not return before the message is answered or refused, so result and out may be locals of
// the caller. The return code tells whether the send was accepted; what became of the message is
// in result.
int send_blocking(test_manager &m, uint32_t event, int32_t *result, uint32_t *out = nullptr)
{
    return send(&m.header, make_message(event, false, result, out));
}

uint32_t queued(test_manager &m)
{
    uint32_t count = 0;
    EXPECT_EQ(valt_rtos_queue_num_msgs(m.header.message_queue, &count), VALT_OK);
    return count;
}

// The pool is itself a queue holding the events not in use. Idle it has
// VORN_CORE_COMMON_API_EVENT_COUNT entries, and each blocking send in progress takes one, so a
// smaller number at rest means that an event was not returned.
uint32_t free_api_events(test_manager &m)
{
    uint32_t count = 0;
    EXPECT_EQ(valt_rtos_queue_num_msgs(m.header.api_event_pool, &count), VALT_OK);
    return count;
}

/* Sends still inside valt_vorn_core_common_send_message. */
uint32_t senders_inside(test_manager &m) { return __atomic_load_n(&m.header.senders, __ATOMIC_SEQ_CST); }

int init_manager(test_manager &m, uint32_t id)
{
    const int rc = valt_vorn_core_common_manager_init(
        &m.header, id, &m, VORN_CORE_COMMON_START_BIT, VORN_CORE_COMMON_RESET_BIT,
        VORN_CORE_COMMON_EXIT_BIT, VORN_CORE_COMMON_MESSAGE_BIT, VORN_CORE_COMMON_WAIT_MASK, test_handler);
    m.initialised = rc == VALT_OK;
    m.reset_done = false;
    return rc;
}

// Marks the reset before making it, so a reset that fails is reported once and not tried again by
// TearDown. The call waits for the manager's thread to end, so while the handler is held another
// thread has to open it.
int reset_manager(test_manager &m)
{
    m.reset_done = true;
    return valt_vorn_core_common_manager_reset(&m.header);
}

/* Sends the daemon's log (module 6, every level) to a file of its own. */
class log_capture {
public:
    log_capture()
    {
        directory_ = vorn_test::make_temp_dir("vorn_core_framework");
        path_ = directory_ + "/core_log.log";
        valt_vorn_log_config config;
        memset(&config, 0, sizeof config);
        config.version = VALT_LOG_CONFIG_VERSION;
        config.file_name = path_.c_str();
        EXPECT_EQ(valt_vorn_log_init(&config), VALT_OK);
        EXPECT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 4), VALT_OK);
    }
    ~log_capture()
    {
        valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 0);
        unlink(path_.c_str());
        rmdir(directory_.c_str());
    }
    // Reads the whole file afresh, so the answer covers what had been written by the time of the
    // call. Tests therefore first make sure that the thread is past the line they look for, with a
    // blocking send or a reset.
    std::string text() const
    {
        std::ifstream file(path_);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }
    size_t count(const std::string &needle) const
    {
        const std::string all = text();
        size_t found = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
            found++;
        }
        return found;
    }

private:
    std::string directory_;
    std::string path_;
};

/* A started manager (id 2, "Discovery Manager") that is reset at the end. */
class Framework : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(init_manager(*manager, VORN_CORE_MANAGER_DISCOVERY), VALT_OK);
        ASSERT_EQ(valt_vorn_core_common_manager_start(&manager->header), VALT_OK);
    }
    // allow(-1) comes before the reset because a handler still held by a failed test would never
    // return, and the reset waits for that thread. The second record is reset only if the test
    // initialised it.
    void TearDown() override
    {
        for (auto *m : {manager.get(), other.get()}) {
            m->allow(-1);
            if (m->initialised && !m->reset_done) {
                EXPECT_EQ(reset_manager(*m), VALT_OK);
            }
        }
    }

    std::unique_ptr<test_manager> manager = std::make_unique<test_manager>();
    std::unique_ptr<test_manager> other = std::make_unique<test_manager>();
};

// Each case makes one call with one bad argument and otherwise valid ones, so the code it returns
// belongs to that argument. The closing part sends a real message to show that the refusals left
// the running manager and its event pool in working order.
TEST_F(Framework, BadInputGivesItsCode)
{
    test_manager spare;
    vorn_core_manager *h = &manager->header;
    auto init = [&](vorn_core_manager *header, uint32_t id, void *owner, uint32_t start, uint32_t reset,
                    uint32_t exit, uint32_t message, uint32_t mask, vorn_core_message_handler handler) {
        return valt_vorn_core_common_manager_init(header, id, owner, start, reset, exit, message, mask,
                                                  handler);
    };
    const uint32_t S = VORN_CORE_COMMON_START_BIT, R = VORN_CORE_COMMON_RESET_BIT,
                   E = VORN_CORE_COMMON_EXIT_BIT, M = VORN_CORE_COMMON_MESSAGE_BIT,
                   W = VORN_CORE_COMMON_WAIT_MASK;
    auto callback = [](void *, int32_t, uint32_t, const void *, uint32_t) { return 0; };
    uint32_t state = 0;
    valt_rtos_handle event = 0;
    struct bad_case {
        const char *what;
        int expected;
        std::function<int()> call;
    };
    // Ids run from 0 to 15, so 16 is the first one refused; 0xffffffff is -1 when taken as signed
    // and has to be refused as well. A null pointer gives VALT_ERR_NULL and a bad number, such as
    // an empty bit or mask, gives VALT_ERR_INVALID.
    const std::vector<bad_case> cases = {
        {"init null header", VALT_ERR_NULL, [&] { return init(nullptr, 2, &spare, S, R, E, M, W, test_handler); }},
        {"init id 16", VALT_ERR_INVALID, [&] { return init(&spare.header, 16, &spare, S, R, E, M, W, test_handler); }},
        {"init id 0xffffffff", VALT_ERR_INVALID,
         [&] { return init(&spare.header, 0xffffffffu, &spare, S, R, E, M, W, test_handler); }},
        {"init null owner", VALT_ERR_NULL, [&] { return init(&spare.header, 2, nullptr, S, R, E, M, W, test_handler); }},
        {"init start bit 0", VALT_ERR_INVALID, [&] { return init(&spare.header, 2, &spare, 0, R, E, M, W, test_handler); }},
        {"init reset bit 0", VALT_ERR_INVALID, [&] { return init(&spare.header, 2, &spare, S, 0, E, M, W, test_handler); }},
        {"init exit bit 0", VALT_ERR_INVALID, [&] { return init(&spare.header, 2, &spare, S, R, 0, M, W, test_handler); }},
        {"init message bit 0", VALT_ERR_INVALID, [&] { return init(&spare.header, 2, &spare, S, R, E, 0, W, test_handler); }},
        {"init wait mask 0", VALT_ERR_INVALID, [&] { return init(&spare.header, 2, &spare, S, R, E, M, 0, test_handler); }},
        {"init null handler", VALT_ERR_NULL, [&] { return init(&spare.header, 2, &spare, S, R, E, M, W, nullptr); }},
        {"start null header", VALT_ERR_NULL, [&] { return valt_vorn_core_common_manager_start(nullptr); }},
        {"reset null header", VALT_ERR_NULL, [&] { return valt_vorn_core_common_manager_reset(nullptr); }},
        {"state null out", VALT_ERR_NULL, [&] { return valt_vorn_core_common_manager_get_state(h, nullptr); }},
        {"state null header", VALT_ERR_NULL, [&] { return valt_vorn_core_common_manager_get_state(nullptr, &state); }},
        {"send null header", VALT_ERR_NULL, [&] { return send(nullptr, make_message(1, true)); }},
        {"send null message", VALT_ERR_NULL,
         [&] { return valt_vorn_core_common_send_message(h, nullptr, 0, VORN_CORE_COMMON_MESSAGE_BIT); }},
        {"send timeout 5", VALT_ERR_INVALID,
         [&] {
             vorn_core_message *message = make_message(1, true);
             const int rc = valt_vorn_core_common_send_message(h, message, 5, VORN_CORE_COMMON_MESSAGE_BIT);
             valt_rtos_mem_free(message);
             return rc;
         }},
        {"blocking send timeout -1", VALT_ERR_INVALID,
         [&] {
             int32_t result = 0;
             vorn_core_message *message = make_message(1, false, &result);
             const int rc = valt_vorn_core_common_send_message(h, message, -1, VORN_CORE_COMMON_MESSAGE_BIT);
             valt_rtos_mem_free(message);
             return rc;
         }},
        {"register null header", VALT_ERR_NULL,
         [&] { return valt_vorn_core_common_manager_register_callback(nullptr, callback, &spare, 1); }},
        {"register null key", VALT_ERR_NULL,
         [&] { return valt_vorn_core_common_manager_register_callback(h, callback, nullptr, 1); }},
        {"register null callback", VALT_ERR_NULL,
         [&] { return valt_vorn_core_common_manager_register_callback(h, nullptr, &spare, 1); }},
        {"invoke null header", VALT_ERR_NULL,
         [&] { return valt_vorn_core_common_manager_invoke_callbacks(nullptr, 0, 1, nullptr, 0); }},
        {"get api event null out", VALT_ERR_NULL, [&] { return valt_vorn_core_common_get_api_event(h, nullptr); }},
        {"get api event null header", VALT_ERR_NULL,
         [&] { return valt_vorn_core_common_get_api_event(nullptr, &event); }},
        {"put api event null header", VALT_ERR_NULL, [&] { return valt_vorn_core_common_put_api_event(nullptr, 1); }},
        {"unblock null message", VALT_ERR_NULL, [&] { return valt_vorn_core_common_unblock_api(nullptr); }},
        {"callback handler null header", VALT_ERR_NULL,
         [&] { return vorn_core_common_callback_handler(nullptr, 0, VORN_CORE_COMMON_MESSAGE_BIT, 1, "x", 1); }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
    EXPECT_FALSE(spare.initialised);
    EXPECT_EQ(manager->handled_count(), 0u) << "no refused message reached the handler";
    EXPECT_STREQ(vorn_core_common_manager_name(-1), "unknown");
    EXPECT_STREQ(vorn_core_common_manager_name(16), "unknown");
    EXPECT_STREQ(vorn_core_common_manager_name(15), "AutoConfig Manager");

    /* The manager still works after all that. */
    int32_t result = -1;
    EXPECT_EQ(send_blocking(*manager, 3, &result), VALT_OK);
    EXPECT_EQ(result, VALT_OK);
    EXPECT_EQ(free_api_events(*manager), VORN_CORE_COMMON_API_EVENT_COUNT);
}

TEST_F(Framework, StateAndSendsAcrossTheLifeCycle)
{
    uint32_t state = 99;
    ASSERT_EQ(init_manager(*other, VORN_CORE_MANAGER_EVENT), VALT_OK);
    ASSERT_EQ(valt_vorn_core_common_manager_get_state(&other->header, &state), VALT_OK);
    EXPECT_EQ(state, VORN_CORE_COMMON_STATE_CREATED);

    /* Not started: refused, and the message stays the sender's (send() frees
     * it; the sanitizer build catches a double free). */
    int32_t result = 1;
    EXPECT_EQ(send_async(*other, 1), VALT_ERR_STATE);
    EXPECT_EQ(send_blocking(*other, 2, &result), VALT_ERR_STATE);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(free_api_events(*other), VORN_CORE_COMMON_API_EVENT_COUNT);

    ASSERT_EQ(valt_vorn_core_common_manager_start(&other->header), VALT_OK);
    ASSERT_EQ(valt_vorn_core_common_manager_get_state(&other->header, &state), VALT_OK);
    EXPECT_EQ(state, VORN_CORE_COMMON_STATE_STARTED);
    uint32_t out = 0;
    EXPECT_EQ(send_blocking(*other, 21, &result, &out), VALT_OK);
    EXPECT_EQ(result, VALT_OK);
    EXPECT_EQ(out, 42u) << "the handler's returned data is in the sender's variable";

    ASSERT_EQ(reset_manager(*other), VALT_OK);
    ASSERT_EQ(valt_vorn_core_common_manager_get_state(&other->header, &state), VALT_OK);
    EXPECT_EQ(state, VORN_CORE_COMMON_STATE_STARTED) << "managers read the state after reset";
    EXPECT_EQ(send_async(*other, 3), VALT_ERR_STATE);
    // Events 1, 2 and 3 were refused and only 21 was handled. The handled list belongs to the
    // test's record and is not cleared by a new init, so the same list is expected again further
    // down.
    EXPECT_EQ(other->handled_events(), std::vector<uint32_t>{21});

    /* The record can be initialised again; a reset before start ends the
     * thread without handling anything. */
    log_capture log;
    ASSERT_EQ(init_manager(*other, VORN_CORE_MANAGER_EVENT), VALT_OK);
    EXPECT_EQ(send_async(*other, 4), VALT_ERR_STATE);
    EXPECT_EQ(reset_manager(*other), VALT_OK);
    EXPECT_EQ(other->handled_events(), std::vector<uint32_t>{21});
    EXPECT_EQ(log.count("Event Manager thread: exiting normally"), 1u);

    /* A reset right behind the start may reach the thread in the same wake-up
     * as the start: it must still end the thread (a hang fails here). */
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(init_manager(*other, VORN_CORE_MANAGER_EVENT), VALT_OK);
        ASSERT_EQ(valt_vorn_core_common_manager_start(&other->header), VALT_OK);
        ASSERT_EQ(reset_manager(*other), VALT_OK);
    }
    EXPECT_EQ(log.count("Event Manager thread: exiting normally"), 51u);
}

/* Messages queued while the thread is busy: their bits coalesce, each is
 * still handled once, in order; the 251st is refused with the queue as it
 * was. */
class QueuedWhileBusy : public Framework, public ::testing::WithParamInterface<uint32_t> {};

// Message 1000 occupies the handler so that the queue holds exactly the count messages sent after
// it. With the full queue length the test also tries one send of each kind beyond it, and
// afterwards the order of all handled events shows that nothing was lost, doubled or let in.
TEST_P(QueuedWhileBusy, AllHandledInOrder)
{
    const uint32_t count = GetParam();
    test_manager &m = *manager;
    m.allow(0);
    ASSERT_EQ(send_async(m, 1000), VALT_OK);
    ASSERT_TRUE(wait_until([&] { return m.entered_count() == 1; }));

    std::vector<uint32_t> expected{1000};
    for (uint32_t i = 0; i < count; i++) {
        ASSERT_EQ(send_async(m, i), VALT_OK) << i;
        expected.push_back(i);
    }
    EXPECT_EQ(queued(m), count);
    if (count == VORN_CORE_COMMON_QUEUE_LENGTH) {
        int32_t result = 1;
        EXPECT_EQ(send_async(m, 9999), VALT_ERR_TIMEOUT);
        EXPECT_EQ(send_blocking(m, 9998, &result), VALT_ERR_TIMEOUT);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(queued(m), count);
        EXPECT_EQ(free_api_events(m), VORN_CORE_COMMON_API_EVENT_COUNT) << "refused send returned its api event";
    }
    m.allow(-1);
    // With a count of 250 this waits for 251 messages, the one held first and the 250 behind it.
    // Event 5000 then has to be the 252nd.
    ASSERT_TRUE(wait_until([&] { return m.handled_count() == expected.size(); }));
    int32_t result = 1;
    ASSERT_EQ(send_blocking(m, 5000, &result), VALT_OK) << "fence: everything before it is handled";
    expected.push_back(5000);
    EXPECT_EQ(m.handled_events(), expected);
}

INSTANTIATE_TEST_SUITE_P(Counts, QueuedWhileBusy, ::testing::Values(2u, VORN_CORE_COMMON_QUEUE_LENGTH));

/* One blocking sender more than a manager has api events; sender i sends
 * event i. */
struct blocking_senders {
    // The pool holds 15 events, so this is 16: one sender more than can be waiting for an answer
    // at the same time.
    static constexpr int count = static_cast<int>(VORN_CORE_COMMON_API_EVENT_COUNT) + 1;
    test_manager &m;
    // Both vectors have their full size before a thread starts and are never resized, so each
    // thread writes its own element without a lock. 1 stands for not written, as no expected code
    // has that value.
    std::vector<int32_t> results = std::vector<int32_t>(count, 1);
    std::vector<int> codes = std::vector<int>(count, 1);
    std::atomic<int> returned{0};
    std::vector<std::thread> threads;
    std::atomic<pid_t> last_sender{0};

    /* Holds the handler until the test lets messages through. */
    explicit blocking_senders(test_manager &manager) : m(manager) { m.allow(0); }
    // The thread captures this, so the object must stay where it is and outlive the threads; the
    // destructor's join sees to that. returned is raised after the code has been stored.
    void start(int i)
    {
        threads.emplace_back([this, i] {
            if (i == count - 1)
                last_sender = vorn_test::this_thread_id();
            codes[i] = send_blocking(m, static_cast<uint32_t>(i), &results[i]);
            returned++;
        });
    }
    /* With the handler held: sender 0's message in the handler, the next
     * fourteen queued, the pool empty, and the sixteenth inside the send,
     * asleep there waiting for an api event. */
    void start_all()
    {
        // Sender 0 goes alone so that it is certain to be the one in the handler. Senders 1 to 14
        // then start together and may queue in any order.
        start(0);
        ASSERT_TRUE(wait_until([&] { return m.entered_count() == 1; }));
        for (int i = 1; i < count - 1; i++) {
            start(i);
        }
        ASSERT_TRUE(wait_until([&] { return queued(m) == 14u; }));
        EXPECT_EQ(free_api_events(m), 0u);
        start(count - 1);
        // The counter shows only that all 16 have entered the send. That the last one has gone to
        // sleep there is a separate condition, looked for on its thread id.
        ASSERT_TRUE(wait_until([&] { return senders_inside(m) == static_cast<uint32_t>(count); }));
        EXPECT_TRUE(vorn_test::wait_until_blocked(last_sender, [&] { return returned.load() > 0; }));
    }
    void join()
    {
        for (auto &t : threads) {
            t.join();
        }
        threads.clear();
    }
    /* Also after a failed assertion: let the held handler go first. */
    ~blocking_senders()
    {
        // A held handler answers nobody, so joining before this call would wait for ever. The
        // threads cannot be left unjoined either: destroying a joinable std::thread ends the
        // program. After a test has joined by itself the list is empty and the second join does
        // nothing.
        m.allow(-1);
        join();
    }
};

TEST_F(Framework, SixteenthBlockingSenderWaitsForAFreeApiEvent)
{
    test_manager &m = *manager;
    blocking_senders s(m);
    const int last = blocking_senders::count - 1;
    s.start_all();
    EXPECT_EQ(s.returned.load(), 0);
    EXPECT_EQ(queued(m), 14u) << "the sixteenth must not queue without an api event";

    /* One answer frees an api event: the sixteenth takes it and queues while
     * the thread holds the second message. */
    m.allow(1);
    // Sender 0 gets its answer and its event goes back. The thread takes the next message, which
    // leaves 13 queued, and the sixteenth sender queues with the freed event, which makes 14
    // again. Both conditions are needed, since the queue also held 14 before the permit was given.
    ASSERT_TRUE(wait_until([&] { return m.entered_count() == 2 && queued(m) == 14u; }));
    EXPECT_EQ(s.returned.load(), 1);
    m.allow(-1);
    s.join();
    for (int i = 0; i < blocking_senders::count; i++) {
        EXPECT_EQ(s.codes[i], VALT_OK) << i;
        EXPECT_EQ(s.results[i], VALT_OK) << i;
    }
    const std::vector<uint32_t> events = m.handled_events();
    ASSERT_EQ(events.size(), static_cast<size_t>(blocking_senders::count));
    EXPECT_EQ(events.back(), static_cast<uint32_t>(last)) << "queued after the first fifteen";
    EXPECT_EQ(free_api_events(m), VORN_CORE_COMMON_API_EVENT_COUNT);
}

struct completion_case {
    int handler_result;
    int commit_result;
};

class MessageCompletion : public Framework, public ::testing::WithParamInterface<completion_case> {};

/* Whatever the handler answers, its message is freed (leak check of the
 * sanitizer build), its sender woken with the answer and the connection the
 * handler named committed; a transaction left open is logged. */
TEST_P(MessageCompletion, FreesWakesAndCommits)
{
    const completion_case c = GetParam();
    log_capture log;
    test_manager &m = *manager;
    m.handler_result = c.handler_result;
    m.connection.commit_result = c.commit_result;

    int32_t result = 1;
    // Events 0x7 and 0x9 are blocking and 0x8 is not. The queue keeps its order, so when 0x9 is
    // answered 0x8 has been handled too and its log lines can be counted.
    ASSERT_EQ(send_blocking(m, 0x7, &result), VALT_OK);
    EXPECT_EQ(result, c.handler_result);
    ASSERT_EQ(send_async(m, 0x8), VALT_OK);
    ASSERT_EQ(send_blocking(m, 0x9, &result), VALT_OK);
    EXPECT_EQ(m.connection.commits.load(), 3);
    EXPECT_EQ(vorn_core_commit_standin_null_commits(), 0);

    // VALT_ERR_TRANSACTION from the commit is the normal case: no transaction was open. VALT_OK
    // means that the commit found something the handler had left open, and that is what gets
    // logged, once for each message.
    const size_t open = c.commit_result == VALT_ERR_TRANSACTION ? 0u : 1u;
    EXPECT_EQ(log.count("Discovery Manager thread : uncommitted transaction after event type 0x7\n"), open);
    EXPECT_EQ(log.count("Discovery Manager thread : uncommitted transaction after event type 0x8\n"), open);
    EXPECT_EQ(log.count("Discovery Manager thread: handle_message failed"), c.handler_result == VALT_OK ? 0u : 3u);
    EXPECT_EQ(log.count("Discovery Manager thread: processing message from Discovery Manager with event 0x7 \n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, MessageCompletion,
                         ::testing::Values(completion_case{VALT_OK, VALT_ERR_TRANSACTION},
                                           completion_case{VALT_ERR_FAILURE, VALT_ERR_TRANSACTION},
                                           completion_case{VALT_ERR_FAILURE, VALT_OK},
                                           completion_case{VALT_OK, VALT_OK}));

TEST_F(Framework, LogsTheAverageEveryHundredthMessage)
{
    log_capture log;
    test_manager &m = *manager;
    int32_t result = 1;
    for (int i = 0; i < 99; i++) {
        ASSERT_EQ(send_blocking(m, 1, &result), VALT_OK);
    }
    EXPECT_EQ(log.count("messages, avg"), 0u);
    ASSERT_EQ(send_blocking(m, 1, &result), VALT_OK);
    EXPECT_EQ(log.count("messages, avg"), 1u);
    const std::string text = log.text();
    const std::string head = "Discovery Manager thread: 100 messages, avg ";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 4000);
    // Cuts out the text between the head and the end of that line. For a line ending in "avg 0.12
    // ms" the figure is "0.12 ms", 7 characters long: " ms" begins at index 4, the point is at 7 -
    // 6 = 1, and the first character that is neither digit nor point is at 7 - 3 = 4.
    const std::string figure = text.substr(at + head.size(), text.find('\n', at) - at - head.size());
    ASSERT_GE(figure.size(), 7u) << figure; /* "<n>.<nn> ms" */
    EXPECT_EQ(figure.substr(figure.size() - 3), " ms") << figure;
    EXPECT_EQ(figure[figure.size() - 6], '.') << figure;
    EXPECT_EQ(figure.find_first_not_of("0123456789."), figure.size() - 3) << figure;
    EXPECT_EQ(m.header.message_count, 100u);

    /* Source ids outside the name table are logged by a placeholder name. */
    for (int32_t id : {-1, 16, 1000}) {
        ASSERT_EQ(send_async(m, 0x55, id), VALT_OK);
    }
    ASSERT_EQ(send_blocking(m, 1, &result), VALT_OK);
    EXPECT_EQ(log.count("processing message from unknown with event 0x55 "), 3u);

    ASSERT_EQ(reset_manager(m), VALT_OK);
    EXPECT_EQ(log.count("Discovery Manager thread: exiting normally"), 1u);
}

/* Every message a reset finds queued is refused: a blocking sender returns
 * with -503 in its result, an asynchronous message is freed; sends are
 * refused from the moment the reset begins. */
TEST_F(Framework, ResetRefusesQueuedMessages)
{
    test_manager &m = *manager;
    blocking_senders s(m);
    const int last = blocking_senders::count - 1;
    // Leaves one message in the handler, 14 in the queue and the last sender waiting for an event.
    // Asynchronous messages need no event, so the three sent next are queued although the pool is
    // empty: 14 + 3 = 17.
    s.start_all();
    for (uint32_t i = 0; i < 3; i++) {
        ASSERT_EQ(send_async(m, 100 + i), VALT_OK);
    }
    EXPECT_EQ(queued(m), 17u);

    int reset_result = 1;
    // The reset waits for the manager's thread, which is held in the handler, so it needs a thread
    // of its own while the test goes on to send and then to release the handler.
    std::thread resetter([&] { reset_result = reset_manager(m); });
    ASSERT_TRUE(wait_until([&] {
        uint32_t seen = 0; /* the thread, held in the handler, cannot clear it */
        return valt_rtos_event_get(m.header.event_group, VORN_CORE_COMMON_RESET_BIT, 0, &seen,
                                   VALT_RTOS_NO_WAIT) == VALT_OK;
    }));
    int32_t late = 1;
    EXPECT_EQ(send_blocking(m, 200, &late), VALT_ERR_STATE);
    EXPECT_EQ(send_async(m, 201), VALT_ERR_STATE);

    m.allow(-1);
    resetter.join();
    s.join();
    EXPECT_EQ(reset_result, VALT_OK);
    EXPECT_EQ(m.handled_events(), std::vector<uint32_t>{0}) << "only the message in hand is handled";
    EXPECT_EQ(s.results[0], VALT_OK);
    // A queued blocking send was accepted, so its return code is VALT_OK and the refusal stands in
    // its result. Sender 0 alone was being handled and got the handler's answer. The last sender
    // can end either way, depending on how far it had come.
    for (int i = 0; i < blocking_senders::count; i++) {
        if (i == last && s.codes[i] == VALT_ERR_STATE) {
            /* It had not reached the check at entry yet: refused, untouched. */
            EXPECT_EQ(s.results[i], 1);
            continue;
        }
        EXPECT_EQ(s.codes[i], VALT_OK) << i;
        if (i > 0) {
            EXPECT_EQ(s.results[i], VALT_ERR_STATE) << "sender " << i;
        }
    }
}

// The inner send is made from on_message, thus on the manager's own thread. To itself it would
// wait for an answer that only the waiting thread could give, so it is refused with
// VALT_ERR_INVALID; to a second manager, which has its own thread, the same call succeeds.
TEST_F(Framework, BlockingSendToItselfIsRefused)
{
    log_capture log;
    ASSERT_EQ(init_manager(*other, VORN_CORE_MANAGER_PEERING), VALT_OK);
    ASSERT_EQ(valt_vorn_core_common_manager_start(&other->header), VALT_OK);

    struct target_case {
        test_manager *target;
        int expected;
    };
    for (const target_case c : {target_case{manager.get(), VALT_ERR_INVALID}, target_case{other.get(), VALT_OK}}) {
        int inner_code = 1;
        int32_t inner_result = 1;
        manager->on_message = [&](test_manager &, vorn_core_message *) {
            inner_code = send_blocking(*c.target, 77, &inner_result);
        };
        int32_t result = 1;
        ASSERT_EQ(send_blocking(*manager, 1, &result), VALT_OK);
        EXPECT_EQ(inner_code, c.expected);
        EXPECT_EQ(inner_result, c.expected == VALT_OK ? VALT_OK : 1);
    }
    // The callback refers to locals of the loop that no longer exist, so it must be gone before
    // the manager handles another message.
    manager->on_message = nullptr;
    EXPECT_EQ(log.count("blocking send to Discovery Manager from its own thread refused"), 1u);
    EXPECT_EQ(other->handled_events(), std::vector<uint32_t>{77});
    EXPECT_EQ(free_api_events(*manager), VORN_CORE_COMMON_API_EVENT_COUNT);
}

struct invocation {
    int callback;
    void *key;
    int32_t source;
    uint32_t event;
};
// Shared by the two callbacks, whose parameters leave no room for a result list. It has no lock:
// the test reads it directly after the invoke, so the calls have to be made within it, on the same
// thread.
std::vector<invocation> g_invocations;

int callback_a(void *key, int32_t source, uint32_t event, const void *, uint32_t)
{
    g_invocations.push_back({1, key, source, event});
    return 0;
}
int callback_b(void *key, int32_t source, uint32_t event, const void *, uint32_t)
{
    g_invocations.push_back({2, key, source, event});
    return VALT_ERR_FAILURE; /* nobody reads it */
}

size_t node_count(const vorn_core_manager &header)
{
    size_t count = 0;
    for (const vorn_core_callback_node *node = header.callback_list; node; node = node->next) {
        count++;
    }
    return count;
}

// The key identifies a registration: a second one with the same key replaces callback and mask,
// and mask 0 removes it. Removing what is not there is an error, both on an empty list and after
// an earlier removal.
TEST_F(Framework, CallbackRegistrationReplacesRemovesAndMatches)
{
    vorn_core_manager *h = &manager->header;
    int key1 = 0, key2 = 0;
    auto reg = [&](vorn_core_callback_function f, void *key, uint32_t mask) {
        return valt_vorn_core_common_manager_register_callback(h, f, key, mask);
    };
    EXPECT_EQ(reg(callback_a, &key1, 0), VALT_ERR_INVALID) << "mask 0, empty list";
    ASSERT_EQ(reg(callback_a, &key1, 0x1), VALT_OK);
    ASSERT_EQ(reg(callback_b, &key1, 0x6), VALT_OK);
    ASSERT_EQ(node_count(*h), 1u) << "same key: replaced";
    EXPECT_EQ(h->callback_list->event_mask, 0x6u);
    ASSERT_EQ(reg(callback_a, &key2, 0x1), VALT_OK);
    ASSERT_EQ(node_count(*h), 2u);

    struct expectation {
        uint32_t event;
        std::vector<std::pair<int, void *>> calls;
    };
    // A callback is due when its mask contains all bits of the event. 0x2 and 0x6 lie within
    // key1's 0x6, so callback_b is called; 0x1 lies within key2's mask; 0x3 would need 0x1 and 0x2
    // in one mask.
    const std::vector<expectation> table = {
        {0x2, {{2, &key1}}},
        {0x6, {{2, &key1}}},
        {0x1, {{1, &key2}}},
        {0x3, {}},                       /* no mask covers both bits */
        {0x0, {{2, &key1}, {1, &key2}}}, /* event 0: everyone, in list order */
    };
    for (const auto &e : table) {
        g_invocations.clear();
        ASSERT_EQ(valt_vorn_core_common_manager_invoke_callbacks(h, 9, e.event, nullptr, 0), VALT_OK);
        ASSERT_EQ(g_invocations.size(), e.calls.size()) << "event " << e.event;
        for (size_t i = 0; i < e.calls.size(); i++) {
            EXPECT_EQ(g_invocations[i].callback, e.calls[i].first) << "event " << e.event;
            EXPECT_EQ(g_invocations[i].key, e.calls[i].second) << "event " << e.event;
            EXPECT_EQ(g_invocations[i].source, 9);
            EXPECT_EQ(g_invocations[i].event, e.event);
        }
    }

    // Names callback_a although key1 was last registered with callback_b: for a removal the key
    // alone decides.
    EXPECT_EQ(reg(callback_a, &key1, 0), VALT_OK);
    EXPECT_EQ(node_count(*h), 1u);
    EXPECT_EQ(h->callback_list->key, &key2);
    EXPECT_EQ(reg(callback_a, &key1, 0), VALT_ERR_INVALID) << "already removed";
    /* key2 stays registered: the reset frees its node (leak check). */
}

// Uses the receiver's header as the key, so one function can forward to whichever manager was
// registered. It runs on the invoker's thread and only queues a message; the receiver handles it
// on its own.
int forward_to_receiver(void *key, int32_t source, uint32_t event, const void *data, uint32_t length)
{
    return vorn_core_common_callback_handler(static_cast<vorn_core_manager *>(key), source,
                                             VORN_CORE_COMMON_MESSAGE_BIT, event, data, length);
}

/* A callback turned into a message carries the invoker's id, the event and
 * a private copy of the data. */
TEST_F(Framework, CallbackBecomesAnAsynchronousMessage)
{
    ASSERT_EQ(init_manager(*other, VORN_CORE_MANAGER_LOCKDOWN), VALT_OK);
    ASSERT_EQ(valt_vorn_core_common_manager_register_callback(&manager->header, forward_to_receiver,
                                                              &other->header, 0xffffffffu),
              VALT_OK);
    char data[] = "download complete";

    /* Receiver not started: the send fails and nothing leaks. */
    EXPECT_EQ(vorn_core_common_callback_handler(&other->header, 6, VORN_CORE_COMMON_MESSAGE_BIT, 1, data, 4),
              VALT_ERR_FAILURE);

    ASSERT_EQ(valt_vorn_core_common_manager_start(&other->header), VALT_OK);
    // sizeof includes the terminating zero, so 18 bytes travel: 17 characters and the zero. The
    // expected string further down is built with the same length.
    ASSERT_EQ(valt_vorn_core_common_manager_invoke_callbacks(&manager->header, 6, 0x10001, data, sizeof data),
              VALT_OK);
    data[0] = 'X'; /* the message holds its own copy */
    ASSERT_EQ(valt_vorn_core_common_manager_invoke_callbacks(&manager->header, 6, 0x2, nullptr, 0), VALT_OK);
    int32_t result = 1;
    ASSERT_EQ(send_blocking(*other, 3, &result), VALT_OK);

    std::lock_guard<std::mutex> lock(other->mutex);
    ASSERT_EQ(other->handled.size(), 3u);
    const handled_message &first = other->handled[0];
    EXPECT_EQ(first.manager_id, 6);
    EXPECT_EQ(first.event, 0x10001u);
    EXPECT_EQ(first.data, std::string("download complete", sizeof data));
    EXPECT_NE(first.data_pointer, static_cast<const void *>(data));
    EXPECT_EQ(first.asynchronous, 1);
    const handled_message &second = other->handled[1];
    EXPECT_EQ(second.event, 0x2u);
    EXPECT_EQ(second.data_pointer, nullptr);
    EXPECT_EQ(second.data, "");
}

/* A posted event reaches the manager's own thread as {own id, event}, without
 * data and asynchronous; a manager not started refuses it and nothing leaks. */
TEST_F(Framework, PostedEventCarriesTheManagersOwnId)
{
    ASSERT_EQ(init_manager(*other, VORN_CORE_MANAGER_LOCKDOWN), VALT_OK);
    // The code of the refused send comes through unchanged, which lets a caller such as
    // vorn_core_pending_schedule tell one reason from another.
    EXPECT_EQ(vorn_core_common_post_event(&other->header, 4), VALT_ERR_STATE);
    EXPECT_EQ(vorn_core_common_post_event(nullptr, 4), VALT_ERR_NULL);

    ASSERT_EQ(vorn_core_common_post_event(&manager->header, 7), VALT_OK);
    int32_t result = 1;
    ASSERT_EQ(send_blocking(*manager, 3, &result), VALT_OK);
    std::lock_guard<std::mutex> lock(manager->mutex);
    ASSERT_EQ(manager->handled.size(), 2u);
    const handled_message &posted = manager->handled[0];
    EXPECT_EQ(posted.manager_id, static_cast<int32_t>(VORN_CORE_MANAGER_DISCOVERY));
    EXPECT_EQ(posted.event, 7u);
    EXPECT_EQ(posted.data_pointer, nullptr);
    EXPECT_EQ(posted.asynchronous, 1);
}

/* One-pending scheduling: while the message is queued, or taken but not yet
 * released by its handler, scheduling again posts nothing and counts as done;
 * after the release the next schedule posts; a post that fails gives the flag
 * back, so that scheduling is not stopped for good. */
TEST_F(Framework, OnePendingSchedulingPostsOnceAndAFailedPostFreesTheFlag)
{
    log_capture log;
    valt_rtos_handle flag = 0;
    ASSERT_EQ(valt_rtos_mutex_create(&flag, "pending_test_flag", 0), VALT_OK);
    // Releases the flag on the manager's thread, although the schedule took it on the test's
    // thread: the mutex serves as a flag and not as a lock with an owner. test_handler calls this
    // after it has recorded the message.
    manager->on_message = [flag](test_manager &, vorn_core_message *) {
        EXPECT_EQ(vorn_core_pending_release(flag, "handler"), VALT_OK);
    };
    manager->allow(0);
    EXPECT_EQ(vorn_core_pending_schedule(&manager->header, flag, 4, "scheduler"), VALT_OK);
    // Once the handler is entered the message has left the queue, yet the flag is still taken. The
    // three schedules that follow therefore meet a message in hand, not a queued one, and the
    // queue stays at 0.
    ASSERT_TRUE(wait_until([&] { return manager->entered_count() == 1; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vorn_core_pending_schedule(&manager->header, flag, 4, "scheduler"), VALT_OK) << "pending";
    EXPECT_EQ(queued(*manager), 0u);
    manager->allow(-1);
    ASSERT_TRUE(wait_until([&] { return manager->handled_count() == 1; }));
    // handled_count() reaches 1 before on_message has released the flag, so the release is awaited
    // separately by trying to take it. Taking it makes the test its holder: without the put that
    // follows, the next schedule would count a message as pending and post nothing.
    ASSERT_TRUE(wait_until([&] { return valt_rtos_mutex_get(flag, VALT_RTOS_NO_WAIT) == VALT_OK; }));
    EXPECT_EQ(valt_rtos_mutex_put(flag), VALT_OK);
    EXPECT_EQ(vorn_core_pending_schedule(&manager->header, flag, 4, "scheduler"), VALT_OK);
    ASSERT_TRUE(wait_until([&] { return manager->handled_count() == 2; }));
    EXPECT_EQ(manager->handled_events(), (std::vector<uint32_t>{4, 4}));

    /* a manager that is not started refuses the post */
    ASSERT_EQ(init_manager(*other, VORN_CORE_MANAGER_LOCKDOWN), VALT_OK);
    ASSERT_TRUE(wait_until([&] { return valt_rtos_mutex_get(flag, VALT_RTOS_NO_WAIT) == VALT_OK; }));
    EXPECT_EQ(valt_rtos_mutex_put(flag), VALT_OK);
    EXPECT_EQ(vorn_core_pending_schedule(&other->header, flag, 4, "scheduler"), VALT_ERR_FAILURE);
    EXPECT_EQ(log.count("scheduler: valt_vorn_core_common_send_message failed"), 1u);
    EXPECT_EQ(valt_rtos_mutex_get(flag, VALT_RTOS_NO_WAIT), VALT_OK) << "the flag was given back";
    EXPECT_EQ(valt_rtos_mutex_put(flag), VALT_OK);
    EXPECT_EQ(vorn_core_pending_release(flag, "twice"), VALT_ERR_FAILURE) << "a free flag";
    EXPECT_EQ(log.count("twice: valt_rtos_mutex_put failed"), 1u);
    EXPECT_EQ(valt_rtos_mutex_delete(flag), VALT_OK);
}

/* The configuration reader, one value in a section of one entry: base 0
 * numbers read as far as they go, the kinds' own refusals, the bounds; a
 * refused value leaves the field as it was. */
TEST(ConfigurationReader, ValuesByKindAndBounds)
{
    constexpr auto U = VORN_CORE_CONFIG_UNSIGNED;
    constexpr auto S = VORN_CORE_CONFIG_SIGNED;
    constexpr auto D = VORN_CORE_CONFIG_DECIMAL;
    constexpr int64_t most = 0xfffffffe; /* all bits set is refused */
    struct value_case {
        vorn_core_config_kind kind;
        int64_t minimum, maximum;
        const char *text;
        bool accepted;
        int64_t value;
    };
    // A prefix 0x means hexadecimal and a leading 0 octal: "010" gives 8, and "0x1F40" gives 4096
    // + 3840 + 64 = 8000. Reading stops at the first character that does not fit, so "12abc" gives
    // 12 and "abc" gives 0, which is refused with minimum 1 and accepted with minimum 0. The
    // decimal kind takes neither prefixes nor trailing characters.
    const value_case cases[] = {
        /* counts of the system and database sections: 1 up to all bits set less one */
        {U, 1, most, "1", true, 1},
        {U, 1, most, "250", true, 250},
        {U, 1, most, "0x10", true, 16},
        {U, 1, most, "0XfF", true, 255},
        {U, 1, most, "010", true, 8},
        {U, 1, most, "4294967294", true, 4294967294},
        {U, 1, most, "0xfffffffe", true, 4294967294},
        {U, 1, most, "12abc", true, 12},
        {U, 1, most, " 7", true, 7},
        {U, 1, most, "0", false, 0},
        {U, 1, most, "00", false, 0},
        {U, 1, most, "0x0", false, 0},
        {U, 1, most, "", false, 0},
        {U, 1, most, "abc", false, 0},
        {U, 1, most, "4294967295", false, 0},
        {U, 1, most, "0xffffffff", false, 0},
        {U, 1, most, "4294967296", false, 0},
        {U, 1, most, "99999999999999999999999", false, 0},
        {U, 1, most, "-1", false, 0},
        {U, 1, most, "-5", false, 0},
        {U, 1, most, "09", false, 0}, /* octal: reading stops at the 9 */
        /* from 0, as the external-broker flag */
        {U, 0, most, "0", true, 0},
        {U, 0, most, "abc", true, 0},
        {U, 0, most, "4294967295", false, 0},
        /* signed: 0 and -1 refused whatever the bounds */
        {S, INT32_MIN, INT32_MAX, "0x1F40", true, 8000},
        {S, INT32_MIN, INT32_MAX, "010", true, 8},
        {S, INT32_MIN, INT32_MAX, "-5", true, -5},
        {S, INT32_MIN, INT32_MAX, "-2147483648", true, INT32_MIN},
        {S, INT32_MIN, INT32_MAX, "0", false, 0},
        {S, INT32_MIN, INT32_MAX, "-1", false, 0},
        {S, INT32_MIN, INT32_MAX, "text", false, 0},
        {S, INT32_MIN, INT32_MAX, "99999999999", false, 0},
        {S, INT32_MIN, INT32_MAX, "2147483648", false, 0},
        /* plain decimal, for keys the SQL reads too */
        {D, 1, 2147483647, "3600", true, 3600},
        {D, 1, 2147483647, "2147483647", true, 2147483647},
        {D, 1, 2147483647, "2147483648", false, 0},
        {D, 1, 2147483647, "0x10", false, 0},
        {D, 1, 2147483647, "010", false, 0},
        {D, 1, 2147483647, "60s", false, 0},
        {D, 1, 2147483647, "+5", false, 0},
        {D, 1, 2147483647, "0", false, 0},
        {D, 1, 2147483647, "", false, 0},
        /* bounds */
        {U, 10, 20, "9", false, 0},
        {U, 10, 20, "0x14", true, 20},
        {U, 10, 20, "21", false, 0},
        {S, -10, 10, "-11", false, 0},
        {S, -10, 10, "-10", true, -10},
    };
    for (const value_case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" kind " + std::to_string(c.kind));
        const vorn_core_config_entry entries[] = {{"key", c.kind, c.minimum, c.maximum, 0, true}};
        const vorn_core_config_section section =
            VORN_CORE_CONFIG_SECTION(0, "Test Manager", "check", entries, VORN_CORE_CONFIG_REFUSE_REPEATS);
        vorn_core_configuration_parameter row{};
        snprintf(row.parameter_name, sizeof row.parameter_name, "key");
        snprintf(row.parameter_value, sizeof row.parameter_value, "%s", c.text);
        // The check writes through an untyped pointer, signed or unsigned by kind. The union lets
        // the test read the same bytes back in the matching type, so that -5 is not compared as
        // 4294967291.
        union {
            uint32_t unsigned_value;
            int32_t signed_value;
        } field;
        // 12345 and, further down, -7 are not among the accepted values in the table, so finding
        // either one still there shows that nothing was stored.
        field.unsigned_value = 12345;
        EXPECT_EQ(vorn_core_config_check(&section, &row, 1, &field), c.accepted ? 0 : VALT_ERR_FAILURE);
        const int64_t stored = c.kind == S ? field.signed_value : static_cast<int64_t>(field.unsigned_value);
        EXPECT_EQ(stored, c.accepted ? c.value : 12345);
        int64_t read = -7;
        EXPECT_EQ(vorn_core_config_read_number(&entries[0], c.text, &read), c.accepted);
        EXPECT_EQ(read, c.accepted ? c.value : -7);
    }
}

/* The section rules: the count, names compared exactly, repeats refused or
 * the later one counting, required keys, each fault with its text. */
TEST(ConfigurationReader, SectionRules)
{
    struct settings {
        uint32_t count;
        int32_t port;
        char name[VORN_CORE_CONFIG_TEXT_SIZE];
    };
    // required applies to the first three entries together. The fourth is known but optional and
    // stored nowhere, so a row named "unused" is a recognised name beyond the expected three.
    auto entries_of = [](bool required) {
        return std::vector<vorn_core_config_entry>{
            {"count", VORN_CORE_CONFIG_UNSIGNED, 1, 0xfffffffe, offsetof(settings, count), required},
            {"port", VORN_CORE_CONFIG_SIGNED, INT32_MIN, INT32_MAX, offsetof(settings, port), required},
            {"name", VORN_CORE_CONFIG_TEXT, 0, 0, offsetof(settings, name), required},
            {"unused", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, false},
        };
    };
    using rows = std::vector<std::pair<std::string, std::string>>;
    const rows good = {{"count", "4"}, {"port", "0x1F40"}, {"name", "x"}};
    struct section_case {
        const char *what;
        vorn_core_config_repeats repeats;
        bool required;
        rows section;
        const char *message; /* null: accepted */
        uint32_t count;
        int32_t port;
    };
    // One row too many is refused for the number alone, as all four names in that case are known.
    // A repeat can keep the number at three while pushing out another key. With the later value
    // winning, the lost key is refused only if it is required; otherwise count ends as 5 and port
    // stays 0.
    const section_case cases[] = {
        {"every key once", VORN_CORE_CONFIG_REFUSE_REPEATS, true, good, nullptr, 4, 8000},
        {"one row short", VORN_CORE_CONFIG_REFUSE_REPEATS, true, {{"count", "4"}, {"port", "1"}},
         "check: expected 3 parameters, found 2", 0, 0},
        {"one row more", VORN_CORE_CONFIG_REFUSE_REPEATS, true,
         {{"count", "4"}, {"port", "1"}, {"name", "x"}, {"unused", ""}}, "check: expected 3 parameters, found 4", 0, 0},
        {"letter case", VORN_CORE_CONFIG_REFUSE_REPEATS, true, {{"Count", "4"}, {"port", "1"}, {"name", "x"}},
         "check: configuration parameter Count not recognized", 0, 0},
        {"repeat refused", VORN_CORE_CONFIG_REFUSE_REPEATS, true, {{"count", "4"}, {"count", "5"}, {"name", "x"}},
         "check: configuration parameter count given more than once", 0, 0},
        {"repeat, later wins, key missing", VORN_CORE_CONFIG_LATER_WINS, true,
         {{"count", "4"}, {"count", "5"}, {"name", "x"}}, "check: configuration parameter port missing", 0, 0},
        {"repeat, later wins", VORN_CORE_CONFIG_LATER_WINS, false, {{"count", "4"}, {"count", "5"}, {"name", "x"}},
         nullptr, 5, 0},
        {"invalid value", VORN_CORE_CONFIG_REFUSE_REPEATS, true, {{"count", "4"}, {"port", "-1"}, {"name", "x"}},
         "check: configuration parameter port has invalid value -1", 0, 0},
    };
    // One capture serves all cases and each expected text must occur exactly once in it, so a new
    // refused case needs a text that no other case produces.
    log_capture log;
    for (const section_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<vorn_core_config_entry> entries = entries_of(c.required);
        const vorn_core_config_section section{0, "Test Manager", "check", 3, c.repeats, entries.data(), entries.size()};
        std::vector<vorn_core_configuration_parameter> table(c.section.size());
        for (size_t i = 0; i < c.section.size(); ++i) {
            snprintf(table[i].parameter_name, sizeof table[i].parameter_name, "%s", c.section[i].first.c_str());
            snprintf(table[i].parameter_value, sizeof table[i].parameter_value, "%s", c.section[i].second.c_str());
        }
        settings values{};
        const int rc = vorn_core_config_check(&section, table.data(), static_cast<uint32_t>(table.size()), &values);
        if (c.message == nullptr) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(values.count, c.count);
            EXPECT_EQ(values.port, c.port);
            EXPECT_STREQ(values.name, "x");
        } else {
            EXPECT_EQ(rc, VALT_ERR_FAILURE);
            EXPECT_EQ(log.count(c.message), 1u) << log.text();
        }
    }
}

/* ---- the frame ------------------------------------------------------------------ */

/* A test's own list, in the form of vorn_core_manager_list.h (ids from the
 * order): a system manager that takes the registrations, three managers of
 * a few lines and one not built yet. */
#define EXAMPLE_MANAGER_LIST(ROW)                                                          \
    ROW(EXAMPLE_SYSTEM, example_system, "Example System", PRESENT, 0, 0, 0, 0)            \
    ROW(EXAMPLE_FIRST, example_first, "Example First", PRESENT, 1, 1, 3, 1)               \
    ROW(EXAMPLE_ABSENT, example_absent, "Example Absent", ABSENT, 2, 2, 4, 4)             \
    ROW(EXAMPLE_SECOND, example_second, "Example Second", PRESENT, 3, 3, 2, 2)            \
    ROW(EXAMPLE_THIRD, example_third, "Example Third", PRESENT, 4, 4, 1, 3)

// Expands the list to ids by position: the system is 0, the first 1, the absent one 2, the second
// 3 and the third 4. The absent row still takes up an id. Moving a row changes the ids and with
// them the numbers in the expected log texts.
enum example_manager_id : uint32_t {
#define EXAMPLE_ID(symbol, name, section, built, init, start, reset, undo) VORN_CORE_MANAGER_##symbol,
    EXAMPLE_MANAGER_LIST(EXAMPLE_ID)
#undef EXAMPLE_ID
};

constexpr uint32_t kExampleTick = 0x10000;

/* What the hooks and handlers did, in order. */
std::mutex journal_mutex;
std::vector<std::string> journal;
// The journal entry of the hook that is to fail, such as "example_third init"; example_hook
// compares its own entry with it.
std::string failing_hook;

void note(const std::string &entry)
{
    std::lock_guard<std::mutex> lock(journal_mutex);
    journal.push_back(entry);
}
std::vector<std::string> noted()
{
    std::lock_guard<std::mutex> lock(journal_mutex);
    return journal;
}

/* The record of an example manager, in the shape every manager has. */
struct example_settings {
    uint32_t threads;
};
// The header must stay the first member: example_name turns the record pointer directly into a
// header pointer. The other members may move, because the frame finds timer, connection and
// settings by the offsets in the descriptor.
struct example_manager {
    vorn_core_manager header;
    valt_rtos_handle timer;
    vorn_core_database_connection *connection;
    example_settings settings;
};

// One key with values from 1 to 64, so 65 is the first one refused above. The offset counts from
// the start of example_settings; where the settings lie in the record is stated in the descriptor.
const vorn_core_config_entry example_entries[] = {
    {"threads", VORN_CORE_CONFIG_UNSIGNED, 1, 64, offsetof(example_settings, threads), true},
};
// All three managers read this one section. "Example Manager" is the name pool_read answers to,
// and "example_check" begins the log lines of a refused section.
const vorn_core_config_section example_section = VORN_CORE_CONFIG_SECTION(
    VORN_CORE_MANAGER_EXAMPLE_SYSTEM, "Example Manager", "example_check", example_entries,
    VORN_CORE_CONFIG_REFUSE_REPEATS);

// Declared ahead because the definition needs example_rows, the rows need the descriptors, and the
// descriptors need the hooks that call this function.
const char *example_name(void *record);

// Notes the call before deciding its result, so a hook that is made to fail still appears in the
// journal.
int example_hook(void *record, const char *hook)
{
    const std::string entry = std::string(example_name(record)) + " " + hook;
    note(entry);
    return entry == failing_hook ? VALT_ERR_FAILURE : 0;
}
int example_init(void *record) { return example_hook(record, "init"); }
int example_start(void *record) { return example_hook(record, "start"); }
int example_reset(void *record) { return example_hook(record, "reset"); }

/* The frame has named the connection: what the handler leaves open is committed on it. */
int example_handler(vorn_core_manager *header, vorn_core_message *message, vorn_core_database_connection **connection)
{
    // Builds the text that own_message() and the sender test compare with, for example
    // "example_first message 5 from 1 on its connection". These places have to change together.
    note(std::string(example_name(header->owner)) + " message " + std::to_string(message->event) + " from " +
         std::to_string(message->manager_id) + (*connection != nullptr ? " on its connection" : ""));
    if (message->result)
        *message->result = 7;
    return 0;
}

/* The services the first one offers. */
struct example_first_services {
    // Ties the table to the manager that offers it: a caller names only the member, as in
    // vorn_core_call_service(&example_first_services::twice, 21), and not the manager.
    static constexpr uint32_t manager_id = VORN_CORE_MANAGER_EXAMPLE_FIRST;
    int (*twice)(int value);
};
int twice(int value) { return 2 * value; }
const example_first_services first_services = {twice};

/* One descriptor each: the frame does the rest. */
#define EXAMPLE_DESCRIPTOR(symbol, name, offered, senders)                                                         \
    const vorn_core_manager_descriptor vorn_core_##name##_descriptor = {                                           \
        VORN_CORE_MANAGER_##symbol, #name, sizeof(example_manager), example_handler,                               \
        {nullptr, example_init, example_start, example_reset, nullptr},                                            \
        &example_section, offsetof(example_manager, settings),                                                     \
        VORN_CORE_FRAME_CONNECTION_AT_INIT, offsetof(example_manager, connection),                                 \
        {#name "_timer", offsetof(example_manager, timer), 20, kExampleTick, nullptr},                             \
        VORN_CORE_FRAME_REGISTERS, nullptr, offered, senders};
// Apart from id and name the three differ in two columns. The first offers services, and the
// second takes messages of the third besides its own. The rest, from the hooks to the timer, is
// the same. The system manager has no hooks, section, connection or timer, and its record is the
// bare header.
EXAMPLE_DESCRIPTOR(EXAMPLE_FIRST, example_first, &first_services, VORN_CORE_FRAME_OWN_MESSAGES)
EXAMPLE_DESCRIPTOR(EXAMPLE_SECOND, example_second, nullptr, VORN_CORE_FRAME_SENDER(VORN_CORE_MANAGER_EXAMPLE_THIRD))
EXAMPLE_DESCRIPTOR(EXAMPLE_THIRD, example_third, nullptr, VORN_CORE_FRAME_OWN_MESSAGES)
#undef EXAMPLE_DESCRIPTOR
const vorn_core_manager_descriptor vorn_core_example_system_descriptor = {
    VORN_CORE_MANAGER_EXAMPLE_SYSTEM, "example_system", sizeof(vorn_core_manager), example_handler,
    VORN_CORE_FRAME_HOOKS_NONE, nullptr, 0, VORN_CORE_FRAME_NO_CONNECTION, 0, VORN_CORE_FRAME_NO_TIMER,
    VORN_CORE_FRAME_IS_SYSTEM, nullptr, nullptr, VORN_CORE_FRAME_OWN_MESSAGES};

// Being constexpr lets the two static_asserts examine the rows at compile time. The rows stand in
// id order, and a row that is not built has no descriptor, which code walking the table has to
// expect.
constexpr vorn_core_frame_row example_rows[] = {EXAMPLE_MANAGER_LIST(VORN_CORE_FRAME_ROW)};
static_assert(vorn_core_frame_orders_are_unique(example_rows, sizeof example_rows / sizeof example_rows[0]), "orders");
static_assert(vorn_core_frame_names_are_unique(example_rows, sizeof example_rows / sizeof example_rows[0]), "names");
const vorn_core_frame_list example_list = {example_rows, sizeof example_rows / sizeof example_rows[0]};

const char *example_name(void *record)
{
    for (const vorn_core_frame_row &row : example_rows)
        if (row.manager_id == static_cast<vorn_core_manager *>(record)->manager_id)
            return row.name;
    return "?";
}

/* A pool of one connection and a section of rows, lent to the frame in
 * place of the database layer's. */
struct example_pool {
    vorn_core_database_connection connection;
    std::atomic<int> taken{0};
    std::atomic<int> given_back{0};
    std::vector<std::pair<std::string, std::string>> section{{"threads", "0x4"}};
};
// The frame's database table holds plain functions without a context argument, so they find the
// current test's pool here.
example_pool *pool = nullptr;

int pool_get(vorn_core_database_connection **connection)
{
    pool->taken++;
    *connection = &pool->connection;
    return 0;
}
int pool_free(vorn_core_database_connection *)
{
    pool->given_back++;
    return 0;
}
// Copies the rows into a block from the OS abstraction's allocator, so the test may change its
// section afterwards. The extra element keeps the size above zero when the section is empty. A
// name other than "Example Manager" gives VALT_ERR_NOT_FOUND and leaves rows and count alone.
int pool_read(vorn_core_database_connection *, const char *name, vorn_core_configuration_parameter **rows,
              uint32_t *count)
{
    if (strcmp(name, "Example Manager") != 0)
        return VALT_ERR_NOT_FOUND;
    *count = static_cast<uint32_t>(pool->section.size());
    *rows = static_cast<vorn_core_configuration_parameter *>(
        valt_rtos_mem_alloc(sizeof(vorn_core_configuration_parameter) * (*count + 1)));
    for (uint32_t i = 0; i < *count; ++i) {
        snprintf((*rows)[i].parameter_name, VORN_CORE_CONFIG_TEXT_SIZE, "%s", pool->section[i].first.c_str());
        snprintf((*rows)[i].parameter_value, VORN_CORE_CONFIG_TEXT_SIZE, "%s", pool->section[i].second.c_str());
    }
    return 0;
}
int pool_commit(vorn_core_database_connection *connection)
{
    connection->commits++;
    return VALT_ERR_TRANSACTION;
}
const vorn_core_frame_database example_database = {pool_get, pool_free, pool_read, pool_commit};

/* The example list's system manager initialised, the pool lent; what the
 * test left is reset at the end and the counting commit lent again. */
class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool = &example;
        journal.clear();
        failing_hook.clear();
        previous = vorn_core_frame_get_database();
        vorn_core_frame_set_database(&example_database);
        ASSERT_EQ(vorn_core_frame_init(&vorn_core_example_system_descriptor, nullptr), 0);
    }
    void TearDown() override
    {
        // Resets whatever the test left, in list order. Rows without a descriptor are not built,
        // and managers without a record were never initialised or are already reset; a reset of
        // one of those would give VALT_ERR_STATE.
        for (const vorn_core_frame_row &row : example_rows) {
            if (row.descriptor != nullptr && vorn_core_frame_record(row.manager_id) != nullptr) {
                EXPECT_EQ(vorn_core_frame_reset(row.descriptor), 0) << row.name;
            }
        }
        EXPECT_EQ(example.taken.load(), example.given_back.load()) << "every connection goes back";
        // Follows the last reset, so that the managers' connections go back to the pool they came
        // from.
        vorn_core_frame_set_database(previous);
        pool = nullptr;
    }
    // Only for ids whose record is an example_manager. The system's record is smaller, just a
    // header, and has to be fetched with vorn_core_frame_record. Null means that the manager is
    // not initialised.
    static example_manager *record(uint32_t id) { return vorn_core_frame_get<example_manager>(id); }
    /* What the handler notes of a message of the manager's own id. */
    static std::string own_message(uint32_t id, uint32_t event)
    {
        return std::string(example_name(record(id))) + " message " + std::to_string(event) + " from " +
               std::to_string(id) + " on its connection";
    }

    log_capture log;
    example_pool example;
    const vorn_core_frame_database *previous = nullptr;
};

TEST_F(Frame, ManagersOfAListComeUpRunAndGoDownInTheirOrders)
{
    ASSERT_EQ(vorn_core_frame_init_all(&example_list, "walk"), 0);
    for (uint32_t id : {VORN_CORE_MANAGER_EXAMPLE_FIRST, VORN_CORE_MANAGER_EXAMPLE_SECOND, VORN_CORE_MANAGER_EXAMPLE_THIRD}) {
        ASSERT_NE(record(id), nullptr);
        EXPECT_EQ(record(id)->settings.threads, 4u) << "the section's value in the record";
        EXPECT_EQ(record(id)->connection, &example.connection);
        EXPECT_NE(record(id)->timer, 0u);
    }
    EXPECT_EQ(record(VORN_CORE_MANAGER_EXAMPLE_ABSENT), nullptr);
    // Three managers take 2 connections each, 6 in all. The 3 used for reading the section are
    // already back; the other 3 stay with their managers until the reset.
    EXPECT_EQ(example.taken.load(), 6) << "a connection for the section and one of its own, each";
    EXPECT_EQ(example.given_back.load(), 3);
    EXPECT_EQ(vorn_core_call_service(&example_first_services::twice, 21), 42);
    EXPECT_EQ(vorn_core_frame_init(&vorn_core_example_first_descriptor, nullptr), VALT_ERR_STATE);

    ASSERT_EQ(vorn_core_frame_start_all(&example_list, "walk"), 0);
    EXPECT_EQ(vorn_core_frame_start(&vorn_core_example_first_descriptor), VALT_ERR_STATE);
    auto *system = static_cast<vorn_core_manager *>(vorn_core_frame_record(VORN_CORE_MANAGER_EXAMPLE_SYSTEM));
    std::vector<void *> registered;
    for (const vorn_core_callback_node *node = system->callback_list; node; node = node->next) {
        EXPECT_EQ(node->event_mask, VORN_CORE_SYSTEM_CALLBACK_MASK);
        registered.push_back(node->key);
    }
    EXPECT_EQ(registered, (std::vector<void *>{record(VORN_CORE_MANAGER_EXAMPLE_FIRST),
                                               record(VORN_CORE_MANAGER_EXAMPLE_SECOND),
                                               record(VORN_CORE_MANAGER_EXAMPLE_THIRD)}));
    /* A message to each, and the ticks of the timer, handled on the manager's thread and
     * committed on its connection. */
    for (uint32_t id : {VORN_CORE_MANAGER_EXAMPLE_FIRST, VORN_CORE_MANAGER_EXAMPLE_SECOND, VORN_CORE_MANAGER_EXAMPLE_THIRD})
        ASSERT_EQ(vorn_core_common_post_event(&record(id)->header, 5), 0);
    auto seen = [](const std::string &entry) {
        const std::vector<std::string> all = noted();
        return std::find(all.begin(), all.end(), entry) != all.end();
    };
    // Five entries have to appear, in whatever order the threads write them: event 5 from each of
    // the three and a tick from two of them.
    EXPECT_TRUE(wait_until([&] {
        return seen(own_message(VORN_CORE_MANAGER_EXAMPLE_FIRST, 5)) &&
               seen(own_message(VORN_CORE_MANAGER_EXAMPLE_SECOND, 5)) &&
               seen(own_message(VORN_CORE_MANAGER_EXAMPLE_THIRD, 5)) &&
               seen(own_message(VORN_CORE_MANAGER_EXAMPLE_FIRST, kExampleTick)) &&
               seen(own_message(VORN_CORE_MANAGER_EXAMPLE_THIRD, kExampleTick));
    }));
    ASSERT_EQ(vorn_core_frame_reset_all(&example_list, "walk"), 0);
    // Each of the five awaited messages is followed by a commit. Further ticks may have been
    // handled by then, so five is a lower limit; after the reset the number no longer changes.
    EXPECT_GE(example.connection.commits.load(), 5);
    EXPECT_EQ(vorn_core_call_service(&example_first_services::twice, 21), VALT_ERR_STATE) << "withdrawn at reset";
    EXPECT_EQ(vorn_core_frame_reset(&vorn_core_example_first_descriptor), VALT_ERR_STATE);

    std::vector<std::string> hooks;
    // The number and place of message entries vary with timing, so they are left out and only the
    // hook calls are compared.
    for (const std::string &entry : noted())
        if (entry.find(" message ") == std::string::npos)
            hooks.push_back(entry);
    // The init and start columns put first before second before third. The reset column gives the
    // third 1, the second 2 and the first 3, so the resets run the other way.
    EXPECT_EQ(hooks, (std::vector<std::string>{"example_first init", "example_second init", "example_third init",
                                                "example_first start", "example_second start", "example_third start",
                                                "example_third reset", "example_second reset", "example_first reset"}));
}

/* A failed init undoes the managers already initialised in the undo order;
 * a manager whose own init failed is undone by the frame, its reset hook not
 * called, and nothing of any is left. */
TEST_F(Frame, FailedInitIsUndoneInTheUndoOrder)
{
    failing_hook = "example_third init";
    EXPECT_EQ(vorn_core_frame_init_all(&example_list, "walk"), VALT_ERR_FAILURE);
    // The third notes its init and then fails. The undo column has 1 for the first and 2 for the
    // second, so they are reset in that order, which is the reverse of their order in a normal
    // reset.
    EXPECT_EQ(noted(), (std::vector<std::string>{"example_first init", "example_second init", "example_third init",
                                                  "example_first reset", "example_second reset"}));
    EXPECT_EQ(log.count("walk: valt_vorn_core_example_third_init failed"), 1u) << log.text();
    for (const vorn_core_frame_row &row : example_rows) {
        if (row.manager_id != VORN_CORE_MANAGER_EXAMPLE_SYSTEM) {
            EXPECT_EQ(vorn_core_frame_record(row.manager_id), nullptr) << row.name;
        }
    }
    EXPECT_EQ(vorn_core_frame_find_services(VORN_CORE_MANAGER_EXAMPLE_FIRST), nullptr);
    failing_hook.clear();
    // Initialising a manager that still has a record gives VALT_ERR_STATE, so success here shows
    // that no record of the first attempt remained. TearDown resets what this leaves.
    EXPECT_EQ(vorn_core_frame_init_all(&example_list, "walk"), 0) << "a later init succeeds";
}

/* Before the handler, the frame answers a message of the system manager's id
 * with 0 and refuses one of a manager the handler does not take; the handler
 * gets the manager's own messages and its senders', on its connection. */
TEST_F(Frame, TheFrameAnswersMessagesOfSendersTheHandlerDoesNotTake)
{
    ASSERT_EQ(vorn_core_frame_init_all(&example_list, "walk"), 0);
    ASSERT_EQ(vorn_core_frame_start_all(&example_list, "walk"), 0);
    // The result tells who answered: 7 is the handler, 0 the frame for the system manager, and
    // VALT_ERR_FAILURE the frame's refusal with its line. The ids in the lines are positions in
    // the list, 1 for the first and 2 for the one not built.
    const struct {
        int32_t sender;
        int32_t result;
        const char *line; /* null: reaches the handler */
    } cases[] = {
        {VORN_CORE_MANAGER_EXAMPLE_SECOND, 7, nullptr},
        {VORN_CORE_MANAGER_EXAMPLE_THIRD, 7, nullptr},
        {VORN_CORE_MANAGER_EXAMPLE_SYSTEM, 0, nullptr},
        {VORN_CORE_MANAGER_EXAMPLE_FIRST, VALT_ERR_FAILURE, "vorn_core_example_second_handle_message: invalid event manager 1"},
        {VORN_CORE_MANAGER_EXAMPLE_ABSENT, VALT_ERR_FAILURE, "vorn_core_example_second_handle_message: invalid event manager 2"},
        {31, VALT_ERR_FAILURE, "vorn_core_example_second_handle_message: invalid event manager 31"},
        {-1, VALT_ERR_FAILURE, "vorn_core_example_second_handle_message: invalid event manager -1"},
    };
    vorn_core_manager *second = &record(VORN_CORE_MANAGER_EXAMPLE_SECOND)->header;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sender);
        int32_t result = 1;
        ASSERT_EQ(send(second, make_message(9, false, &result, nullptr, c.sender)), 0);
        EXPECT_EQ(result, c.result);
        const std::vector<std::string> all = noted();
        const std::string entry = "example_second message 9 from " + std::to_string(c.sender);
        // std::count compares whole entries. The first count is 1 only if the handler ran on its
        // connection; the second covers a run without a connection, which must not occur.
        EXPECT_EQ(std::count(all.begin(), all.end(), entry + " on its connection"), c.result == 7 ? 1 : 0);
        EXPECT_EQ(std::count(all.begin(), all.end(), entry), 0);
        if (c.line != nullptr) {
            EXPECT_EQ(log.count(c.line), 1u) << log.text();
        }
    }
    EXPECT_EQ(log.count("invalid event manager 0"), 0u) << log.text();
}

/* Refusals of one manager's entry points, and the frame's own steps failing. */
TEST_F(Frame, EntryPointsRefuseAndUndo)
{
    const vorn_core_manager_descriptor *first = &vorn_core_example_first_descriptor;
    EXPECT_EQ(vorn_core_frame_start(first), VALT_ERR_STATE);
    EXPECT_EQ(vorn_core_frame_reset(first), VALT_ERR_STATE);
    vorn_core_manager_descriptor needs_argument = *first;
    needs_argument.argument_name = "credentials";
    EXPECT_EQ(vorn_core_frame_init(&needs_argument, nullptr), VALT_ERR_NULL);

    example.section.push_back({"threads", "2"});
    EXPECT_EQ(vorn_core_frame_init(first, nullptr), VALT_ERR_FAILURE);
    EXPECT_EQ(log.count("example_check: expected 1 parameters, found 2"), 1u) << log.text();
    EXPECT_EQ(log.count("valt_vorn_core_example_first_init: example_check failed"), 1u);
    EXPECT_EQ(vorn_core_frame_record(VORN_CORE_MANAGER_EXAMPLE_FIRST), nullptr);
    example.section = {{"threads", "65"}};
    EXPECT_EQ(vorn_core_frame_init(first, nullptr), VALT_ERR_FAILURE);
    EXPECT_EQ(log.count("example_check: configuration parameter threads has invalid value 65"), 1u);

    /* Without a system manager to register with, start fails and reset undoes it. */
    example.section = {{"threads", "1"}};
    ASSERT_EQ(vorn_core_frame_init(first, nullptr), 0);
    ASSERT_EQ(vorn_core_frame_reset(&vorn_core_example_system_descriptor), 0);
    EXPECT_EQ(vorn_core_frame_start(first), VALT_ERR_FAILURE);
    EXPECT_EQ(log.count("valt_vorn_core_example_first_start: valt_vorn_core_system_register_callback failed"), 1u);
    EXPECT_EQ(vorn_core_frame_reset(first), 0);
    // The two refused sections leave no entry, so the section is read before the init hook runs;
    // the failed start leaves none either, so registering comes before the start hook. The reset
    // hook does run, as the init had succeeded.
    EXPECT_EQ(noted(), (std::vector<std::string>{"example_first init", "example_first reset"}));
}

} // namespace
