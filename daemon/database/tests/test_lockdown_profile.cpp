// Lockdown profile reads against the real schema: every column of every version table into its
// field and flag, rows that are missing, the child chain, the USB lists, certificates, display
// topology and ports, the profile file by processor class, and the failures (warnings from the
// server, truncated texts, masks wider than 32 bits).
#include "queue_ops_fixture.h"
#include "valt_vorn_core_database_profile.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace queue_ops_test {
namespace {

using Section = vorn_core_lockdown_profile_section_info;
using Column = vorn_core_lockdown_profile_column;
// One shape for the section readers, whatever struct each fills, so that a single loop can drive
// them from the section table. The section travels as void *; the caller must hand over storage of
// the struct that belongs to the chosen reader, since the type is no longer checked here.
typedef int (*section_reader)(vorn_core_database_connection *, const char *, void *);

// Wraps a typed reader, given as a template argument, in a function that takes void *. Each
// instantiation is a real function with the section_reader signature, so the table below needs no
// cast between function pointer types; calling through such a cast pointer would be undefined
// behaviour.
template <typename S, int (*Read)(vorn_core_database_connection *, const char *, S *)>
int read_as(vorn_core_database_connection *connection, const char *name, void *section)
{
    return Read(connection, name, static_cast<S *>(section));
}

// Pastes the version suffix into both the struct name and the function name, so the two cannot
// drift apart: READER(1_4) is read_as over vorn_core_lockdown_profile_1_4 and the reader whose
// name ends in profile_1_4.
#define READER(v) \
    &read_as<vorn_core_lockdown_profile_##v, valt_vorn_core_database_get_lockdown_manager_profile_##v>
// In the order of vorn_core_lockdown_profile_sections.
const section_reader readers[VORN_CORE_LOCKDOWN_PROFILE_SECTIONS] = {
    READER(1_0), READER(1_1), READER(1_2),  READER(1_3),  READER(1_4),  READER(1_6), READER(1_7),
    READER(1_8), READER(1_9), READER(1_10), READER(1_11), READER(1_12), READER(1_13),
};
#undef READER

// Finds a section by its name and returns the table's own element, not a copy, because reader_of
// works from the element's address. An unknown name throws, so a misspelt section ends the test
// instead of checking the wrong one.
const Section &section(const char *name)
{
    for (const Section &s : vorn_core_lockdown_profile_sections)
        if (std::string(s.name) == name)
            return s;
    throw std::runtime_error(name);
}

section_reader reader_of(const Section &s)
{
    // The pointer difference is the element's index in the section table, and readers has the same
    // order, so the index picks the matching reader. The argument must therefore be a reference
    // into vorn_core_lockdown_profile_sections: loops that take a Section by value would break
    // this.
    return readers[&s - vorn_core_lockdown_profile_sections];
}

// Makes a name a quoted SQL identifier. Columns such as enum-type-dalo_session_type_id contain
// hyphens and 8021x_authentication_identity starts with a digit, so PostgreSQL would not parse
// them bare. A double quote inside the name is not escaped, so names must not contain one.
std::string quoted(const std::string &name)
{
    return "\"" + name + "\"";
}

// First offset where two buffers differ, -1 when equal.
long first_difference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    // Compares the common length first. If that part is equal but the sizes are not, the shorter
    // size is the first offset without a partner: {1, 2} against {1, 2, 3} gives 2.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// Fixture for the profile reads: adds helpers that store profiles and their version rows on top of
// the queue fixture, and holds one record for the reads to fill. The helpers return ids as text,
// ready to be passed as a parameter of the next insert.
class ProfileTest : public QueueOpsTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, as the helpers here use its database. make_unique
        // value-initialises the record, so a plain struct starts as zeros, and tests may expect a
        // field that no read has touched to be 0 or the empty string.
        QueueOpsTest::SetUp();
        profile = std::make_unique<vorn_core_lockdown_profile>();
    }

    // A profile of that name (with its child) and its id.
    std::string add_profile(const std::string &name, const std::string &child = "")
    {
        if (child.empty())
            return value("INSERT INTO lockdown_profiles (name) VALUES (?) RETURNING lockdown_profile_id",
                         {Param::of(name)});
        // The child's id comes from a SELECT on its name, so the child must already be stored.
        // With no profile of that name the SELECT yields no row and nothing is inserted, which
        // leaves no id to return.
        return value("INSERT INTO lockdown_profiles (name, child_lockdown_profile_id) "
                     "SELECT ?, lockdown_profile_id FROM lockdown_profiles WHERE name = ? RETURNING lockdown_profile_id",
                     {Param::of(name), Param::of(child)});
    }
    // The profile's row of a version or list table with these columns set; its id.
    std::string add_row(const std::string &table, const std::string &parent_column, const std::string &parent_id,
                        const std::vector<std::pair<std::string, std::string>> &columns = {})
    {
        return insert_row(table, parent_column, parent_id, columns);
    }
    // Version tables hang off the profile directly, so the parent column is fixed here. Columns
    // left out of the list are not named in the call; the tests count on them being NULL.
    std::string add_version_row(const std::string &table, const std::string &profile_id,
                                const std::vector<std::pair<std::string, std::string>> &columns = {})
    {
        return add_row(table, "lockdown_profile_id", profile_id, columns);
    }
    // id and key of a lookup row: the one whose key is `key`, else the greatest key.
    std::pair<std::string, std::string> lookup_row(const Column &c, const char *key = nullptr)
    {
        std::vector<vorn_db_test::Row> rows;
        // Id and key are both cast to text, so one function serves lookup tables with numeric keys
        // and those with text keys, and the comparison with `key` works for both.
        std::string sql = "SELECT " + quoted(std::string(c.lookup) + "_id") + "::text, " + quoted(c.key) +
                          "::text FROM " + quoted(c.lookup);
        sql += key ? " WHERE " + quoted(c.key) + "::text = ?" : " ORDER BY " + quoted(c.key) + " DESC LIMIT 1";
        std::vector<Param> params;
        if (key)
            params.push_back(Param::of(key));
        SQLRETURN rc = db.query(sql, params, rows);
        // A non-fatal check, since the ASSERT macros return without a value and so cannot stand in
        // a function that returns one. The SQL and the diagnostics are printed because the
        // statement is put together from the column table.
        EXPECT_EQ(SQL_SUCCESS, rc) << sql << db.diagnostics();
        // No row, several rows, or a NULL in either column gives a marker pair. It is no valid id,
        // so a test that goes on with it fails visibly rather than storing something else.
        if (rows.size() != 1 || !rows[0][0] || !rows[0][1])
            return {"<none>", "<none>"};
        return {*rows[0][0], *rows[0][1]};
    }
    // Removes the CHECK constraints of a table, to store what the schema refuses.
    void drop_checks(const std::string &table)
    {
        std::vector<vorn_db_test::Row> rows;
        // In pg_constraint contype 'c' means CHECK, so primary and foreign keys stay in force. The
        // regclass cast turns the table name into the object id that conrelid holds, and fails if
        // there is no such table. The ASSERT leaves this helper only; the calling test runs on.
        ASSERT_EQ(SQL_SUCCESS, db.query("SELECT conname FROM pg_constraint WHERE contype = 'c' AND conrelid = ?::regclass",
                                        {Param::of(table)}, rows));
        // The constraint names are taken from the catalogue, so the tests need not know what the
        // schema calls them.
        for (const auto &row : rows)
            exec("ALTER TABLE " + quoted(table) + " DROP CONSTRAINT " + quoted(*row[0]));
    }

    std::unique_ptr<vorn_core_lockdown_profile> profile;
};

// ---- the column tables ------------------------------------------------------------------------

