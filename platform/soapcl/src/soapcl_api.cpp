/* Instances, handles, client requests and registrations.
 *
 * Every instance and handle word maps to its record in one process-wide
 * registry; a word that was reset or closed is simply no longer found, so a
 * stale word is refused instead of reaching freed memory.  Calls that work
 * on an instance hold a shared reference, so a reset that runs meanwhile
 * never frees the record under them. */
#include <string.h>

#include <map>
#include <new>
#include <random>
#include <set>

#include "soapcl_internal.h"

// Init checks the caller's records, reserves the name, builds the parts of the instance and only
// then publishes its word in the registry; reset goes the other way, unpublishing the word before
// it tears the parts down. A request looks up its handle, takes a client context from the pool,
// runs the handler through run_request, gives the context back and then reports to the handle's
// RPC callback. The registry mutex guards words and names, reg_mutex the handle slots, pool_mutex
// the client pool. Where two are held together, the registry mutex is taken before reg_mutex.
static_assert(sizeof(valt_vorn_soapcl_config) == 28, "the record layout is shared with its users");
// Four 4-byte counts put enable_server at 16; three bytes of padding then put server_port at 20,
// and the two 4-byte server fields end the record at 28.
static_assert(offsetof(valt_vorn_soapcl_config, enable_server) == 16, "layout");
static_assert(offsetof(valt_vorn_soapcl_config, server_port) == 20, "layout");
// The two one-byte switches are padded up to pointer alignment, so the callback sits one pointer
// in and the texts start after two. The three 256-byte texts make up the 768.
static_assert(offsetof(valt_vorn_soapcl_ssl_config, ssl_ctx_cback) == sizeof(void *), "layout");
static_assert(offsetof(valt_vorn_soapcl_ssl_config, keyfile_path) == 2 * sizeof(void *), "layout");
static_assert(sizeof(valt_vorn_soapcl_ssl_config) == 2 * sizeof(void *) + 768, "layout");

namespace soapcl {

namespace {

// Upper bounds that check_config enforces; they must agree with the ranges the header promises.
// kMaxThreads bounds the client connections as well as the server threads.
constexpr uint32_t kMaxQueue = 65536;
constexpr uint32_t kMaxHandles = 1024;
constexpr uint32_t kMaxThreads = 256;

/* The instance whose client handler runs on this thread, if any. */
thread_local const Instance *t_handler_of = nullptr;

// A handle's place: its instance, kept alive by the reference, and an index into that instance's
// handles. The slot can be given to another handle after a close, so code that reaches it later
// compares the slot's word with the handle it was called with.
struct HandleRef {
    std::shared_ptr<Instance> inst;
    uint32_t slot;
};

// The mutex guards every member and is held only for short look-ups and edits. Starting or
// shutting down an instance happens outside it, because both can take long and would hold up the
// calls of all other instances.
struct Registry {
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<Instance>> instances;
    std::map<uint32_t, HandleRef> handles;
    std::set<std::string> names; /* running or being started */
    /* Each copy of the layer in a process (one per side) starts its words
     * elsewhere, so a word handed to the wrong copy is refused. */
    uint32_t last_word = std::random_device{}();

    // Call with the mutex held. Instances and handles draw from one number space, so a handle
    // passed where an instance is expected is not found. After 4294967295 the counter wraps to 0,
    // which is skipped, and words still in use are passed over too.
    uint32_t new_word() {
        do {
            ++last_word;
        } while (last_word == 0 || instances.count(last_word) != 0 || handles.count(last_word) != 0);
        return last_word;
    }
};

/* Never destroyed: threads of instances that were not reset may still look
 * words up while the process exits. */
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// The reference is copied under the lock, so the record outlives a reset that removes the word
// right after this returns.
std::shared_ptr<Instance> find_instance(uint32_t word) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.instances.find(word);
    return it == r.instances.end() ? nullptr : it->second;
}

// out is written only on success. By the time the caller uses it the handle may have been closed,
// since the lock is released on return.
bool find_handle(uint32_t word, HandleRef &out) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.handles.find(word);
    if (it == r.handles.end()) {
        return false;
    }
    out = it->second;
    return true;
}

// An explicit 0 cannot be told from an unset field, so a setting that passes through here cannot
// be switched off with 0.
uint32_t or_default(uint32_t value, uint32_t fallback) { return value != 0 ? value : fallback; }

