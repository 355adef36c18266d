// Simulated Tamsu devices for tests: one simulator serves many devices, each on its own loopback
// address at the device port over HTTPS, answering the device management interface from the same
// generated binding as the library (server side).
//
// Each device has an identity (type, interface version, unique id, MAC address, host name, provisioned
// identity), a password and a store of settings. A set operation stores its parameters record as XML
// under the setting's key; the matching get answers with it; before any set a get answers with a
// default generated from the schema, with the device's identity filled in where a record carries it.
// Every request is logged per device. Faults are injected per device and per operation.
//
// Setting keys are the operation names without "set"/"get" ("Network" for setNetwork/getNetwork,
// "ClientPowerButton", "Authentication8021x"); other operations keep their whole name
// ("startSession"). Keyed settings add the key: "SecondaryAttrib/<name>",
// "SecondaryStringAttrib/<name>", "CertificateStore/<index>", "DhcpOptionValue/<option number>".
// A setting's XML is one element (any name) holding the record's members, as
// vorn_device_sim_get_setting returns it; a stored value replaces the whole record, so start from
// what get_setting returns and change members with vorn_device_sim_xml_replace.
//
// Secondary attributes exist only once stored (vorn_device_sim_set_attrib, or a set of an existing
// one); any other name is answered with the Sender fault "<name> not supported!". getHostIdentity is
// answered with the Receiver fault "host unique id not available!" while the identity's
// host_unique_id is empty (the default for clients). checkPassword with another password than the
// device's is answered with the Sender fault "Password mismatch!", unless the device has the
// attribute "enablePasswordProtection" with the value 0 (no protection: every password passes);
// setPassword changes the device's password.
//
// Sessions: startSession makes getSessionState answer connected and getConnectedSessionInfo the
// request's peer, awake; stopSession ends the session (not connected, empty peer), and so does
// resetTamsuProcessor, which also restarts the device's up time. setHostProcessorPowerControl sets
// what getHostProcessorPowerStatus answers (S5 for both S5 controls). resetHostProcessor,
// resetParams and setClientPowerControl are logged and answered, and change nothing.
//
// Downloads: startFirmwareDownload and startOsdLogoDownload are answered at once; then the device
// fetches <path>/<filename> from the command's host (an IPv4 address, the configuration's FTP port)
// over FTP in passive binary mode, from its own address, as the command's user, compares the bytes
// with the file its download settings name, and sends eventDownloadStatus to the URL of the
// Operation setting's vornAddress when that is an https URL: firmware done (0) or failed (1), logo
// done (2) or failed (3). stopFirmwareDownload ends a
// firmware download that has not yet reported: it then reports nothing. Each download is recorded.
//
// Once event log lines were queued (vorn_device_sim_add_event_log), getEventLog answers the next ten
// at most, with the number of lines left as numOutstanding, and removes them from the queue. The
// certificate store has the slots 0 to 15; another index is answered with the Sender fault
// "certificate index <n> out of range". setEventTest with enable true sends, once, each event whose
// switch is on, with the content given, to the URL of the Operation setting's vornAddress when that
// is an https URL.
//
// Every function returns VALT_OK or a result code of valt_vorn_result.h: VALT_ERR_NULL for a missing
// pointer, VALT_ERR_INVALID for an unknown device, operation, event, key or unreadable XML,
// VALT_ERR_FAILURE for a socket or TLS failure, VALT_ERR_TIMEOUT for a wait that ran out.
// All functions may be called from any thread.
#ifndef VORN_DEVICE_SIM_H
#define VORN_DEVICE_SIM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "valt_vorn_result.h"

struct vorn_device_sim;

// Start-up settings. The certificate and key are the devices' server certificate (one for all).
struct vorn_device_sim_config {
    std::string cert_file;       // PEM certificate chain of the devices; required
    std::string key_file;        // PEM private key; empty: it is in cert_file
    std::string key_password;    // pass phrase of the key; empty: none
    std::string client_ca_file;  // set: clients must present a certificate issued under this CA
    std::string event_ca_file;   // set: event servers' certificates are checked against it
    uint16_t port = 50000;       // device port on every address
    uint32_t io_timeout_ms = 30000;  // receive and send time-out of device connections and event sends
    uint16_t ftp_port = 21;          // port of the FTP servers that download commands name
    bool session_resumption = true;  // false: devices resume no TLS session (no tickets, no cache)
    // true: the session tickets the devices hand out name nothing they find when a client offers
    // them back (a ticket that is garbage to the device), so every offer ends in a full handshake
    // and a new ticket
    bool unreadable_tickets = false;
    // true: a device keeps a connection open for the next request when the client asks for it;
    // false: it answers that it closes, and closes after each answer
    bool keep_alive = false;
};

