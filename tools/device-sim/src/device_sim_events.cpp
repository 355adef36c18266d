// One-way device events from a simulated device to an event server, over HTTPS from the device's own
// address, with the device's certificate as client certificate.
#include <openssl/ssl.h>

#include "device_sim_internal.h"
#include "valt_dalo_namespaces.h"
#include "vorn_dalocl_limits.h"

namespace vorn_sim {

// The event's exchange: a client context of the device, closed and freed at the end; one that keeps
// its connection (keep) sends the next event over it while the server keeps it open.
class EventClient {
public:
    EventClient(const vorn_device_sim_config &config, const std::string &address, bool keep = false)
        : address_(address), keep_(keep)
    {
        const soap_mode mode = SOAP_C_UTFSTRING | (keep ? SOAP_IO_KEEPALIVE : 0);
        soap_ = soap_new2(mode, mode);
        scratch_ = vorn_sim::new_text_context();
        if (soap_ == nullptr || scratch_ == nullptr) {
            return;
        }
        soap_set_namespaces(soap_, valt_dalo__namespaces);
        vorn_dalocl_apply_limits(soap_);
        soap_->connect_timeout = soap_->recv_timeout = soap_->send_timeout = vorn_sim::gsoap_timeout(config.io_timeout_ms);
        soap_->client_addr = address_.c_str();
        const bool verify = !config.event_ca_file.empty();
        // A device trusts the event CA it was given, never the machine's own authorities (whose
        // loading would cost every new context a few hundred certificates).
        const unsigned short flags =
            SOAP_SSL_NO_DEFAULT_CA_PATH |
            (verify ? SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK : SOAP_SSL_NO_AUTHENTICATION);
        ready_ = soap_ssl_client_context(soap_, flags, nullptr, nullptr, verify ? config.event_ca_file.c_str() : nullptr, nullptr,
                                         nullptr) == SOAP_OK &&
                 vorn_sim::use_device_certificate(soap_, config);
        if (ready_) {
            // A time-out closes at once instead of waiting for the server's close.
            SSL_CTX_set_quiet_shutdown(soap_->ctx, 1);
        }
    }
    ~EventClient()
    {
        if (soap_ != nullptr) {
            soap_destroy(soap_);
            soap_end(soap_);
            soap_free(soap_);
        }
        vorn_sim::free_text_context(scratch_);
    }
    EventClient(const EventClient &) = delete;
    EventClient &operator=(const EventClient &) = delete;

    bool ready() const { return ready_; }
    struct soap *soap() const { return soap_; }
    struct soap *scratch() const { return scratch_; }

    // Reads the server's answer to a sent event and reports it.
    int32_t finish(int rc, vorn_device_sim_event_result *result)
    {
        if (rc == SOAP_OK) {
            rc = read_answer();
        }
        result->soap_error = rc;
        const char *fault = rc != SOAP_OK ? soap_fault_string(soap_) : nullptr;
        result->fault = fault != nullptr ? fault : "";
        // the run time's keep_alive: 0 closed, else open (-1 asked for, 1 granted by the server)
        if (keep_ && rc == SOAP_OK && soap_->keep_alive != 0) {
            // the connection stays for the next event; what this one read goes
            soap_destroy(soap_);
            soap_end(soap_);
            soap_end(scratch_);
        } else if (keep_) {
            soap_force_closesock(soap_);
        } else {
            soap_closesock(soap_);
        }
        return rc == SOAP_TCP_ERROR ? VALT_ERR_TIMEOUT : VALT_OK;
    }

    // Whether the next event goes over a new connection.
    bool connecting() const { return !soap_valid_socket(soap_->socket) || soap_->keep_alive == 0; }
    // The run time binds only its next connection to the device's address.
    void bind_next_connection() { soap_->client_addr = address_.c_str(); }

private:
    // An empty answer is success; a body is read as the fault it should be.
    int read_answer()
    {
        int rc = soap_begin_recv(soap_);
        if (rc == SOAP_NO_DATA || rc == 200 || rc == 202) {
            return SOAP_OK;
        }
        if (rc == SOAP_OK) {
            rc = soap_envelope_begin_in(soap_) || soap_recv_header(soap_) || soap_body_begin_in(soap_) ? soap_->error
                                                                                                       : soap_recv_fault(soap_, 1);
        }
        return rc;
    }