// Fills s from the caller's options, taking defaults for zero fields. On an error s may be partly
// filled, and the caller drops it.
int resolve_settings(const valt_vorn_soapcl_options *o, Settings &s) {
    static const valt_vorn_soapcl_options kNone = {};
    // The zero record stands in for absent options. Its version is 0 as well, which is why the
    // version test belongs to the other branch only.
    if (o == nullptr) {
        o = &kNone;
    } else if (o->version != VALT_VORN_SOAPCL_OPTIONS_VERSION) {
        return VALT_ERR_INVALID;
    }
    // A length equal to the whole array means that no terminator was found, so at most 63
    // characters are accepted and the read never leaves the field.
    const size_t addr_len = strnlen(o->bind_address, sizeof o->bind_address);
    if (addr_len == sizeof o->bind_address) {
        return VALT_ERR_INVALID;
    }
    s.bind_address.assign(o->bind_address, addr_len);
    s.connect_timeout_ms = or_default(o->connect_timeout_ms, 10000);
    s.send_timeout_ms = or_default(o->send_timeout_ms, 30000);
    s.recv_timeout_ms = or_default(o->recv_timeout_ms, 30000);
    s.server_recv_timeout_ms = or_default(o->server_recv_timeout_ms, 30000);
    s.server_send_timeout_ms = or_default(o->server_send_timeout_ms, 30000);
    s.server_max_keep_alive = or_default(o->server_max_keep_alive, 100);
    s.max_xml_depth = or_default(o->max_xml_depth, 200);
    s.max_string_length = or_default(o->max_string_length, 1048576);
    s.max_occurs = or_default(o->max_occurs, 100000);
    s.max_message_length = or_default(o->max_message_length, 16777216);
    s.verify_clients = o->server_skip_client_verify == 0;
    s.require_client_usage = o->server_require_client_usage != 0;
    // Copied without a default because 0 is itself a choice here: one connection per request.
    s.keep_alive_idle_ms = o->client_keep_alive_idle_ms;
    // Checked after the defaults are in. The string limit must fit a signed 32-bit number, and the
    // idle time ends at ten minutes.
    if (s.server_max_keep_alive > 1000000 || s.max_string_length > 0x7fffffffu ||
        s.keep_alive_idle_ms > 600000) {
        return VALT_ERR_INVALID;
    }
    return VALT_OK;
}