// Who a device is. vorn_device_sim_default_identity fills every field from the address and type.
struct vorn_device_sim_identity {
    std::string address;           // loopback address the device listens on ("127.0.0.2")
    int32_t device_type = 0;       // 0 client, 1 host
    std::string protocol_version;  // interface version, "1.13"
    std::string unique_id;
    std::string mac_addr;          // "02:00:7f:00:00:02"
    std::string host_name;         // the device's name (label and FQDN defaults)
    std::string host_unique_id;    // what getHostIdentity reports; empty: the host identity fault
    std::string serial;
    std::string hardware_version;
    std::string firmware_version;
    std::string firmware_build_id;
    std::string firmware_build_date;
    std::string firmware_build_time;
    std::string processor_rev;
    std::string firmware_part_number;
    std::string password;          // what checkPassword compares with
};

enum vorn_device_sim_fault_kind {
    VORN_DEVICE_SIM_FAULT_NONE,               // only the delay
    VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION,  // the fault a device sends for an operation it lacks
    VORN_DEVICE_SIM_FAULT_SOAP_FAULT,         // a SOAP fault with the given code and texts
    VORN_DEVICE_SIM_FAULT_RAW_BODY,           // text is the body content of the answer (enveloped here)
    VORN_DEVICE_SIM_FAULT_RAW_MESSAGE,        // text is the whole HTTP entity of the answer, verbatim
    VORN_DEVICE_SIM_FAULT_CLOSE,              // the connection is closed without an answer
    // the normal answer, still saying that the connection stays open, then the connection is reset
    // (no TLS close, no further request read on it)
    VORN_DEVICE_SIM_FAULT_RESET_AFTER_ANSWER,
    // no answer: the connection is reset (no TLS close), as by a device that restarts while it
    // serves the request
    VORN_DEVICE_SIM_FAULT_DROP
};

// What one operation answers instead of its normal answer. The request is read and logged first;
// after a RAW or CLOSE answer the device closes the connection, after RESET_AFTER_ANSWER and DROP it
// resets it.
struct vorn_device_sim_fault {
    vorn_device_sim_fault_kind kind = VORN_DEVICE_SIM_FAULT_NONE;
    uint32_t delay_ms = 0;  // wait before answering (any kind)
    bool receiver = false;  // SOAP_FAULT: Receiver code (true) or Sender code (false)
    std::string text;       // SOAP_FAULT: the fault string; RAW_BODY / RAW_MESSAGE: the raw text
    std::string detail;     // SOAP_FAULT: detail XML, or empty for none
    uint32_t count = 0;     // how many answers it replaces; 0: until cleared
    uint32_t after = 0;     // how many answers of the operation are normal before it applies
};

// One request a device received.
struct vorn_device_sim_request {
    uint64_t sequence = 0;  // 1, 2, ... per device
    int32_t rpc_id = -1;    // the library's RPC identifier of the operation; -1 for other elements
    std::string operation;  // "getNetwork" (element tamsu:getNetwork)
    int64_t time_ms = 0;    // wall clock, milliseconds since the epoch
    std::string peer;       // client address and port
    uint64_t connection = 0;  // the connection it came over: 1, 2, ... per simulator, in accept order
    bool resumed = false;   // the connection's TLS handshake resumed an earlier session
    // The device's own time for the request, set once its connection ends: from the connection's
    // accept (TLS handshake included) for its first request, else from the request's arrival, to
    // the next request's arrival or the connection's end. 0 while the connection lasts.
    int64_t service_us = 0;
    std::string xml;        // the request element as read, written back by the binding
};

