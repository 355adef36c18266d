// Profile chains against the real schema, with profiles written by the test: the merge rule field by
// field, lists taken whole, certificate slots, display topologies, erase bytes, the connection type
// adjustment, chains that repeat a profile or run too long, and profiles the read refuses - never
// with a profile's password in the log.
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "queue_ops_fixture.h"
#include "vorn_core_lockdown_chain.h"

namespace {

using queue_ops_test::Param;
using Column = vorn_core_lockdown_profile_column;
using Columns = std::vector<std::pair<std::string, std::string>>;

const char *const passwords[] = {"p-device-secret", "q-logon-secret", "p-kiosk-secret"};

std::string quoted(const std::string &name)
{
    return "\"" + name + "\"";
}

const vorn_core_lockdown_profile_section_info &section_of(const std::string &name)
{
    for (const auto &s : vorn_core_lockdown_profile_sections)
        if (name == s.name)
            return s;
    throw std::runtime_error(name);
}

// The column that fills "section->label".
const Column &column_of(const std::string &section, const std::string &label)
{
    const auto &s = section_of(section);
    for (uint32_t i = 0; i < s.column_count; ++i)
        if (section + "->" + label == s.columns[i].label)
            return s.columns[i];
    throw std::runtime_error(section + "->" + label);
}

// A field of a profile as text (a number in decimal) and its flag (-1: an erase byte has none).
std::string field_text(const vorn_core_lockdown_profile &p, const std::string &section, const std::string &label)
{
    const Column &c = column_of(section, label);
    const unsigned char *base = reinterpret_cast<const unsigned char *>(&p) + section_of(section).offset;
    if (c.form == VORN_CORE_LOCKDOWN_PROFILE_STRING)
        return reinterpret_cast<const char *>(base + c.field);
    if (c.size == 1)
        return std::to_string(base[c.field]);
    uint32_t word;
    std::memcpy(&word, base + c.field, sizeof word);
    return std::to_string(word);
}
int flag_of(const vorn_core_lockdown_profile &p, const std::string &section, const std::string &label)
{
    const Column &c = column_of(section, label);
    if (c.rule == VORN_CORE_LOCKDOWN_PROFILE_NULL_IS_ZERO)
        return -1;
    return reinterpret_cast<const unsigned char *>(&p)[section_of(section).offset + c.flag];
}

class ChainTest : public queue_ops_test::QueueOpsTest {
protected:
    void SetUp() override
    {
        QueueOpsTest::SetUp();
        chain = std::make_unique<vorn_core_lockdown_chain>();
    }
    void TearDown() override
    {
        const std::string logged = logged_since_mark();
        for (const char *password : passwords)
            EXPECT_EQ(std::string::npos, logged.find(password)) << password << " logged";
        QueueOpsTest::TearDown();
    }