bool in_range(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

// Needs the resolved settings, since the server's need for a CA file depends on verify_clients.
// Server fields are looked at only when the server is enabled, so their values do not matter in a
// client-only instance.
int check_config(const valt_vorn_soapcl_config &c, const valt_vorn_soapcl_ssl_config &ssl,
                 valt_vorn_soapcl_serve_function serve, const Settings &s) {
    if (!in_range(c.async_queue_length, 1, kMaxQueue) || !in_range(c.max_soapcl_handles, 1, kMaxHandles) ||
        c.num_client_connections > kMaxThreads) {
        return VALT_ERR_INVALID;
    }
    const bool server = c.enable_server != 0;
    if (server) {
        if (serve == nullptr) {
            return VALT_ERR_NULL;
        }
        if (!in_range(c.num_slave_server_threads, 1, kMaxThreads) || c.server_port < 0 ||
            c.server_port > 65535 || c.server_backlog < 1 || c.server_backlog > 65535) {
            return VALT_ERR_INVALID;
        }
    }
    const bool client = c.num_client_connections != 0;
    // A switch counts only when its side exists: use_server_ctx_cback at 1 with the server
    // disabled does not ask for a callback.
    const bool client_cback = client && ssl.use_client_ctx_cback != 0;
    const bool server_cback = server && ssl.use_server_ctx_cback != 0;
    if ((client_cback || server_cback) && ssl.ssl_ctx_cback == nullptr) {
        return VALT_ERR_NULL;
    }
    const bool no_key = ssl.keyfile_path[0] == '\0';
    const bool no_ca = ssl.cacert_file_path[0] == '\0';
    // A client that loads files needs the authorities but may go without a certificate of its own.
    // With 4 connections, the switch at 0 and an empty CA path the result is VALT_ERR_INVALID; an
    // empty key path alone passes.
    if (client && !client_cback && no_ca) {
        return VALT_ERR_INVALID;
    }
    // A server must present a certificate, so the key file is required; the CA file is needed only
    // when clients are verified.
    if (server && !server_cback && (no_key || (s.verify_clients && no_ca))) {
        return VALT_ERR_INVALID;
    }
    return VALT_OK;
}

/* Undoes whatever part of a start was done; the instance is unreachable. */
void shut_down(Instance &inst) {
    // Set before anything is stopped, so that requests waiting for a client context give up
    // instead of taking one.
    inst.stopping.store(true);
    stop_server(inst);
    {
        // Taking pool_mutex between setting the flag and notifying closes a gap: a waiter has
        // either seen the flag or is already asleep and gets the wake-up. The wait then lasts
        // until the last running request has returned its context.
        std::unique_lock<std::mutex> lock(inst.pool_mutex);
        inst.pool_cv.notify_all();
        inst.pool_cv.wait(lock, [&inst] { return inst.active_rpcs == 0; });
    }
    stop_reaper(inst);
    stop_events(inst);
    // No request can hold a context any more, since active_rpcs is 0 and stopping keeps new ones
    // out. Kept connections are closed before their contexts are freed.
    for (struct soap *c : inst.clients) {
        close_kept(inst, c);
        free_context(c);
    }
    inst.clients.clear();
    inst.free_clients.clear();
    inst.sessions.clear();
    /* copies share the masters' TLS contexts, so the masters go last */
    free_context(inst.client_master);
    inst.client_master = nullptr;
    // Either master may be null here, when its side was not configured or the start failed before
    // creating it.
    free_context(inst.server_master);
    inst.server_master = nullptr;
}

// Builds the parts in the order they depend on each other and returns at the first failure without
// cleaning up: the caller runs shut_down, which releases what exists so far.
int start(Instance &inst, const valt_vorn_soapcl_ssl_config &ssl) {
    const valt_vorn_soapcl_config &c = inst.config;
    if (c.num_client_connections != 0) {
        inst.client_master = new_context(inst);
        if (inst.client_master == nullptr) {
            return VALT_ERR_NO_MEMORY;
        }
        int rc = setup_tls(inst, ssl, inst.client_master, false);
        if (rc != VALT_OK) {
            return rc;
        }
        // The master stays out of the pool and serves as the template for the copies. Each copy is
        // stored at once, so a failure at the third of five still leaves the first two where
        // shut_down finds them.
        for (uint32_t i = 0; i < c.num_client_connections; ++i) {
            struct soap *conn = copy_context(inst, inst.client_master);
            if (conn == nullptr) {
                return VALT_ERR_NO_MEMORY;
            }
            inst.clients.push_back(conn);
        }
        inst.free_clients = inst.clients;
    }
    int rc = start_reaper(inst);
    if (rc != VALT_OK) {
        return rc;
    }
    rc = start_events(inst);
    if (rc != VALT_OK) {
        return rc;
    }
    // The server comes last, after the event thread, because a connection may be served as soon as
    // it listens and its serve function may queue events. That can happen before init has stored
    // the instance word.
    if (c.enable_server != 0) {
        inst.server_master = new_context(inst);
        if (inst.server_master == nullptr) {
            return VALT_ERR_NO_MEMORY;
        }
        rc = setup_tls(inst, ssl, inst.server_master, true);
        if (rc != VALT_OK) {
            return rc;
        }
        rc = start_server(inst);
        if (rc != VALT_OK) {
            return rc;
        }
    }
    return VALT_OK;
}

std::string keep_alive_text(uint32_t idle_ms) {
    return idle_ms == 0 ? std::string("no kept connections")
                        : "connections kept while idle up to " + std::to_string(idle_ms) + " ms";
}

void init_tls_library() {
    // Instances may be started from several threads at once; the first caller runs the library
    // set-up and the others wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { soap_ssl_init(); });
}

/* Waits (holding reg_mutex through lock) until no callback of slot i
 * runs; a callback that changes its own registration does not wait. */
void wait_for_delivery(Instance &inst, std::unique_lock<std::mutex> &lock, uint32_t i) {
    if (std::this_thread::get_id() != inst.event_thread_id) {
        inst.reg_cv.wait(lock, [&] { return inst.delivering_slot != static_cast<int>(i); });
    }
}

/* Runs f on the handle's slot under the registration lock. */
template <typename F>
int with_slot(uint32_t handle, F f) {
    // ref is declared before the lock, so the mutex is released before the reference that may be
    // the last one keeping it alive.
    HandleRef ref;
    if (!find_handle(handle, ref)) {
        return VALT_ERR_INVALID;
    }
    std::lock_guard<std::mutex> lock(ref.inst->reg_mutex);
    HandleSlot &slot = ref.inst->handles[ref.slot];
    // Between the look-up and this lock the handle may have been closed and its slot reopened. If
    // handle 77 had slot 3 and the slot now holds 78, a call for 77 is refused instead of changing
    // the registration of 78.
    if (slot.word != handle) {
        return VALT_ERR_INVALID;
    }
    // f runs with reg_mutex held, so it must only read or set fields; taking the registry mutex
    // inside it would reverse the lock order of valt_vorn_soapcl_open.
    f(slot);
    return VALT_OK;
}

/* Runs the handler for one request on soap, over the connection kept open to
 * the device when it still serves, and leaves the context ready for the
 * next: its connection kept or closed, the device's TLS session
 * kept or dropped.  A request that found its kept connection closed by the
 * device (nothing of the answer received, no time-out) is sent once more on
 * a new connection only when it merely reads: the device may have carried
 * out a command before it closed, and a second one would run it twice. */
int run_request(Instance &inst, struct soap *soap, const char *url, const DeviceAddress &device,
                uint32_t rpc_id, bool read_only, void *request, void *result) {
    const std::string &key = device.key;
    // Without a key there is nothing to match a later request against, so such a connection is not
    // kept even when the idle time is set.
    const bool keep_alive = inst.settings.keep_alive_idle_ms != 0 && !key.empty();
    bool reused = reuse_kept(inst, soap, key);
    int rc;
    // Runs at most twice: the second pass is reached only with reused true, and reused is cleared
    // before it.
    for (;;) {
        prepare_client_call(inst, soap, keep_alive);
        // A TLS session can only be resumed in a new handshake, which a kept connection does not
        // make.
        if (!reused) {
            offer_session(inst, soap, device);
        }
        // The outer value is put back afterwards because a handler may itself run a request on
        // another instance. Once that nested request ends, the thread counts as inside the outer
        // handler again and reset still refuses it.
        const Instance *outer = t_handler_of;
        t_handler_of = &inst;
        rc = inst.handler(soap, url, rpc_id, request, result);
        t_handler_of = outer;
        // A failure on a fresh connection is final. Only a reused connection can have been closed
        // by the peer while it sat idle.
        if (rc == VALT_OK || !reused || !found_closed(soap)) {
            break;
        }
        if (!read_only) {
            SOAPCL_LOG(VALT_LOG_INFO, 0,
                       "soapcl %s: kept connection to %s closed by the device without an answer; the "
                       "request is not sent again, the device may have carried it out",
                       inst.name.c_str(), key.c_str());
            break;
        }
        SOAPCL_LOG(VALT_LOG_INFO, 0,
                   "soapcl %s: kept connection to %s closed by the device; request sent again on a new "
                   "connection",
                   inst.name.c_str(), key.c_str());
        flush_dump(soap);
        // Clears what the failed attempt allocated, managed objects first and then the remaining
        // data as gSOAP requires, and drops the dead connection so that the next pass connects
        // anew.
        soap_destroy(soap);
        soap_end(soap);
        close_kept(inst, soap);
        reused = false;
    }
    ContextTag *tag = tag_of(soap);
    // The handler's own code is replaced only when it reported a failure; a handler that returns 0
    // keeps its 0 even if the context carries an error.
    if (rc != VALT_OK && (soap->error == SOAP_TCP_ERROR || tag->timed_out)) {
        rc = VALT_ERR_TIMEOUT;
    }
    /* a device fault (an answer) was exchanged over a sound session */
    const bool sound = soap->error == SOAP_OK || soap->error == SOAP_FAULT;
    flush_dump(soap);
    soap_destroy(soap);
    // Both tests are needed: a handler can return 0 while the context still holds an error, and
    // such a connection must not serve another request.
    if (rc == VALT_OK && soap->error == SOAP_OK && keep_connection(inst, soap, key)) {
        return rc;
    }
    // From here the connection ends, so its key is cleared and no later request can take this
    // context for one with an open connection to that device.
    tag->kept_key.clear();
    soap_end(soap);
    end_client_connection(soap);
    // A fault answer closes the connection but leaves the TLS session usable for the next
    // handshake; a time-out or a transport error does not.
    keep_session(inst, soap, key, sound && !tag->timed_out);
    return rc;
}

} // namespace

