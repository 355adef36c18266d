// Device events into the library's event server over TLS: each of the ten events reaches the
// callbacks whose mask holds its class, with its record copied and checked; the events that cannot
// be copied are answered with their faults and lost; a full queue still answers the device and
// frees the record; operation requests are refused.
#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dalocl_test_fixture.h"
#include "soapcl_flood.h"
#include "vorn_dalocl_limits.h"
#include "valt_rtos.h"
#include "valt_vorn_dalocl_rpc_table.h"

// Every event record the library allocates and frees is counted: the test program's definitions
// come first in the process, ahead of the operating-system abstraction's.
namespace {
std::atomic<long> g_allocated{0};
std::atomic<long> g_freed{0};
}  // namespace

extern "C" void *valt_rtos_mem_alloc(size_t size)
{
    static auto *next = reinterpret_cast<void *(*)(size_t)>(dlsym(RTLD_NEXT, "valt_rtos_mem_alloc"));
    void *p = next(size);
    if (p)
        ++g_allocated;
    return p;
}

extern "C" void valt_rtos_mem_free(void *ptr)
{
    static auto *next = reinterpret_cast<void (*)(void *)>(dlsym(RTLD_NEXT, "valt_rtos_mem_free"));
    if (ptr)
        ++g_freed;
    next(ptr);
}

