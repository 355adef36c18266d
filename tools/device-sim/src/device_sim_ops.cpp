// The device side of every operation: the binding's service functions, made from the library's RPC
// and event lists so that each operation is one line of a table. The record types come from the
// binding's own declarations (service functions and element constructors), never spelt here.
#include <cstdlib>
#include <string>
#include <vector>

#include "device_sim_internal.h"
#include "valt_vorn_dalocl.h"

namespace vorn_sim {
namespace {

// Where a request's parameters are stored. must_exist: the device knows only names already stored.
struct Key {
    // Names the stored record. A keyed setting joins its family and its own key with a slash, as
    // in "CertificateStore/2"; find_setting_type looks up the part before the slash.
    std::string name;
    bool must_exist;
    std::string label;  // what a "not supported!" fault names
};

// An absent string element arrives as a null pointer, from which a std::string must not be built;
// it counts as "".
std::string text_of(const char *s) { return s ? s : ""; }

// The fallback for parameters that carry no key of their own: the pointer only selects the
// overload and is not read, so null would do here. For the types below, the non-template overloads
// win.
template <class P>
Key key_of(const char *op, const P *) { return {operation_key(op), false, ""}; }
// The set's and the get's parameters are different types but have to give the same key, or a value
// that was set could not be read back.
Key key_of(const char *, const tamsu__secondaryAttribParamsType *p) { return {"SecondaryAttrib/" + text_of(p->name), true, text_of(p->name)}; }
Key key_of(const char *, const tamsu__secondaryAttribNameParamsType *p) { return {"SecondaryAttrib/" + text_of(p->name), true, text_of(p->name)}; }
// String attributes have a prefix of their own, so an attribute of the same name in the other
// family stays a separate setting.
Key key_of(const char *, const tamsu__secondaryStringAttribParamsType *p)
{
    return {"SecondaryStringAttrib/" + text_of(p->name), true, text_of(p->name)};
}
Key key_of(const char *, const tamsu__secondaryStringAttribNameParamsType *p)
{
    return {"SecondaryStringAttrib/" + text_of(p->name), true, text_of(p->name)};
}
// Slots need not exist beforehand: a set creates its slot, and a get of one never set falls back
// to the default record. Index 2 gives "CertificateStore/2" here and in the get below.
Key key_of(const char *, const tamsu__setCertificateStoreRequest *p) { return {"CertificateStore/" + std::to_string(p->certificateIndex), false, ""}; }
Key key_of(const char *, const tamsu__getCertificateStoreRequest *p) { return {"CertificateStore/" + std::to_string(p->certificateIndex), false, ""}; }
Key key_of(const char *, const tamsu__getDhcpOptionValueRequest *p) { return {"DhcpOptionValue/" + std::to_string(p->optionNumber), false, ""}; }

// The request of a keyed get, from the key's text (for vorn_device_sim_response_body).
void set_key(struct soap *s, tamsu__secondaryAttribNameParamsType *q, const std::string &k) { q->name = soap_strdup(s, k.c_str()); }
// The name is copied into the context's memory, so the request stays valid until that context is
// emptied, whatever becomes of k.
void set_key(struct soap *s, tamsu__secondaryStringAttribNameParamsType *q, const std::string &k) { q->name = soap_strdup(s, k.c_str()); }
// Text that does not start with a number reads as 0, so an empty key asks for slot 0.
void set_key(struct soap *, tamsu__getCertificateStoreRequest *q, const std::string &k) { q->certificateIndex = std::strtoul(k.c_str(), nullptr, 10); }
void set_key(struct soap *, tamsu__getDhcpOptionValueRequest *q, const std::string &k) { q->optionNumber = std::strtoul(k.c_str(), nullptr, 10); }

// A default answer that echoes the request.
template <class Q, class P>
void adjust_default(const Q *, P *) {}
// One default record serves every option number, so the number asked for is written into it. fill
// does this for defaults only; a stored record keeps its own number.
void adjust_default(const tamsu__getDhcpOptionValueRequest *q, tamsu__dhcpOptionValueParamsType *v) { v->optionNumber = q->optionNumber; }

// Reads a setting as its record into scratch. 0, or SOAP_CLI_FAULT / SOAP_SVR_FAULT with the text of
// the fault to answer.
template <class P>
int load(Device &dev, struct soap *scratch, const Key &key, P **value, bool *stored, std::string *fault)
{
    // This test has to come before setting_xml, which would supply a default record and hide that
    // there is nothing to report.
    if (key.name == "HostIdentity" && host_identity_missing(dev)) {
        *fault = "host unique id not available!";
        return SOAP_SVR_FAULT;
    }
    // stored tells a default from a real value; both the test below and fill's echo of the request
    // depend on it.
    const std::string xml = setting_xml(dev, key.name, default_record_xml<P>(), stored);
    // A default is no answer for a name the device does not know. The request named it, so the
    // fault is the sender's.
    if (key.must_exist && !*stored) {
        *fault = key.label + " not supported!";
        return SOAP_CLI_FAULT;
    }
    *value = read_record<P>(scratch, xml);
    // The request was sound but the setting's XML does not read as a P, hence a fault of the
    // device's side. On success the record lives in scratch, which must not be emptied while the
    // answer is still in use.
    if (*value == nullptr) {
        *fault = "setting " + key.name + " cannot be read";
        return SOAP_SVR_FAULT;
    }
    return SOAP_OK;
}

// Fills a get's response record from the setting. Q is the keyed get's request (void otherwise).
template <class Q, class R, class P>
int fill(Device &dev, struct soap *scratch, const Key &key, const Q *q, R *r, R *(*make)(struct soap *, P *), std::string *fault)
{
    // P is deduced from make, the binding's response constructor, so the setting is read as
    // exactly the record the response carries. The shape of make also picks the overload: one
    // record comes here, none or the certificate's two values go to those below.
    P *value = nullptr;
    bool stored = false;
    const int rc = load(dev, scratch, key, &value, &stored, fault);
    if (rc == SOAP_OK) {
        // The response built next is copied member by member, so its pointers still lead into
        // scratch; scratch has to outlive the writing of r.
        if (!stored) {
            adjust_default(q, value);
        }
        *r = *make(scratch, value);
    }
    return rc;
}
// Responses without a record (sets, resets) carry nothing.
template <class Q, class R>
int fill(Device &, struct soap *, const Key &, const Q *, R *, R *(*)(struct soap *), std::string *)
{
    // No setting is read and r stays as it was handed in, so this cannot fail.
    return SOAP_OK;
}
// The certificate store answers the two values of the stored slot.
int fill(Device &dev, struct soap *scratch, const Key &key, const tamsu__getCertificateStoreRequest *, tamsu__getCertificateStoreResponse *r,
         tamsu__getCertificateStoreResponse *(*)(struct soap *, enum tamsu__certificateStoreUsageType, char *), std::string *fault)
{
    // The slot is read as the set's request because that is the record accept stored under this
    // key; make serves only to select this overload.
    tamsu__setCertificateStoreRequest *slot = nullptr;
    bool stored = false;
    const int rc = load(dev, scratch, key, &slot, &stored, fault);
    if (rc == SOAP_OK) {
        r->usage = slot->usage;
        // Only the pointer is copied; the certificate text remains in scratch.
        r->certificate = slot->certificate;
    }
    return rc;
}

int answer_fault(Call &c, int rc, const std::string &text)
{
    // The text is copied into the serving context because the caller's string is gone by the time
    // the fault is sent.
    const char *s = soap_strdup(c.soap, text.c_str());
    // Only SOAP_SVR_FAULT blames the device; any other code becomes a sender fault.
    return rc == SOAP_SVR_FAULT ? soap_receiver_fault(c.soap, s, nullptr) : soap_sender_fault(c.soap, s, nullptr);
}

template <class R, class M>
int respond(Call &c, const char *op, R *r, M make)
{
    std::string fault;
    // With no request there is nothing to echo: the null void pointer makes Q void, which selects
    // the adjust_default that does nothing.
    const int rc = fill(*c.dev, c.conn->scratch, Key{operation_key(op), false, ""}, static_cast<const void *>(nullptr), r, make, &fault);
    return rc == SOAP_OK ? SOAP_OK : answer_fault(c, rc, fault);
}

template <class Q, class R, class M>
int respond_keyed(Call &c, const char *op, Q *q, R *r, M make)
{
    // key_of reads through q, so a request without its parameters has to be turned away first.
    if (q == nullptr) {
        return answer_fault(c, SOAP_CLI_FAULT, std::string(op) + ": request parameters missing");
    }
    std::string fault;
    // The type of q decides the key: an attribute name, a slot index or an option number, as the
    // key_of overloads say.
    const int rc = fill(*c.dev, c.conn->scratch, key_of(op, q), q, r, make, &fault);
    return rc == SOAP_OK ? SOAP_OK : answer_fault(c, rc, fault);
}

// A set stores its parameters under the setting's key.
template <class P>
int accept(Call &c, const char *op, P *p)
{
    // Has to precede key_of, whose keyed overloads read through p.
    if (p == nullptr) {
        return answer_fault(c, SOAP_CLI_FAULT, std::string(op) + ": parameters missing");
    }
    const Key key = key_of(op, p);
    // Without this check a set would create the attribute, and later gets would find a name the
    // device is meant not to know.
    if (key.must_exist) {
        bool stored = false;
        // Only the stored flag matters here, so the default is left empty and the returned XML is
        // dropped.
        setting_xml(*c.dev, key.name, "", &stored);
        if (!stored) {
            return answer_fault(c, SOAP_CLI_FAULT, key.label + " not supported!");
        }
    }
    // The XML is made from this request alone; nothing of the earlier value is merged in here.
    const std::string xml = write_record(c.conn->scratch, p);
    // An empty text means the record could not be written. Returning now leaves the earlier
    // setting in place.
    if (xml.empty()) {
        return answer_fault(c, SOAP_SVR_FAULT, std::string(op) + ": parameters cannot be stored");
    }
    store_setting(*c.dev, key.name, xml);
    return SOAP_OK;
}
// Preferred over the template for this type: the password goes into the device's identity, where
// the check below compares it, and not among the settings. An empty password is accepted, a
// missing one is not.
int accept(Call &c, const char *op, tamsu__passwordParamsType *p)
{
    if (p == nullptr || p->password == nullptr) {
        return answer_fault(c, SOAP_CLI_FAULT, std::string(op) + ": parameters missing");
    }
    // The identity is shared with the API and other connections, so it is changed only under the
    // device's lock.
    std::lock_guard<std::mutex> lock(c.dev->mu);
    c.dev->identity.password = p->password;
    return SOAP_OK;
}
// Whether the device has password protection switched off (the attribute stored with the value 0).
bool unprotected(Device &dev)
{
    bool stored = false;
    const std::string xml = setting_xml(dev, "SecondaryAttrib/enablePasswordProtection", "", &stored);
    // Protection stays on unless the attribute is stored and its value is exactly "0"; a missing
    // attribute or a value such as "00" leaves it on.
    return stored && vorn_device_sim_xml_text(xml, "value") == "0";
}
int accept(Call &c, const char *, tamsu__checkPasswordParamsType *p)
{
    // With protection off, any password passes, even a missing one. With it on, missing parameters
    // end as a mismatch like a wrong password. The attribute is read before the lock is taken, as
    // settings are read without it throughout this code.
    bool match = unprotected(*c.dev);
    if (!match && p != nullptr && p->password != nullptr) {
        std::lock_guard<std::mutex> lock(c.dev->mu);
        match = c.dev->identity.password == p->password;
    }
    return match ? SOAP_OK : answer_fault(c, SOAP_CLI_FAULT, "Password mismatch!");
}

// Makes the request writer for operations without parameters. E is deduced from the binding's
// serializer, and the functions and tag are captured by value because the closure is used after
// this call has returned.
template <class E>
std::function<std::string(struct soap *)> empty_element(void (*mark)(struct soap *, const E *),
                                                        int (*put)(struct soap *, const E *, const char *, const char *), const char *tag)
{
    return [=](struct soap *w) {
        const E e;
        return write_element(w, &e, mark, put, tag);
    };
}

}  // namespace
}  // namespace vorn_sim