// Reset asks this before it stops the threads, since a thread that waited for its own end would
// never return.
bool Instance::is_own_thread() const {
    const std::thread::id self = std::this_thread::get_id();
    if (self == event_thread.get_id()) {
        return true;
    }
    for (const std::thread &t : server_threads) {
        if (self == t.get_id()) {
            return true;
        }
    }
    return false;
}

} // namespace soapcl

using namespace soapcl;

extern "C" {

int valt_vorn_soapcl_init(const char *name, const valt_vorn_soapcl_config *config,
                          const valt_vorn_soapcl_ssl_config *ssl_config,
                          const struct Namespace *namespaces,
                          valt_vorn_soapcl_serve_function serve,
                          valt_vorn_soapcl_client_handler handler,
                          valt_vorn_soapcl_instance *instance) {
    return valt_vorn_soapcl_init_ex(name, config, ssl_config, nullptr, namespaces, serve, handler,
                                    instance);
}

int valt_vorn_soapcl_init_ex(const char *name, const valt_vorn_soapcl_config *config,
                             const valt_vorn_soapcl_ssl_config *ssl_config,
                             const valt_vorn_soapcl_options *options,
                             const struct Namespace *namespaces,
                             valt_vorn_soapcl_serve_function serve,
                             valt_vorn_soapcl_client_handler handler,
                             valt_vorn_soapcl_instance *instance) {
    if (name == nullptr || config == nullptr || ssl_config == nullptr || namespaces == nullptr ||
        handler == nullptr || instance == nullptr) {
        return VALT_ERR_NULL;
    }
    // The scan stops at 32 bytes, so a name of 32 or more characters is refused without reading
    // past that length.
    const size_t name_len = strnlen(name, VALT_VORN_SOAPCL_NAME_SIZE);
    if (name_len == 0 || name_len == VALT_VORN_SOAPCL_NAME_SIZE) {
        return VALT_ERR_INVALID;
    }
    Settings settings;
    int rc = resolve_settings(options, settings);
    if (rc == VALT_OK) {
        rc = check_config(*config, *ssl_config, serve, settings);
    }
    if (rc != VALT_OK) {
        return rc;
    }
    std::shared_ptr<Instance> inst(new (std::nothrow) Instance);
    if (!inst) {
        return VALT_ERR_NO_MEMORY;
    }
    // The configuration and settings are copied, so the caller's records may go after the call.
    // The namespace table is kept by pointer and has to stay valid for as long as the instance
    // runs.
    inst->name.assign(name, name_len);
    inst->config = *config;
    inst->settings = settings;
    inst->namespaces = namespaces;
    inst->serve = serve;
    inst->handler = handler;
    // One slot for each handle that may be open. Slots are referred to by index, so the vector
    // keeps this size while the instance lives.
    inst->handles.resize(config->max_soapcl_handles);
    inst->bound_port = config->server_port;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Reserves the name before the slow start, so that of two simultaneous calls with one name
        // the second gets VALT_ERR_STATE without touching the port.
        if (!r.names.insert(inst->name).second) {
            return VALT_ERR_STATE;
        }
    }
    init_tls_library();
    rc = start(*inst, *ssl_config);
    if (rc != VALT_OK) {
        // Runs before the name is released below, so a new attempt under that name does not meet
        // the remains of this one.
        shut_down(*inst);
    }
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (rc != VALT_OK) {
            r.names.erase(inst->name);
            return rc;
        }
        inst->word = r.new_word();
        r.instances[inst->word] = inst;
    }
    // Stored after the registry entry exists, so a thread that loads the word from *instance can
    // use it at once.
    valt_vorn_soapcl_instance_store(instance, inst->word);
    SOAPCL_LOG(VALT_LOG_INFO, 0, "soapcl %s: started (%u client connections, %s, %s)", inst->name.c_str(),
               config->num_client_connections, config->enable_server != 0 ? "server" : "no server",
               keep_alive_text(inst->settings.keep_alive_idle_ms).c_str());
    return VALT_OK;
}

