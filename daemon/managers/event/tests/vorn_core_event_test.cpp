/*
 * Support code for event manager tests: a callback that records what the manager delivers, and a
 * fixture that drives simulated devices against the running system. A device event goes from the
 * simulator to the local server port, through the manager and into registrant::callback, which
 * stores a summary under a mutex for the test thread to query. Tests can also park the delivering
 * threads inside the callback, and can restart the manager with another thread count. As delivery
 * runs on other threads, the waits here poll or block with a limit instead of assuming that an
 * event has arrived when the send returns.
 */
#include "vorn_core_event_test.h"

#include <cstdlib>
#include <cstring>

#include "valt_vorn_log.h"

#include "vorn_core_frame.h"
#include "vorn_core_peering.h"

namespace vorn_core_event_test {

using vorn_db_test::Param;

// Bits 16 to 25, ten in all; the fixture registers its recorder for this whole set.
constexpr uint32_t kAllBits = 0x3ff0000u;

// The key is the registrant given at registration. The payload is copied into a local record
// before the mutex is taken, so the lock covers only the shared state. A payload too short for
// either layout is still recorded, with its bits and length but empty strings.
int registrant::callback(void *key, int32_t source, uint32_t bits, const void *data, uint32_t length)
{
    auto *self = static_cast<registrant *>(key);
    invocation seen;
    seen.bits = bits;
    seen.length = length;
    if (bits == VORN_CORE_EVENT_CALLBACK_TARGET_IP_ADDRESS_CHANGED && length == sizeof(vorn_core_target_id)) {
        const auto *target = static_cast<const vorn_core_target_id *>(data);
        seen.unique_id = target->unique_id_string;
        seen.mac = target->mac_address;
    } else if (length >= sizeof(valt_vorn_dalocl_event_endpoint)) {
        const auto *head = static_cast<const valt_vorn_dalocl_event_endpoint *>(data);
        // strnlen stops at the size of the array, so a field that fills it without a terminating
        // zero is not read past its end.
        seen.unique_id.assign(head->unique_id, strnlen(head->unique_id, sizeof head->unique_id));
        seen.mac.assign(head->mac_addr, strnlen(head->mac_addr, sizeof head->mac_addr));
        if (bits == VORN_CORE_EVENT_CALLBACK_DEVICE_STATUS && length >= sizeof(valt_vorn_dalocl_device_status_event)) {
            const auto *status = static_cast<const valt_vorn_dalocl_device_status_event *>(data);
            seen.version.assign(status->version, strnlen(status->version, sizeof status->version));
        }
    }
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->seen_.push_back(seen);
    self->source_ = source;
    self->changed_.notify_all();
    // The invocation is already in the list here, so count() sees a held one too. The wait gives
    // up the mutex, which lets other threads record and be held meanwhile. It has no time limit:
    // the thread stays until its bits are no longer in hold_bits_.
    if (bits & self->hold_bits_) {
        ++self->held_;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return (bits & self->hold_bits_) == 0; });
        --self->held_;
    }
    return 0;
}

void registrant::hold(uint32_t bits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hold_bits_ = bits;
}

void registrant::release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    hold_bits_ = 0;
    changed_.notify_all();
}

// Counts the threads parked at this moment, not those held in the past; false means that fewer
// than count were parked when the patience ran out.
bool registrant::wait_held(int count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, vorn_core_test::kPatience, [&] { return held_ >= count; });
}

// An invocation matches if it has every bit asked for: asking for 0x30000 passes over one with
// 0x10000 alone. An empty unique_id matches any device. The result is a copy in order of arrival.
std::vector<invocation> registrant::seen(uint32_t bits, const std::string &unique_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<invocation> out;
    for (const invocation &i : seen_)
        if ((i.bits & bits) == bits && (unique_id.empty() || i.unique_id == unique_id))
            out.push_back(i);
    return out;
}

size_t registrant::count(uint32_t bits, const std::string &unique_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const invocation &i : seen_)
        n += (i.bits & bits) == bits && (unique_id.empty() || i.unique_id == unique_id) ? 1 : 0;
    return n;
}

// count() locks the mutex on each poll, so the caller must not hold it. Success means at least
// this many, so it does not show that no further invocation follows.
bool registrant::wait_count(uint32_t bits, size_t count, const std::string &unique_id,
                            std::chrono::milliseconds patience)
{
    return vorn_core_test::wait_until([&] { return this->count(bits, unique_id) >= count; }, patience);
}