// How an event server answered an event.
struct vorn_device_sim_event_result {
    int32_t soap_error = 0;  // the gSOAP error of the exchange; 0 when answered with an empty response
    std::string fault;       // fault string when the server answered with a fault
};

// What a device does with the downloads it is told to make.
struct vorn_device_sim_download_config {
    std::string expected_file;  // the bytes a fetched file must have; empty: any fetched file is good
    uint32_t delay_ms = 0;      // wait between the fetch and the status event
    bool report = true;         // false: no status event at all (a download that never ends)
};

// One download a device was told to make.
struct vorn_device_sim_download {
    uint64_t sequence = 0;  // of the start command in the request log
    std::string operation;  // "startFirmwareDownload" or "startOsdLogoDownload"
    std::string host;
    std::string path;
    std::string filename;
    std::string username;
    bool finished = false;     // fetched and reported (or stopped, or not to report)
    std::string ftp_error;     // what failed in the fetch; "" when the file was fetched
    uint64_t bytes = 0;        // bytes fetched
    bool matched = false;      // fetched with the expected bytes
    bool stopped = false;      // stopFirmwareDownload ended it before it reported
    int32_t status = -1;       // the status word reported; -1 when none was (stopped, or not to report)
    int32_t event_rc = VALT_ERR_STATE;  // the report's send; VALT_ERR_STATE: not sent (no event target)
    vorn_device_sim_event_result event;  // how the event server answered
};

// Life cycle. Create starts the server thread; destroy closes every device and waits for every
// connection to end (delays are cut short).
int32_t vorn_device_sim_create(const vorn_device_sim_config &config, vorn_device_sim **sim);
void vorn_device_sim_destroy(vorn_device_sim *sim);

// Identity of a device of that type at that address, with every field filled.
int32_t vorn_device_sim_default_identity(const std::string &address, int32_t device_type,
                                         vorn_device_sim_identity *identity);

// Adds a device and makes it present (listening). An empty address takes the next address after
// the last device's (127.0.0.2 first); empty identity fields take their defaults.
int32_t vorn_device_sim_add_device(vorn_device_sim *sim, const vorn_device_sim_identity &identity,
                                   uint32_t *device);
uint32_t vorn_device_sim_device_count(vorn_device_sim *sim);
// "https://<address>:<port>"
int32_t vorn_device_sim_url(vorn_device_sim *sim, uint32_t device, std::string *url);
int32_t vorn_device_sim_get_identity(vorn_device_sim *sim, uint32_t device, vorn_device_sim_identity *identity);
// Replaces the identity; the address stays.
int32_t vorn_device_sim_set_identity(vorn_device_sim *sim, uint32_t device, const vorn_device_sim_identity &identity);

// Present: the address is bound and answers. Absent: nothing listens there (connections are
// refused) and every open connection of the device is cut.
int32_t vorn_device_sim_set_present(vorn_device_sim *sim, uint32_t device, bool present);

// Settings by key (see above). get gives the stored XML or the default; set checks that the XML reads
// as the key's record.
int32_t vorn_device_sim_get_setting(vorn_device_sim *sim, uint32_t device, const std::string &key, std::string *xml);
int32_t vorn_device_sim_set_setting(vorn_device_sim *sim, uint32_t device, const std::string &key,
                                    const std::string &xml);
int32_t vorn_device_sim_clear_setting(vorn_device_sim *sim, uint32_t device, const std::string &key);

// Appends lines to the device's event log (see above).
int32_t vorn_device_sim_add_event_log(vorn_device_sim *sim, uint32_t device, const std::vector<std::string> &lines);

// Stores a numeric or string secondary attribute, which the device then knows.
int32_t vorn_device_sim_set_attrib(vorn_device_sim *sim, uint32_t device, const std::string &name, uint32_t value);
int32_t vorn_device_sim_set_string_attrib(vorn_device_sim *sim, uint32_t device, const std::string &name,
                                          const std::string &value);

// Download settings of a device (the default: every fetched file is good, reported at once), its
// downloads, and a wait until at least count of them have finished.
int32_t vorn_device_sim_set_download(vorn_device_sim *sim, uint32_t device, const vorn_device_sim_download_config &config);
int32_t vorn_device_sim_get_downloads(vorn_device_sim *sim, uint32_t device, std::vector<vorn_device_sim_download> *downloads);
int32_t vorn_device_sim_wait_downloads(vorn_device_sim *sim, uint32_t device, size_t count, uint32_t timeout_ms);