int valt_vorn_soapcl_reset(valt_vorn_soapcl_instance instance) {
    std::shared_ptr<Instance> inst;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.instances.find(instance);
        if (it == r.instances.end()) {
            return VALT_ERR_INVALID;
        }
        // Checked before anything is removed, so a refused reset leaves the instance fully
        // working. A client handler would otherwise wait for its own request to finish.
        if (it->second->is_own_thread() || t_handler_of == it->second.get()) {
            return VALT_ERR_STATE;
        }
        inst = it->second;
        // Removing the instance and its handles under one lock makes new calls fail with
        // VALT_ERR_INVALID at once, and of two concurrent resets only one goes on. inst holds a
        // reference, so erasing the handles never frees the record here.
        r.instances.erase(it);
        for (auto h = r.handles.begin(); h != r.handles.end();) {
            h = h->second.inst == inst ? r.handles.erase(h) : std::next(h);
        }
    }
    shut_down(*inst);
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The name stays taken until the shutdown is complete, so a restart under the same name
        // cannot run beside the old instance.
        r.names.erase(inst->name);
    }
    SOAPCL_LOG(VALT_LOG_INFO, 0, "soapcl %s: reset", inst->name.c_str());
    return VALT_OK;
}

int valt_vorn_soapcl_open(valt_vorn_soapcl_instance instance, valt_vorn_soapcl_handle *handle) {
    if (handle == nullptr) {
        return VALT_ERR_NULL;
    }
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.instances.find(instance);
    if (it == r.instances.end()) {
        return VALT_ERR_INVALID;
    }
    Instance &inst = *it->second;
    // Taken while the registry mutex is held, which lets the slot and the registry entry appear
    // together. Code holding reg_mutex must therefore not ask for the registry mutex.
    std::lock_guard<std::mutex> reg(inst.reg_mutex);
    for (uint32_t i = 0; i < inst.handles.size(); ++i) {
        // A word of 0 marks a free slot. The slot is reset before use so that no registration of
        // an earlier handle carries over.
        if (inst.handles[i].word == 0) {
            const uint32_t word = r.new_word();
            inst.handles[i] = HandleSlot{};
            inst.handles[i].word = word;
            r.handles[word] = HandleRef{it->second, i};
            *handle = word;
            return VALT_OK;
        }
    }
    return VALT_ERR_TIMEOUT;
}

