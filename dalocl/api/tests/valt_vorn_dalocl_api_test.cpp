// The public API header: the RPC list against the published identifier table, its density, the
// record sizes and field offsets as C and C++ compile them, the event list, and the signatures of
// every exported function.
#include <cctype>
#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "dalocl_api_c_check.h"
#include "dalocl_api_layout_fields.h"
#include "valt_vorn_dalocl.h"
#include "valt_vorn_dalocl_rpc_table.h"

namespace {

// ---- compile-time checks of the declarations -------------------------------------------------

// The signature each row's exported function must have, derived from the traits alone.
template <valt_vorn_dalocl_rpc_id Id>
struct expected_signature {
    using traits = vorn_dalocl_rpc_traits<Id>;
    using record = typename traits::record;
    // The three candidate types are formed for each row, whichever is chosen. That works for the
    // resets as well, whose record is void, since a pointer to const void is a valid type. A
    // request's record is const; result and both-ways records are written to, so theirs is not.
    static constexpr auto direction = traits::direction_value;
    using type = std::conditional_t<
        direction == VALT_VORN_DALOCL_RPC_DIRECTION_NONE,
        int32_t (*)(valt_vorn_dalocl_handle, const char *),
        std::conditional_t<direction == VALT_VORN_DALOCL_RPC_DIRECTION_REQUEST,
                           int32_t (*)(valt_vorn_dalocl_handle, const char *, const record *),
                           int32_t (*)(valt_vorn_dalocl_handle, const char *, record *)>>;
};

// Comparing the type of the function's address is exact: a dropped const or another return type
// stops the build, and the message names the function.
#define SIGNATURE_CHECK(id, NAME, name, op, direction, record, size)                                  \
    static_assert(std::is_same_v<decltype(&valt_vorn_dalocl_rpc_##name), expected_signature<id>::type>, \
                  "signature of valt_vorn_dalocl_rpc_" #name);
VALT_VORN_DALOCL_RPC_LIST(SIGNATURE_CHECK)
#undef SIGNATURE_CHECK

// The callbacks are the connection layer's, so registrations pass them on without a cast.
static_assert(std::is_same_v<valt_vorn_dalocl_event_cback, valt_vorn_soapcl_event_cback>);
static_assert(std::is_same_v<valt_vorn_dalocl_rpc_cback, valt_vorn_soapcl_rpc_cback>);
// The same type, not just the same width, so a handle can be passed wherever the callbacks take a
// uint32_t.
static_assert(std::is_same_v<valt_vorn_dalocl_handle, uint32_t>);
static_assert(std::is_same_v<decltype(&valt_vorn_dalocl_init), int32_t (*)(const valt_vorn_soapcl_config *)>);
static_assert(std::is_same_v<decltype(&valt_vorn_dalocl_register_event_cback),
                             int32_t (*)(valt_vorn_dalocl_handle, uint32_t, valt_vorn_dalocl_event_cback, void *)>);
static_assert(std::is_same_v<decltype(&valt_vorn_dalocl_get_error_string), const char *(*)(int32_t, uint32_t)>);
// Two spot checks of the traits themselves, one with a record and one without: expected_signature
// is built from them and could not notice a wrong record type on its own if the function's
// declaration shared it.
static_assert(std::is_same_v<vorn_dalocl_rpc_traits<VALT_VORN_DALOCL_RPC_GET_NETWORK>::record,
                             valt_vorn_dalocl_network_params>);
static_assert(std::is_same_v<vorn_dalocl_rpc_traits<VALT_VORN_DALOCL_RPC_SET_RESET_PARAMETERS>::record, void>);

// The session statistics keep their published 44 bytes by 4-byte packing; its counters still sit
// on 8-byte offsets inside the record.
static_assert(alignof(valt_vorn_dalocl_session_statistics_params) == 4);
// With 8-byte alignment the size would be rounded up from 44 to 48. The offset is relative to the
// record, which may itself start on a 4-byte boundary, so the counter's address need not be a
// multiple of 8.
static_assert(offsetof(valt_vorn_dalocl_session_statistics_params, num_rx_tamsu_pkts) == 8);

// ---- the RPC list against the published table ------------------------------------------------

struct published_row {
    valt_vorn_dalocl_rpc_id id;
    const char *function;
    const char *operation;
    valt_vorn_dalocl_rpc_direction direction;
    // Size of the whole record, 0 for a row that has none, as with identifiers 35 and 37 below.
    uint32_t bytes;
};

// A sample of the published identifier table: first and last, each direction, the operations whose
// names differ from their functions' and the records whose sizes depend on packing or odd fields.
constexpr published_row published_sample[] = {
    {0, "valt_vorn_dalocl_rpc_get_identity", "getIdentity", VALT_VORN_DALOCL_RPC_DIRECTION_RESULT, 256},
    {9, "valt_vorn_dalocl_rpc_set_osd_text_list_query", "setOsdTextListQuery",
     VALT_VORN_DALOCL_RPC_DIRECTION_REQUEST, 33876},
    {14, "valt_vorn_dalocl_rpc_get_provisioned_identity", "getProvisionedId",
     VALT_VORN_DALOCL_RPC_DIRECTION_RESULT, 2052},
    {22, "valt_vorn_dalocl_rpc_get_client_power_button_function", "getClientPowerButton",
     VALT_VORN_DALOCL_RPC_DIRECTION_RESULT, 4},
    {33, "valt_vorn_dalocl_rpc_get_session_statistics", "getSessionStatistics",
     VALT_VORN_DALOCL_RPC_DIRECTION_RESULT, 44},
    {35, "valt_vorn_dalocl_rpc_set_reset_tamsu_processor", "resetTamsuProcessor",
     VALT_VORN_DALOCL_RPC_DIRECTION_NONE, 0},
    {37, "valt_vorn_dalocl_rpc_set_reset_parameters", "resetParams", VALT_VORN_DALOCL_RPC_DIRECTION_NONE, 0},
    {38, "valt_vorn_dalocl_rpc_set_event_test", "setEventTest", VALT_VORN_DALOCL_RPC_DIRECTION_REQUEST, 55848},
    {39, "valt_vorn_dalocl_rpc_get_connected_session_info", "getConnectedSessionInfo",
     VALT_VORN_DALOCL_RPC_DIRECTION_RESULT, 513},
    {50, "valt_vorn_dalocl_rpc_get_secondary_attrib", "getSecondaryAttrib", VALT_VORN_DALOCL_RPC_DIRECTION_BOTH, 260},
    {64, "valt_vorn_dalocl_rpc_check_password", "checkPassword", VALT_VORN_DALOCL_RPC_DIRECTION_REQUEST, 256},
    {79, "valt_vorn_dalocl_rpc_get_wake_on_lan", "getWol", VALT_VORN_DALOCL_RPC_DIRECTION_RESULT, 513},
    {90, "valt_vorn_dalocl_rpc_get_usb_bridged", "getUsbBridge", VALT_VORN_DALOCL_RPC_DIRECTION_RESULT, 120},
    {99, "valt_vorn_dalocl_rpc_get_certificate_store", "getCertificateStore",
     VALT_VORN_DALOCL_RPC_DIRECTION_BOTH, 6152},
    {101, "valt_vorn_dalocl_rpc_get_dhcp_option_value", "getDhcpOptionValue",
     VALT_VORN_DALOCL_RPC_DIRECTION_BOTH, 2056},
    {105, "valt_vorn_dalocl_rpc_set_display_topology", "setDisplayTopology",
     VALT_VORN_DALOCL_RPC_DIRECTION_REQUEST, 100},
};

// Looks up each sampled row by identifier and compares it with literals written out here, so a
// change in the list cannot alter both sides at once.
TEST(DaloclApiRpcList, MatchesPublishedRows)
{
    for (const published_row &row : published_sample) {
        SCOPED_TRACE(row.function);
        const vorn_dalocl_rpc_info *info = vorn_dalocl_rpc_find(row.id);
        // Fatal, because the lines below dereference the pointer; the other checks let the
        // remaining fields be compared after a mismatch.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->id, row.id);
        EXPECT_STREQ(info->function, row.function);
        EXPECT_STREQ(info->operation, row.operation);
        // The stub's name follows the operation, not the function: get_wake_on_lan has the
        // operation getWol and so the stub soap_call_tamsu__getWol. The std::string makes this a
        // comparison of text, not of pointers.
        EXPECT_EQ(info->stub, std::string("soap_call_tamsu__") + row.operation);
        EXPECT_EQ(info->direction, row.direction);
        EXPECT_EQ(info->record_size, row.bytes);
    }
    EXPECT_EQ(VALT_VORN_DALOCL_RPC_GET_IDENTITY, 0);
    EXPECT_EQ(VALT_VORN_DALOCL_RPC_CHECK_PASSWORD, 64);
    EXPECT_EQ(VALT_VORN_DALOCL_RPC_SET_DISPLAY_TOPOLOGY, 105);
    // The last identifier is 105, so 106 is the first one out of range; the largest 32-bit value
    // covers the far end. Both must give null rather than an entry.
    EXPECT_EQ(vorn_dalocl_rpc_find(106), nullptr);
    EXPECT_EQ(vorn_dalocl_rpc_find(0xffffffffu), nullptr);
}

// Each row as the list spells it, with its upper-case constant name.
struct list_row {
    valt_vorn_dalocl_rpc_id id;
    // The enumeration's value, kept beside the list's own number so that the two can be compared
    // with each other and with the row's position.
    int constant;
    const char *upper;
    const char *lower;
};
// The two name columns are turned into strings here, so the test can check their spelling against
// each other at run time.
#define LIST_ROW(id, NAME, name, op, direction, type, size) {id, VALT_VORN_DALOCL_RPC_##NAME, #NAME, #name},
constexpr list_row list_rows[] = {VALT_VORN_DALOCL_RPC_LIST(LIST_ROW)};
#undef LIST_ROW

TEST(DaloclApiRpcList, DenseUniqueAndConsistentlyNamed)
{
    // Fatal, because the loop below runs to the table's size and indexes list_rows with the same
    // counter.
    ASSERT_EQ(VALT_VORN_DALOCL_RPC_COUNT, 106);
    ASSERT_EQ(std::size(list_rows), 106u);
    ASSERT_EQ(vorn_dalocl_rpc_table.size(), 106u);

    // insert reports false for a name that is already in the set, so a duplicate fails at its
    // second row.
    std::set<std::string> functions;
    std::set<std::string> operations;
    int both = 0;
    int none = 0;
    for (uint32_t i = 0; i < vorn_dalocl_rpc_table.size(); ++i) {
        const vorn_dalocl_rpc_info &info = vorn_dalocl_rpc_table[i];
        SCOPED_TRACE(info.function);
        // Identifier, list number and enumeration constant must each equal the position; code that
        // indexes a table by identifier depends on that.
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(list_rows[i].id, i);
        EXPECT_EQ(list_rows[i].constant, static_cast<int>(i));
        std::string upper = list_rows[i].lower;
        // The lower-case name must give the constant's name: get_identity becomes GET_IDENTITY.
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(upper, list_rows[i].upper);
        EXPECT_EQ(std::string("valt_vorn_dalocl_rpc_") + list_rows[i].lower, info.function);
        EXPECT_EQ(std::string("vorn_dalocl_client_rpc_") + list_rows[i].lower, info.client_function);
        EXPECT_TRUE(functions.insert(info.function).second);
        EXPECT_TRUE(operations.insert(info.operation).second);

        // A result or both-ways row reads the device; the others send to it.
        const std::string name = list_rows[i].lower;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. check_password does not begin with "get_" and must therefore be a row that
        // receives no record.
        const bool is_get = name.rfind("get_", 0) == 0;
        EXPECT_EQ(is_get, vorn_dalocl_rpc_receives_record(info.direction));
        // Holds in both directions: a row without a record has size 0, and a row with one must
        // not.
        EXPECT_EQ(info.direction == VALT_VORN_DALOCL_RPC_DIRECTION_NONE, info.record_size == 0u);
        // A comparison adds 1 or 0, so the two counters need no branch.
        both += info.direction == VALT_VORN_DALOCL_RPC_DIRECTION_BOTH;
        none += info.direction == VALT_VORN_DALOCL_RPC_DIRECTION_NONE;
    }
    // Four both-ways rows and three without a record leave 99 of the 106 that carry a record one
    // way only. A row added or given another direction may have to change these numbers.
    EXPECT_EQ(both, 4);
    EXPECT_EQ(none, 3);
    // Both-ways rows count as sending here and as receiving in the loop above.
    EXPECT_TRUE(vorn_dalocl_rpc_sends_record(VALT_VORN_DALOCL_RPC_DIRECTION_BOTH));
    EXPECT_FALSE(vorn_dalocl_rpc_sends_record(VALT_VORN_DALOCL_RPC_DIRECTION_RESULT));
}

// The helper macros make one body per row, as the exported functions use them: each generated
// function hands on its own identifier, its record (none for the resets) and the record's size.
struct forwarded_call {
    valt_vorn_dalocl_rpc_id id;
    valt_vorn_dalocl_rpc_direction direction;
    const void *record;
    uint32_t size;
};
// A global, because the lambdas that write it must capture nothing to convert to the exported
// functions' pointer types. check_forward overwrites it before each call.
forwarded_call last_call;

// Calls one row's generated function and compares what it left in last_call with the table entry
// of the same identifier, which is also the index into the table.
template <valt_vorn_dalocl_rpc_id Id, typename Forward>
void check_forward(Forward forward)
{
    using record_type = typename vorn_dalocl_rpc_traits<Id>::record;
    const vorn_dalocl_rpc_info &info = vorn_dalocl_rpc_table[Id];
    SCOPED_TRACE(info.function);
    // Filled with an identifier, a pointer and a size that a correct call does not leave behind,
    // so a function that stores nothing, or a result left from the row before, is noticed.
    last_call = forwarded_call{0xffffffffu, VALT_VORN_DALOCL_RPC_DIRECTION_NONE, &info, 0xffffffffu};
    // Has to be decided at compile time: a variable of type void cannot be declared, and a reset's
    // function takes two arguments where the others take three.
    if constexpr (std::is_void_v<record_type>) {
        EXPECT_EQ(forward(7, "https://127.0.0.2:50000"), VALT_OK);
        EXPECT_EQ(last_call.record, nullptr);
    } else {
        record_type record{};
        EXPECT_EQ(forward(7, "https://127.0.0.2:50000", &record), VALT_OK);
        // Comparing addresses shows that the caller's own record is passed on, not a copy of it.
        EXPECT_EQ(last_call.record, static_cast<const void *>(&record));
    }
    EXPECT_EQ(last_call.id, Id);
    EXPECT_EQ(last_call.direction, info.direction);
    EXPECT_EQ(last_call.size, info.record_size);
}

TEST(DaloclApiRpcList, HelperMacrosForwardEveryRowsRecord)
{
// The parameter list comes from the macro under test, which also supplies the names handle and
// url. The assertion then ties the lambda to the exported function's pointer type. The outer
// braces give each row a scope, so the name forward can be used again.
#define FORWARD_ROW(id, NAME, name, op, direction, record, size)                                       \
    {                                                                                                 \
        auto forward = [] VALT_VORN_DALOCL_RPC_PARAMETERS(direction, record, params) -> int32_t {       \
            (void)handle;                                                                             \
            (void)url;                                                                                \
            last_call = {id, VALT_VORN_DALOCL_RPC_DIRECTION_##direction,                              \
                         VALT_VORN_DALOCL_RPC_RECORD_POINTER(direction, params),                      \
                         static_cast<uint32_t>(VALT_VORN_DALOCL_RPC_RECORD_SIZE(direction, record))}; \
            return VALT_OK;                                                                           \
        };                                                                                            \
        static_assert(std::is_convertible_v<decltype(forward), decltype(&valt_vorn_dalocl_rpc_##name)>); \
        check_forward<id>(forward);                                                                   \
    }
    VALT_VORN_DALOCL_RPC_LIST(FORWARD_ROW)
#undef FORWARD_ROW
}

// ---- layouts as C and C++ compile them ---------------------------------------------------------

TEST(DaloclApiLayout, CAndCxxAgreeOnEveryRecordSize)
{
// Uses the same size macro as the C file, so a difference between the two arrays comes from how
// the compilers lay out the types.
#define CXX_SIZE(id, NAME, name, op, direction, type, size) \
    static_cast<uint32_t>(VALT_VORN_DALOCL_RPC_RECORD_SIZE(direction, type)),
    constexpr uint32_t cxx_sizes[] = {VALT_VORN_DALOCL_RPC_LIST(CXX_SIZE)};
#undef CXX_SIZE
    for (uint32_t i = 0; i < VORN_DALOCL_API_C_RPC_ROWS; ++i) {
        SCOPED_TRACE(vorn_dalocl_rpc_table[i].function);
        // The C size is compared with the C++ size and then with the table, so agreement of all
        // three follows from two checks. The shared index relies on the list's order.
        EXPECT_EQ(vorn_dalocl_api_c_rpc_record_sizes[i], cxx_sizes[i]);
        EXPECT_EQ(vorn_dalocl_api_c_rpc_record_sizes[i], vorn_dalocl_rpc_table[i].record_size);
    }
    // Events have no separate C++ array here; the C sizes are compared with the event table alone.
    for (uint32_t i = 0; i < VORN_DALOCL_API_C_EVENT_ROWS; ++i) {
        SCOPED_TRACE(vorn_dalocl_event_table[i].element);
        EXPECT_EQ(vorn_dalocl_api_c_event_record_sizes[i], vorn_dalocl_event_table[i].record_size);
    }
}

// Checks each offset as C++ and as C compute it against the number in the field list. Comparing
// only the compilers with each other would miss a field moved for both.
TEST(DaloclApiLayout, FieldOffsetsFollowThePublishedOrder)
{
    struct offset_row {
        const char *field;
        uint32_t cxx;
        uint32_t expected;
    };
// The field's name becomes a string of the form type.field, which the trace prints when a row
// fails.
#define OFFSET_ROW(type, field, offset) {#type "." #field, static_cast<uint32_t>(offsetof(type, field)), offset},
    constexpr offset_row rows[] = {DALOCL_API_LAYOUT_FIELDS(OFFSET_ROW)};
#undef OFFSET_ROW
    // Fatal, because the loop reads the C array by the index of these rows and must not run past
    // its end.
    ASSERT_EQ(vorn_dalocl_api_c_field_offset_count, std::size(rows));
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].field);
        EXPECT_EQ(rows[i].cxx, rows[i].expected);
        EXPECT_EQ(vorn_dalocl_api_c_field_offsets[i], rows[i].expected);
    }
}

// ---- events ------------------------------------------------------------------------------------

TEST(DaloclApiEvents, IndicesClassesAndNames)
{
    ASSERT_EQ(VALT_VORN_DALOCL_EVENT_COUNT, 10);
    for (uint32_t i = 0; i < vorn_dalocl_event_table.size(); ++i) {
        const vorn_dalocl_event_info &info = vorn_dalocl_event_table[i];
        SCOPED_TRACE(info.element);
        EXPECT_EQ(info.index, i);
        // Each class is a single bit, so classes can be combined in a registration mask: index 3
        // gives 0x8, the session status checked below.
        EXPECT_EQ(info.event_class, 1u << i);
        EXPECT_EQ(std::string("tamsu__") + info.element, info.function);
        // Only a lower bound: a record must be at least large enough to hold an endpoint; where
        // the endpoint sits is not checked here.
        EXPECT_GE(info.record_size, sizeof(valt_vorn_dalocl_event_endpoint));
    }
    // The masks the daemon registers with, and the elements of a few events.
    EXPECT_EQ(VALT_VORN_DALOCL_EVENT_DOWNLOAD_STATUS, 0x1);
    EXPECT_EQ(VALT_VORN_DALOCL_EVENT_SESSION_STATUS, 0x8);
    EXPECT_EQ(VALT_VORN_DALOCL_EVENT_DEVICE_STATUS, 0x80);
    EXPECT_EQ(VALT_VORN_DALOCL_EVENT_NETWORK_INTERFACE_STATUS, 0x200);
    // The ten lowest bits, 1 + 2 + ... + 512 = 1023. An eleventh event would change this value and
    // the count at the top.
    EXPECT_EQ(VALT_VORN_DALOCL_EVENT_ALL, 0x3ff);
    EXPECT_EQ(VALT_VORN_DALOCL_EVENT_INDEX_OSD_TEXT_LIST_QUERY_RESULT, 6);
    // Literals for single rows: the loop above derives the function's name from the element, so a
    // misspelt element would pass there with its equally misspelt function.
    EXPECT_STREQ(vorn_dalocl_event_table[6].element, "eventOsdTextListQueryResult");
    EXPECT_STREQ(vorn_dalocl_event_table[6].params, "osdTextListQueryResultParams");
    EXPECT_STREQ(vorn_dalocl_event_table[8].function, "tamsu__eventVornHeartbeatStatus");
    EXPECT_EQ(vorn_dalocl_event_table[6].record_size, 34136u);
}

} // namespace
