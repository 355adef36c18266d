// The client RPC functions' view of each device operation: its generated stub with the request and
// response types the stub takes, and the copy and check rules between the caller's fixed API record
// and those SOAP structures.
//
// vorn_dalocl_operation<Id> is generated from VALT_VORN_DALOCL_RPC_LIST: the stub and its types.
// vorn_dalocl_rules<Id> holds the two copies of an operation:
//   build_request   fills the request's parameters record from the caller's record (operations
//                   that send one); strings point into the caller's record, arrays live in the
//                   call's context; a result code, -501 for a value refused before sending and -507
//                   for an allocation that failed, nothing logged.
//   copy_response   copies the response into the caller's record (operations that return data),
//                   checking each value; the first member that fails a rule is logged and gives
//                   -500.
// The primary template is the common minimal form: an empty parameters record is sent and a
// response is only checked for its parameters member.  An operation with rules of its own declares
// explicit specialisations of these members below and defines them in the source file of its topic.
#ifndef VORN_DALOCL_RPC_RULES_H
#define VORN_DALOCL_RPC_RULES_H

#include <new>
#include <type_traits>

#include "valt_dalo_H.h"
#include "valt_vorn_dalocl_rpc_table.h"
#include "vorn_dalocl_internal.h"

// The request member and response types of a stub, from its signature.
template <typename Stub>
struct vorn_dalocl_stub_types;
template <typename Response>
struct vorn_dalocl_stub_types<int(struct soap *, const char *, const char *, Response *)> {
    using member = void;
    using response = Response;
};
template <typename Member, typename Response>
struct vorn_dalocl_stub_types<int(struct soap *, const char *, const char *, Member *, Response *)> {
    using member = Member;
    using response = Response;
};

template <valt_vorn_dalocl_rpc_id Id>
struct vorn_dalocl_operation;

#define VORN_DALOCL_OPERATION_ROW(id, NAME, name, op, direction, record_type, size)      \
    template <>                                                                         \
    struct vorn_dalocl_operation<id> {                                                  \
        static constexpr auto stub = &soap_call_tamsu__##op;                            \
        using types = vorn_dalocl_stub_types<decltype(soap_call_tamsu__##op)>;           \
    };
VALT_VORN_DALOCL_RPC_LIST(VORN_DALOCL_OPERATION_ROW)
#undef VORN_DALOCL_OPERATION_ROW

// The request member type of an operation (void when its request is empty).
template <valt_vorn_dalocl_rpc_id Id>
using vorn_dalocl_request_member_t = typename vorn_dalocl_operation<Id>::types::member;
template <valt_vorn_dalocl_rpc_id Id>
using vorn_dalocl_response_t = typename vorn_dalocl_operation<Id>::types::response;

// A parameters record of the call's context with every member null or zero, or nullptr.
template <typename T>
T *vorn_dalocl_new_params(struct soap *soap)
{
    static_assert(std::is_trivially_destructible_v<T>, "context memory is released without destructors");
    void *memory = soap_malloc(soap, sizeof(T));
    return memory ? new (memory) T() : nullptr;
}

// Copy rules shared by the client RPC functions.  Each returns 0 or -500 after its log line, which
// names the client RPC function.

// A received string into a field of room bytes: "%s failed: received string too long (%s)"; a field
// that holds a secret shows an empty text in its message.  An absent string is copied as "".
int vorn_dalocl_copy_received_string(const char *function, char *field, const char *received, uint32_t room,
                                     bool secret = false);
// A received enumeration of count values into a 32-bit field: "soap_call_tamsu__<op> returned invalid
// <member> %d".
int vorn_dalocl_copy_received_enum(const char *stub, const char *member, uint32_t *field, int received,
                                   uint32_t count);
// A response without its parameters member (or a nested record that must be copied): "%s failed: the
// response has no %s".
int vorn_dalocl_missing_params(const char *function, const char *member);

template <valt_vorn_dalocl_rpc_id Id>
struct vorn_dalocl_rules {
    using record = typename vorn_dalocl_rpc_traits<Id>::record;
    using member = vorn_dalocl_request_member_t<Id>;
    using response = vorn_dalocl_response_t<Id>;

    static int build_request(struct soap *soap, const record *, member *&out)
    {
        out = vorn_dalocl_new_params<member>(soap);
        return out ? VALT_OK : VALT_ERR_NO_MEMORY;
    }

    static int copy_response(const response &received, record *)
    {
        if constexpr (Id == VALT_VORN_DALOCL_RPC_GET_CERTIFICATE_STORE) {
            // its response carries its two values in the element itself
            (void)received;
            return VALT_OK;
        } else {
            const auto &[params] = received;
            return params ? VALT_OK : vorn_dalocl_missing_params(vorn_dalocl_rpc_table[Id].client_function, "parameters");
        }
    }
};

// Operations with rules of their own (defined beside their topic).
template <>
int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_GET_IDENTITY>::copy_response(const response &received, record *out);
template <>
int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_GET_PROVISIONED_IDENTITY>::copy_response(const response &received,
                                                                                     record *out);
#include "vorn_dalocl_rpc_rules_a.h"
#include "vorn_dalocl_rpc_rules_b.h"

#endif