int valt_vorn_soapcl_close(valt_vorn_soapcl_handle handle) {
    HandleRef ref;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.handles.find(handle);
        if (it == r.handles.end()) {
            return VALT_ERR_INVALID;
        }
        ref = it->second;
        // The word goes first, so no new call finds the handle. The slot keeps its word until it
        // is cleared below, which stops open from handing it out while a callback is still running
        // on it.
        r.handles.erase(it);
    }
    Instance &inst = *ref.inst;
    std::unique_lock<std::mutex> lock(inst.reg_mutex);
    wait_for_delivery(inst, lock, ref.slot);
    inst.handles[ref.slot] = HandleSlot{};
    return VALT_OK;
}

int valt_vorn_soapcl_do_rpc(valt_vorn_soapcl_handle handle, const char *url, uint32_t rpc_id,
                            void *request, uint32_t request_size, void *result,
                            uint32_t result_size) {
    return valt_vorn_soapcl_do_rpc_ex(handle, url, rpc_id, 0, request, request_size, result,
                                      result_size);
}

int valt_vorn_soapcl_do_rpc_ex(valt_vorn_soapcl_handle handle, const char *url, uint32_t rpc_id,
                               uint32_t flags, void *request, uint32_t request_size, void *result,
                               uint32_t result_size) {
    if (url == nullptr || (request == nullptr && request_size != 0) ||
        (result == nullptr && result_size != 0)) {
        return VALT_ERR_NULL;
    }
    // Any bit outside the known set is refused: flags 0x3 leave 0x2 after the mask and give
    // VALT_ERR_INVALID.
    if ((flags & ~VALT_VORN_SOAPCL_RPC_READ_ONLY) != 0) {
        return VALT_ERR_INVALID;
    }
    HandleRef ref;
    if (!find_handle(handle, ref)) {
        return VALT_ERR_INVALID;
    }
    Instance &inst = *ref.inst;
    if (inst.config.num_client_connections == 0) {
        return VALT_ERR_STATE;
    }
    const DeviceAddress device = device_address(url);
    struct soap *soap;
    {
        std::unique_lock<std::mutex> lock(inst.pool_mutex);
        // Wakes for a free context or for a shutdown. Stopping is tested again first, because a
        // context may be free while the instance is going down.
        inst.pool_cv.wait(lock, [&inst] { return !inst.free_clients.empty() || inst.stopping.load(); });
        if (inst.stopping.load()) {
            return VALT_ERR_STATE;
        }
        soap = take_client(inst, device.key);
        // Counted under the same lock that takes the context, so shut_down either sees this
        // request and waits for it, or has set stopping before and the request was refused.
        ++inst.active_rpcs;
    }
    int rc;
    {
        SigpipeGuard guard;
        rc = run_request(inst, soap, url, device, rpc_id, (flags & VALT_VORN_SOAPCL_RPC_READ_ONLY) != 0,
                         request, result);
    }
    {
        std::lock_guard<std::mutex> lock(inst.pool_mutex);
        give_back(inst, soap);
        --inst.active_rpcs;
    }
    // All waiters are woken because two kinds share the condition: requests that want a context
    // and a shutdown that waits for the count to reach 0. Waking just one could pick the wrong
    // kind.
    inst.pool_cv.notify_all();
    valt_vorn_soapcl_rpc_cback cback = nullptr;
    void *user = nullptr;
    // The callback is copied out and run without a lock, so it may register, close or start
    // another request. If the handle was closed meanwhile, with_slot fails, cback stays null and
    // only the result is returned.
    with_slot(handle, [&](HandleSlot &slot) {
        cback = slot.rpc_cback;
        user = slot.rpc_user;
    });
    if (cback != nullptr) {
        cback(user, handle, rpc_id, rc);
    }
    return rc;
}

