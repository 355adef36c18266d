// What a simulated device does beyond storing and answering its settings: its event log served in
// batches of ten lines, the bounds of its certificate store, its session and host power state, the
// downloads it is told to make, and the test events it generates when asked to.
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "device_sim_internal.h"

namespace vorn_sim {
namespace {

constexpr size_t kEventLogBatch = 10;
constexpr unsigned long kCertificateSlots = 16;

// The scratch context of a behaviour, freed at the end of its scope.
class TextContext {
public:
    TextContext() : soap_(new_text_context()) {}
    ~TextContext() { free_text_context(soap_); }
    TextContext(const TextContext &) = delete;
    TextContext &operator=(const TextContext &) = delete;
    struct soap *get() const { return soap_; }

private:
    struct soap *soap_;
};

// Moves the next batch of queued lines into the answer of getEventLog.
void take_event_log_batch(Device &dev)
{
    std::vector<std::string> batch;
    size_t left = 0;
    {
        std::lock_guard<std::mutex> lock(dev.mu);
        if (!dev.event_log_queued) {
            return;  // the stored setting (or its default) answers
        }
        while (!dev.event_log.empty() && batch.size() < kEventLogBatch) {
            batch.push_back(std::move(dev.event_log.front()));
            dev.event_log.pop_front();
        }
        left = dev.event_log.size();
    }
    std::vector<tamsu__eventLogStringParamsType> lines(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        lines[i].logString = const_cast<char *>(batch[i].c_str());
    }
    tamsu__eventLogArrayType array;
    array.__sizelog = static_cast<int>(lines.size());
    array.log = lines.empty() ? nullptr : lines.data();
    tamsu__eventLogParamsType params;
    params.numOutstanding = static_cast<unsigned int>(left);
    params.eventLog = &array;
    TextContext text;
    if (text.get() != nullptr) {
        store_setting(dev, "EventLog", write_record(text.get(), &params));
    }
}

// A certificate store index outside the device's slots.
bool certificate_slot_missing(const std::string &request, std::string *fault)
{
    const std::string index = vorn_device_sim_xml_text(request, "certificateIndex");
    if (std::strtoul(index.c_str(), nullptr, 10) < kCertificateSlots) {
        return false;
    }
    *fault = "certificate index " + index + " out of range";
    return true;
}

// Sends an event's content (nothing when it is absent).
template <class P>
void send_test_event(Device &dev, const std::string &url, struct soap *text, bool wanted, const char *event, const P *content)
{
    if (!wanted || content == nullptr) {
        return;
    }
    vorn_device_sim_event_result result;
    vorn_device_sim_send_event(dev.sim, dev.index, url, event, write_record(text, content), &result);
}

// The events a stored event test asks for, once each.
void generate_test_events(Device &dev)
{
    const std::string url = event_target(dev);
    TextContext text;
    if (url.empty() || text.get() == nullptr) {
        return;
    }
    const SettingType *type = find_setting_type("EventTest");
    bool stored = false;
    const tamsu__eventTestParamsType *t =
        read_record<tamsu__eventTestParamsType>(text.get(), setting_xml(dev, "EventTest", type->default_xml(), &stored));
    if (t == nullptr || t->enable != true_) {
        return;
    }
    send_test_event(dev, url, text.get(), t->genEventDownloadStatus == true_, "eventDownloadStatus", t->downloadStatusParam);
    send_test_event(dev, url, text.get(), t->genEventUsbAuthFailure == true_, "eventUsbAuthFailure", t->usbAuthFailureParam);
    send_test_event(dev, url, text.get(), t->genEventHostProcessorPowerStatus == true_, "eventHostProcessorPowerStatus",
                    t->hostProcessorPowerStatusParam);
    send_test_event(dev, url, text.get(), t->genEventSessionStatus == true_, "eventSessionStatus", t->sessionStatusParam);
    send_test_event(dev, url, text.get(), t->genEventEventLogStatus == true_, "eventEventLogStatus", t->eventLogStatusParam);
    send_test_event(dev, url, text.get(), t->genEventOsdUserQueryResult == true_, "eventOsdUserQueryResult",
                    t->osdUserQueryResultParam);
    send_test_event(dev, url, text.get(), t->genEventOsdTextListQueryResult == true_, "eventOsdTextListQueryResult",
                    t->osdTextListQueryResultParam);
    send_test_event(dev, url, text.get(), t->genEventDeviceStatus == true_, "eventDeviceStatus", t->deviceStatusParam);
    send_test_event(dev, url, text.get(), t->genEventNetworkInterfaceStatus == true_, "eventNetworkInterfaceStatus",
                    t->networkInterfaceStatusParam);
}

// Stores a setting made from its default with some members replaced.
void store_members(Device &dev, const char *key, std::initializer_list<std::pair<const char *, std::string>> members)
{
    std::string xml = find_setting_type(key)->default_xml();
    for (const auto &m : members) {
        vorn_device_sim_xml_replace(&xml, m.first, m.second);
    }
    store_setting(dev, key, xml);
}

// The session's state: connected to that peer (awake), or none.
void set_session(Device &dev, bool connected, const std::string &address, const std::string &mac)
{
    store_members(dev, "SessionState", {{"connected", connected ? "true" : "false"}});
    store_members(dev, "ConnectedSessionInfo", {{"sleeping", "false"}, {"address", address}, {"macAddr", mac}});
}

// The power state a host power control puts the host's processor in: "hostPowerControlS<n>..." gives
// "hostPowerStatusS<n>" (both S5 controls give S5).
void set_host_power(Device &dev, const std::string &control)
{
    const std::string prefix = "hostPowerControlS";
    if (control.compare(0, prefix.size(), prefix) == 0 && control.size() > prefix.size()) {
        store_members(dev, "HostProcessorPowerStatus", {{"status", std::string("hostPowerStatusS") + control[prefix.size()]}});
    }
}

}  // namespace

std::string event_target(Device &dev)
{
    const SettingType *type = find_setting_type("Operation");
    bool stored = false;
    const std::string url = vorn_device_sim_xml_text(setting_xml(dev, "Operation", type->default_xml(), &stored), "vornAddress");
    return url.compare(0, 8, "https://") == 0 ? url : "";
}

int before_answer(Call &call, const std::string &request)
{
    const std::string op = call.op;
    if (op == "getEventLog") {
        take_event_log_batch(*call.dev);
    }
    std::string fault;
    if ((op == "getCertificateStore" || op == "setCertificateStore") && certificate_slot_missing(request, &fault)) {
        return soap_sender_fault(call.soap, soap_strdup(call.soap, fault.c_str()), nullptr);
    }
    return SOAP_OK;
}

void after_answer(Call &call, const std::string &request)
{
    const std::string op = call.op;
    Device &dev = *call.dev;
    if (op == "setEventTest") {
        // Answered first, the events follow, each over a connection of its own: sending them before
        // the answer would hold the caller's request for all their handshakes.
        Device *device = &dev;
        start_worker(dev.sim, [device] { generate_test_events(*device); });
    } else if (op == "startSession") {
        set_session(dev, true, vorn_device_sim_xml_text(request, "address"), vorn_device_sim_xml_text(request, "macAddr"));
    } else if (op == "stopSession") {
        set_session(dev, false, "", "");
    } else if (op == "resetTamsuProcessor") {
        {
            std::lock_guard<std::mutex> lock(dev.mu);
            dev.started = std::chrono::steady_clock::now();
        }
        set_session(dev, false, "", "");
    } else if (op == "setHostProcessorPowerControl") {
        set_host_power(dev, vorn_device_sim_xml_text(request, "setting"));
    } else if (op == "startFirmwareDownload" || op == "startOsdLogoDownload") {
        start_download(call, request);
    } else if (op == "stopFirmwareDownload") {
        stop_firmware_download(dev);
    }
}

}  // namespace vorn_sim