int32_t registrant::last_source()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return source_;
}

void EventTest::SetUp()
{
    // Every event costs a reverse look-up of its address, and the machine's name server may lose a
    // query: one lost then costs a second rather than the resolver's default five (read when a
    // thread first resolves, so before the system starts its workers).
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    RediscoveryTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the steps below would run on a system that is not up.
    if (HasFatalFailure())
        return;
    // the recording services stand in for the rediscovery manager; the address notices go to the
    // event manager's own
    ASSERT_EQ(vorn_core_frame_offer_services(VORN_CORE_MANAGER_EVENT, vorn_core_event_descriptor.services), 0);
    ASSERT_EQ(valt_vorn_core_event_register_callback(registrant::callback, &received, kAllBits), 0);
    // the library's and the connection layer's errors and failures only (the levels below
    // information), in the library's own copy of the log library too: their per-message lines of
    // thousands of events would make the log the slowest part of the test
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_DALOCL, VALT_LOG_INFO), 0);
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_SOAPCL, VALT_LOG_INFO), 0);
    ASSERT_EQ(valt_vorn_dalocl_log_set_level(VALT_LOG_INFO), 0);
}

void EventTest::TearDown()
{
    // Comes first because a held callback waits without limit and would keep its thread from
    // finishing during the resets below.
    received.release();
    // the system's reset expects every manager of its lists
    if (vorn_core_frame_record(VORN_CORE_MANAGER_EVENT) == nullptr) {
        EXPECT_EQ(restart("4"), 0);
    }
    RediscoveryTest::TearDown();
}

int EventTest::restart(const char *num_slave_threads)
{
    // the peering manager's registration with the event manager goes with the event manager's
    // record: the peering manager comes down first and registers again with the new record
    const bool peering = vorn_core_frame_record(VORN_CORE_MANAGER_PEERING) != nullptr;
    if (peering) {
        EXPECT_EQ(valt_vorn_core_peering_reset(), 0);
    }
    // The peering manager is brought back even if this fails; the returned code speaks of the
    // event manager alone.
    const int rc = restart_event_manager(num_slave_threads);
    if (peering) {
        EXPECT_EQ(valt_vorn_core_peering_init(), 0);
        EXPECT_EQ(valt_vorn_core_peering_start(), 0);
    }
    return rc;
}

// The thread count is written between reset and init, so the new start finds it in the table; null
// leaves the stored value alone. A failing init or start returns its code before the recorder is
// registered.
int EventTest::restart_event_manager(const char *num_slave_threads)
{
    if (vorn_core_frame_record(VORN_CORE_MANAGER_EVENT) != nullptr) {
        EXPECT_EQ(valt_vorn_core_event_reset(), 0);
    }
    if (num_slave_threads != nullptr) {
        EXPECT_TRUE(sql("UPDATE core_configuration SET value = ? WHERE core_manager_id = 3 AND name = "
                        "'num_slave_threads'",
                        {Param::of(num_slave_threads)}));
    }
    int rc = valt_vorn_core_event_init();
    if (rc != 0)
        return rc;
    if ((rc = valt_vorn_core_event_start()) != 0)
        return rc;
    EXPECT_EQ(valt_vorn_core_event_register_callback(registrant::callback, &received, kAllBits), 0);
    return 0;
}

// Looked up on each call, as a restart replaces the record and a kept pointer would go stale.
vorn_core_event_manager *EventTest::manager()
{
    return vorn_core_frame_get<vorn_core_event_manager>(VORN_CORE_MANAGER_EVENT);
}

std::string EventTest::event_url()
{
    const std::string port =
        db.scalar("SELECT value FROM core_configuration WHERE core_manager_id = 0 AND name = 'dalocl_server.port'")
            .value_or("0");
    return "https://127.0.0.1:" + port;
}

// Returns an empty string on success, else the fault text; an error 12 without fault text gives
// "error 12".
std::string EventTest::send(uint32_t device, const std::string &element, const std::string &payload)
{
    vorn_device_sim_event_result result;
    EXPECT_EQ(vorn_device_sim_send_event(sim, device, event_url(), element, payload, &result), VALT_OK);
    return result.soap_error == 0 ? "" : result.fault.empty() ? "error " + std::to_string(result.soap_error) : result.fault;
}