// Each version table's columns are read exactly once, each into a field that lies inside its section
// and sets a flag that lies inside one of the section's flags members.
TEST_F(ProfileTest, SectionTablesCoverEveryColumnOfTheirTable)
{
    // End of the section before, to check that the sections lie in ascending order without
    // overlap. If one ends at byte 100, the next may start at 100 or later: gaps are allowed,
    // since the record also holds members that are not sections.
    size_t previous_end = 0;
    for (const Section &s : vorn_core_lockdown_profile_sections) {
        SCOPED_TRACE(s.name);
        // The table name follows from the section name: profile_1_8 is stored in
        // lockdown_profile_1_8. Tests use both spellings, so the relation is pinned here.
        EXPECT_EQ(std::string("lockdown_") + s.name, s.table);
        EXPECT_GE(s.offset, previous_end);
        previous_end = s.offset + s.size;

        std::vector<vorn_db_test::Row> rows;
        // Leaves out the two key columns, the profile's id and the row's own id
        // (lockdown_profile_1_8_id in lockdown_profile_1_8). What remains is what a read has to
        // deliver.
        ASSERT_EQ(SQL_SUCCESS, db.query("SELECT column_name FROM information_schema.columns WHERE table_name = ? "
                                        "AND column_name NOT IN ('lockdown_profile_id', ?)",
                                        {Param::of(s.table), Param::of(std::string(s.table) + "_id")}, rows));
        std::set<std::string> stored;
        for (const auto &row : rows)
            stored.insert(*row[0]);
        std::set<std::string> read;
        for (uint32_t i = 0; i < s.column_count; ++i) {
            const Column &c = s.columns[i];
            SCOPED_TRACE(c.label);
            // insert(...).second is false if the name is already in the set, so a column listed
            // twice is reported here; the comparison of the sets at the end could not see it.
            EXPECT_TRUE(read.insert(c.column).second) << "read twice";
            EXPECT_LE(c.field + c.size, s.size);
            // The field size must suit the form: 256 bytes for a text with its terminator, 1 for a
            // boolean, and a 32-bit word for the other forms, the byte form included.
            EXPECT_EQ(c.form == VORN_CORE_LOCKDOWN_PROFILE_STRING ? 256u
                      : c.form == VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN ? 1u
                                                                   : 4u,
                      c.size);
            // Columns under this rule have no flag of their own: NULL is simply read as 0. Their
            // flag offset therefore means nothing and is not checked.
            if (c.rule == VORN_CORE_LOCKDOWN_PROFILE_NULL_IS_ZERO)
                continue;
            // Counts the flags members whose half-open byte range holds the flag. 0 means that the
            // flag would be written outside the part a read clears, so it could stay set from an
            // earlier read; 2 means that the members overlap.
            int members = 0;
            for (uint32_t k = 0; k < s.flags_count; ++k)
                members += c.flag >= s.flags[k].offset && c.flag < s.flags[k].offset + s.flags[k].size;
            EXPECT_EQ(1, members) << "flag outside the flags members";
        }
        // Equality works in both directions: a column added to the schema but not to the column
        // table fails here, and so does an entry for a column that the schema does not have.
        EXPECT_EQ(stored, read);
    }
}

// Each column stored alone: the read answers 0, clears the section's flags, sets exactly that
// column's flag and stores exactly its value, and leaves every other byte of the section as it was.
TEST_F(ProfileTest, EachColumnAloneSetsExactlyItsFlag)
{
    const std::string id = add_profile("P");
    // Neither 0 nor 1, so a byte that the read left alone differs from a flag it cleared and from
    // one it set.
    const unsigned char pattern = 0x5a;
    for (const Section &s : vorn_core_lockdown_profile_sections) {
        for (uint32_t i = 0; i < s.column_count; ++i) {
            const Column &c = s.columns[i];
            SCOPED_TRACE(c.label);
            // The stored value, and the value the field must then hold.
            std::string stored, expected;
            if (c.lookup) {
                // A lookup column stores the id of a lookup row, while the field receives that
                // row's key, so the two strings differ here. Under FLAG_WHEN_ONE the row with key
                // 1 is taken, because another key would leave the flag at 0 and the expectation
                // below would not hold.
                auto row = lookup_row(c, c.rule == VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE ? "1" : nullptr);
                stored = row.first;
                expected = row.second;
            } else {
                switch (c.form) {
                case VORN_CORE_LOCKDOWN_PROFILE_STRING:
                    // The text holds the column's own name, so two text columns that are swapped
                    // give different bytes.
                    expected = "v:" + std::string(c.column);
                    break;
                case VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN:
                    expected = "1";
                    break;
                case VORN_CORE_LOCKDOWN_PROFILE_BYTE:
                    // Above 127, so a value read as a signed byte and then widened would come out
                    // negative and differ. Adding the index keeps neighbouring columns apart.
                    expected = std::to_string(200 + i);
                    break;
                default: // above 2^31: read as unsigned
                    expected = std::to_string(4000000000u + i);
                }
                stored = expected;
            }
            // The old row goes first so that the profile has one row in this table, with nothing
            // stored from the column tested before.
            exec("DELETE FROM " + quoted(s.table));
            add_version_row(s.table, id, {{c.column, stored}});

            // Both buffers start with the pattern, and the reader writes into the second. The
            // vector is exactly as long as the section.
            std::vector<unsigned char> before(s.size, pattern), after(before);
            ASSERT_EQ(0, reader_of(s)(connection, "P", after.data()));

            // Builds the expected bytes in the order in which they may overlap: flags members
            // cleared, zeros for NULL columns of the NULL_IS_ZERO rule, then the value, and the
            // column's own flag last. Setting the flag before the clearing would erase it again.
            std::vector<unsigned char> want(before);
            for (uint32_t k = 0; k < s.flags_count; ++k)
                std::memset(&want[s.flags[k].offset], 0, s.flags[k].size);
            for (uint32_t k = 0; k < s.column_count; ++k) // erase bytes of NULL columns read as 0
                if (k != i && s.columns[k].rule == VORN_CORE_LOCKDOWN_PROFILE_NULL_IS_ZERO)
                    want[s.columns[k].field] = 0;
            if (c.form == VORN_CORE_LOCKDOWN_PROFILE_STRING) {
                // Copies the terminator too, but no more. The rest of the 256 bytes is expected to
                // keep the pattern, so a read that pads the field with zeros fails.
                std::memcpy(&want[c.field], expected.c_str(), expected.size() + 1);
            } else if (c.form == VORN_CORE_LOCKDOWN_PROFILE_BOOLEAN) {
                // Taken from the expected text and not fixed at 1, because a boolean may also come
                // through a lookup, where its value is the key of the row that was found.
                want[c.field] = static_cast<unsigned char>(std::stoul(expected));
            } else {
                // Parsed as long long, since the values from 4000000000 up exceed a signed 32-bit
                // integer and std::stoi would throw. The conversion to uint32_t keeps them whole.
                uint32_t word = static_cast<uint32_t>(std::stoll(expected));
                std::memcpy(&want[c.field], &word, sizeof word);
            }
            // Of the rules handled here, the NULL_IS_ZERO one raises no flag. For the other two a
            // flag is due: the column is stored, and under FLAG_WHEN_ONE its key was chosen as 1
            // above.
            if (c.rule == VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_STORED || c.rule == VORN_CORE_LOCKDOWN_PROFILE_FLAG_WHEN_ONE)
                want[c.flag] = 1;
            // One number instead of two dumps: on failure the message shows the offset in the
            // section of the first wrong byte, to be looked up in the column table.
            EXPECT_EQ(-1, first_difference(want, after)) << "stored " << stored;
        }
    }
}