int valt_vorn_soapcl_register_event_cback(valt_vorn_soapcl_handle handle, uint32_t mask,
                                          valt_vorn_soapcl_event_cback cback, void *user) {
    if (cback == nullptr) {
        return VALT_ERR_NULL;
    }
    if (mask == 0) {
        return VALT_ERR_INVALID;
    }
    // Mask, function and user data change together under the lock, so a delivery cannot pair the
    // new function with the old user data. An event callback already running is not waited for.
    return with_slot(handle, [&](HandleSlot &slot) {
        slot.mask = mask;
        slot.event_cback = cback;
        slot.event_user = user;
    });
}

int valt_vorn_soapcl_deregister_event_cback(valt_vorn_soapcl_handle handle) {
    HandleRef ref;
    if (!find_handle(handle, ref)) {
        return VALT_ERR_INVALID;
    }
    Instance &inst = *ref.inst;
    std::unique_lock<std::mutex> lock(inst.reg_mutex);
    wait_for_delivery(inst, lock, ref.slot);
    // Waiting releases reg_mutex, so the handle may have been closed in the meantime and the slot
    // may belong to another one; its word is compared again before the registration is cleared.
    HandleSlot &slot = inst.handles[ref.slot];
    if (slot.word != handle) {
        return VALT_ERR_INVALID;
    }
    slot.mask = 0;
    slot.event_cback = nullptr;
    slot.event_user = nullptr;
    return VALT_OK;
}

int valt_vorn_soapcl_register_rpc_cback(valt_vorn_soapcl_handle handle,
                                        valt_vorn_soapcl_rpc_cback cback, void *user) {
    if (cback == nullptr) {
        return VALT_ERR_NULL;
    }
    return with_slot(handle, [&](HandleSlot &slot) {
        slot.rpc_cback = cback;
        slot.rpc_user = user;
    });
}

int valt_vorn_soapcl_deregister_rpc_cback(valt_vorn_soapcl_handle handle) {
    return with_slot(handle, [](HandleSlot &slot) {
        slot.rpc_cback = nullptr;
        slot.rpc_user = nullptr;
    });
}

int valt_vorn_soapcl_server_queue_event(struct soap *soap, uint32_t event_class,
                                        uint32_t event_index, void *record, uint32_t size) {
    if (soap == nullptr || record == nullptr) {
        return VALT_ERR_NULL;
    }
    ContextTag *tag = tag_of(soap);
    // The index must name the class's bit: index 5 goes with class 32. The range test stands
    // before the shift because shifting a 32-bit value by 32 or more is undefined.
    if (tag == nullptr || event_index >= 32 || event_class != (1u << event_index) || size == 0) {
        return VALT_ERR_INVALID;
    }
    // The instance comes from the context's tag and not from the registry, so a serve function can
    // queue events before init has published the word.
    return queue_event(*tag->instance, event_class, event_index, record, size);
}