// The 106 service functions. Gets answer the stored setting, sets store theirs, keyed gets look up
// their key; the request element is logged as the binding writes it.
#define SIM_REQUEST_WRITER(op)                                                                           \
    [p](struct soap *w) {                                                                                \
        return vorn_sim::write_element(w, soap_new_set_tamsu__##op(w, p), soap_serialize_tamsu__##op,    \
                                       soap_put_tamsu__##op, "tamsu:" #op);                              \
    }
// Defines the function the run time dispatches the operation to. The handler captures r by
// reference, so it is valid only while this function runs. Passing the response constructor on to
// respond is what selects the matching fill.
#define SIM_SERVICE_RESULT(id, op)                                                                       \
    SOAP_FMAC5 int SOAP_FMAC6 tamsu__##op(struct soap *s, struct tamsu__##op##Response *r)               \
    {                                                                                                    \
        return vorn_sim::serve(s, id, #op,                                                               \
                               vorn_sim::empty_element(soap_serialize_tamsu__##op, soap_put_tamsu__##op, \
                                                       "tamsu:" #op),                                    \
                               [&](vorn_sim::Call &c) {                                                  \
                                   return vorn_sim::respond(c, #op, r, soap_new_set_tamsu__##op##Response); \
                               });                                                                       \
    }
// Operations without a record need no macro of their own: their response constructor takes no
// record, so overload resolution ends in the fill that does nothing.
#define SIM_SERVICE_NONE SIM_SERVICE_RESULT
// The type of p is taken from the binding's declaration, argument 1 counting from 0, so the
// definition always matches it. The response is unnamed because a set has nothing to put in it;
// accept's overloads single out the password operations.
#define SIM_SERVICE_REQUEST(id, op)                                                                      \
    SOAP_FMAC5 int SOAP_FMAC6 tamsu__##op(struct soap *s, vorn_sim::arg_t<decltype(tamsu__##op), 1> p,   \
                                          struct tamsu__##op##Response *)                                \
    {                                                                                                    \
        return vorn_sim::serve(s, id, #op, SIM_REQUEST_WRITER(op),                                       \
                               [&](vorn_sim::Call &c) { return vorn_sim::accept(c, #op, p); });          \
    }
// Here p only says which entry is wanted and r receives it.
#define SIM_SERVICE_BOTH(id, op)                                                                         \
    SOAP_FMAC5 int SOAP_FMAC6 tamsu__##op(struct soap *s, vorn_sim::arg_t<decltype(tamsu__##op), 1> p,   \
                                          struct tamsu__##op##Response *r)                               \
    {                                                                                                    \
        return vorn_sim::serve(s, id, #op, SIM_REQUEST_WRITER(op), [&](vorn_sim::Call &c) {              \
            return vorn_sim::respond_keyed(c, #op, p, r, soap_new_set_tamsu__##op##Response);            \
        });                                                                                              \
    }
// The list's direction column is pasted into the macro name: REQUEST gives SIM_SERVICE_REQUEST. A
// further direction would need a macro in this family and in SIM_SETTING_ and SIM_OPERATION_ too.
#define SIM_SERVICE(id, NAME, name, op, direction, record, size) SIM_SERVICE_##direction(id, op)
// Expanded outside the namespace because the binding declares these functions globally; that is
// why the macros spell out vorn_sim::.
VALT_VORN_DALOCL_RPC_LIST(SIM_SERVICE)

// The ten event elements, should a peer send one to a device.
#define SIM_EVENT_SERVICE(index, NAME, Thing, thing, record, size)                                       \
    SOAP_FMAC5 int SOAP_FMAC6 tamsu__event##Thing(struct soap *s, struct tamsu__eventIdParamsType *id,    \
                                                  vorn_sim::arg_t<decltype(tamsu__event##Thing), 2> p)   \
    {                                                                                                    \
        return vorn_sim::serve(                                                                          \
            s, -1, "event" #Thing,                                                                       \
            [id, p](struct soap *w) {                                                                    \
                return vorn_sim::write_element(w, soap_new_set_tamsu__event##Thing(w, id, p),            \
                                               soap_serialize_tamsu__event##Thing,                       \
                                               soap_put_tamsu__event##Thing, "tamsu:event" #Thing);      \
            },                                                                                           \
            vorn_sim::unknown_operation);                                                                \
    }
VALT_VORN_DALOCL_EVENT_LIST(SIM_EVENT_SERVICE)

namespace vorn_sim {
namespace {

template <class P>
SettingType setting_type(const char *op)
{
    // The readability check parses into the caller's context and keeps only whether it worked; the
    // parsed record takes up memory there until that context is emptied.
    return {operation_key(op), record<P>::name, &default_record_xml<P>,
            [](struct soap *s, const std::string &xml) { return read_record<P>(s, xml) != nullptr; }};
}
// A get's setting is the record of its response (responses of two values have none).
template <class R, class P>
void add_result(std::vector<SettingType> *types, const char *op, R *(*)(struct soap *, P *))
{
    // A setting with both a get and a set enters the table twice under one key; find_setting_type
    // takes the first entry.
    types->push_back(setting_type<P>(op));
}
// Less specialised than the overload above, so it catches only responses of no value or of
// several, and adds nothing for them. The certificate store's type comes from its set instead.
template <class R, class... A>
void add_result(std::vector<SettingType> *, const char *, R *(*)(struct soap *, A...))
{
}
// A set's setting is its request's record.
template <class P, class R>
void add_request(std::vector<SettingType> *types, const char *op, int (*)(struct soap *, P *, R *))
{
    // P is deduced from the address of the service function itself.
    types->push_back(setting_type<P>(op));
}

}  // namespace

const std::vector<SettingType> &setting_types()
{
#define SIM_SETTING_RESULT(op) add_result(&types, #op, soap_new_set_tamsu__##op##Response);
// A keyed get is typed by its response too, not by its request, which only holds the key.
#define SIM_SETTING_BOTH SIM_SETTING_RESULT
#define SIM_SETTING_NONE(op)
#define SIM_SETTING_REQUEST(op) add_request(&types, #op, &tamsu__##op);
#define SIM_SETTING(id, NAME, name, op, direction, record, size) SIM_SETTING_##direction(op)
    // Built once at the first call, which the language makes thread-safe, and never changed
    // afterwards, so pointers into it stay valid.
    static const std::vector<SettingType> table = [] {
        std::vector<SettingType> types;
        VALT_VORN_DALOCL_RPC_LIST(SIM_SETTING)
        // The event identification the device sends with its events.
        types.push_back({"EventId", record<tamsu__eventIdParamsType>::name, &default_record_xml<tamsu__eventIdParamsType>,
                         [](struct soap *s, const std::string &xml) { return read_record<tamsu__eventIdParamsType>(s, xml) != nullptr; }});
        return types;
    }();
    return table;
}

const SettingType *find_setting_type(const std::string &key)
{
    // Without a slash find gives npos and the whole key is kept; "DhcpOptionValue/66" becomes
    // "DhcpOptionValue".
    const std::string base = key.substr(0, key.find('/'));
    for (const SettingType &t : setting_types()) {
        if (t.key == base) {
            return &t;
        }
    }
    return nullptr;
}

namespace {

template <class R>
int render_response(struct soap *scratch, const R *r, void (*mark)(struct soap *, const R *),
                    int (*put)(struct soap *, const R *, const char *, const char *), const char *tag, std::string *xml)
{
    *xml = write_element(scratch, r, mark, put, tag);
    // An empty text means the response could not be written. No fault text is set for this case,
    // unlike the failures that come from load.
    return xml->empty() ? SOAP_SVR_FAULT : SOAP_OK;
}

}  // namespace

const Operation *find_operation(const std::string &op)
{
// Ends each render function below and relies on their names rc, r, sc and xml. When fill failed,
// xml is left untouched and fault holds the reason.
#define SIM_RENDER_TAIL(op)                                                                                \
    return rc != SOAP_OK ? rc                                                                              \
                         : render_response(sc, &r, soap_serialize_tamsu__##op##Response,                   \
                                           soap_put_tamsu__##op##Response, "tamsu:" #op "Response", xml);
// Uses the same fill as the service function, so both answer from the same setting, but does not
// pass through serve. The key is ignored, since the operation's name alone gives the setting.
#define SIM_OPERATION_RESULT(id, op)                                                                       \
    {id, #op, [](Device &d, struct soap *sc, const std::string &, std::string *xml, std::string *fault) {   \
         tamsu__##op##Response r;                                                                          \
         const int rc = fill(d, sc, Key{operation_key(#op), false, ""}, static_cast<const void *>(nullptr), \
                             &r, soap_new_set_tamsu__##op##Response, fault);                               \
         SIM_RENDER_TAIL(op)                                                                               \
     }},
// The key's text becomes a request and key_of turns it back into a setting name, so set_key and
// key_of have to agree: "2" sets certificateIndex to 2, which gives "CertificateStore/2". A new
// keyed get needs an overload of both.
#define SIM_OPERATION_BOTH(id, op)                                                                         \
    {id, #op, [](Device &d, struct soap *sc, const std::string &key, std::string *xml, std::string *fault) { \
         arg_record_t<decltype(tamsu__##op), 1> q;                                                         \
         set_key(sc, &q, key);                                                                             \
         tamsu__##op##Response r;                                                                          \
         const int rc = fill(d, sc, key_of(#op, &q), &q, &r, soap_new_set_tamsu__##op##Response, fault);   \
         SIM_RENDER_TAIL(op)                                                                               \
     }},
// The null render marks operations with nothing to show; callers have to test for it before
// calling.
#define SIM_OPERATION_REQUEST(id, op) {id, #op, nullptr},
#define SIM_OPERATION_NONE SIM_OPERATION_REQUEST
#define SIM_OPERATION(id, NAME, name, op, direction, record, size) SIM_OPERATION_##direction(id, op)
    static const Operation table[] = {VALT_VORN_DALOCL_RPC_LIST(SIM_OPERATION)};
    for (const Operation &o : table) {
        // Needs the full operation name in its exact case; there is no short form as there is for
        // events.
        if (op == o.op) {
            return &o;
        }
    }
    return nullptr;
}

const Event *find_event(const std::string &name)
{
// P comes from argument 4 of the binding's send function, after context, URL, action and
// identification. A payload that does not read as P gives -1 before anything is sent. The record
// lies in sc while s sends it, so sc must not be emptied until the send returns.
#define SIM_EVENT_ROW(index, NAME, Thing, thing, record, size)                                            \
    {index, "event" #Thing,                                                                               \
     [](struct soap *s, const char *url, struct tamsu__eventIdParamsType *id, struct soap *sc,            \
        const std::string &payload) -> int {                                                              \
         using P = arg_record_t<decltype(soap_send_tamsu__event##Thing), 4>;                              \
         P *p = read_record<P>(sc, payload.empty() ? default_record_xml<P>() : payload);                  \
         return p == nullptr ? -1 : soap_send_tamsu__event##Thing(s, url, "", id, p);                     \
     }},
    static const Event table[] = {VALT_VORN_DALOCL_EVENT_LIST(SIM_EVENT_ROW)};
    for (const Event &e : table) {
        // Skips the five letters of "event", so "eventDownloadStatus", "DownloadStatus" and the
        // index in plain decimal all find the same row.
        if (name == e.element || name == e.element + 5 || name == std::to_string(e.index)) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace vorn_sim
