// Inside the simulated device: the device and connection records, and what the generated service
// functions (device_sim_ops.cpp) and the server (device_sim.cpp) call of each other.
#ifndef VORN_DEVICE_SIM_INTERNAL_H
#define VORN_DEVICE_SIM_INTERNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device_sim_records.h"
#include "vorn_device_sim.h"

namespace vorn_sim {

struct Device {
    vorn_device_sim *sim = nullptr;
    uint32_t index = 0;

    // Under mu: everything the service functions and the API share.
    std::mutex mu;
    std::chrono::steady_clock::time_point started;  // the up time's start
    std::condition_variable logged;  // the log grew
    vorn_device_sim_identity identity;
    std::map<std::string, std::string> settings;
    std::map<std::string, vorn_device_sim_fault> faults;
    std::vector<vorn_device_sim_request> log;
    uint64_t next_sequence = 1;
    std::set<int> sockets;  // connections being served
    std::deque<std::string> event_log;  // lines getEventLog serves in batches, once any were queued
    bool event_log_queued = false;
    vorn_device_sim_download_config download_config;
    std::vector<vorn_device_sim_download> downloads;
    std::shared_ptr<std::atomic<bool>> firmware_stop;  // of the firmware download not yet reported

    // Under the simulator's mutex.
    bool present = false;
    int listen_fd = -1;
};

// One accepted connection; the serving context's user data.
struct Connection {
    vorn_device_sim *sim = nullptr;
    Device *dev = nullptr;
    struct soap *scratch = nullptr;  // reads stored settings; emptied at each request
    std::string peer;
    uint64_t id = 0;       // the simulator's number of the connection
    bool resumed = false;  // the TLS handshake resumed an earlier session
    bool reset_after_answer = false;  // a fault asks to reset the connection once the answer is out
    std::chrono::steady_clock::time_point accepted;  // when the device accepted it (its TLS handshake follows)
    // The requests served on it: their log sequence and arrival.
    std::vector<std::pair<uint64_t, std::chrono::steady_clock::time_point>> served;
};

// One request being served.
struct Call {
    struct soap *soap;  // the serving context
    Connection *conn;
    Device *dev;
    const char *op;
    uint64_t sequence;  // in the device's request log
};

// Logs the request (its element written by request_xml in the scratch context), applies the
// operation's fault if one is set, else answers through handler. The service functions' one entry.
int serve(struct soap *soap, int32_t rpc_id, const char *op, const std::function<std::string(struct soap *)> &request_xml,
          const std::function<int(Call &)> &handler);

// The simulator's start-up settings.
const vorn_device_sim_config &configuration(vorn_device_sim *sim);
// A time-out in milliseconds as a gSOAP context takes it.
int gsoap_timeout(uint32_t ms);
// Loads the devices' certificate and key into the context's TLS context.
bool use_device_certificate(struct soap *soap, const vorn_device_sim_config &config);

// Runs work on a thread of its own, joined at the latest by destroy; false when the simulator is
// stopping.
bool start_worker(vorn_device_sim *sim, std::function<void()> work);
// Waits up to ms, less when the simulator stops or when cut holds (cut is looked at each time
// wake_waiters is called).
void wait_delay(vorn_device_sim *sim, uint32_t ms, const std::function<bool()> &cut = nullptr);
void wake_waiters(vorn_device_sim *sim);
bool stopping(vorn_device_sim *sim);
// Adds a socket to the device's connections, which absence and destroy shut down; false when the
// simulator is stopping. A tracked socket leaves the set before it is closed.
bool track_socket(Device &dev, int fd);

// What a device does beyond storing and answering settings (device_sim_behaviour.cpp). before_answer
// runs before the handler with the request element as logged: 0, or the error of the fault it
// answered with. after_answer runs once the handler succeeded, with the same element.
int before_answer(Call &call, const std::string &request);
void after_answer(Call &call, const std::string &request);
// The management server the device sends its events to: the Operation setting's vornAddress when it
// is an https URL, else "".
std::string event_target(Device &dev);

// One FTP fetch (device_sim_ftp.cpp): "" when the file was read whole into data, else what failed.
struct FtpFetch {
    std::string source;  // the device's address
    std::string host;
    uint16_t port;
    std::string path;
    std::string filename;
    std::string username;
    std::string password;
    uint32_t timeout_ms;
    size_t max_bytes;
};
std::string ftp_fetch(Device &dev, const FtpFetch &fetch, std::string *data);

// Downloads (device_sim_download.cpp): a start command's download begins, or the running firmware
// download ends unreported.
void start_download(Call &call, const std::string &request);
void stop_firmware_download(Device &dev);

// Answers as a device does an operation it does not know (the run time's no-method fault).
int unknown_operation(Call &call);

// The stored XML of a setting, or its default with the device's identity filled in. stored tells which.
std::string setting_xml(Device &dev, const std::string &key, const std::string &default_xml, bool *stored);
void store_setting(Device &dev, const std::string &key, const std::string &xml);
// Whether getHostIdentity has nothing to report (no stored setting and no host unique id).
bool host_identity_missing(Device &dev);

// The setting key of an operation: its name without "set"/"get".
std::string operation_key(const char *op);

// A setting's record type, by key (a keyed setting's key before the '/').
struct SettingType {
    std::string key;
    const char *type;                       // the record's struct name
    std::string (*default_xml)();
    bool (*readable)(struct soap *scratch, const std::string &xml);
};
const SettingType *find_setting_type(const std::string &key);
const std::vector<SettingType> &setting_types();

// What the device would answer to a get operation now: the response element's content.
struct Operation {
    int32_t rpc_id;
    const char *op;
    // nullptr for operations without an answer record; fault receives the text of a fault answer.
    int (*render)(Device &dev, struct soap *scratch, const std::string &key, std::string *xml, std::string *fault);
};
const Operation *find_operation(const std::string &op);

// The ten device events.
struct Event {
    int32_t index;
    const char *element;  // "eventDownloadStatus"
    // Reads payload (or the default when empty) in scratch and sends the event on soap.
    int (*send)(struct soap *soap, const char *url, struct tamsu__eventIdParamsType *id, struct soap *scratch,
                const std::string &payload);
};
const Event *find_event(const std::string &name_or_index);

}  // namespace vorn_sim

#endif