int32_t valt_vorn_soapcl_get_status_state(uint32_t instance, uint32_t item) {
    std::shared_ptr<Instance> inst = find_instance(instance);
    if (!inst) {
        return VALT_ERR_INVALID;
    }
    switch (item) {
    case VALT_VORN_SOAPCL_STATE_RUNNING:
        // A 0 is seen only by a call that found the instance just before a reset removed it; later
        // calls get VALT_ERR_INVALID.
        return inst->stopping.load() ? 0 : 1;
    case VALT_VORN_SOAPCL_STATE_OPEN_HANDLES: {
        std::lock_guard<std::mutex> lock(inst->reg_mutex);
        int32_t n = 0;
        for (const HandleSlot &slot : inst->handles) {
            n += slot.word != 0 ? 1 : 0;
        }
        return n;
    }
    case VALT_VORN_SOAPCL_STATE_QUEUED_EVENTS: {
        std::lock_guard<std::mutex> lock(inst->queue_mutex);
        return static_cast<int32_t>(inst->queue.size());
    }
    case VALT_VORN_SOAPCL_STATE_BUSY_CLIENTS: {
        std::lock_guard<std::mutex> lock(inst->pool_mutex);
        // Counts running requests, each of which holds one client context; connections that are
        // merely kept open and idle are not included.
        return static_cast<int32_t>(inst->active_rpcs);
    }
    case VALT_VORN_SOAPCL_STATE_BUSY_SERVERS:
        return static_cast<int32_t>(inst->busy_servers.load());
    case VALT_VORN_SOAPCL_STATE_LOST_EVENTS:
        // The top bit is masked off because negative results mean errors. A count of 0x80000005 is
        // thus reported as 5.
        return static_cast<int32_t>(inst->lost_events.load() & 0x7fffffffu);
    default:
        return VALT_ERR_INVALID;
    }
}

int32_t valt_vorn_soapcl_get_status_config(uint32_t instance, uint32_t item, uint32_t reserved) {
    std::shared_ptr<Instance> inst = find_instance(instance);
    if (!inst || reserved != 0) {
        return VALT_ERR_INVALID;
    }
    const valt_vorn_soapcl_config &c = inst->config;
    switch (item) {
    case VALT_VORN_SOAPCL_CONFIG_ASYNC_QUEUE_LENGTH:
        return static_cast<int32_t>(c.async_queue_length);
    case VALT_VORN_SOAPCL_CONFIG_MAX_HANDLES:
        return static_cast<int32_t>(c.max_soapcl_handles);
    case VALT_VORN_SOAPCL_CONFIG_SERVER_THREADS:
        // The server items read 0 when the server is off, since the values in the configuration
        // were not checked in that case.
        return c.enable_server != 0 ? static_cast<int32_t>(c.num_slave_server_threads) : 0;
    case VALT_VORN_SOAPCL_CONFIG_CLIENT_CONNECTIONS:
        return static_cast<int32_t>(c.num_client_connections);
    case VALT_VORN_SOAPCL_CONFIG_SERVER_PORT:
        return c.enable_server != 0 ? inst->bound_port : 0;
    case VALT_VORN_SOAPCL_CONFIG_SERVER_BACKLOG:
        return c.enable_server != 0 ? c.server_backlog : 0;
    default:
        return VALT_ERR_INVALID;
    }
}

int valt_vorn_soapcl_enable_soap_debug_log(valt_vorn_soapcl_instance instance, uint8_t enable) {
    std::shared_ptr<Instance> inst = find_instance(instance);
    if (!inst) {
        return VALT_ERR_INVALID;
    }
    // Any non-zero value turns the dump on. The flag is atomic, so it can be changed while
    // requests and connections are running.
    inst->debug.store(enable != 0);
    SOAPCL_LOG(VALT_LOG_INFO, 0, "soapcl %s: message dump %s", inst->name.c_str(),
               enable != 0 ? "on" : "off");
    return VALT_OK;
}

} // extern "C"