    std::string add_profile(const std::string &name)
    {
        return value("INSERT INTO lockdown_profiles (name) VALUES (?) RETURNING lockdown_profile_id",
                     {Param::of(name)});
    }
    void set_child(const std::string &parent, const std::string &child)
    {
        exec("UPDATE lockdown_profiles SET child_lockdown_profile_id = (SELECT lockdown_profile_id FROM "
             "lockdown_profiles WHERE name = ?) WHERE name = ?",
             {Param::of(child), Param::of(parent)});
    }
    // A row of a table under its parent row; its id.
    std::string add_row(const std::string &table, const std::string &parent_column, const std::string &parent_id,
                        const Columns &columns = {})
    {
        const std::string id = insert_row(table, parent_column, parent_id, columns);
        EXPECT_NE("<null>", id) << table << ": " << db.diagnostics();
        return id;
    }
    // The id of a lookup row by its key.
    std::string lookup_id(const std::string &table, const std::string &key_column, const std::string &key)
    {
        return value("SELECT " + quoted(table + "_id") + " FROM " + quoted(table) + " WHERE " + quoted(key_column) +
                         "::text = ?",
                     {Param::of(key)});
    }
    // The profile's version rows, one per section given, with fields named by their labels; the
    // ids of the rows by section.
    std::map<std::string, std::string> add_sections(const std::string &profile_id,
                                                    const std::map<std::string, Columns> &fields)
    {
        std::map<std::string, std::string> ids;
        for (const auto &section : fields) {
            Columns columns;
            for (const auto &f : section.second) {
                const Column &c = column_of(section.first, f.first);
                columns.push_back({c.column, c.lookup ? lookup_id(c.lookup, c.key, f.second) : f.second});
            }
            ids[section.first] =
                add_row(section_of(section.first).table, "lockdown_profile_id", profile_id, columns);
        }
        return ids;
    }
    // Ten USB rows of a list; item i has vendor id base + i.
    void add_usb_list(const std::string &table, const std::string &version, const std::string &version_id,
                      int base, int count = 10)
    {
        const bool bridged = table == "lockdown_profile_usb_bridged";
        for (int i = 0; i < count; ++i) {
            Columns columns{{"array_index", std::to_string(i)},
                            {"vendor_id", std::to_string(base + i)},
                            {"product_id", std::to_string(base + i)}};
            if (bridged) {
                columns.push_back({"dalo_usb_bridged_specifier_type_id",
                                   lookup_id("dalo_usb_bridged_specifier_type", "enum_value", "0")});
            } else {
                const std::string kind = table == "lockdown_profile_usb_authorization" ? "authorization" : "unauthorization";
                columns.push_back({"enum-class_id_specifier-class_id_specifier_type_id",
                                   lookup_id("dalo_usb_" + kind + "_class_id_specifier_type", "enum_value", "0")});
                columns.push_back({"enum-any_specifier-any_specifier_type_id",
                                   lookup_id("dalo_usb_" + kind + "_any_specifier_type", "enum_value", "0")});
                for (const char *field : {"device_class", "sub_class", "protocol"})
                    columns.push_back({field, "0"});
            }
            add_row(table, version + "_id", version_id, columns);
        }
    }
    void add_certificate(const std::string &version_id, int index, int usage, const std::string &text)
    {
        add_row("lockdown_profile_certificate_store", "lockdown_profile_1_10_id", version_id,
                {{"certificate_index", std::to_string(index)},
                 {"dalo_certificate_store_usage_type_id",
                  lookup_id("dalo_certificate_store_usage_type", "enum_value", std::to_string(usage))},
                 {"certificate", text}});
    }
    // A topology of that many ports; port i (when enabled) has width base + i; the port missing, if
    // any, has no row.
    void add_topology(const std::string &version_id, int ports, int enabled, int base, int missing = -1)
    {
        const std::string id = add_row(
            "lockdown_profile_display_topology", "lockdown_profile_1_12_id", version_id,
            {{"target_display_type_id", lookup_id("target_display_type", "port_count", std::to_string(ports))},
             {"enable_configuration", std::to_string(enabled)},
             {"primary_port_number", "1"}});
        for (int i = 0; i < ports; ++i)
            if (i != missing)
                add_row("lockdown_profile_display_port", "lockdown_profile_display_topology_id", id,
                    {{"port_number", std::to_string(i)},
                     {"use_native_resolution", "0"},
                     {"resolution_width", std::to_string(base + i)},
                     {"resolution_height", "1080"}});
    }
    int read_chain(const char *start, std::string *last = nullptr)
    {
        char name[VORN_CORE_DATABASE_TEXT_SIZE] = {};
        std::snprintf(name, sizeof name, "%s", start);
        int rc = vorn_core_lockdown_lockdown_get_profile_settings(connection, chain.get(), name);
        if (last)
            *last = name;
        return rc;
    }
    void expect_logged(const std::string &text)
    {
        EXPECT_NE(std::string::npos, logged_since_mark().find(text)) << text << "\n" << logged_since_mark();
    }