// The version goes into the XML unescaped, so it must not contain markup characters. The other
// fields stay fixed whatever version is passed.
void EventTest::send_status(uint32_t device, const std::string &version)
{
    EXPECT_EQ(send(device, "eventDeviceStatus",
                   "<p><version>" + version + "</version><versionMajor>4</versionMajor><versionMinor>2</versionMinor>"
                                              "<buildId>b1</buildId></p>"),
              "");
}

void EventTest::set_event_id(uint32_t device, const std::string &member, const std::string &value)
{
    std::string xml;
    ASSERT_EQ(vorn_device_sim_get_setting(sim, device, "EventId", &xml), VALT_OK);
    ASSERT_TRUE(vorn_device_sim_xml_replace(&xml, member, value)) << xml;
    ASSERT_EQ(vorn_device_sim_set_setting(sim, device, "EventId", xml), VALT_OK) << xml;
}

std::string EventTest::firmware_of(uint32_t device)
{
    vorn_device_sim_identity identity;
    EXPECT_EQ(vorn_device_sim_get_identity(sim, device, &identity), VALT_OK);
    return identity.firmware_version;
}

void EventTest::store_target(uint32_t device)
{
    vorn_device_sim_identity identity;
    ASSERT_EQ(vorn_device_sim_get_identity(sim, device, &identity), VALT_OK);
    // These three values name the target in both statements; each copy below adds its own fourth
    // value, in the order of the placeholders.
    const std::vector<Param> id = {Param::of(identity.device_type), Param::of(identity.mac_addr),
                                   Param::of(identity.unique_id)};
    std::vector<Param> add = id, address = id;
    add.push_back(Param::of(identity.processor_rev));
    address.push_back(Param::of(identity.address));
    ASSERT_TRUE(sql("SELECT add_target(?, ?, ?, ?)", add));
    ASSERT_TRUE(sql("SELECT set_target_ip_address(?, ?, ?, ?, '')", address));
}

// The INSERT finds its target through get_target_id, so the target has to be stored beforehand.
void EventTest::store_online(uint32_t device, const std::string &firmware)
{
    const vorn_core_target_id &t = target(device);
    const std::vector<Param> id = {Param::of(t.target_type), Param::of(std::string(t.mac_address)),
                                   Param::of(std::string(t.unique_id_string))};
    ASSERT_TRUE(sql("SELECT set_target_status(?, ?, ?, 1)", id));
    std::vector<Param> row = id;
    row.push_back(Param::of(firmware));
    ASSERT_TRUE(sql("INSERT INTO target_common_1_0 (target_id, firmware_version) VALUES (get_target_id(?, ?, ?), ?)",
                    row));
}

// Lost events count as done, so a wait for a number of sent events can end even if some were
// dropped.
uint32_t EventTest::events_done()
{
    const vorn_core_event_manager *m = manager();
    return m != nullptr ? vorn_core_event_events_finished(m) + vorn_core_event_events_lost(m) : 0u;
}

// The count is a total, so add the number of new events to an earlier events_done(). Patience
// starts afresh with each advance: waiting for 1000, a step from 10 to 11 earns another full wait,
// and only a stretch without progress returns false.
bool EventTest::wait_done(uint32_t count)
{
    for (uint32_t done = events_done(); done < count;) {
        const uint32_t before = done;
        if (!vorn_core_test::wait_until([&] { return (done = events_done()) > before; }))
            return false;
    }
    return true;
}

uint32_t EventTest::library_lost()
{
    const int32_t lost = valt_vorn_dalocl_get_status_state(0, VALT_VORN_SOAPCL_STATE_LOST_EVENTS);
    EXPECT_GE(lost, 0);
    // A negative state fails the check above and becomes 0, since the cast would turn -1 into
    // 4294967295.
    return lost > 0 ? static_cast<uint32_t>(lost) : 0u;
}

size_t EventTest::logged(const std::string &line)
{
    return vorn_core_test::times_in(log_text(), line);
}

// Counts over the whole text on each poll, so lines logged before the call count towards times.
bool EventTest::wait_logged(const std::string &line, size_t times)
{
    return vorn_core_test::wait_until([&] { return logged(line) >= times; });
}

}  // namespace vorn_core_event_test