namespace {

using namespace dalocl_test;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Events : public LibraryTest {
  public:
    void SetUp() override
    {
        LibraryTest::SetUp();
        device_ = add_device(1, nullptr);
        ASSERT_EQ(VALT_OK, vorn_device_sim_get_identity(sim(), device_, &identity_));
        url_ = event_url();
    }

    vorn_device_sim_event_result send(const std::string &event, const std::string &payload)
    {
        vorn_device_sim_event_result result;
        EXPECT_EQ(VALT_OK, vorn_device_sim_send_event(sim(), device_, url_, event, payload, &result));
        return result;
    }
    vorn_device_sim_event_result send_raw(const std::string &body)
    {
        vorn_device_sim_event_result result;
        EXPECT_EQ(VALT_OK, vorn_device_sim_send_raw_event(sim(), device_, url_, body, &result));
        return result;
    }
    // The message a device sends with body as its body content, and the fault string the server
    // answers with ("" for an empty answer), read here in full.
    std::string fault_of_raw(const std::string &body);

    uint32_t device_ = 0;
    vorn_device_sim_identity identity_;
    std::string url_;
};

std::string Events::fault_of_raw(const std::string &body)
{
    DeviceConnection device;
    return device.exchange(url_, body);
}

template <typename Record>
const Record &as(const ReceivedEvent &event)
{
    EXPECT_EQ(sizeof(Record), event.record.size());
    return *reinterpret_cast<const Record *>(event.record.data());
}

std::string entries(const char *list, const char *item, int n, const std::function<std::string(int)> &content)
{
    std::string xml = std::string("<") + list + ">";
    for (int i = 0; i < n; ++i)
        xml += std::string("<") + item + ">" + content(i) + "</" + item + ">";
    return xml + "</" + list + ">";
}

std::string member(const char *name, const std::string &value)
{
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

// One event with the payload it is sent with and the checks of its record.
struct EventCase {
    const char *element;
    std::string payload;
    std::function<void(const ReceivedEvent &)> check;
};

std::vector<EventCase> event_cases()
{
    return {
        {"eventDownloadStatus", "<p>" + member("status", "osdLogoDownloadFailed") + "</p>",
         [](const ReceivedEvent &e) { EXPECT_EQ(3u, as<valt_vorn_dalocl_download_status_event>(e).status); }},
        {"eventUsbAuthFailure",
         "<p><usbDevice><vendorId>1</vendorId><productId>2</productId><deviceClass>3</deviceClass><subClass>4</subClass>"
         "<protocol>5</protocol><deviceId>6</deviceId><deviceParentId>7</deviceParentId>"
         "<deviceIntExtStatus>external</deviceIntExtStatus></usbDevice>" +
             member("productName", "Stick") + member("productSerial", "SN-1") + "</p>",
         [](const ReceivedEvent &e) {
             const auto &r = as<valt_vorn_dalocl_usb_auth_failure_event>(e);
             EXPECT_EQ(1u, r.usb_device.vendor_id);
             EXPECT_EQ(5u, r.usb_device.protocol);
             // the event does not carry the last three words
             EXPECT_EQ(0u, r.usb_device.device_id);
             EXPECT_EQ(0u, r.usb_device.device_int_ext_status);
             EXPECT_STREQ("Stick", r.product_name);
             EXPECT_STREQ("SN-1", r.product_serial);
         }},
        {"eventHostProcessorPowerStatus", "<p>" + member("status", "hostPowerStatusS5") + "</p>",
         [](const ReceivedEvent &e) { EXPECT_EQ(5u, as<valt_vorn_dalocl_host_processor_power_status_event>(e).status); }},
        {"eventSessionStatus", "<p>" + member("status", "monitorInventoryChange") + "</p>",
         [](const ReceivedEvent &e) { EXPECT_EQ(11u, as<valt_vorn_dalocl_session_status_event>(e).status); }},
        // twelve lines arrive, ten fit
        {"eventEventLogStatus",
         "<p>" + entries("eventLog", "log", 12, [](int i) { return member("logString", "line " + std::to_string(i)); }) +
             "</p>",
         [](const ReceivedEvent &e) {
             const auto &r = as<valt_vorn_dalocl_event_log_status_event>(e);
             ASSERT_EQ(10u, r.log_string_array_size);
             EXPECT_STREQ("line 0", r.log_string_array[0]);
             EXPECT_STREQ("line 9", r.log_string_array[9]);
         }},
        {"eventOsdUserQueryResult",
         "<p>" +
             entries("osdUserQueryFieldArray", "osdFieldDescriptorParams", 2,
                     [](int i) {
                         return member("tag", "t" + std::to_string(i)) + member("label", "l") + member("value", "v") +
                                member("attribute", i ? "hideText" : "displayText");
                     }) +
             "</p>",
         [](const ReceivedEvent &e) {
             const auto &r = as<valt_vorn_dalocl_osd_user_query_result_event>(e);
             ASSERT_EQ(2, r.osd_field_descriptor_array_size);
             EXPECT_STREQ("t1", r.osd_field_descriptor_array[1].tag);
             EXPECT_EQ(1u, r.osd_field_descriptor_array[1].attribute);
         }},
        {"eventOsdTextListQueryResult",
         "<p>" +
             entries("osdTextListQueryResultArray", "osdTextListFieldResultParams", 3,
                     [](int i) {
                         return member("type", "fieldTypeListOptionalText") + member("tag", "t" + std::to_string(i)) +
                                member("label", "l") + member("value", "answer");
                     }) +
             "</p>",
         [](const ReceivedEvent &e) {
             const auto &r = as<valt_vorn_dalocl_osd_text_list_query_result_event>(e);
             ASSERT_EQ(3, r.osd_text_list_field_result_array_size);
             EXPECT_EQ(3u, r.osd_text_list_field_result_array[2].type);
             EXPECT_STREQ("t2", r.osd_text_list_field_result_array[2].tag);
             EXPECT_STREQ("answer", r.osd_text_list_field_result_array[2].value);
             EXPECT_EQ(0, r.osd_text_list_field_result_array[2].value_array_size);
         }},
        {"eventDeviceStatus",
         "<p>" + member("version", "4.8.1") + member("versionMajor", "4") + member("versionMinor", "8") +
             member("buildId", "b77") + "</p>",
         [](const ReceivedEvent &e) {
             const auto &r = as<valt_vorn_dalocl_device_status_event>(e);
             EXPECT_STREQ("4.8.1", r.version);
             EXPECT_STREQ("8", r.version_minor);
             EXPECT_STREQ("b77", r.build_id);
         }},
        {"eventVornHeartbeatStatus", "<p>" + member("upTimeSeconds", "4000000000") + "</p>",
         [](const ReceivedEvent &e) { EXPECT_EQ(4000000000u, as<valt_vorn_dalocl_vorn_heartbeat_status_event>(e).up_time_seconds); }},
        {"eventNetworkInterfaceStatus", "",
         [](const ReceivedEvent &e) {
             // the simulator's default payload
             const auto &r = as<valt_vorn_dalocl_network_interface_status_event>(e);
             EXPECT_LT(strnlen(r.ipv6_manual_address, sizeof r.ipv6_manual_address), sizeof r.ipv6_manual_address);
         }},
    };
}

TEST_F(Events, EveryEventReachesTheCallbacksOfItsClass)
{
    // the daemon's three registrations, one for everything, one for the last class only
    const uint32_t masks[] = {VALT_VORN_DALOCL_EVENT_DOWNLOAD_STATUS, VALT_VORN_DALOCL_EVENT_SESSION_STATUS,
                              VALT_VORN_DALOCL_EVENT_DEVICE_STATUS, VALT_VORN_DALOCL_EVENT_ALL,
                              VALT_VORN_DALOCL_EVENT_NETWORK_INTERFACE_STATUS};
    EventRecorder recorders[5];
    valt_vorn_dalocl_handle handles[5] = {handle_};
    std::vector<std::unique_ptr<Registration>> registrations;
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            ASSERT_EQ(VALT_OK, valt_vorn_dalocl_open(&handles[i]));
        }
        registrations.emplace_back(new Registration(handles[i], masks[i], EventRecorder::callback, &recorders[i]));
        ASSERT_EQ(VALT_OK, registrations.back()->result());
    }
    const std::vector<EventCase> cases = event_cases();
    ASSERT_EQ(size_t{VALT_VORN_DALOCL_EVENT_COUNT}, cases.size());
    for (const EventCase &c : cases) {
        const vorn_device_sim_event_result result = send(c.element, c.payload);
        EXPECT_EQ(0, result.soap_error) << c.element << ": " << result.fault;
    }
    ASSERT_TRUE(recorders[3].wait_for(cases.size()));
    for (int i = 0; i < 5; ++i) {
        // every delivery to a handle, in order, only of the classes of its mask
        const std::vector<ReceivedEvent> got = recorders[i].events();
        size_t n = 0;
        for (const vorn_dalocl_event_info &info : vorn_dalocl_event_table) {
            if ((masks[i] & info.event_class) == 0)
                continue;
            ASSERT_LT(n, got.size()) << "mask " << masks[i];
            const ReceivedEvent &e = got[n++];
            SCOPED_TRACE(info.element);
            EXPECT_EQ(handles[i], e.handle);
            EXPECT_EQ(info.event_class, e.event_class);
            EXPECT_EQ(info.index, e.index);
            ASSERT_EQ(info.record_size, e.record.size());
        }
        EXPECT_EQ(n, got.size()) << "mask " << masks[i];
    }
    // the records as the callback of everything saw them
    const std::vector<ReceivedEvent> all = recorders[3].events();
    for (size_t i = 0; i < cases.size(); ++i) {
        const ReceivedEvent &e = all[i];
        SCOPED_TRACE(vorn_dalocl_event_table[e.index].element);
        EXPECT_EQ(i, e.index);
        valt_vorn_dalocl_event_endpoint head;
        std::memcpy(&head, e.record.data(), sizeof head);
        EXPECT_EQ(identity_.unique_id, head.unique_id);
        EXPECT_EQ(identity_.mac_addr, head.mac_addr);
        EXPECT_EQ(identity_.address, head.ip_address);
        EXPECT_EQ(1u, head.device_type);
        // the cases are in index order
        EXPECT_STREQ(vorn_dalocl_event_table[e.index].element, cases[e.index].element);
        cases[e.index].check(e);
    }
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(VALT_OK, valt_vorn_dalocl_close(handles[i]));
}