// Columns into the fields the device interface names, independently of the column tables.
TEST_F(ProfileTest, ColumnsLandInTheirNamedFields)
{
    const std::string id = add_profile("P");
    vorn_core_lockdown_profile &p = *profile;

    // One column is stored and the others are left out, so the flag and the value can be traced to
    // mtu_size. The name beside the value belongs to no column stored here and stays the empty
    // string from SetUp.
    add_version_row("lockdown_profile_1_0", id, {{"mtu_size", "576"}});
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_0(connection, "P", &p.profile_1_0));
    EXPECT_EQ(1, p.profile_1_0.mtu_size_params_set);
    EXPECT_EQ(576u, p.profile_1_0.mtu_size_params.value);
    EXPECT_STREQ("", p.profile_1_0.mtu_size_params.name);
    EXPECT_EQ(0, p.profile_1_0.erase_usb_authorizations_when_empty);

    // The second read goes into the struct that still holds the first one's result, which is what
    // shows that an old flag is cleared. Lookup ids are selected by their key, de_DE for the
    // layout and 2 for the power button, so the test does not depend on how the lookup rows are
    // numbered.
    exec("UPDATE lockdown_profile_1_0 SET mtu_size = NULL, ntp_hostname = 'ntp.example', "
         "\"enum-keyboard_layout-dalo_keyboard_layout_type_id\" = "
         "(SELECT dalo_keyboard_layout_type_id FROM dalo_keyboard_layout_type WHERE dalo_value = 'de_DE'), "
         "\"enum-client_power_button-dalo_client_power_button_func_type_id\" = "
         "(SELECT dalo_client_power_button_func_type_id FROM dalo_client_power_button_func_type WHERE enum_value = 2), "
         "erase_usb_authorizations_when_empty = 1");
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_0(connection, "P", &p.profile_1_0));
    EXPECT_EQ(0, p.profile_1_0.mtu_size_params_set); // cleared; the value stays
    EXPECT_EQ(576u, p.profile_1_0.mtu_size_params.value);
    EXPECT_EQ(1, p.profile_1_0.ntp_params_set.hostname);
    EXPECT_EQ(0, p.profile_1_0.ntp_params_set.port);
    EXPECT_STREQ("ntp.example", p.profile_1_0.ntp_params.hostname);
    EXPECT_EQ(1, p.profile_1_0.operation_params_set.keyboard_layout);
    EXPECT_EQ(0, p.profile_1_0.operation_params_set.lang);
    EXPECT_STREQ("de_DE", p.profile_1_0.operation_params.keyboard_layout);
    EXPECT_EQ(1, p.profile_1_0.client_power_button_function_params_set.client_power_button);
    EXPECT_EQ(2u, p.profile_1_0.client_power_button_function_params.client_power_button);
    EXPECT_EQ(1, p.profile_1_0.erase_usb_authorizations_when_empty);

    // The session type comes back as its number.
    add_version_row("lockdown_profile_1_1", id,
                    {{"enum-type-dalo_session_type_id",
                      value("SELECT dalo_session_type_id FROM dalo_session_type WHERE enum_value = 1")}});
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_1(connection, "P", &p.profile_1_1));
    EXPECT_EQ(1, p.profile_1_1.session_type_params_set.type);
    EXPECT_EQ(1u, p.profile_1_1.session_type_params.type);

    add_version_row("lockdown_profile_1_10", id,
                    {{"vdm_server_cache_entry_7", "broker-7"},
                     {"enable_8021x_authentication", "1"},
                     {"8021x_authentication_identity", "who"}});
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_10(connection, "P", &p.profile_1_10));
    // The number in the column name is the zero-based array index: vdm_server_cache_entry_7 must
    // set element 7 and leave the flags of the other entries at 0. A shift by one would show at 6
    // or 8.
    for (int e = 0; e < VALT_VORN_DALOCL_VDM_SERVER_CACHE_ENTRIES; ++e)
        EXPECT_EQ(e == 7, p.profile_1_10.vdm_server_cache_params_set.vdm_server_cache_entry_array[e]) << e;
    EXPECT_STREQ("broker-7", p.profile_1_10.vdm_server_cache_params.vdm_server_cache_entry_array[7].value);
    const vorn_core_lockdown_authentication_8021x_params_set &auth = p.profile_1_10.authentication_8021x_params_set;
    // The flag says that the column is stored, the params member further down what it holds. Both
    // are 1 here, but they answer different questions; the DVI columns below show them apart.
    EXPECT_EQ(1, auth.enable);
    EXPECT_EQ(0, auth.authentication_type);
    EXPECT_EQ(1, auth.identity);
    EXPECT_EQ(0, auth.password);
    EXPECT_EQ(1u, p.profile_1_10.authentication_8021x_params.enable);
    EXPECT_STREQ("who", p.profile_1_10.authentication_8021x_params.identity);

    // A time-out above 255 is read whole.
    add_version_row("lockdown_profile_1_12", id, {{"session_lost_timeout_ret", "600"}});
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_12(connection, "P", &p.profile_1_12));
    EXPECT_EQ(1, p.profile_1_12.session_lost_timeout_params_set);
    EXPECT_EQ(600u, p.profile_1_12.session_lost_timeout_params.value);

    // A stored 0 is not the same as NULL: DVI 3 and DVI 4 both get their flag, one with value 1
    // and one with value 0, while DVI 1 and 2 are not stored and get none.
    add_version_row("lockdown_profile_1_13", id,
                    {{"enable_dvi3_monitor_emulation", "1"}, {"enable_dvi4_monitor_emulation", "0"}});
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_13(connection, "P", &p.profile_1_13));
    const vorn_core_lockdown_monitor_emulation_params_set &dvi = p.profile_1_13.monitor_emulation_params_set;
    EXPECT_EQ(0, dvi.enable_dvi1_monitor_emulation);
    EXPECT_EQ(0, dvi.enable_dvi2_monitor_emulation);
    EXPECT_EQ(1, dvi.enable_dvi3_monitor_emulation);
    EXPECT_EQ(1, dvi.enable_dvi4_monitor_emulation);
    EXPECT_EQ(1, p.profile_1_13.monitor_emulation_params.enable_dvi3_monitor_emulation);
    EXPECT_EQ(0, p.profile_1_13.monitor_emulation_params.enable_dvi4_monitor_emulation);
}

// The clear-cache request is imposed only when the profile says 1.
TEST_F(ProfileTest, ClearCacheFlagOnlyForOne)
{
    const std::string id = add_profile("P");
    add_version_row("lockdown_profile_1_12", id);
    for (int stored : {0, 1}) {
        SCOPED_TRACE(stored);
        exec("UPDATE lockdown_profile_1_12 SET dalo_clear_verified_vcs_address_cache_mode_id = "
             "(SELECT dalo_clear_verified_vcs_address_cache_mode_id FROM dalo_clear_verified_vcs_address_cache_mode "
             "WHERE enum_value = ?)",
             {Param::of(std::to_string(stored))});
        vorn_core_lockdown_profile_1_12 &s = profile->profile_1_12;
        // Set beforehand, so for the stored 0 the check proves that the read clears the flag, not
        // merely that it fails to set it. The value is delivered in both rounds; the flag alone
        // depends on it being 1.
        s.clear_verified_vcs_address_cache_params_set = 1;
        ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_12(connection, "P", &s));
        EXPECT_EQ(stored == 1, s.clear_verified_vcs_address_cache_params_set);
        EXPECT_EQ(static_cast<uint32_t>(stored), s.clear_verified_vcs_address_cache_params.value);
    }
}

// ---- rows that are missing ----------------------------------------------------------------------

TEST_F(ProfileTest, NoRowLeavesTheSectionUntouched)
{
    add_profile("P");
    for (const Section &s : vorn_core_lockdown_profile_sections) {
        SCOPED_TRACE(s.name);
        // Two ways to have no row: "P" exists but has no row in the version table, and "nobody" is
        // no profile at all. Both answer -510, and the flags are not cleared either, so a caller
        // must look at the return code before it uses the section.
        for (const char *name : {"P", "nobody"}) {
            std::vector<unsigned char> before(s.size, 0xa5), after(before);
            EXPECT_EQ(-510, reader_of(s)(connection, name, after.data()));
            EXPECT_EQ(-1, first_difference(before, after));
        }
    }
    // A missing row is an ordinary answer, not an error, so nothing may reach the log.
    EXPECT_EQ("", logged_since_mark());
}

