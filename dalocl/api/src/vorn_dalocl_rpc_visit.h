// Copy and check rules written once per record, nested records and lists included: a record's
// fields are listed in schema order by a function object  fields(v, api_record, soap_record)  that
// names each pair with its kind,
//   v.text(field, member)                    a string field and its char * member
//   v.secret(field, member)                  the same for a password: never shown in a log line
//   v.flag(field, member)                    a switch byte and its xsd:boolean
//   v.number(field, member)                  a number of the member's width
//   v.ordinal(field, member, count)          a number of the member's width that counts 0 to
//                                            count - 1 (a slot, a DHCP option number)
//   v.choice(field, member, "name", count)   an enumeration of count values; name as logged
//   v.record(field, member, "name", fields)  a nested record held by pointer
//   v.list(count, room, member, fields)      a list of a counted part of its room
//   v.fixed_list(room, member, fields)       a list of exactly its room, without a count
// and three visitors walk the same list:
//   vorn_dalocl_request_check   the caller's request record before anything is built: an
//                               enumeration outside its type, an ordinal outside its count, a list
//                               count outside 0 to its room, a string without its terminating NUL
//                               or one that is not well-formed UTF-8 gives -501, nothing logged
//                               and nothing sent;
//   vorn_dalocl_request_build   the request's parameters: strings point into the caller's record,
//                               switches are true for any byte but 0, nested records and lists live
//                               in the call's context (-507 when one cannot be allocated);
//   vorn_dalocl_response_copy   the response into the caller's record: strings copied with bounds,
//                               switches 1 for true and 0 otherwise, enumerations checked, lists
//                               cut to their room with the count stored before the entries, a
//                               missing nested record refused; the first field that fails is logged
//                               and gives -500, the fields before it stay written and the ones after
//                               it are not touched.
// VORN_DALOCL_RESPONSE_RULES and VORN_DALOCL_REQUEST_RULES define an operation's copy_response and
// build_request from a field list.
#ifndef VORN_DALOCL_RPC_VISIT_H
#define VORN_DALOCL_RPC_VISIT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "valt_util.h"
#include "vorn_dalocl_rpc_rules.h"

// ---- SOAP arrays ------------------------------------------------------------------------------

// The two members of a generated array record: its item count and its items.
template <typename Array>
auto vorn_dalocl_array_members(Array &array)
{
    auto &[size, items] = array;
    return std::tie(size, items);
}
template <typename Array>
using vorn_dalocl_item_t = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<
    std::tuple_element_t<1, decltype(vorn_dalocl_array_members(std::declval<Array &>()))>>>>;

// n value-initialised records in the call's context, or nullptr.
template <typename T>
T *vorn_dalocl_new_array(struct soap *soap, size_t n)
{
    static_assert(std::is_trivially_destructible_v<T>, "context memory is released without destructors");
    if (n == 0 || n > SIZE_MAX / sizeof(T))
        return nullptr;
    void *memory = soap_malloc(soap, n * sizeof(T));
    if (!memory)
        return nullptr;
    T *items = static_cast<T *>(memory);
    for (size_t i = 0; i < n; ++i)
        new (items + i) T();
    return items;
}

// ---- request: check ---------------------------------------------------------------------------

class vorn_dalocl_request_check {
  public:
    int result() const { return rc_; }

    template <size_t N, typename M>
    void text(const char (&field)[N], const M &)
    {
        // the request points at the field: its text must end inside its room, and the run time
        // sends its bytes as they are
        if (!std::memchr(field, '\0', N) || valt_util_validate_utf8(field, N, nullptr) != VALT_OK)
            rc_ = VALT_ERR_INVALID;
    }
    template <size_t N, typename M>
    void secret(const char (&field)[N], const M &member)
    {
        text(field, member);
    }
    template <typename M>
    void flag(const uint8_t &, const M &)
    {
    }
    template <typename F, typename M>
    void number(const F &, const M &)
    {
    }
    template <typename F, typename M>
    void ordinal(const F &field, const M &, uint32_t count)
    {
        if (field >= count)
            rc_ = VALT_ERR_INVALID;
    }
    template <typename M>
    void choice(const uint32_t &field, const M &, const char *, uint32_t count)
    {
        if (field >= count)
            rc_ = VALT_ERR_INVALID;
    }
    template <typename A, typename S, typename Fields>
    void record(const A &field, S *const &, const char *, Fields fields)
    {
        S scratch;
        fields(*this, field, scratch);
    }
    template <typename C, typename A, size_t N, typename Array, typename Fields>
    void list(const C &count, const A (&room)[N], Array *const &, Fields fields)
    {
        if constexpr (std::is_signed_v<C>) {
            if (count < 0) {
                rc_ = VALT_ERR_INVALID;
                return;
            }
        }
        if (static_cast<size_t>(count) > N) {
            rc_ = VALT_ERR_INVALID;
            return;
        }
        entries<Array>(room, static_cast<size_t>(count), fields);
    }
    template <typename A, size_t N, typename Array, typename Fields>
    void fixed_list(const A (&room)[N], Array *const &, Fields fields)
    {
        entries<Array>(room, N, fields);
    }