std::string event_id_xml(const vorn_device_sim_identity &identity, const std::string &device_type)
{
    return "<eventIdParams>" + member("macAddr", identity.mac_addr) + member("uniqueId", identity.unique_id) +
           member("ipAddress", identity.address) + member("deviceType", device_type) + "</eventIdParams>";
}

// An event that cannot be copied: its answer, its log lines, and nothing for the callbacks.
struct Lost {
    const char *name;
    std::string body;
    const char *fault;
    std::vector<std::string> lines;
};

std::string event(const char *thing, const std::string &content)
{
    return std::string("<tamsu:event") + thing + ">" + content + "</tamsu:event" + thing + ">";
}

TEST_F(Events, EventsThatCannotBeCopiedAreAnsweredWithTheirFault)
{
    EventRecorder recorder;
    const Registration registration(handle_, VALT_VORN_DALOCL_EVENT_ALL, EventRecorder::callback, &recorder);
    ASSERT_EQ(VALT_OK, registration.result());
    const std::string id = event_id_xml(identity_, "host");
    vorn_device_sim_identity long_identity = identity_;
    long_identity.unique_id = std::string(256, 'u');
    const auto status = [](const char *params, const std::string &value) {
        return std::string("<") + params + ">" + member("status", value) + "</" + params + ">";
    };
    const std::string done = status("downloadStatusParams", "fwDownloadDone");
    const Lost cases[] = {
        {"no eventIdParams", event("DownloadStatus", done), "Invalid endpoint data",
         {"tamsu__eventDownloadStatus: could not copy endpoint information, event lost"}},
        {"no children", "<tamsu:eventSessionStatus/>", "Invalid endpoint data",
         {"tamsu__eventSessionStatus: could not copy endpoint information, event lost"}},
        {"device type 2", event("DownloadStatus", event_id_xml(identity_, "2") + done), "Invalid endpoint data",
         {"vorn_dalocl_server_copy_endpoint: invalid deviceType value (2)",
          "tamsu__eventDownloadStatus: could not copy endpoint information, event lost"}},
        {"no unique id",
         event("DownloadStatus", "<eventIdParams>" + member("macAddr", identity_.mac_addr) + member("deviceType", "host") +
                                     "</eventIdParams>" + done),
         "Invalid endpoint data", {"tamsu__eventDownloadStatus: could not copy endpoint information, event lost"}},
        {"unique id too long", event("DownloadStatus", event_id_xml(long_identity, "host") + done), "Invalid endpoint data",
         {"tamsu__eventDownloadStatus: could not copy endpoint information, event lost"}},
        {"download status 4", event("DownloadStatus", id + status("downloadStatusParams", "4")), "Invalid data",
         {"tamsu__eventDownloadStatus: invalid status value (4), event lost"}},
        {"host power status 6", event("HostProcessorPowerStatus", id + status("hostProcessorPowerStatusParams", "6")),
         "Invalid data", {"tamsu__eventHostProcessorPowerStatus: invalid status value (6), event lost"}},
        {"session status 12", event("SessionStatus", id + status("sessionStatusParams", "12")), "Invalid data",
         {"tamsu__eventSessionStatus: invalid status value (12), event lost"}},
        {"OSD attribute 2",
         event("OsdUserQueryResult",
               id + "<osdUserQueryResultParams>" +
                   entries("osdUserQueryFieldArray", "osdFieldDescriptorParams", 1,
                           [](int) {
                               return member("tag", "t") + member("label", "l") + member("value", "v") +
                                      member("attribute", "2");
                           }) +
                   "</osdUserQueryResultParams>"),
         "Invalid data", {"tamsu__eventOsdUserQueryResult: invalid attribute value (2), event lost"}},
        // the bad string of the second entry is reported, though its type is bad too
        {"text list label of 300 characters",
         event("OsdTextListQueryResult",
               id + "<osdTextListQueryResultParams>" +
                   entries("osdTextListQueryResultArray", "osdTextListFieldResultParams", 2,
                           [](int i) {
                               return member("type", i ? "7" : "fieldTypeList") + member("tag", "t") +
                                      member("label", std::string(i ? 300 : 3, 'l')) + member("value", "v");
                           }) +
                   "</osdTextListQueryResultParams>"),
         "Invalid data", {"tamsu__eventOsdTextListQueryResult: could not copy string, event lost"}},
        {"no parameters", event("DeviceStatus", id), "Invalid data",
         {"tamsu__eventDeviceStatus: no deviceStatusParams in the event, event lost"}},
        {"no USB device",
         event("UsbAuthFailure",
               id + "<usbAuthFailureParams>" + member("productName", "a") + member("productSerial", "b") +
                   "</usbAuthFailureParams>"),
         "Invalid data", {"tamsu__eventUsbAuthFailure: no usbDevice in the event, event lost"}},
    };
    for (const Lost &t : cases) {
        SCOPED_TRACE(t.name);
        const long allocated = g_allocated, freed = g_freed;
        const size_t mark = log_mark();
        EXPECT_EQ(t.fault, fault_of_raw(t.body));
        const std::string log = log_since(mark);
        for (const std::string &line : t.lines)
            EXPECT_EQ(1u, count(log, line)) << log;
        EXPECT_EQ(g_allocated - allocated, g_freed - freed);
    }
    // the events that can be copied still are: session status 11 and an absent event log list
    EXPECT_EQ("", fault_of_raw(event("SessionStatus", id + status("sessionStatusParams", "11"))));
    EXPECT_EQ("", fault_of_raw(event("EventLogStatus", id + "<eventLogStatusParams/>")));
    ASSERT_TRUE(recorder.wait_for(2));
    const std::vector<ReceivedEvent> got = recorder.events();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(11u, as<valt_vorn_dalocl_session_status_event>(got[0]).status);
    EXPECT_EQ(0u, as<valt_vorn_dalocl_event_log_status_event>(got[1]).log_string_array_size);
}