// The lockdown manager passes one buffer as name and child name and so walks the chain.
TEST_F(ProfileTest, ChildChainWithOneBuffer)
{
    // Stored from the end of the chain, because add_profile looks up the child by name and needs
    // it to exist.
    add_profile("C");
    add_profile("B", "C");
    add_profile("A", "B");
    char name[256] = "A";
    std::vector<std::string> chain{name};
    int rc;
    // Name and result share the buffer, so the read must be done with the name before it writes
    // the child. The buffer goes from "A" to "B" to "C"; C has no child, so the third call answers
    // -510 and leaves "C" in place. A chain that closed on itself would keep this loop running.
    while ((rc = valt_vorn_core_database_get_lockdown_manager_profile_child_profile(connection, name, name)) == 0)
        chain.push_back(name);
    EXPECT_EQ(-510, rc);
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), chain);
    EXPECT_STREQ("C", name);

    // With separate buffers: an unknown profile gives the same -510 as a profile without a child,
    // and the output keeps its text.
    char child[256] = "untouched";
    EXPECT_EQ(-510, valt_vorn_core_database_get_lockdown_manager_profile_child_profile(connection, "nobody", child));
    EXPECT_STREQ("untouched", child);
    EXPECT_EQ("", logged_since_mark());
}

// ---- USB lists --------------------------------------------------------------------------------

struct UsbList {
    // Version table whose row owns the list. The list table refers to it by this name with _id
    // appended, which is how the tests form the parent column.
    const char *version;
    const char *table;
    // Also tells the two layouts apart: lists with this lookup have an any specifier and the
    // device class columns, while the bridged list has one specifier and the vendor and product
    // ids.
    const char *any_lookup;   // nullptr: bridged
    const char *class_lookup; // or the bridged specifier's
    // Takes the whole record and picks its own list member, so the three lists share one signature
    // although their structs differ.
    int (*read)(vorn_core_database_connection *, const char *, vorn_core_lockdown_profile &);
};

// The readers are lambdas without captures, which convert to the plain function pointer in
// UsbList. Each entry must name the version table that its list hangs off, or the rows would be
// stored under the wrong parent.
const UsbList usb_lists[] = {
    {"lockdown_profile_1_0", "lockdown_profile_usb_authorization", "dalo_usb_authorization_any_specifier_type",
     "dalo_usb_authorization_class_id_specifier_type",
     [](vorn_core_database_connection *c, const char *n, vorn_core_lockdown_profile &p) {
         return valt_vorn_core_database_get_lockdown_manager_profile_1_0_usb_authorization(
             c, n, &p.profile_1_0_usb_authorization);
     }},
    {"lockdown_profile_1_1", "lockdown_profile_usb_unauthorization", "dalo_usb_unauthorization_any_specifier_type",
     "dalo_usb_unauthorization_class_id_specifier_type",
     [](vorn_core_database_connection *c, const char *n, vorn_core_lockdown_profile &p) {
         return valt_vorn_core_database_get_lockdown_manager_profile_1_1_usb_unauthorization(
             c, n, &p.profile_1_1_usb_unauthorization);
     }},
    {"lockdown_profile_1_8", "lockdown_profile_usb_bridged", nullptr, "dalo_usb_bridged_specifier_type",
     [](vorn_core_database_connection *c, const char *n, vorn_core_lockdown_profile &p) {
         return valt_vorn_core_database_get_lockdown_manager_profile_1_8_usb_bridged(c, n, &p.profile_1_8_usb_bridged);
     }},
};

// present and the items of a list member of the record, as bytes.
std::vector<unsigned char> list_bytes(const vorn_core_lockdown_profile &p, const UsbList &list, uint8_t *present)
{
    // Returns a copy, so a snapshot taken before a read is not changed by it. The flag goes out
    // separately because it may change in cases where the items must not. A list added to
    // usb_lists needs its own branch here; the last one takes whatever is not matched above.
    const unsigned char *begin;
    size_t size;
    std::string table = list.table;
    if (table == "lockdown_profile_usb_authorization") {
        *present = p.profile_1_0_usb_authorization.present;
        begin = reinterpret_cast<const unsigned char *>(&p.profile_1_0_usb_authorization.usb_authorization_params);
        size = sizeof p.profile_1_0_usb_authorization.usb_authorization_params;
    } else if (table == "lockdown_profile_usb_unauthorization") {
        *present = p.profile_1_1_usb_unauthorization.present;
        begin = reinterpret_cast<const unsigned char *>(&p.profile_1_1_usb_unauthorization.usb_unauthorization_params);
        size = sizeof p.profile_1_1_usb_unauthorization.usb_unauthorization_params;
    } else {
        *present = p.profile_1_8_usb_bridged.present;
        begin = reinterpret_cast<const unsigned char *>(&p.profile_1_8_usb_bridged.usb_bridged_params);
        size = sizeof p.profile_1_8_usb_bridged.usb_bridged_params;
    }
    return std::vector<unsigned char>(begin, begin + size);
}

// A list has exactly ten items. Ten rows are delivered in index order, none gives -510, and
// another number is an error that leaves the items alone, so a caller is not handed part of a
// list.
TEST_F(ProfileTest, UsbListsAreReadWholeOrNotAtAll)
{
    const std::string id = add_profile("P");
    for (const UsbList &list : usb_lists) {
        // One version row serves the four counts; the list rows below it are replaced in each
        // round.
        const std::string version_id = add_version_row(list.version, id);
        for (int count : {0, 9, 10, 11}) {
            SCOPED_TRACE(std::string(list.table) + " with " + std::to_string(count) + " rows");
            exec("DELETE FROM " + quoted(list.table));
            // Stored from the highest index down; item i: specifiers from i, ids 1000 + i ...
            for (int i = count - 1; i >= 0; --i) {
                // Writing them in descending order makes the order of insertion the reverse of the
                // expected one, so a read that does not sort by array_index fails. Item 7, for
                // example, gets class specifier 1 (7 % 2), any specifier 3 (7 % 4), 17 in the
                // device class columns, vendor 1007 and product 4000000007.
                std::vector<std::pair<std::string, std::string>> columns{{"array_index", std::to_string(i)}};
                const std::string class_id =
                    value("SELECT " + quoted(std::string(list.class_lookup) + "_id") + " FROM " +
                              quoted(list.class_lookup) + " WHERE enum_value = ?",
                          {Param::of(std::to_string(i % 2))});
                if (list.any_lookup) {
                    columns.push_back({"enum-class_id_specifier-class_id_specifier_type_id", class_id});
                    columns.push_back({"enum-any_specifier-any_specifier_type_id",
                                       value("SELECT " + quoted(std::string(list.any_lookup) + "_id") + " FROM " +
                                                 quoted(list.any_lookup) + " WHERE enum_value = ?",
                                             {Param::of(std::to_string(i % 4))})});
                    for (const char *field : {"device_class", "sub_class", "protocol"})
                        columns.push_back({field, std::to_string(i + 10)});
                } else {
                    columns.push_back({"dalo_usb_bridged_specifier_type_id", class_id});
                }
                columns.push_back({"vendor_id", std::to_string(1000 + i)});
                // Above 2^31, so a product id fetched as a signed number would not survive.
                columns.push_back({"product_id", std::to_string(4000000000u + i)});
                add_row(list.table, std::string(list.version) + "_id", version_id, columns);
            }

            vorn_core_lockdown_profile &p = *profile;
            // Fills the whole record, not just this list, so that bytes which the read should
            // write or leave are told apart from the zeros of SetUp.
            std::memset(&p, 0x5a, sizeof p);
            uint8_t present;
            const std::vector<unsigned char> before = list_bytes(p, list, &present);
            log_mark();
            int rc = list.read(connection, "P", p);
            const std::vector<unsigned char> after = list_bytes(p, list, &present);
            // An empty list clears present but not the items, and logs nothing: it is a normal
            // state of a profile.
            if (count == 0) {
                EXPECT_EQ(-510, rc);
                EXPECT_EQ(0, present);
                EXPECT_EQ(-1, first_difference(before, after));
                EXPECT_EQ("", logged_since_mark());
            } else if (count != 10) {
                // With 9 or 11 rows present is set to 1 although the read fails, because the
                // profile does have a list. The items are untouched, so present must not be used
                // without the return code.
                EXPECT_EQ(-500, rc);
                EXPECT_EQ(1, present);
                EXPECT_EQ(-1, first_difference(before, after));
                EXPECT_NE(std::string::npos,
                          logged_since_mark().find("required 10 rows, found " + std::to_string(count)));
            } else {
                ASSERT_EQ(0, rc);
                EXPECT_EQ(1, present);
                // Every word the columns do not fill is zero, in every item.
                for (int i = 0; i < 10; ++i) {
                    SCOPED_TRACE(i);
                    if (list.any_lookup) {
                        // Starts from zeros, so the comparison of the whole item also covers the
                        // words that have no column. Item i begins at i times the size of one
                        // item, as the items lie back to back.
                        valt_vorn_dalocl_authorization_mask_params want{};
                        want.class_id_specifier = static_cast<uint32_t>(i % 2);
                        want.any_specifier = static_cast<uint32_t>(i % 4);
                        want.usb_device.vendor_id = 1000u + i;
                        want.usb_device.product_id = 4000000000u + i;
                        want.usb_device.device_class = want.usb_device.sub_class = want.usb_device.protocol = 10u + i;
                        EXPECT_EQ(0, std::memcmp(&want, after.data() + i * sizeof want, sizeof want));
                    } else {
                        // The bridged item has one specifier and no class columns to fill; the
                        // words left out here must read as zero.
                        valt_vorn_dalocl_bridged_mask_params want{};
                        want.bridged_specifier = static_cast<uint32_t>(i % 2);
                        want.bridged_device.vendor_id = 1000u + i;
                        want.bridged_device.product_id = 4000000000u + i;
                        EXPECT_EQ(0, std::memcmp(&want, after.data() + i * sizeof want, sizeof want));
                    }
                }
            }
        }
    }
}