    std::unique_ptr<vorn_core_lockdown_chain> chain;
};

// ---- the merge rule --------------------------------------------------------------------------------

struct FieldCase {
    const char *section;
    const char *label;
    const char *parent; // nullptr: not stored
    const char *child;
    const char *merged;
    int flag; // -1 for an erase byte
};

const FieldCase field_cases[] = {
    // The parent's set field wins, an unset one comes from the child, unset in both stays unset.
    {"profile_1_0", "ntp_params.hostname", "p.ntp.example", "q.ntp.example", "p.ntp.example", 1},
    {"profile_1_0", "ntp_params.port", nullptr, "1123", "1123", 1},
    {"profile_1_0", "ntp_params.query_interval", nullptr, nullptr, "0", 0},
    {"profile_1_0", "password_params.password", "p-device-secret", nullptr, "p-device-secret", 1},
    {"profile_1_7", "vdm_kiosk_mode_params.vdm_kiosk_mode_password", "p-kiosk-secret", "q-kiosk", "p-kiosk-secret", 1},
    // A section only the child has.
    {"profile_1_3", "vdm_params.vdm_server_port", nullptr, "443", "443", 1},
    {"profile_1_8", "vdm_logon_params.vdm_logon_password", nullptr, "q-logon-secret", "q-logon-secret", 1},
    // A section only the parent has: the child's missing row changes nothing.
    {"profile_1_9", "syslog_params.hostname", "p.syslog.example", nullptr, "p.syslog.example", 1},
    {"profile_1_12", "session_lost_timeout_params.value", "30", "60", "30", 1},
    {"profile_1_13", "enable_proximity_reader_beep_params.value", nullptr, "1", "1", 1},
    // Erase bytes: 1 when any profile of the chain asks.
    {"profile_1_0", "erase_usb_authorizations_when_empty", "0", "1", "1", -1},
    {"profile_1_10", "erase_certificates_in_store_when_empty", "1", "0", "1", -1},
    {"profile_1_8", "erase_usb_bridgeds_when_empty", nullptr, nullptr, "0", -1},
    {"profile_1_1", "erase_usb_unauthorizations_when_empty", nullptr, nullptr, "0", -1},
};

TEST_F(ChainTest, MergeRuleFieldByField)
{
    std::map<std::string, Columns> parent, child;
    for (const FieldCase &c : field_cases) {
        if (c.parent)
            parent[c.section].push_back({c.label, c.parent});
        if (c.child)
            child[c.section].push_back({c.label, c.child});
    }
    add_sections(add_profile("P"), parent);
    add_sections(add_profile("Q"), child);
    set_child("P", "Q");

    std::string last;
    ASSERT_EQ(0, read_chain("P", &last)) << logged_since_mark();
    EXPECT_EQ("Q", last);
    for (const FieldCase &c : field_cases) {
        SCOPED_TRACE(std::string(c.section) + "->" + c.label);
        EXPECT_EQ(c.merged, field_text(chain->merged, c.section, c.label));
        EXPECT_EQ(c.flag, flag_of(chain->merged, c.section, c.label));
    }

    // A profile alone is its own merged profile.
    ASSERT_EQ(0, read_chain("Q", &last));
    EXPECT_EQ("Q", last);
    EXPECT_EQ("q.ntp.example", field_text(chain->merged, "profile_1_0", "ntp_params.hostname"));
    EXPECT_EQ(0, flag_of(chain->merged, "profile_1_9", "syslog_params.hostname"));
}

// Every column of every section, as the store reads it: in a chain P -> Q each field has P's value
// when P sets it, else Q's, and stays unset when neither does; an erase byte is 1 when either asks.
// Each round sets a different half of the columns in P, so every field meets both cases.  (The
// connection type is left out: its adjustment changes other fields, see ConnectionTypeAdjustment.)
TEST_F(ChainTest, MergeRuleOverEveryColumnOfEverySection)
{
    enum Which { NONE, PARENT, CHILD };
    // The stored text of column i for P or Q.
    auto stored = [&](const Column &c, size_t i, bool parent) -> std::string {
        if (c.rule == VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE)
            return c.lookup ? lookup_id(c.lookup, c.key, "1") : "1";
        if (c.lookup)
            return value("SELECT " + quoted(std::string(c.lookup) + "_id") + "::text FROM " + quoted(c.lookup) +
                         " ORDER BY " + quoted(c.key) + (parent ? " ASC" : " DESC") + " LIMIT 1");
        switch (c.form) {
        case VORN_CORE_LOCKDOWN_PROFILE_STRING:
            return (parent ? "p" : "q") + std::to_string(i);
        case VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN:
            return parent ? "0" : "1";
        case VORN_CORE_LOCKDOWN_PROFILE_BYTE:
            return std::to_string((parent ? 10 : 120) + i % 100);
        default:
            return std::to_string((parent ? 1000 : 2000) + i);
        }
    };
    auto skipped = [](const Column &c) {
        return std::string(c.label) == "profile_1_10->session_connection_type_params.value";
    };
    // The rows of P (the columns with parity) or Q (every column, or none).
    auto write = [&](const std::string &profile_id, bool parent, int parity, bool child_has_rows) {
        size_t i = 0;
        for (const auto &s : vorn_core_lockdown_profile_sections) {
            Columns columns;
            for (uint32_t k = 0; k < s.column_count; ++k, ++i) {
                const Column &c = s.columns[k];
                if (skipped(c) || (parent ? static_cast<int>(i % 2) != parity : !child_has_rows))
                    continue;
                columns.push_back({c.column, stored(c, i, parent)});
            }
            add_row(s.table, "lockdown_profile_id", profile_id, columns);
        }
    };
    struct Round {
        int parity;          // of the columns P sets
        bool child_has_rows; // Q sets every column, or has no row
    };
    for (const Round round : {Round{0, true}, Round{1, true}, Round{0, false}}) {
        SCOPED_TRACE("parity " + std::to_string(round.parity) + (round.child_has_rows ? ", Q sets all" : ", Q none"));
        exec("DELETE FROM lockdown_profiles");
        write(add_profile("P"), true, round.parity, round.child_has_rows);
        write(add_profile("Q"), false, round.parity, round.child_has_rows);
        // each profile alone, then the chain
        ASSERT_EQ(0, read_chain("P")) << logged_since_mark();
        const vorn_core_lockdown_profile p = chain->merged;
        ASSERT_EQ(0, read_chain("Q")) << logged_since_mark();
        const vorn_core_lockdown_profile q = chain->merged;
        set_child("P", "Q");
        ASSERT_EQ(0, read_chain("P")) << logged_since_mark();
        const vorn_core_lockdown_profile &m = chain->merged;
        size_t i = 0;
        for (const auto &s : vorn_core_lockdown_profile_sections) {
            for (uint32_t k = 0; k < s.column_count; ++k, ++i) {
                const Column &c = s.columns[k];
                const std::string label = std::string(c.label).substr(std::strlen(s.name) + 2);
                SCOPED_TRACE(c.label);
                if (skipped(c))
                    continue;
                const bool in_p = static_cast<int>(i % 2) == round.parity, in_q = round.child_has_rows;
                if (c.rule == VORN_CORE_LOCKDOWN_PROFILE_NULL_IS_ZERO) {
                    const bool asks = (in_p && stored(c, i, true) != "0") || (in_q && stored(c, i, false) != "0");
                    EXPECT_EQ(asks ? "1" : "0", field_text(m, s.name, label));
                    continue;
                }
                if (c.rule != VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED && c.rule != VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE)
                    continue;
                // each profile alone sets what it stores
                EXPECT_EQ(in_p ? 1 : 0, flag_of(p, s.name, label));
                EXPECT_EQ(in_q ? 1 : 0, flag_of(q, s.name, label));
                const Which from = in_p ? PARENT : in_q ? CHILD : NONE;
                EXPECT_EQ(from == NONE ? 0 : 1, flag_of(m, s.name, label));
                if (from != NONE) {
                    EXPECT_EQ(field_text(from == PARENT ? p : q, s.name, label), field_text(m, s.name, label));
                }
            }
        }
    }
}

// A display layout without one of its displays does not fail the read: it is noted on the layout,
// which shadows the child's as any layout does; a complete layout shadows an incomplete child's.
TEST_F(ChainTest, LayoutWithoutOneOfItsDisplaysIsNoted)
{
    const auto p = add_sections(add_profile("P"), {{"profile_1_12", {}}});
    const auto q = add_sections(add_profile("Q"), {{"profile_1_12", {}}});
    set_child("P", "Q");
    add_topology(p.at("profile_1_12"), 2, 1, 800, 1);
    add_topology(q.at("profile_1_12"), 2, 1, 1280);
    add_topology(p.at("profile_1_12"), 4, 1, 640);
    add_topology(q.at("profile_1_12"), 4, 1, 1920, 0);
    log_mark();
    ASSERT_EQ(0, read_chain("P")) << logged_since_mark();
    const display_topology_profile &two = chain->merged.profile_1_12_display_topology[0];
    const display_topology_profile &four = chain->merged.profile_1_12_display_topology[1];
    EXPECT_EQ(1, two.present);
    EXPECT_EQ(2, two.missing_port); // port 1
    EXPECT_EQ(800u, two.display_topology_params.display_topology_array[0].width);
    EXPECT_EQ(1, four.present);
    EXPECT_EQ(0, four.missing_port);
    EXPECT_EQ(643u, four.display_topology_params.display_topology_array[3].width);
    // alone, the child's 4-port layout lacks its port 0
    ASSERT_EQ(0, read_chain("Q"));
    EXPECT_EQ(1, chain->merged.profile_1_12_display_topology[1].missing_port);
    EXPECT_EQ(0, chain->merged.profile_1_12_display_topology[0].missing_port);
}

// Lists and topologies come whole from the first profile that has one; a certificate slot from the
// last profile that has that index, emptied by a certificate of usage 0.
TEST_F(ChainTest, ListsTopologiesAndCertificateSlots)
{
    const auto p = add_sections(add_profile("P"), {{"profile_1_0", {}},
                                                   {"profile_1_8", {}},
                                                   {"profile_1_10", {}},
                                                   {"profile_1_12", {}}});
    const auto q = add_sections(add_profile("Q"), {{"profile_1_0", {}},
                                                   {"profile_1_8", {}},
                                                   {"profile_1_10", {}},
                                                   {"profile_1_12", {}}});
    add_profile("R"); // no rows at all: the step profile keeps Q's slots
    set_child("P", "Q");
    set_child("Q", "R");
    add_usb_list("lockdown_profile_usb_authorization", "lockdown_profile_1_0", q.at("profile_1_0"), 200);
    add_usb_list("lockdown_profile_usb_bridged", "lockdown_profile_1_8", p.at("profile_1_8"), 100);
    add_usb_list("lockdown_profile_usb_bridged", "lockdown_profile_1_8", q.at("profile_1_8"), 300);
    add_certificate(p.at("profile_1_10"), 3, 1, "P3");
    add_certificate(p.at("profile_1_10"), 4, 1, "P4");
    add_certificate(p.at("profile_1_10"), 5, 1, "P5");
    add_certificate(q.at("profile_1_10"), 3, 2, "Q3");
    add_certificate(q.at("profile_1_10"), 4, 0, "Q4");
    add_topology(p.at("profile_1_12"), 2, 0, 100);
    add_topology(q.at("profile_1_12"), 2, 1, 1280);
    add_topology(p.at("profile_1_12"), 4, 1, 640);
    add_topology(q.at("profile_1_12"), 4, 1, 1920);

    ASSERT_EQ(0, read_chain("P")) << logged_since_mark();
    const vorn_core_lockdown_profile &m = chain->merged;
    EXPECT_EQ(1, m.profile_1_0_usb_authorization.present);
    EXPECT_EQ(0, m.profile_1_1_usb_unauthorization.present);
    EXPECT_EQ(1, m.profile_1_8_usb_bridged.present);
    for (uint32_t i = 0; i < VALT_VORN_DALOCL_USB_RULE_ENTRIES; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(200 + i, m.profile_1_0_usb_authorization.usb_authorization_params.authorization_mask_array[i]
                               .usb_device.vendor_id);
        EXPECT_EQ(100 + i,
                  m.profile_1_8_usb_bridged.usb_bridged_params.bridged_mask_array[i].bridged_device.vendor_id);
    }

    for (uint32_t i = 0; i < VALT_VORN_DALOCL_CERTIFICATE_STORE_SLOTS; ++i) {
        SCOPED_TRACE(i);
        const certificate_store_profile &slot = m.profile_1_10_certificate_store[i];
        EXPECT_EQ(i, slot.certificate_store_params.certificate_index);
        EXPECT_EQ(i == 3 || i == 5, slot.present != 0);
    }
    EXPECT_STREQ("Q3", m.profile_1_10_certificate_store[3].certificate_store_params.certificate);
    EXPECT_EQ(2u, m.profile_1_10_certificate_store[3].certificate_store_params.usage);
    EXPECT_STREQ("P5", m.profile_1_10_certificate_store[5].certificate_store_params.certificate);

    // 2 ports: the parent's is not enabled, so the child's; 4 ports: the parent's.
    const display_topology_profile &two = m.profile_1_12_display_topology[0];
    const display_topology_profile &four = m.profile_1_12_display_topology[1];
    EXPECT_EQ(1, two.present);
    EXPECT_EQ(2u, two.display_topology_params.display_topology_array_size);
    EXPECT_EQ(1280u, two.display_topology_params.display_topology_array[0].width);
    EXPECT_EQ(1281u, two.display_topology_params.display_topology_array[1].width);
    EXPECT_EQ(1, four.present);
    EXPECT_EQ(4u, four.display_topology_params.display_topology_array_size);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(640 + i, four.display_topology_params.display_topology_array[i].width);

}

// ---- the connection type adjustment ---------------------------------------------------------------

struct ConnectionCase {
    const char *type; // nullptr: not stored
    int rc;
    const char *vdm_address;
    const char *vorn_address;
    const char *logged;
};

const ConnectionCase connection_cases[] = {
    {nullptr, 0, "vdm.example", "vorn.example", nullptr},
    {"0", 0, "", "", nullptr},
    {"1", 0, "", "", nullptr},
    {"2", 0, "vdm.example", "", nullptr},
    {"5", 0, "vdm.example", "", nullptr},
    {"6", 0, "", "vorn.example", nullptr},
    {"7", -500, nullptr, nullptr, "profile contained illegal connection type 7"},
    {"8", -500, nullptr, nullptr, "profile contained illegal connection type 8"},
    {"9", 0, "vdm.example", "vorn.example", "profile contained unknown connection type 9"},
};

TEST_F(ChainTest, ConnectionTypeAdjustment)
{
    // A type the device interface does not know yet.
    exec("INSERT INTO dalo_session_connection_type_type VALUES (100, 'future type', 9)");
    for (const ConnectionCase &c : connection_cases) {
        SCOPED_TRACE(c.type ? c.type : "unset");
        exec("DELETE FROM lockdown_profiles");
        std::map<std::string, Columns> rows{{"profile_1_0", {{"operation_params.vorn_address", "vorn.example"}}},
                                            {"profile_1_3", {{"vdm_params.vdm_server_address", "vdm.example"}}}};
        if (c.type)
            rows["profile_1_10"] = {{"session_connection_type_params.value", c.type}};
        add_sections(add_profile("P"), rows);
        log_mark();
        EXPECT_EQ(c.rc, read_chain("P"));
        if (c.vdm_address) {
            EXPECT_EQ(c.vdm_address, field_text(chain->merged, "profile_1_3", "vdm_params.vdm_server_address"));
            EXPECT_EQ(c.vorn_address, field_text(chain->merged, "profile_1_0", "operation_params.vorn_address"));
            // An emptied address stays set, so that the device is given the empty one.
            EXPECT_EQ(1, flag_of(chain->merged, "profile_1_3", "vdm_params.vdm_server_address"));
            EXPECT_EQ(1, flag_of(chain->merged, "profile_1_0", "operation_params.vorn_address"));
        }
        if (c.logged)
            expect_logged(c.logged);
        else
            EXPECT_EQ("", logged_since_mark());
    }
}

// ---- chains that do not end ---------------------------------------------------------------------

TEST_F(ChainTest, RepeatedProfileEndsTheRead)
{
    add_sections(add_profile("P"), {{"profile_1_0", {{"password_params.password", "p-device-secret"}}}});
    add_profile("Q");
    set_child("P", "Q");
    set_child("Q", "P");
    log_mark();
    std::string last;
    EXPECT_EQ(-500, read_chain("P", &last));
    EXPECT_EQ("P", last);
    expect_logged("vorn_core_lockdown_lockdown_get_profile_settings: profile P returns to itself");

    // P -> Q -> R -> Q: the read ends where R names Q again, with each profile read once: the name is
    // the repeated one, and each certificate slot holds R's, the last read (a read that went on
    // round the loop until some other bound would end on another name and another slot).
    exec("DELETE FROM lockdown_profiles");
    add_profile("P");
    const auto q = add_sections(add_profile("Q"), {{"profile_1_10", {}}});
    const auto r = add_sections(add_profile("R"), {{"profile_1_10", {}}});
    set_child("P", "Q");
    set_child("Q", "R");
    set_child("R", "Q");
    add_certificate(q.at("profile_1_10"), 1, 1, "Q1");
    add_certificate(r.at("profile_1_10"), 1, 1, "R1");
    log_mark();
    EXPECT_EQ(-500, read_chain("P", &last));
    EXPECT_EQ("Q", last);
    EXPECT_STREQ("R1", chain->step.profile_1_10_certificate_store[1].certificate_store_params.certificate);
    EXPECT_STREQ("R1", chain->merged.profile_1_10_certificate_store[1].certificate_store_params.certificate);
    expect_logged("vorn_core_lockdown_lockdown_get_profile_settings: profile Q returns to itself");
}

TEST_F(ChainTest, ChainOfThirtyTwoIsReadAndLongerEndsTheRead)
{
    // C0 -> C1 -> ... -> C32.
    const int longest = VORN_CORE_LOCKDOWN_CHAIN_MAX_PROFILES;
    for (int i = longest; i >= 0; --i) {
        add_sections(add_profile("C" + std::to_string(i)),
                     {{"profile_1_0", {{"ntp_params.port", std::to_string(1000 + i)}}}});
        if (i < longest)
            set_child("C" + std::to_string(i), "C" + std::to_string(i + 1));
    }
    std::string last;
    log_mark();
    EXPECT_EQ(0, read_chain("C1", &last)) << logged_since_mark();
    EXPECT_EQ("C32", last);
    EXPECT_EQ("1001", field_text(chain->merged, "profile_1_0", "ntp_params.port"));

    log_mark();
    EXPECT_EQ(-500, read_chain("C0", &last));
    EXPECT_EQ("C32", last);
    expect_logged("child chain longer than 32 profiles at profile C32");
}

// ---- profiles the read refuses ----------------------------------------------------------------

TEST_F(ChainTest, RefusedProfilesNameTheirRead)
{
    struct Refusal {
        const char *what;
        std::function<void(const std::string &child_id)> arrange;
        std::vector<std::string> logged;
    };
    const Refusal refusals[] = {
        {"seven USB authorization rows in the child",
         [this](const std::string &child_id) {
             const auto ids = this->add_sections(child_id, {{"profile_1_0", {}}});
             this->add_usb_list("lockdown_profile_usb_authorization", "lockdown_profile_1_0", ids.at("profile_1_0"), 0, 7);
         },
         {"required 10 rows, found 7",
          "vorn_core_lockdown_lockdown_get_profile_settings: "
          "valt_vorn_core_database_get_lockdown_manager_profile_1_0_usb_authorization failed"}},
        {"an over-long syslog host name in the child",
         [this](const std::string &child_id) {
             this->exec("ALTER TABLE lockdown_profile_1_9 ALTER COLUMN syslog_hostname TYPE varchar(300)");
             this->add_sections(child_id, {{"profile_1_9", {{"syslog_params.hostname", std::string(256, 'h')}}}});
         },
         {"vorn_core_lockdown_lockdown_get_profile_settings: "
          "valt_vorn_core_database_get_lockdown_manager_profile_1_9 failed"}},
        {"an over-long certificate in the child",
         [this](const std::string &child_id) {
             this->exec("ALTER TABLE lockdown_profile_certificate_store ALTER COLUMN certificate TYPE varchar(7000)");
             const auto ids = this->add_sections(child_id, {{"profile_1_10", {}}});
             this->add_certificate(ids.at("profile_1_10"), 2, 1, std::string(6143, 'c'));
         },
         {"vorn_core_lockdown_lockdown_get_profile_settings: "
          "valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store failed"}},
        {"a host's connection type in the child",
         [this](const std::string &child_id) {
             this->add_sections(child_id, {{"profile_1_10", {{"session_connection_type_params.value", "8"}}}});
         },
         {"profile contained illegal connection type 8"}},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        exec("DELETE FROM lockdown_profiles");
        add_sections(add_profile("P"), {{"profile_1_0", {{"password_params.password", "p-device-secret"}}},
                                        {"profile_1_7", {{"vdm_kiosk_mode_params.vdm_kiosk_mode_password",
                                                          "p-kiosk-secret"}}}});
        const std::string child_id = add_profile("Q");
        add_sections(add_profile("R"), {{"profile_1_8", {{"vdm_logon_params.vdm_logon_password", "q-logon-secret"}}}});
        set_child("P", "Q");
        set_child("Q", "R");
        r.arrange(child_id);
        log_mark();
        EXPECT_EQ(-500, read_chain("P"));
        for (const std::string &text : r.logged)
            expect_logged(text);
        const std::string logged = logged_since_mark();
        for (const char *password : passwords)
            EXPECT_EQ(std::string::npos, logged.find(password)) << password << " logged";
    }
}

} // namespace