    std::string address_;
    bool keep_ = false;
    struct soap *soap_ = nullptr;
    struct soap *scratch_ = nullptr;
    bool ready_ = false;
};

// The device's address and event identification.
bool device_of(vorn_device_sim *sim, uint32_t device, std::string *address, std::string *event_id)
{
    vorn_device_sim_identity identity;
    if (vorn_device_sim_get_identity(sim, device, &identity) != VALT_OK ||
        vorn_device_sim_get_setting(sim, device, "EventId", event_id) != VALT_OK) {
        return false;
    }
    *address = identity.address;
    return true;
}

// Sends the event of device over the client.
int32_t send_over(EventClient &client, vorn_device_sim *sim, uint32_t device, const std::string &url,
                  const std::string &event, const std::string &payload, vorn_device_sim_event_result *result)
{
    std::string address;
    std::string event_id;
    const vorn_sim::Event *ev = vorn_sim::find_event(event);
    if (result == nullptr) {
        return VALT_ERR_NULL;
    }
    if (ev == nullptr || !device_of(sim, device, &address, &event_id)) {
        return VALT_ERR_INVALID;
    }
    auto *id = vorn_sim::read_record<tamsu__eventIdParamsType>(client.scratch(), event_id);
    const int rc = id == nullptr ? -1 : ev->send(client.soap(), url.c_str(), id, client.scratch(), payload);
    if (rc < 0) {
        return VALT_ERR_INVALID;  // the payload or the stored identification does not read
    }
    return client.finish(rc, result);
}

}  // namespace vorn_sim

using vorn_sim::device_of;
using vorn_sim::EventClient;
using vorn_sim::send_over;

struct vorn_device_sim_event_sender {
    vorn_device_sim_event_sender(vorn_device_sim *s, const std::string &address, const std::string &u)
        : sim(s), url(u), client(vorn_sim::configuration(s), address, true)
    {
    }
    vorn_device_sim *sim;
    std::string url;
    EventClient client;
    uint32_t connections = 0;
};

int32_t vorn_device_sim_send_event(vorn_device_sim *sim, uint32_t device, const std::string &url, const std::string &event,
                                   const std::string &payload, vorn_device_sim_event_result *result)
{
    std::string address;
    std::string event_id;
    if (!device_of(sim, device, &address, &event_id)) {
        return VALT_ERR_INVALID;
    }
    EventClient client(vorn_sim::configuration(sim), address);
    if (!client.ready()) {
        return VALT_ERR_FAILURE;
    }
    return send_over(client, sim, device, url, event, payload, result);
}

int32_t vorn_device_sim_open_event_sender(vorn_device_sim *sim, uint32_t device, const std::string &url,
                                          vorn_device_sim_event_sender **sender)
{
    std::string address;
    std::string event_id;
    if (sender == nullptr) {
        return VALT_ERR_NULL;
    }
    *sender = nullptr;
    if (!device_of(sim, device, &address, &event_id)) {
        return VALT_ERR_INVALID;
    }
    auto *made = new (std::nothrow) vorn_device_sim_event_sender(sim, address, url);
    if (made == nullptr || !made->client.ready()) {
        delete made;
        return VALT_ERR_FAILURE;
    }
    *sender = made;
    return VALT_OK;
}

int32_t vorn_device_sim_send_kept_event(vorn_device_sim_event_sender *sender, uint32_t device, const std::string &event,
                                        const std::string &payload, vorn_device_sim_event_result *result)
{
    if (sender == nullptr) {
        return VALT_ERR_NULL;
    }
    if (sender->client.connecting()) {
        sender->client.bind_next_connection();
        sender->connections += 1;
    }
    return send_over(sender->client, sender->sim, device, sender->url, event, payload, result);
}

uint32_t vorn_device_sim_event_sender_connections(const vorn_device_sim_event_sender *sender)
{
    return sender != nullptr ? sender->connections : 0;
}

void vorn_device_sim_close_event_sender(vorn_device_sim_event_sender *sender)
{
    delete sender;
}

int32_t vorn_device_sim_send_raw_event(vorn_device_sim *sim, uint32_t device, const std::string &url, const std::string &body,
                                       vorn_device_sim_event_result *result)
{
    std::string address;
    std::string event_id;
    if (result == nullptr) {
        return VALT_ERR_NULL;
    }
    if (!device_of(sim, device, &address, &event_id)) {
        return VALT_ERR_INVALID;
    }
    EventClient client(vorn_sim::configuration(sim), address);
    if (!client.ready()) {
        return VALT_ERR_FAILURE;
    }
    struct soap *soap = client.soap();
    const std::string message = vorn_device_sim_envelope(body);
    // The stubs' framing: a counting pass gives the length, then connect and send.
    soap_begin(soap);
    int rc = soap_begin_count(soap);
    if (rc == SOAP_OK && (soap->mode & SOAP_IO_LENGTH) != 0) {
        rc = soap_send_raw(soap, message.data(), message.size());
    }
    if (rc == SOAP_OK) {
        rc = soap_end_count(soap);
    }
    if (rc == SOAP_OK) {
        rc = soap_connect(soap, url.c_str(), "");
    }
    if (rc == SOAP_OK) {
        rc = soap_send_raw(soap, message.data(), message.size());
    }
    if (rc == SOAP_OK) {
        rc = soap_end_send(soap);
    }
    return client.finish(rc, result);
}