// ---- certificates, display topology and ports --------------------------------------------------

TEST_F(ProfileTest, CertificatesByIndex)
{
    const std::string id = add_profile("P");
    const std::string version_id = add_version_row("lockdown_profile_1_10", id);
    auto usage = [&](int value) {
        // this-> is needed because the lambda's parameter is also called value and hides the
        // fixture's helper. The lookup id is found by its enum value.
        return this->value("SELECT dalo_certificate_store_usage_type_id FROM dalo_certificate_store_usage_type "
                           "WHERE enum_value = ?",
                           {Param::of(std::to_string(value))});
    };
    // The longest certificate that the field takes; the truncation test below stores one character
    // more and expects a failure.
    const std::string longest(6142, 'c');
    add_row("lockdown_profile_certificate_store", "lockdown_profile_1_10_id", version_id,
            {{"certificate_index", "3"}, {"dalo_certificate_store_usage_type_id", usage(2)}, {"certificate", longest}});
    add_row("lockdown_profile_certificate_store", "lockdown_profile_1_10_id", version_id,
            {{"certificate_index", "4"}, {"dalo_certificate_store_usage_type_id", usage(0)}, {"certificate", "empty"}});

    certificate_store_profile *slots = profile->profile_1_10_certificate_store;
    std::memset(slots, 0x5a, sizeof profile->profile_1_10_certificate_store);
    // certificate_index is input as well as part of the record: the read uses it to choose the
    // row, so it must be set before the call. present is set to 7, neither 0 nor 1, so a slot that
    // the read did not write can be recognised.
    for (uint32_t i = 3; i <= 5; ++i) {
        slots[i].certificate_store_params.certificate_index = i;
        slots[i].present = 7;
    }
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store(connection, "P", &slots[3]));
    // present is written as 1, not as the usage: the row's usage is 2 and is delivered in its own
    // field.
    EXPECT_EQ(1, slots[3].present);
    EXPECT_EQ(2u, slots[3].certificate_store_params.usage);
    EXPECT_EQ(longest, slots[3].certificate_store_params.certificate);

    // The empty usage: read, but not present.
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store(connection, "P", &slots[4]));
    EXPECT_EQ(0, slots[4].present);
    EXPECT_EQ(0u, slots[4].certificate_store_params.usage);
    EXPECT_STREQ("empty", slots[4].certificate_store_params.certificate);

    // Index 5 has no row. The entry is compared as bytes, so present must still be 7 and the
    // certificate still the pattern.
    certificate_store_profile before = slots[5];
    EXPECT_EQ(-510, valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store(connection, "P", &slots[5]));
    EXPECT_EQ(0, std::memcmp(&before, &slots[5], sizeof before));
}

// The topology is chosen by the number of displays that the caller puts into the struct, and a
// port by that count together with its number. Stored here are one topology for 4 displays and its
// port 1, so the other combinations show the missing rows.
TEST_F(ProfileTest, DisplayTopologyByDisplayCountAndItsPorts)
{
    const std::string id = add_profile("P");
    const std::string version_id = add_version_row("lockdown_profile_1_12", id);
    const std::string topology_id = add_row(
        "lockdown_profile_display_topology", "lockdown_profile_1_12_id", version_id,
        {{"target_display_type_id", value("SELECT target_display_type_id FROM target_display_type WHERE port_count = 4")},
         {"enable_configuration", "1"},
         {"primary_port_number", "2"},
         {"dalo_display_topology_layout_id",
          value("SELECT dalo_display_topology_layout_id FROM dalo_display_topology_layout WHERE enum_value = 2")},
         {"dalo_display_topology_alignment_id",
          value("SELECT dalo_display_topology_alignment_id FROM dalo_display_topology_alignment WHERE enum_value = 4")}});
    // The port hangs off the topology row, not off the version row, so a port cannot be found
    // without the topology for its display count.
    add_row("lockdown_profile_display_port", "lockdown_profile_display_topology_id", topology_id,
            {{"port_number", "1"},
             {"use_native_resolution", "1"},
             {"resolution_width", "1920"},
             {"resolution_height", "1200"},
             {"dalo_display_port_rotation_id",
              value("SELECT dalo_display_port_rotation_id FROM dalo_display_port_rotation WHERE enum_value = 3")}});

    display_topology_profile *slots = profile->profile_1_12_display_topology;
    std::memset(slots, 0x5a, sizeof profile->profile_1_12_display_topology);
    // The array size is the key for the read and must be filled in first. Slot 0 asks for 2
    // displays, which has no row, and slot 1 for 4, which has one.
    slots[0].display_topology_params.display_topology_array_size = 2;
    slots[1].display_topology_params.display_topology_array_size = 4;
    display_topology_profile before = slots[0];
    EXPECT_EQ(-510,
              valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_topology(connection, "P",
                                                                                         &slots[0].display_topology_params));
    // The whole slot is compared, so neither the size given as input nor present may change when
    // there is no row.
    EXPECT_EQ(0, std::memcmp(&before, &slots[0], sizeof before));

    valt_vorn_dalocl_display_topology_params &t = slots[1].display_topology_params;
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_topology(connection, "P", &t));
    EXPECT_EQ(0x5a, slots[1].present); // the lockdown manager's
    EXPECT_EQ(4u, t.display_topology_array_size);
    EXPECT_EQ(1, t.enable_configuration);
    // The columns have other names than the fields: primary_port_number arrives in
    // primary_display, and the layout's enum value in position_map.
    EXPECT_EQ(2u, t.primary_display);
    EXPECT_EQ(2u, t.position_map);
    EXPECT_EQ(4u, t.alignment);

    // The port's position is not stored: its field keeps what it held.
    valt_vorn_dalocl_display_topology_entry_params &port = t.display_topology_array[1];
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port(connection, "P", 4, 1, &port));
    EXPECT_EQ(1, port.use_native_resolution);
    EXPECT_EQ(1920u, port.width);
    EXPECT_EQ(1200u, port.height);
    EXPECT_EQ(3u, port.rotation);
    EXPECT_EQ(0x5a5a5a5au, port.position);
    // The counts are sent as their low 8 bits: 260 is 4.
    port.width = 0;
    // 260 - 256 = 4, so the same port is found. The width was set to 0 just before, so 1920 can
    // only come from this second read.
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port(connection, "P", 260, 1, &port));
    EXPECT_EQ(1920u, port.width);

    valt_vorn_dalocl_display_topology_entry_params other = t.display_topology_array[0];
    // Two different gaps: the topology for 4 displays has no port 0, and for 2 displays there is
    // no topology at all. Both answer -510 and leave the entry as it was, which the comparison
    // after them checks once for the two calls.
    EXPECT_EQ(-510, valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port(
                        connection, "P", 4, 0, &t.display_topology_array[0]));
    EXPECT_EQ(-510, valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port(
                        connection, "P", 2, 1, &t.display_topology_array[0]));
    EXPECT_EQ(0, std::memcmp(&other, &t.display_topology_array[0], sizeof other));
}