// Faults by operation name ("getNetwork"), or for a keyed read by the operation and its key
// ("getCertificateStore/7", "getSecondaryAttrib/mtuSize", "getDhcpOptionValue/43"), which comes
// before the operation's own; "*" applies to every operation without a fault of its own.
int32_t vorn_device_sim_set_fault(vorn_device_sim *sim, uint32_t device, const std::string &operation,
                                  const vorn_device_sim_fault &fault);
int32_t vorn_device_sim_clear_faults(vorn_device_sim *sim, uint32_t device);

// The request log.
int32_t vorn_device_sim_get_requests(vorn_device_sim *sim, uint32_t device, std::vector<vorn_device_sim_request> *requests);
int32_t vorn_device_sim_clear_requests(vorn_device_sim *sim, uint32_t device);
// Waits until the log holds at least count requests of the operation ("" for any).
int32_t vorn_device_sim_wait_requests(vorn_device_sim *sim, uint32_t device, const std::string &operation,
                                      size_t count, uint32_t timeout_ms);

// The body content the device would answer to a get operation now (for tests that break it and
// answer it with a RAW_BODY fault); for the keyed gets, key gives the name, index or option number.
int32_t vorn_device_sim_response_body(vorn_device_sim *sim, uint32_t device, const std::string &operation,
                                      const std::string &key, std::string *xml);

// Sends a one-way device event from the device (its address as source, its identity as eventIdParams)
// to an event server URL ("https://127.0.0.1:<port>") and reads the answer. event is the element
// name ("eventDownloadStatus") or the library's event index ("0"); payload is the parameters record
// as setting XML, or empty for its default. Returns VALT_OK when the exchange completed (result
// tells how the server answered), VALT_ERR_TIMEOUT when the server could not be reached.
int32_t vorn_device_sim_send_event(vorn_device_sim *sim, uint32_t device, const std::string &url,
                                   const std::string &event, const std::string &payload,
                                   vorn_device_sim_event_result *result);
// A sender of events over one connection kept open to one event server between events, from the
// address of the device it is opened for, with its TLS context made once (the connection opened
// again, its session resumed, once the server ends it): a busy device, or a relay of many. Each
// event it sends names the device it comes from, any device of the simulator. One thread at a time.
struct vorn_device_sim_event_sender;
int32_t vorn_device_sim_open_event_sender(vorn_device_sim *sim, uint32_t device, const std::string &url,
                                          vorn_device_sim_event_sender **sender);
// As vorn_device_sim_send_event, from device over the sender's connection.
int32_t vorn_device_sim_send_kept_event(vorn_device_sim_event_sender *sender, uint32_t device,
                                        const std::string &event, const std::string &payload,
                                        vorn_device_sim_event_result *result);
// Connections the sender opened so far (the first one included).
uint32_t vorn_device_sim_event_sender_connections(const vorn_device_sim_event_sender *sender);
void vorn_device_sim_close_event_sender(vorn_device_sim_event_sender *sender);
// Sends body as the body content of a message from the device, for malformed events.
int32_t vorn_device_sim_send_raw_event(vorn_device_sim *sim, uint32_t device, const std::string &url,
                                       const std::string &body, vorn_device_sim_event_result *result);

// Runs one line of the command language of the vorn_device_sim program (see its --help) and gives
// its answer lines, the last of which starts with "ok" or "error".
int32_t vorn_device_sim_command(vorn_device_sim *sim, const std::string &line, std::string *answer);

// XML text helpers for settings and logged requests (members are unqualified, values escaped).
// The text of the first element with that name, unescaped; "" when there is none.
std::string vorn_device_sim_xml_text(const std::string &xml, const std::string &member);
// Replaces the text of the first element with that name; false when there is none.
bool vorn_device_sim_xml_replace(std::string *xml, const std::string &member, const std::string &value);
// A SOAP 1.2 envelope around body content, with the binding's namespace declarations.
std::string vorn_device_sim_envelope(const std::string &body);

#endif