TEST_F(Events, OperationRequestsAreRefused)
{
    EventRecorder recorder;
    const Registration registration(handle_, VALT_VORN_DALOCL_EVENT_ALL, EventRecorder::callback, &recorder);
    ASSERT_EQ(VALT_OK, registration.result());
    // the fault names the element that was received, whether or not it is an operation
    for (const char *element : {"getIdentity", "setNetwork", "setEventTest", "unknownThing"}) {
        const std::string name = std::string("tamsu:") + element;
        EXPECT_EQ("Method '" + name + "' not implemented: method name or namespace not recognized",
                  fault_of_raw("<" + name + "/>"));
    }
    EXPECT_EQ("Method 'tamsu:setNetwork' not implemented: method name or namespace not recognized",
              fault_of_raw("<tamsu:setNetwork><networkParams><ipAddress>10.0.0.1</ipAddress></networkParams>"
                           "</tamsu:setNetwork>"));
    EXPECT_NE(std::string::npos, fault_of_raw("").find("not implemented"));
    EXPECT_EQ(0u, recorder.size());
}

// A heartbeat event of the device as the whole envelope, and the port of the library's event server.
std::string heartbeat_message(const vorn_device_sim_identity &identity, int up_time)
{
    return vorn_device_sim_envelope(
        event("VornHeartbeatStatus", event_id_xml(identity, "host") + "<vornHeartbeatStatusParams>" +
                                         member("upTimeSeconds", std::to_string(up_time)) +
                                         "</vornHeartbeatStatusParams>"));
}