// ---- the profile file ---------------------------------------------------------------------------

// Firmware is only ever a file or a combined file's sub-file of the target's processor class.
TEST_F(ProfileTest, ProfileFileOfTheTargetsProcessorClass)
{
    const vorn_core_target_id class1 = target(0, "00:11:22:33:44:01", "class-1");
    const vorn_core_target_id class2 = target(0, "00:11:22:33:44:02", "class-2");
    // Added like class1, with the same version argument, but it gets no row in
    // lockdown_profile_assignments. The -510 at the end of the test therefore comes from the
    // missing assignment.
    const vorn_core_target_id unassigned = target(0, "00:11:22:33:44:03", "unassigned");
    exec("SELECT add_target(?, ?, ?, '1.0')", id_params(class1));
    exec("SELECT add_target(?, ?, ?, '2.0')", id_params(class2));
    exec("SELECT add_target(?, ?, ?, '1.0')", id_params(unassigned));

    // name, type (0 firmware, 1 logo), class ("" none), parent ("" none), version ("" NULL)
    struct File {
        const char *name, *type, *klass, *parent, *version;
    };
    // Parents stand before their sub-files, since the insert looks up the parent by file name and
    // would store NULL if it were not there yet. The firmware covers plain files, a combined file
    // without a class, a combined file with a class and a sub-file for that class too, and one
    // whose sub-files lack its own class.
    const File files[] = {
        {"single-1", "0", "1", "", ""},          {"single-2", "0", "2", "", "2.0.0"},
        {"combined", "0", "", "", "9.0.0"},      {"combined.1", "0", "1", "combined", "9.0.1"},
        {"combined.2", "0", "2", "combined", "9.0.2"}, {"classed", "0", "1", "", "8.0.0"},
        {"classed.2", "0", "2", "classed", "8.0.2"}, {"classed.1", "0", "1", "classed", "8.0.1"},
        {"own-only", "0", "1", "", "7.0.0"},     {"own-only.2", "0", "2", "own-only", "7.0.2"},
        {"logo", "1", "2", "", "1"},
    };
    // The table's empty strings become NULL: through NULLIF for version and class, and for the
    // parent because no file has an empty name.
    for (const File &f : files)
        exec("INSERT INTO core_ftp_files (ftp_file_type_id, path, filename, version, target_processor_class_type_id, "
             "parent_core_ftp_file_id) SELECT (SELECT ftp_file_type_id FROM ftp_file_type WHERE enum_value = ?::integer), "
             "'/fw', ?, NULLIF(?, ''), (SELECT target_processor_class_type_id FROM target_processor_class_type "
             "WHERE enum_value = NULLIF(?, '')::integer), (SELECT core_ftp_file_id FROM core_ftp_files WHERE filename = ?)",
             {Param::of(f.type), Param::of(f.name), Param::of(f.version), Param::of(f.klass), Param::of(f.parent)});
    add_profile("P");
    for (const vorn_core_target_id *t : {&class1, &class2})
        exec("INSERT INTO lockdown_profile_assignments (target_id, lockdown_profile_id, lockdown_target_status_type_id) "
             "SELECT get_target_id(?, ?, ?), lockdown_profile_id, "
             "(SELECT lockdown_target_status_type_id FROM lockdown_target_status_type WHERE enum_value = 0) "
             "FROM lockdown_profiles WHERE name = 'P'",
             id_params(*t));

    struct Case {
        const char *firmware, *logo; // the profile's files ("" none)
        int type;
        const char *class1_file, *class2_file; // expected file name, "" for -510
    };
    // A sub-file of the target's class goes before the file itself: "classed" is of class 1, yet a
    // class 1 target gets classed.1. "own-only" has a sub-file for class 2 alone, so class 1 gets
    // the file itself. A logo is not chosen by class: the one here is of class 2 and goes to both
    // targets.
    const Case cases[] = {
        {"single-1", "", 0, "single-1", ""},
        {"single-2", "", 0, "", "single-2"},
        {"combined", "", 0, "combined.1", "combined.2"},
        {"classed", "", 0, "classed.1", "classed.2"},
        {"own-only", "", 0, "own-only", "own-only.2"},
        {"single-1", "logo", 1, "logo", "logo"},
        {"single-1", "", 1, "", ""},
        {"logo", "", 0, "", ""}, // a logo in the firmware's place is no firmware
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.firmware) + "/" + c.logo + " type " + std::to_string(c.type));
        // Needs no WHERE, as "P" is the one profile in the table. An empty name matches no file,
        // so the subquery gives NULL and the profile has no file of that kind.
        exec("UPDATE lockdown_profiles SET "
             "firmware_core_ftp_file_id = (SELECT core_ftp_file_id FROM core_ftp_files WHERE filename = ?), "
             "osd_logo_core_ftp_file_id = (SELECT core_ftp_file_id FROM core_ftp_files WHERE filename = ?)",
             {Param::of(c.firmware), Param::of(c.logo)});
        for (int klass : {1, 2}) {
            SCOPED_TRACE(klass);
            const std::string want = klass == 1 ? c.class1_file : c.class2_file;
            file_identifier file;
            firmware_file_id firmware;
            // Filled with a pattern so that a text the read forgot to write does not pass for the
            // empty version string expected when the column is NULL.
            std::memset(&file, 0x5a, sizeof file);
            std::memset(&firmware, 0x5a, sizeof firmware);
            int rc = valt_vorn_core_database_get_lockdown_manager_target_profile_file(
                connection, klass == 1 ? &class1 : &class2, c.type, &file, &firmware);
            if (want.empty()) {
                EXPECT_EQ(-510, rc);
                continue;
            }
            ASSERT_EQ(0, rc);
            // Looks up the expected file's entry to get its version and class. The names expected
            // in the cases all occur in files, so the pointer is set when the loop ends.
            const File *f = nullptr;
            for (const File &candidate : files)
                if (want == candidate.name)
                    f = &candidate;
            EXPECT_STREQ("/fw", file.path);
            EXPECT_EQ(want, file.filename);
            EXPECT_STREQ(f->version, firmware.version); // NULL reads as ""
            // device_id is the class of the file, not of the target. For the logo it is 2 even
            // when the class 1 target asks, so the comparison with the target's class below is
            // made for firmware alone.
            EXPECT_EQ(std::stoi(f->klass), firmware.device_id);
            if (c.type == 0) {
                EXPECT_EQ(klass, firmware.device_id);
            }
        }
    }
    file_identifier file;
    firmware_file_id firmware;
    EXPECT_EQ(-510, valt_vorn_core_database_get_lockdown_manager_target_profile_file(connection, &unassigned, 0, &file,
                                                                                     &firmware));
}

// ---- failures -----------------------------------------------------------------------------------

// Every read, by the name of its operation, run on profile "P".
struct Read {
    // Shown through SCOPED_TRACE, so a failure in the common loop names the read it came from.
    const char *name;
    std::function<int(vorn_core_database_connection *, vorn_core_lockdown_profile &)> run;
};