  private:
    template <typename Array, typename A, typename Fields>
    void entries(const A *room, size_t n, Fields fields)
    {
        for (size_t i = 0; i < n && rc_ == VALT_OK; ++i) {
            vorn_dalocl_item_t<Array> scratch;
            fields(*this, room[i], scratch);
        }
    }

    int rc_ = VALT_OK;
};

// ---- request: build ---------------------------------------------------------------------------

class vorn_dalocl_request_build {
  public:
    explicit vorn_dalocl_request_build(struct soap *soap) : soap_(soap) {}
    int result() const { return rc_; }

    // The run time's strings are not const, but a request's are only read.
    template <size_t N>
    void text(const char (&field)[N], char *&member)
    {
        member = const_cast<char *>(field);
    }
    template <size_t N>
    void secret(const char (&field)[N], char *&member)
    {
        text(field, member);
    }
    void flag(const uint8_t &field, enum xsd__boolean &member) { member = field != 0 ? true_ : false_; }
    template <typename F, typename M>
    void number(const F &field, M &member)
    {
        static_assert(sizeof(F) == sizeof(M), "a number keeps its width");
        member = field;
    }
    template <typename F, typename M>
    void ordinal(const F &field, M &member, uint32_t)
    {
        number(field, member);  // in range: checked before building
    }
    template <typename E>
    void choice(const uint32_t &field, E &member, const char *, uint32_t)
    {
        member = static_cast<E>(field);  // in range: checked before building
    }
    template <typename A, typename S, typename Fields>
    void record(const A &field, S *&member, const char *, Fields fields)
    {
        if (rc_ != VALT_OK)
            return;
        member = vorn_dalocl_new_params<S>(soap_);
        if (!member) {
            rc_ = VALT_ERR_NO_MEMORY;
            return;
        }
        fields(*this, field, *member);
    }
    template <typename C, typename A, size_t N, typename Array, typename Fields>
    void list(const C &count, const A (&room)[N], Array *&member, Fields fields)
    {
        entries(room, static_cast<size_t>(count), member, fields);  // 0 to N: checked before building
    }
    template <typename A, size_t N, typename Array, typename Fields>
    void fixed_list(const A (&room)[N], Array *&member, Fields fields)
    {
        entries(room, N, member, fields);
    }

  private:
    template <typename A, typename Array, typename Fields>
    void entries(const A *room, size_t n, Array *&member, Fields fields)
    {
        if (rc_ != VALT_OK)
            return;
        member = vorn_dalocl_new_params<Array>(soap_);
        if (!member) {
            rc_ = VALT_ERR_NO_MEMORY;
            return;
        }
        auto [size, items] = vorn_dalocl_array_members(*member);
        if (n > 0) {
            items = vorn_dalocl_new_array<vorn_dalocl_item_t<Array>>(soap_, n);
            if (!items) {
                rc_ = VALT_ERR_NO_MEMORY;
                return;
            }
        }
        size = static_cast<int>(n);
        for (size_t i = 0; i < n && rc_ == VALT_OK; ++i)
            fields(*this, room[i], items[i]);
    }

    struct soap *soap_;
    int rc_ = VALT_OK;
};

// ---- response: copy ---------------------------------------------------------------------------

class vorn_dalocl_response_copy {
  public:
    // function names the client RPC function in string and structure messages, stub the stub in
    // enumeration messages.
    vorn_dalocl_response_copy(const char *function, const char *stub) : function_(function), stub_(stub) {}
    int result() const { return rc_; }

    template <size_t N>
    void text(char (&field)[N], const char *received)
    {
        if (rc_ == VALT_OK)
            rc_ = vorn_dalocl_copy_received_string(function_, field, received, N);
    }
    template <size_t N>
    void secret(char (&field)[N], const char *received)
    {
        if (rc_ == VALT_OK)
            rc_ = vorn_dalocl_copy_received_string(function_, field, received, N, true);
    }
    void flag(uint8_t &field, enum xsd__boolean received)
    {
        if (rc_ == VALT_OK)
            field = received == true_ ? 1 : 0;
    }
    template <typename F, typename M>
    void number(F &field, const M &received)
    {
        static_assert(sizeof(F) == sizeof(M), "a number keeps its width");
        if (rc_ == VALT_OK)
            field = received;
    }
    template <typename F, typename M>
    void ordinal(F &field, const M &received, uint32_t)
    {
        number(field, received);
    }
    template <typename E>
    void choice(uint32_t &field, E received, const char *member, uint32_t count)
    {
        if (rc_ == VALT_OK)
            rc_ = vorn_dalocl_copy_received_enum(stub_, member, &field, static_cast<int>(received), count);
    }
    template <typename A, typename S, typename Fields>
    void record(A &field, const S *received, const char *member, Fields fields)
    {
        if (rc_ != VALT_OK)
            return;
        if (!received) {
            rc_ = vorn_dalocl_missing_params(function_, member);
            return;
        }
        fields(*this, field, *received);
    }
    // The count is stored first, cut to the room; an absent list gives 0.
    template <typename C, typename A, size_t N, typename Array, typename Fields>
    void list(C &count, A (&room)[N], const Array *received, Fields fields)
    {
        if (rc_ != VALT_OK)
            return;
        const size_t n = received_count(received, N);
        count = static_cast<C>(n);
        entries(room, n, received, fields);
    }
    // At most the room is read; an absent list writes nothing.
    template <typename A, size_t N, typename Array, typename Fields>
    void fixed_list(A (&room)[N], const Array *received, Fields fields)
    {
        if (rc_ == VALT_OK)
            entries(room, received_count(received, N), received, fields);
    }

