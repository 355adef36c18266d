/* The SRV answer reader.  Every length is checked against the message
 * before it is read: the answer comes from the network. */
#include "vorn_dnssrv_codec.h"

#include <arpa/nameser.h>
#include <resolv.h>
#include <strings.h>

#include <algorithm>
#include <tuple>

#include "valt_vorn_result.h"

namespace {

// Returns the failure code, so a check can set the reason and leave in one statement. The
// not-found exits of the reader go round it and leave reason as the caller passed it.
int fail(std::string &reason, const char *why)
{
    reason = why;
    return VALT_ERR_FAILURE;
}

/* Without its final ".": the root becomes "". */
std::string plain_name(const char *name)
{
    std::string text(name);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// DNS names compare without regard to case, and either side may carry the final dot: "_TCP.C.D."
// equals "_tcp.c.d".
bool same_name(const char *a, const char *b)
{
    return strcasecmp(plain_name(a).c_str(), plain_name(b).c_str()) == 0;
}

} // namespace

int vorn_dnssrv_read_answer(const unsigned char *answer, int length, uint16_t id, const char *name,
                            std::vector<vorn_dnssrv_record> &records, std::string &reason)
{
    records.clear();
    ns_msg message;
    if (!answer || length < HFIXEDSZ || ns_initparse(answer, length, &message) != 0)
        return fail(reason, "malformed answer");
    // The id ties the message to the query that was sent; the QR bit tells a response from a
    // query.
    if (ns_msg_id(message) != id || !ns_msg_getflag(message, ns_f_qr) || ns_msg_getflag(message, ns_f_opcode) != ns_o_query)
        return fail(reason, "not an answer to the query");
    if (ns_msg_getflag(message, ns_f_tc))
        return fail(reason, "truncated answer");
    ns_rr rr;
    char text[NS_MAXDNAME];
    if (ns_msg_count(message, ns_s_qd) != 1 || ns_parserr(&message, ns_s_qd, 0, &rr) != 0 ||
        ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in || !same_name(ns_rr_name(rr), name))
        return fail(reason, "answer to another question");
    // Read after the question check, so that an NXDOMAIN about some other name cannot pass for
    // "not found" here.
    const int rcode = ns_msg_getflag(message, ns_f_rcode);
    if (rcode == ns_r_nxdomain)
        return VALT_ERR_NOT_FOUND;
    if (rcode != ns_r_noerror)
        return fail(reason, "the name server reported a failure");

    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        if (ns_parserr(&message, ns_s_an, i, &rr) != 0)
            return fail(reason, "malformed answer record");
        // Other records, such as a CNAME, may stand in the answer section, so they are passed over
        // and not treated as an error.
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in || !same_name(ns_rr_name(rr), name))
            continue;
        const unsigned char *data = ns_rr_rdata(rr);
        const int data_length = ns_rr_rdlen(rr);
        // Three 16-bit numbers take 6 bytes, and the shortest name, the root, takes 1.
        if (data_length < 7)
            return fail(reason, "SRV record too short");
        // dn_expand follows compression pointers through the whole message but returns the bytes
        // the name takes up at this place. An uncompressed "tool.c.d" takes 10, so the data length
        // must be 16; a bare pointer takes 2, which makes it 8.
        const int used = dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, text, sizeof text);
        if (used < 0 || 6 + used != data_length)
            return fail(reason, "malformed SRV target");
        vorn_dnssrv_record record;
        record.priority = ns_get16(data);
        record.weight = ns_get16(data + 2);
        record.port = ns_get16(data + 4);
        record.ttl = ns_rr_ttl(rr);
        record.target = plain_name(text);
        if (record.target.empty())
            continue; /* the target "." (the root): the service is not offered there */
        records.push_back(std::move(record));
    }
    if (records.empty())
        return VALT_ERR_NOT_FOUND;
    // The weight is negated as an int, so 50 sorts before 5 in an ascending comparison. Target and
    // port settle what is left, which makes the order independent of the order in the message.
    auto key = [](const vorn_dnssrv_record &r) {
        return std::make_tuple(r.priority, -static_cast<int>(r.weight), r.target, r.port);
    };
    std::sort(records.begin(), records.end(),
              [&](const vorn_dnssrv_record &a, const vorn_dnssrv_record &b) { return key(a) < key(b); });
    return 0;
}