// Lists the reads under one signature so that the failure tests can run them alike; a new read
// belongs here to be covered. The target pointer is captured as it is, so the target must outlive
// the returned vector.
std::vector<Read> every_read(const vorn_core_target_id *target)
{
    std::vector<Read> reads;
    // Capturing s by reference is sound after the loop has ended, because it refers to an element
    // of the section table and not to a loop variable. reader_of needs that very element as well.
    for (const Section &s : vorn_core_lockdown_profile_sections)
        reads.push_back({s.name, [&s](vorn_core_database_connection *c, vorn_core_lockdown_profile &p) {
                             // The section's address is the start of the record plus the section's
                             // offset, the same offset that the column table test checks for
                             // order.
                             return reader_of(s)(c, "P", reinterpret_cast<unsigned char *>(&p) + s.offset);
                         }});
    for (const UsbList &list : usb_lists)
        reads.push_back({list.table, [&list](vorn_core_database_connection *c, vorn_core_lockdown_profile &p) {
                             return list.read(c, "P", p);
                         }});
    reads.push_back({"child_profile", [](vorn_core_database_connection *c, vorn_core_lockdown_profile &) {
                         char child[256];
                         return valt_vorn_core_database_get_lockdown_manager_profile_child_profile(c, "P", child);
                     }});
    reads.push_back({"certificate_store", [](vorn_core_database_connection *c, vorn_core_lockdown_profile &p) {
                         // Slot 0 is read with whatever certificate_index it holds, so a caller
                         // that wants the row found must set the index first. The same goes for
                         // the display count in topology slot 0 below.
                         return valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store(
                             c, "P", &p.profile_1_10_certificate_store[0]);
                     }});
    reads.push_back({"display_topology", [](vorn_core_database_connection *c, vorn_core_lockdown_profile &p) {
                         return valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_topology(
                             c, "P", &p.profile_1_12_display_topology[0].display_topology_params);
                     }});
    reads.push_back({"display_port", [](vorn_core_database_connection *c, vorn_core_lockdown_profile &p) {
                         return valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port(
                             c, "P", 2, 0, &p.profile_1_12_display_topology[0].display_topology_params.display_topology_array[0]);
                     }});
    reads.push_back({"target_profile_file", [target](vorn_core_database_connection *c, vorn_core_lockdown_profile &) {
                         file_identifier file;
                         firmware_file_id firmware;
                         return valt_vorn_core_database_get_lockdown_manager_target_profile_file(c, target, 0, &file,
                                                                                                 &firmware);
                     }});
    return reads;
}

// A warning the server sends with any statement (here from a row policy on the profiles) makes the
// statement succeed "with information": every read reports that as a failure.
TEST_F(ProfileTest, SuccessWithInformationFromAnyStatementFails)
{
    const vorn_core_target_id client = target(0, "00:11:22:33:44:01", "client");
    store(client);
    // Rows for every read, so that each statement reaches the profile's row.
    const std::string id = add_profile("P");
    std::map<std::string, std::string> version_ids;
    for (const Section &s : vorn_core_lockdown_profile_sections)
        version_ids[s.table] = add_version_row(s.table, id);
    for (const UsbList &list : usb_lists) {
        // Which specifier is stored does not matter here, so the smallest id serves as one that
        // the foreign key accepts.
        const std::string specifier = value("SELECT min(" + quoted(std::string(list.class_lookup) + "_id") +
                                            ") FROM " + quoted(list.class_lookup));
        // One row is enough to reach the statement, but it is also too few for a list, which would
        // give -500 by itself. The check of the logged text below is what ties the failure to the
        // warning.
        std::vector<std::pair<std::string, std::string>> columns{{"array_index", "0"}, {"vendor_id", "1"},
                                                                 {"product_id", "2"}};
        if (list.any_lookup) {
            columns.push_back({"enum-class_id_specifier-class_id_specifier_type_id", specifier});
            columns.push_back({"enum-any_specifier-any_specifier_type_id",
                               value("SELECT min(" + quoted(std::string(list.any_lookup) + "_id") + ") FROM " +
                                     quoted(list.any_lookup))});
            for (const char *field : {"device_class", "sub_class", "protocol"})
                columns.push_back({field, "0"});
        } else {
            columns.push_back({"dalo_usb_bridged_specifier_type_id", specifier});
        }
        add_row(list.table, std::string(list.version) + "_id", version_ids[list.version], columns);
    }
    add_row("lockdown_profile_certificate_store", "lockdown_profile_1_10_id", version_ids["lockdown_profile_1_10"],
            {{"certificate_index", "0"},
             {"dalo_certificate_store_usage_type_id",
              value("SELECT min(dalo_certificate_store_usage_type_id) FROM dalo_certificate_store_usage_type")},
             {"certificate", "c"}});
    const std::string topology_id = add_row(
        "lockdown_profile_display_topology", "lockdown_profile_1_12_id", version_ids["lockdown_profile_1_12"],
        {{"target_display_type_id", value("SELECT target_display_type_id FROM target_display_type WHERE port_count = 2")}});
    add_row("lockdown_profile_display_port", "lockdown_profile_display_topology_id", topology_id, {{"port_number", "0"}});
    // Keys for the two reads that take them from the record; they match the rows stored above,
    // index 0 and 2 displays.
    profile->profile_1_10_certificate_store[0].certificate_store_params.certificate_index = 0;
    profile->profile_1_12_display_topology[0].display_topology_params.display_topology_array_size = 2;
    exec("INSERT INTO lockdown_profile_assignments (target_id, lockdown_profile_id, lockdown_target_status_type_id) "
         "SELECT get_target_id(?, ?, ?), lockdown_profile_id, "
         "(SELECT lockdown_target_status_type_id FROM lockdown_target_status_type WHERE enum_value = 0) "
         "FROM lockdown_profiles WHERE name = 'P'",
         id_params(client));
    // Returns true, so the policy hides no row and its one effect is the warning. VOLATILE keeps
    // the planner from evaluating the call once in advance, so the warning is raised while rows
    // are read.
    exec("CREATE FUNCTION profile_read_warning() RETURNS boolean LANGUAGE plpgsql VOLATILE AS "
         "$$ BEGIN RAISE WARNING 'profile row read'; RETURN true; END $$");
    // Comes after the inserts: once row security is on, a command without a policy of its own is
    // refused, and the policy below is for SELECT alone.
    exec("ALTER TABLE lockdown_profiles ENABLE ROW LEVEL SECURITY");
    // Row policies do not apply to a table's owner unless they are forced. Superusers and roles
    // with BYPASSRLS skip them even so, so the test needs a connection with neither.
    exec("ALTER TABLE lockdown_profiles FORCE ROW LEVEL SECURITY");
    exec("CREATE POLICY profile_read_warning ON lockdown_profiles FOR SELECT USING (profile_read_warning())");

    for (const Read &read : every_read(&client)) {
        SCOPED_TRACE(read.name);
        log_mark();
        EXPECT_EQ(-500, read.run(connection, *profile));
        const std::string logged = logged_since_mark();
        // Two checks for two things: the call that was reported as failed, and the server's own
        // message, which must reach the log for the cause to be found.
        EXPECT_NE(std::string::npos, logged.find("SQLExecDirect failed")) << logged;
        EXPECT_NE(std::string::npos, logged.find("profile row read")) << logged;
    }
}