int event_port()
{
    return valt_vorn_dalocl_get_status_config(0, VALT_VORN_SOAPCL_CONFIG_SERVER_PORT);
}

// Bodies that end too soon or are no XML: the server answers with its fault as soon as the bytes
// end, long before its request time-out (the fixture's 30 s), and what follows still goes.
TEST_F(Events, CutShortOrMalformedBodiesAreAnsweredAtOnce)
{
    EventRecorder recorder;
    const Registration registration(handle_, VALT_VORN_DALOCL_EVENT_ALL, EventRecorder::callback, &recorder);
    ASSERT_EQ(VALT_OK, registration.result());
    const std::string beat = heartbeat_message(identity_, 7);
    const int port = event_port();
    struct Case {
        const char *name;
        std::string request;
        bool end_sending;  // the sender closes its side after the bytes
        const char *reason;
    };
    const char *const ended = "End of file or no input: message transfer interrupted";
    const Case cases[] = {
        {"body cut short, then the sender's end", http_request(beat.substr(0, beat.size() / 2), beat.size()), true,
         ended},
        {"envelope cut short within its length", http_request(beat.substr(0, beat.size() / 2)), false, ended},
        {"not XML", http_request("this is not XML at all"), false, "Validation constraint violation: SOAP message expected"},
        // nothing of a message without the envelope is dispatched, not even what it holds
        {"XML but no envelope", http_request("<a><b>1</b></a>"), false,
         "Not a SOAP 1.2 message: its root element is not the SOAP 1.2 Envelope"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawDeviceConnection device(port);
        ASSERT_TRUE(device.connected());
        ASSERT_TRUE(device.send(c.request));
        if (c.end_sending)
            device.end_sending();
        bool closed = false;
        const std::string answer = device.read_until_closed(std::chrono::seconds(10), &closed);
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 400", 0)) << answer;
        EXPECT_NE(std::string::npos, answer.find("<SOAP-ENV:Value xsi:type=\"xsd:QName\">SOAP-ENV:Sender<")) << answer;
        EXPECT_NE(std::string::npos, answer.find(std::string(">") + c.reason + "<")) << answer;
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(0u, recorder.size());
    // whole events still go, framed by their length or in chunks, two on one connection
    const std::string half = beat.substr(0, beat.size() / 2);
    const auto hex = [](size_t n) {
        char text[16];
        snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    const std::string chunked = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n" +
                                hex(half.size()) + "\r\n" + half + "\r\n" + hex(beat.size() - half.size()) +
                                ";note=x\r\n" + beat.substr(half.size()) + "\r\n0\r\n\r\n";
    RawDeviceConnection device(port);
    ASSERT_TRUE(device.send(http_request(beat) + chunked));
    ASSERT_TRUE(recorder.wait_for(2));
    for (const ReceivedEvent &e : recorder.events())
        EXPECT_EQ(7u, as<valt_vorn_dalocl_vorn_heartbeat_status_event>(e).up_time_seconds);
}

// Two server threads, as the daemon may run them, and a short request time-out.
class StalledSenders : public Events {
  protected:
    static constexpr int kBoundMs = 2000;
    void SetUp() override
    {
        setenv("VORN_DALOCL_SERVER_REQUEST_TIMEOUT_MS", std::to_string(kBoundMs).c_str(), 1);
        Events::SetUp();
    }
    void TearDown() override
    {
        Events::TearDown();
        unsetenv("VORN_DALOCL_SERVER_REQUEST_TIMEOUT_MS");
    }
    valt_vorn_soapcl_config config() const override
    {
        valt_vorn_soapcl_config c = test_config();
        c.num_slave_server_threads = 2;
        return c;
    }
};

TEST_F(StalledSenders, DoNotHoldBackTheEventsOfOtherDevices)
{
    EventRecorder recorder;
    const Registration registration(handle_, VALT_VORN_DALOCL_EVENT_ALL, EventRecorder::callback, &recorder);
    ASSERT_EQ(VALT_OK, registration.result());
    const std::string beat = heartbeat_message(identity_, 1);
    const int port = event_port();
    const size_t mark = log_mark();
    // ten senders that stop halfway through their body, and one that only connects
    std::vector<std::unique_ptr<RawDeviceConnection>> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.push_back(std::make_unique<RawDeviceConnection>(port));
        ASSERT_TRUE(stalled.back()->connected());
        ASSERT_TRUE(stalled.back()->send(http_request(beat.substr(0, beat.size() / 2), beat.size())));
    }
    stalled.push_back(std::make_unique<RawDeviceConnection>(port));
    const auto start = std::chrono::steady_clock::now();

    const vorn_device_sim_event_result sent =
        send("eventVornHeartbeatStatus", "<p><upTimeSeconds>2</upTimeSeconds></p>");
    EXPECT_EQ(0, sent.soap_error) << sent.fault;
    ASSERT_TRUE(recorder.wait_for(1, std::chrono::seconds(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(2u, as<valt_vorn_dalocl_vorn_heartbeat_status_event>(recorder.events()[0]).up_time_seconds);

    // each stalled connection is closed, unanswered, once its time is up
    for (const auto &connection : stalled) {
        bool closed = false;
        EXPECT_EQ("", connection->read_until_closed(std::chrono::milliseconds(kBoundMs + 2000), &closed));
        EXPECT_TRUE(closed);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBoundMs + 2000));
    EXPECT_EQ(1u, recorder.size());
    EXPECT_EQ(11u, count(log_since(mark), "sent no complete request within 2000 ms; connection closed"));
}

// Refused senders that keep their sockets open (they neither read on nor close) hold no server
// thread: the server closes each refused connection one-way, without waiting for the sender's close.
// Before, each held one of the two server threads for some seconds, and the valid events waited.
TEST_F(StalledSenders, RefusedSendersHoldingTheirSocketsDoNotDelayValidEvents)
{
    EventRecorder recorder;
    const Registration registration(handle_, VALT_VORN_DALOCL_EVENT_ALL, EventRecorder::callback, &recorder);
    ASSERT_EQ(VALT_OK, registration.result());
    const int port = event_port();
    // an event without eventIdParams: answered "Invalid endpoint data"
    const std::string refused =
        http_request(vorn_device_sim_envelope("<tamsu:eventSessionStatus><sessionStatusParams><status>1</status>"
                                              "</sessionStatusParams></tamsu:eventSessionStatus>"));
    std::vector<std::unique_ptr<RawDeviceConnection>> held;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<RawDeviceConnection>(port));
            ASSERT_TRUE(held.back()->send(refused));
        }
        const auto start = std::chrono::steady_clock::now();
        const vorn_device_sim_event_result sent =
            send("eventVornHeartbeatStatus", "<p><upTimeSeconds>" + std::to_string(round) + "</upTimeSeconds></p>");
        EXPECT_EQ(0, sent.soap_error) << sent.fault;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    // each refused sender got its fault and the end of its connection, while it held on
    for (const auto &connection : held) {
        bool closed = false;
        const std::string answer = connection->read_until_closed(std::chrono::seconds(1), &closed);
        EXPECT_NE(std::string::npos, answer.find(">Invalid endpoint data<")) << answer;
        EXPECT_TRUE(closed);
    }
    ASSERT_TRUE(recorder.wait_for(3));
    EXPECT_EQ(3u, recorder.size());
}

// HTTP framing that is not plain is refused at once with 400, a body over the message bound with 413
// before it is read, the connection closed, and nothing of it reaches a callback.  Lengths are plain
// decimal numbers, chunk sizes plain hexadecimal ones, within 64 bits.
TEST_F(Events, FramingThatIsNotPlainIsRefusedAtOnce)
{
    EventRecorder recorder;
    const Registration registration(handle_, VALT_VORN_DALOCL_EVENT_ALL, EventRecorder::callback, &recorder);
    ASSERT_EQ(VALT_OK, registration.result());
    const std::string beat = heartbeat_message(identity_, 3);
    const int port = event_port();
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n";
    const auto with_length = [&](const std::string &length) {
        return head + "Content-Length: " + length + "\r\n\r\n" + beat;
    };
    const auto hex = [](size_t n) {
        char text[32];
        snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    // the beat in one chunk whose size line is given
    const auto with_chunk = [&](const std::string &size) {
        return head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + beat + "\r\n0\r\n\r\n";
    };
    const size_t bound = VORN_DALOCL_MAX_MESSAGE;
    const std::string mib(1 << 20, ' ');
    std::string chunked_to_the_bound = head + "Transfer-Encoding: chunked\r\n\r\n";
    for (size_t sent = 0; sent < bound; sent += mib.size())
        chunked_to_the_bound += hex(mib.size()) + "\r\n" + mib + "\r\n";
    const struct {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"negative length", with_length("-5"), 400},
        {"signed length", with_length("+" + std::to_string(beat.size())), 400},
        {"non-numeric length", with_length("12ab"), 400},
        {"empty length", with_length(""), 400},
        {"length in hexadecimal", with_length("0x" + hex(beat.size())), 400},
        {"length as a list", with_length(std::to_string(beat.size()) + ", " + std::to_string(beat.size())), 400},
        {"length 10^30", with_length("1" + std::string(30, '0')), 400},
        {"length 2^64 + 5", with_length("18446744073709551621"), 400},
        {"two lengths", head + "Content-Length: 5\r\nContent-Length: " + std::to_string(beat.size()) + "\r\n\r\n" + beat,
         400},
        {"negative chunk size", with_chunk("-5"), 400},
        {"non-numeric chunk size", with_chunk("zz"), 400},
        {"empty chunk size", with_chunk(""), 400},
        {"chunk size 2^64", with_chunk("10000000000000000"), 400},
        {"chunk size 16^30", with_chunk("1" + std::string(30, '0')), 400},
        {"chunk size with 0x", with_chunk("0x" + hex(beat.size())), 400},
        {"chunk longer than its size", with_chunk(hex(beat.size() - 10)), 400},
        {"length and chunks", head + "Content-Length: " + std::to_string(beat.size()) +
                                  "\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(beat.size()) + "\r\n" + beat +
                                  "\r\n0\r\n\r\n",
         400},
        {"another transfer coding", head + "Transfer-Encoding: gzip\r\n\r\n" + beat, 400},
        {"no request line", "<SOAP-ENV:Envelope/>\r\n\r\n", 400},
        // over the bound: refused once the header (or the chunk size) tells, the body never read
        {"length 2^64 - 1", head + "Content-Length: 18446744073709551615\r\n\r\n", 413},
        {"length one over the bound", head + "Content-Length: " + std::to_string(bound + 1) + "\r\n\r\n", 413},
        {"a chunk over the bound", head + "Transfer-Encoding: chunked\r\n\r\n" + hex(bound + 1) + "\r\n", 413},
        {"chunks over the bound", chunked_to_the_bound + "1\r\n", 413},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RawDeviceConnection device(port);
        ASSERT_TRUE(device.connected());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(device.send(c.request));
        bool closed = false;
        const std::string answer = device.read_until_closed(std::chrono::seconds(5), &closed);
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0)) << answer;
        EXPECT_TRUE(closed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // the same beat, plainly framed, is the only event delivered
    RawDeviceConnection device(port);
    ASSERT_TRUE(device.send(with_length(std::to_string(beat.size()))));
    ASSERT_TRUE(recorder.wait_for(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1u, recorder.size());
}

// The event server under a flood of connections that deliver no event: 1,000 TCP connections that
// send nothing, 100 TLS handshakes that stall and 100 devices that stall within an event's body, more
// than the server reads at once, each opened again as soon as the server closes it.  The server keeps
// accepting: one valid event a second is answered in well under the request deadline (30 s), nothing
// of the flood is delivered, and once the flood ends the server holds no more descriptors or memory
// than before.
class Flooded : public Events {
  protected:
    void SetUp() override
    {
        // the flood's ends and the server's, with room: the server sizes its table of connections being
        // read from the limit it starts with
        ASSERT_GE(soapcl_test::raise_descriptor_limit(8192), 4096u) << "the flood needs 4096 descriptors";
        Events::SetUp();
    }
};

TEST_F(Flooded, ValidEventsAreAnsweredPromptlyAndTheFloodLeavesNothingBehind)
{
    EventRecorder recorder;
    const Registration registration(handle_, VALT_VORN_DALOCL_EVENT_ALL, EventRecorder::callback, &recorder);
    ASSERT_EQ(VALT_OK, registration.result());
    const std::string beat = heartbeat_message(identity_, 1);
    std::string failed;  // how the last valid event that failed did
    const auto valid_event = [&] {
        const vorn_device_sim_event_result r = send("eventVornHeartbeatStatus", "<p><upTimeSeconds>2</upTimeSeconds></p>");
        if (r.soap_error != 0)
            failed = std::to_string(r.soap_error) + " " + r.fault;
        return r.soap_error == 0;
    };
    // what the first events leave (TLS caches, the simulator's session) is not the flood's
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(valid_event());
    ASSERT_TRUE(recorder.wait_for(3));
    const size_t descriptors = soapcl_test::open_descriptors();
    const size_t heap = soapcl_test::heap_in_use();
    const size_t mark = log_mark();
    // past the handshake deadline (5 s)
    constexpr int kCalls = 8;
    soapcl_test::FloodSpec spec;
    spec.port = event_port();
    spec.ca = certs().ca;
    spec.certificate = certs().device;
    spec.stall = http_request(beat.substr(0, beat.size() / 2), beat.size());
    // Meanwhile the server closes the silent connections to make room and the stalled handshakes at their
    // deadline (5 s), and they come back; the stalled bodies, which delivered bytes, outlive the silent
    // ones until their request deadline (30 s).
    const soapcl_test::FloodRun run =
        soapcl_test::calls_under_flood(spec, std::chrono::seconds(1), kCalls, valid_event);
    EXPECT_EQ("", run.shortfall(3.0)) << failed;
    ASSERT_TRUE(recorder.wait_for(3 + kCalls));
    const std::string log = log_since(mark);
    EXPECT_NE(std::string::npos, log.find("closed to make room")) << log.substr(0, 4000);
    // the server lets go of the flood's connections once their peers are gone
    EXPECT_TRUE(soapcl_test::descriptors_back_to(descriptors, std::chrono::seconds(30)))
        << soapcl_test::open_descriptors() << " descriptors, " << descriptors << " before";
    EXPECT_EQ(0, valt_vorn_dalocl_get_status_state(0, VALT_VORN_SOAPCL_STATE_BUSY_SERVERS));
    if (!kSanitized) {
        const size_t after = soapcl_test::heap_in_use();
        EXPECT_LT(after, heap + (2 << 20)) << "before " << heap << " after " << after;
    }
    EXPECT_EQ(size_t(3 + kCalls), recorder.size());
}

// A callback that holds the event thread until it is let go.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;

    static void callback(void *user, uint32_t, uint32_t, uint32_t, void *, uint32_t)
    {
        auto *gate = static_cast<Gate *>(user);
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->entered;
        gate->cv.notify_all();
        gate->cv.wait(lock, [gate] { return gate->open; });
    }
};

class FullQueue : public Events {
  protected:
    valt_vorn_soapcl_config config() const override { return test_config(4, 1); }
};

TEST_F(FullQueue, AFullQueueStillAnswersTheDeviceAndFreesTheRecord)
{
    Gate gate;
    const Registration registration(handle_, VALT_VORN_DALOCL_EVENT_ALL, Gate::callback, &gate);
    ASSERT_EQ(VALT_OK, registration.result());
    const std::string beat = "<p><upTimeSeconds>1</upTimeSeconds></p>";
    // the first is held in the callback, the second waits in the queue of one
    EXPECT_EQ(0, send("eventVornHeartbeatStatus", beat).soap_error);
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered == 1; }));
    }
    EXPECT_EQ(0, send("eventVornHeartbeatStatus", beat).soap_error);
    const long allocated = g_allocated, freed = g_freed;
    const size_t mark = log_mark();
    const vorn_device_sim_event_result refused = send("eventVornHeartbeatStatus", beat);
    EXPECT_EQ(0, refused.soap_error) << refused.fault;
    EXPECT_EQ(1u, count(log_since(mark), "tamsu__eventVornHeartbeatStatus: failed to queue event, event lost"));
    EXPECT_EQ(g_allocated - allocated, g_freed - freed);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.cv.notify_all();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered == 2; }));
    }
}

}  // namespace