  private:
    template <typename Array>
    static size_t received_count(const Array *received, size_t room)
    {
        if (!received)
            return 0;
        const auto [size, items] = vorn_dalocl_array_members(*received);
        if (!items || size <= 0)
            return 0;
        return static_cast<size_t>(size) < room ? static_cast<size_t>(size) : room;
    }
    template <typename A, typename Array, typename Fields>
    void entries(A *room, size_t n, const Array *received, Fields fields)
    {
        if (n == 0)
            return;
        const auto items = std::get<1>(vorn_dalocl_array_members(*received));
        for (size_t i = 0; i < n && rc_ == VALT_OK; ++i)
            fields(*this, room[i], items[i]);
    }

    const char *function_;
    const char *stub_;
    int rc_ = VALT_OK;
};

// ---- records embedded in several others --------------------------------------------------------

// The five words of a USB device that describe it (the whole of it in a USB rule).
inline constexpr auto vorn_dalocl_usb_device_description_fields = [](auto &v, auto &a, auto &s) {
    v.number(a.vendor_id, s.vendorId);
    v.number(a.product_id, s.productId);
    v.number(a.device_class, s.deviceClass);
    v.number(a.sub_class, s.subClass);
    v.number(a.protocol, s.protocol);
};

// A device's peer, alone and in the session records.
inline constexpr auto vorn_dalocl_peer_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.address, s.address);
    v.text(a.mac_addr, s.macAddr);
};

// A field of an on-screen query form, in the query and in its result event.
inline constexpr auto vorn_dalocl_osd_field_descriptor_fields = [](auto &v, auto &a, auto &s) {
    v.text(a.tag, s.tag);
    v.text(a.label, s.label);
    v.text(a.value, s.value);
    v.choice(a.attribute, s.attribute, "attribute", VALT_VORN_DALOCL_OSD_FIELD_ATTRIBUTE_TYPE_COUNT);
};

// ---- operations -------------------------------------------------------------------------------

// copy_response of operation Id: the response's parameters member (named member in its message)
// into the caller's record by the record's field list.
template <valt_vorn_dalocl_rpc_id Id, typename Fields>
int vorn_dalocl_copy_params(const vorn_dalocl_response_t<Id> &received, const char *member,
                            typename vorn_dalocl_rpc_traits<Id>::record *out, Fields fields)
{
    const auto &[params] = received;
    vorn_dalocl_response_copy copy(vorn_dalocl_rpc_table[Id].client_function, vorn_dalocl_rpc_table[Id].stub);
    copy.record(*out, params, member, fields);
    return copy.result();
}

// build_request of operation Id: the caller's record checked whole, then the request's parameters
// built from it, by the record's field list.
template <valt_vorn_dalocl_rpc_id Id, typename Fields>
int vorn_dalocl_build_params(struct soap *soap, const typename vorn_dalocl_rpc_traits<Id>::record *in,
                             vorn_dalocl_request_member_t<Id> *&out, Fields fields)
{
    vorn_dalocl_request_check check;
    check.record(*in, out, "", fields);
    if (check.result() != VALT_OK)
        return check.result();
    vorn_dalocl_request_build build(soap);
    build.record(*in, out, "", fields);
    return build.result();
}

#define VORN_DALOCL_RESPONSE_RULES(NAME, member, fields)                                                 \
    template <>                                                                                          \
    int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_##NAME>::copy_response(const response &received, record *out) \
    {                                                                                                    \
        return vorn_dalocl_copy_params<VALT_VORN_DALOCL_RPC_##NAME>(received, member, out, fields);      \
    }
#define VORN_DALOCL_REQUEST_RULES(NAME, fields)                                                          \
    template <>                                                                                          \
    int vorn_dalocl_rules<VALT_VORN_DALOCL_RPC_##NAME>::build_request(struct soap *soap, const record *in, \
                                                                      member *&out)                      \
    {                                                                                                    \
        return vorn_dalocl_build_params<VALT_VORN_DALOCL_RPC_##NAME>(soap, in, out, fields);             \
    }

#endif