// A text longer than its field is not cut: the fetch reports it, the read fails and the flags
// stay as they were.
TEST_F(ProfileTest, TruncatedTextFailsTheRead)
{
    const std::string id = add_profile("P");
    // The schema's column is made wider, so that a text can be stored that is too long for the
    // field. 256 characters do not fit into 256 bytes, because the terminator takes one.
    exec("ALTER TABLE lockdown_profile_1_9 ALTER COLUMN syslog_hostname TYPE varchar(300)");
    add_version_row("lockdown_profile_1_9", id, {{"syslog_hostname", std::string(256, 'h')}, {"syslog_port", "514"}});
    vorn_core_lockdown_profile_1_9 &s = profile->profile_1_9;
    // The opposite of what a successful read would leave: the stored row has a host name and a
    // port but no facility, so the flags would become 1, 1 and 0. A read that cleared or set flags
    // before it failed would show in one of the three.
    s.syslog_params_set.hostname = 0;
    s.syslog_params_set.port = 0;
    s.syslog_params_set.facility = 1;
    EXPECT_EQ(-500, valt_vorn_core_database_get_lockdown_manager_profile_1_9(connection, "P", &s));
    EXPECT_EQ(0, s.syslog_params_set.hostname);
    EXPECT_EQ(0, s.syslog_params_set.port);
    EXPECT_EQ(1, s.syslog_params_set.facility);
    const std::string logged = logged_since_mark();
    // The failure is logged twice, by the inner function with the ODBC call and by the public one
    // with the inner function's name.
    EXPECT_NE(std::string::npos, logged.find("vorn_core_database_get_lockdown_manager_profile_1_9: SQLFetch failed"));
    EXPECT_NE(std::string::npos,
              logged.find("valt_vorn_core_database_get_lockdown_manager_profile_1_9: "
                          "vorn_core_database_get_lockdown_manager_profile_1_9 failed"));

    // The certificate's room: 6142 characters.
    const std::string version_id = add_version_row("lockdown_profile_1_10", id);
    exec("ALTER TABLE lockdown_profile_certificate_store ALTER COLUMN certificate TYPE varchar(7000)");
    add_row("lockdown_profile_certificate_store", "lockdown_profile_1_10_id", version_id,
            {{"certificate_index", "0"},
             {"dalo_certificate_store_usage_type_id",
              value("SELECT dalo_certificate_store_usage_type_id FROM dalo_certificate_store_usage_type "
                    "WHERE enum_value = 1")},
             {"certificate", std::string(6143, 'c')}});
    certificate_store_profile &entry = profile->profile_1_10_certificate_store[0];
    entry.certificate_store_params.certificate_index = 0;
    // The marker must survive: the read may not declare the certificate present or absent if it
    // could not be fetched whole.
    entry.present = 7;
    EXPECT_EQ(-500, valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store(connection, "P", &entry));
    EXPECT_EQ(7, entry.present);
}

// A mask wider than 32 bits cannot be stored, and where it is (the constraint removed) it is not
// imposed cut: the read fails and the section keeps what it held.
TEST_F(ProfileTest, MaskAboveThirtyTwoBitsIsRefused)
{
    const std::string id = add_profile("P");
    // 2^32 + 1. Cut to 32 bits it would be 1, which looks like a proper mask, so the loss would go
    // unnoticed without a range check.
    const std::string too_wide = "4294967297";
    add_version_row("lockdown_profile_1_8", id);
    add_version_row("lockdown_profile_1_10", id);
    // Uses db.exec for its return code, since the statement is meant to fail. The two statements
    // try both places where a mask is stored: directly in the version table, and in a lookup table
    // that the version row refers to.
    EXPECT_NE(SQL_SUCCESS, db.exec("UPDATE lockdown_profile_1_8 SET hide_menu_item_mask = ?", {Param::of(too_wide)}));
    EXPECT_NE(SQL_SUCCESS, db.exec("INSERT INTO dalo_enhanced_logging_mode_mask VALUES (1000, 'wide', ?)",
                                   {Param::of(too_wide)}));
    // Both tables lose their CHECK constraints, after which the statements refused above go
    // through and the read's own check is put to the test.
    drop_checks("lockdown_profile_1_8");
    drop_checks("dalo_enhanced_logging_mode_mask");
    exec("UPDATE lockdown_profile_1_8 SET hide_menu_item_mask = ?", {Param::of(too_wide)});
    exec("INSERT INTO dalo_enhanced_logging_mode_mask VALUES (1000, 'wide', ?)", {Param::of(too_wide)});
    // 1000 is the id of the lookup row just added, not a mask: the read must follow it to the wide
    // value.
    exec("UPDATE lockdown_profile_1_10 SET enhanced_logging_mode_mask = 1000");

    struct Case {
        const char *section;
        const char *label;
    };
    // One case for each way the mask is stored. The label is the column table's name for the
    // field, which the log message must carry.
    for (const Case &c : {Case{"profile_1_8", "profile_1_8->hide_menu_item_mask_params.value"},
                          Case{"profile_1_10", "profile_1_10->enhanced_logging_mode_mask_params.value"}}) {
        SCOPED_TRACE(c.section);
        const Section &s = section(c.section);
        std::vector<unsigned char> before(s.size, 0xa5), after(before);
        log_mark();
        EXPECT_EQ(-500, reader_of(s)(connection, "P", after.data()));
        // The flags are part of the compared bytes, so the range check must come before they are
        // cleared.
        EXPECT_EQ(-1, first_difference(before, after));
        EXPECT_NE(std::string::npos, logged_since_mark().find(std::string(c.label) + " out of range"));
    }
    // The widest mask that fits is read whole.
    exec("UPDATE lockdown_profile_1_8 SET hide_menu_item_mask = 4294967295");
    // 2^32 - 1 is the upper end of the accepted range, and as a signed 32-bit number it would be
    // -1.
    ASSERT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_8(connection, "P", &profile->profile_1_8));
    EXPECT_EQ(4294967295u, profile->profile_1_8.hide_menu_item_mask_params.value);
}

// Bad arguments are told apart by code: -501 for a missing connection, -502 for another null
// pointer. The database holds no profile yet, so a read that went on to its statement would answer
// -510 instead.
TEST_F(ProfileTest, ArgumentsAreCheckedBeforeAnyStatement)
{
    const vorn_core_target_id client = target(0, "00:11:22:33:44:01", "client");
    for (const Read &read : every_read(&client)) {
        SCOPED_TRACE(read.name);
        EXPECT_EQ(-501, read.run(nullptr, *profile));
    }
    for (const Section &s : vorn_core_lockdown_profile_sections) {
        SCOPED_TRACE(s.name);
        // The record's start stands in for the section here. That works for sections at other
        // offsets too, because the null name ends the call before anything is written.
        EXPECT_EQ(-502, reader_of(s)(connection, nullptr, profile.get()));
        EXPECT_EQ(-502, reader_of(s)(connection, "P", nullptr));
    }
    char child[256];
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_profile_child_profile(connection, nullptr, child));
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_profile_child_profile(connection, "P", nullptr));
    // For the remaining reads the null is put in the name for one and in the output for the
    // others, which between them covers both kinds of pointer.
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_profile_1_0_usb_authorization(connection, "P", nullptr));
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_profile_1_1_usb_unauthorization(connection, nullptr,
                                                                                                 &profile->profile_1_1_usb_unauthorization));
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_profile_1_8_usb_bridged(connection, "P", nullptr));
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_profile_1_10_certificate_store(connection, "P", nullptr));
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_topology(connection, "P", nullptr));
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_profile_1_12_display_port(connection, "P", 2, 0, nullptr));
    file_identifier file;
    firmware_file_id firmware;
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_target_profile_file(connection, nullptr, 0, &file,
                                                                                     &firmware));
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_target_profile_file(connection, &client, 0, nullptr,
                                                                                     &firmware));
    EXPECT_EQ(-502, valt_vorn_core_database_get_lockdown_manager_target_profile_file(connection, &client, 0, &file,
                                                                                     nullptr));
    // Covers the calls above as a whole: the error code is the full report of a bad argument, and
    // nothing is logged.
    EXPECT_EQ("", logged_since_mark());

    // A name that is not UTF-8 is sent cut before its first bad byte, not refused by the server.
    add_profile("P");
    // The subquery has no condition and relies on "P" being the one profile stored in this test.
    add_version_row("lockdown_profile_1_4", value("SELECT lockdown_profile_id FROM lockdown_profiles"),
                    {{"enable_snmp", "1"}});
    // The bytes 0xff and 0xfe cannot occur in UTF-8, so the name sent is "P" and the row stored
    // above is found. A result of 0 and the flag show that the profile was matched by the
    // shortened name.
    EXPECT_EQ(0, valt_vorn_core_database_get_lockdown_manager_profile_1_4(connection, "P\xff\xfe", &profile->profile_1_4));
    EXPECT_EQ(1, profile->profile_1_4.enable_snmp_params_set);
}

} // namespace
} // namespace queue_ops_test

