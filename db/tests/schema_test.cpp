// The schema against the ways the daemon uses it: helper functions, seed rows, stored functions
// called through ODBC (each must answer exactly SQL_SUCCESS: a notice would be a failure), and the
// rules the schema adds where the daemon's statements need help.
#include "vorn_db_test.h"

#include <map>
#include <set>

namespace {

using vorn_db_test::Param;
using vorn_db_test::Row;

// Fixture for the tests below. run() is the strict path, and one(), value(), id_of(), add_target()
// and set_config() all go through it, so a setup statement that fails is reported too. fails() and
// refused() call db.exec() directly because they expect an error. The tests count whole tables and
// name generated ids literally (profile 1, group 2), so they hold only when a test starts with the
// seed rows alone and fresh id sequences.
class Schema : public vorn_db_test::DbTest {
 protected:
  // Runs a statement that must succeed without any diagnostic (SQL_NO_DATA for a DML that
  // matches no row is success too); returns its rows.
  std::vector<Row> run(const std::string& sql, const std::vector<Param>& params = {}) {
    std::vector<Row> rows;
    SQLRETURN rc = db.query(sql, params, rows);
    // An EXPECT records the failure and lets the test go on, so rows may come back empty; callers
    // that index into the result check its size with ASSERT_EQ first. SQL_SUCCESS_WITH_INFO is not
    // among the accepted codes, so a warning that reaches the connection fails the test even
    // though the statement worked.
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << sql << "\n -> " << rc << "\n" << db.diagnostics();
    return rows;
  }
  // Returns the first column of the first row. An empty result and an SQL NULL both come back as
  // nullopt, so a test that must tell them apart has to use run() and look at the rows, as
  // TargetStatusOfUnknownTargetIsNull does.
  std::optional<std::string> one(const std::string& sql, const std::vector<Param>& params = {}) {
    std::vector<Row> rows = run(sql, params);
    if (rows.empty() || rows[0].empty()) return std::nullopt;
    return rows[0][0];
  }
  // Text form of one() for direct comparison: NULL or no row becomes "<NULL>". SQL booleans arrive
  // as "1" and "0", which is why yes/no queries are compared with those strings.
  std::string value(const std::string& sql, const std::vector<Param>& params = {}) {
    return one(sql, params).value_or("<NULL>");
  }
  // Accepts any SQL error, a misspelt column included, so the statement itself must be known to be
  // well formed. Use refused() where the kind of error matters.
  void fails(const std::string& sql, const std::vector<Param>& params = {}) {
    EXPECT_EQ(db.exec(sql, params), SQL_ERROR) << sql;
  }
  // A statement the schema refuses with this SQLSTATE (a constraint, not some other error).
  void refused(const std::string& sql, const std::string& sqlstate) {
    EXPECT_EQ(db.exec(sql), SQL_ERROR) << sql;
    // rfind with start position 0 can match only at the very beginning, so the result is 0 when
    // the diagnostics start with the SQLSTATE and a colon, and npos otherwise. A state that
    // appears later in the text does not count.
    EXPECT_EQ(db.diagnostics().rfind(sqlstate + ":", 0), 0u) << sql << "\n" << db.diagnostics();
  }
  // The target identifier as the daemon binds it: type, MAC, unique id.
  static std::vector<Param> target(int type, const std::string& mac, const std::string& uid,
                                   std::vector<Param> more = {}) {
    // The order has to match the three placeholders of get_target_id(?, ?, ?) and its relatives.
    // Further parameters go behind them: target(0, mac, uid, {Param::of("1.4.2")}) fills the four
    // placeholders of add_target. Statements that bind something before the identity need a list
    // built by hand.
    std::vector<Param> p{Param::of(type), Param::of(mac), Param::of(uid)};
    p.insert(p.end(), more.begin(), more.end());
    return p;
  }
  // The revision is more than a label: get_target_class_type answers from it, 1 for "1.4.2" and 2
  // for "2.0". Tests that depend on the class pass a revision of their own.
  void add_target(int type, const std::string& mac, const std::string& uid, const std::string& rev = "1.0") {
    run("SELECT add_target(?, ?, ?, ?)", target(type, mac, uid, {Param::of(rev)}));
  }
  int id_of(int type, const std::string& mac, const std::string& uid) {
    // For an unknown target value() gives "<NULL>", which std::stoi rejects with an exception, so
    // the test stops instead of going on with a wrong id.
    return std::stoi(value("SELECT get_target_id(?, ?, ?)", target(type, mac, uid)));
  }
  void set_config(const std::string& manager, const std::string& key, const std::string& v) {
    // The parameters follow the placeholders (value, manager, key), not the argument order. An
    // unknown manager or key matches no row, which run() accepts as SQL_NO_DATA, so a misspelling
    // here leaves the configuration unchanged without a failure.
    run("UPDATE core_configuration SET value = ? FROM core_managers m WHERE m.core_manager_id = "
        "core_configuration.core_manager_id AND m.name = ? AND core_configuration.name = ?",
        {Param::of(v), Param::of(manager), Param::of(key)});
  }
};

// Each case is a query with one result, compared as text. The table fixes the edges the daemon's
// statements lean on: timediff takes its second argument as a timestamp or as text; 1 day 2
// seconds is 86400 + 2 = 86402; -1.5 seconds gives -2, so fractions are not cut towards zero; a
// NULL condition in IF picks the last argument; CONCAT treats NULL as empty text, giving "a;b;".
TEST_F(Schema, HelperFunctions) {
  struct Case {
    const char* sql;
    const char* expected;
  } cases[] = {
      {"SELECT utc_timestamp() = date_trunc('second', utc_timestamp())", "1"},
      {"SELECT abs(extract(epoch FROM utc_timestamp() - (now() AT TIME ZONE 'UTC'))) < 2", "1"},
      {"SELECT timediff(TIMESTAMP '2010-01-31 23:59:58', TIMESTAMP '2010-01-31 22:59:57')", "01:00:01"},
      {"SELECT timediff(TIMESTAMP '2010-02-01 00:00:00', '2010-01-31 23:59:58')", "00:00:02"},
      {"SELECT timediff(utc_timestamp(), NULL::text) IS NULL", "1"},
      {"SELECT time_to_sec(interval '1 day 2 seconds')", "86402"},
      {"SELECT time_to_sec(interval '-1.5 seconds')", "-2"},
      {"SELECT time_to_sec(NULL) IS NULL", "1"},
      {"SELECT time_to_sec(timediff(utc_timestamp(), CAST (utc_timestamp() AS VARCHAR(255))))", "0"},
      {"SELECT IF(1 = 1, 1, 0)", "1"},
      {"SELECT IF(NULL, 1, 0)", "0"},
      {"SELECT IF(1 = 0, NULL, utc_timestamp()) IS NOT NULL", "1"},
      {"SELECT IF(1 = 1, utc_timestamp(), NULL) IS NOT NULL", "1"},
      {"SELECT IF(1 = 1, TRUE, (time_to_sec(interval '5 s') > 3))", "1"},
      {"SELECT CONCAT(CONCAT('a', ';', 'b'), ';', NULL)", "a;b;"},
      {"SELECT CAST (UTC_TIMESTAMP() AS VARCHAR(255)) ~ '^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$'", "1"},
      {"SELECT LAST_INSERT_ID() IS NULL", "1"},
      {"SHOW client_min_messages", "warning"},
      {"SHOW DateStyle", "ISO, YMD"},
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.sql), c.expected) << c.sql;

  // The table above expects LAST_INSERT_ID() to be NULL on a connection that has inserted nothing,
  // so this first insert must stay behind it. Afterwards the function has to give the key just
  // generated, which is the highest profile id.
  run("INSERT INTO lockdown_profiles (name) VALUES ('p')");
  EXPECT_EQ(value("SELECT LAST_INSERT_ID() AS \"id\""), value("SELECT max(lockdown_profile_id) FROM lockdown_profiles"));
}

TEST_F(Schema, RoleKeepsNoticesFromTheDaemon) {
  // The role's client_min_messages keeps notices off the connection; warnings would still arrive.
  EXPECT_EQ(db.exec("DO $$BEGIN RAISE NOTICE 'n'; END$$"), SQL_SUCCESS) << db.diagnostics();
  // The counterpart that gives the line above its meaning: the driver does report messages as
  // SQL_SUCCESS_WITH_INFO, so the plain success for the notice comes from the role's setting and
  // not from a driver that drops messages.
  EXPECT_EQ(db.exec("DO $$BEGIN RAISE WARNING 'w'; END$$"), SQL_SUCCESS_WITH_INFO);
}

TEST_F(Schema, SeedRows) {
  // Ids and names are compared as one whole map, so a missing, extra or renumbered manager fails.
  // StatusValuesFindManagersInAnyLetterCase relies on id 10 for the monitoring manager.
  const std::map<int, std::string> managers = {
      {0, "System Manager"}, {1, "Database Manager"}, {2, "Discovery Manager"}, {3, "Event Manager"},
      {4, "Peering Manager"}, {5, "Session Manager"}, {6, "Download Manager"}, {7, "VORNCI Manager"},
      {8, "Lockdown Manager"}, {9, "Query Manager"}, {10, "TAMSU Monitoring Manager"}, {11, "Log Manager"},
      {12, "SLP Manager"}, {13, "Rediscovery Manager"}, {14, "DNS SRV Manager"}, {15, "AutoConfig Manager"}};
  std::map<int, std::string> stored;
  for (const Row& r : run("SELECT core_manager_id, name FROM core_managers")) stored[std::stoi(*r[0])] = *r[1];
  EXPECT_EQ(stored, managers);

  // Each section exactly as its manager checks it, read with the daemon's statement.
  const std::map<std::string, std::set<std::string>> sections = {
      {"System Manager", {"dalocl.async_queue_length", "dalocl.max_soapcl_handles", "dalocl.num_slave_server_threads",
                          "dalocl.num_client_connections", "dalocl_server.port", "dalocl_server.backlog",
                          "default_language_code", "web_ui_password", "external_broker_present",
                          "labels_as_names", "web_ui_advanced_mode"}},
      {"Database Manager", {"num_connections", "event_log_flush_period", "event_log_table_max_rows"}},
      {"Discovery Manager", {}},
      {"Event Manager", {"num_slave_threads"}},
      {"Session Manager", {"session_lifetime", "session_polling_period", "accept_session_requests"}},
      {"Download Manager", {"max_simultaneous_updates", "download_timeout", "max_retries", "target_lifetime",
                            "download_local_root", "download_ftp_root", "download_ftp_username",
                            "download_ftp_password"}},
      {"VORNCI Manager", {"soapcl.async_queue_length", "soapcl.max_soapcl_handles", "soapcl.num_slave_server_threads",
                          "soapcl.num_client_connections", "soapcl.keyfile_path", "soapcl.keyfile_password",
                          "soapcl.cacert_file_path", "soapcl_server.port", "soapcl_server.backlog"}},
      {"Log Manager", {"log_polling_period", "log_polling_max_devices"}},
      {"SLP Manager", {"slp_discovery_period", "slp_discovery_enabled"}},
      {"Rediscovery Manager", {"rediscovery_period", "lockdown_firmware_pending_reboot_rediscovery_period"}},
      {"DNS SRV Manager", {"dns_srv_update_period"}},
      {"Peering Manager", {}}, {"Lockdown Manager", {}}, {"Query Manager", {}},
      {"TAMSU Monitoring Manager", {}}, {"AutoConfig Manager", {}}};
  // Sums the rows found manager by manager. The comparison with the whole table further down then
  // catches a configuration row whose manager is not in the list above, which the joined query
  // would never show.
  size_t total = 0;
  for (const auto& [manager, keys] : sections) {
    std::vector<Row> rows = run(
        "SELECT \"core_configuration\".\"name\", \"core_configuration\".\"value\" FROM \"core_configuration\", "
        "\"core_managers\" WHERE \"core_managers\".\"core_manager_id\" = \"core_configuration\".\"core_manager_id\"       "
        "AND \"core_managers\".\"name\" = ?",
        {Param::of(manager)});
    std::set<std::string> names;
    for (const Row& r : rows) {
      names.insert(*r[0]);
      // size() counts bytes, so the bound is 255 bytes, which is stricter than 255 characters once
      // a value holds non-ASCII text.
      EXPECT_LE(r[1]->size(), 255u);
    }
    // The set of names folds duplicates, so the row count is checked as well: a key stored twice
    // for one manager gives the expected set but one row too many. An empty section must give no
    // rows at all.
    EXPECT_EQ(rows.size(), keys.size()) << manager;
    EXPECT_EQ(names, keys) << manager;
    total += rows.size();
  }
  EXPECT_EQ(value("SELECT count(*) FROM core_configuration"), std::to_string(total));

  // Numbers the daemon parses with C's base 0 are plain decimal and accepted by its checks.
  const std::set<std::string> flags = {"external_broker_present", "labels_as_names", "web_ui_advanced_mode"};
  // Looks only at values that start with a digit; paths, names and empty values are left out.
  for (const Row& r : run("SELECT name, value FROM core_configuration WHERE value ~ '^[0-9]'")) {
    const std::string& v = *r[1];
    // With base 0, C reads a leading 0 as octal and 0x as hexadecimal, so "010" would mean 8 to
    // the daemon. "0x10" fails the digits test; "010" passes it but fails the leading-zero test;
    // "0" alone is allowed.
    bool plain = v.find_first_not_of("0123456789") == std::string::npos && (v == "0" || v[0] != '0');
    EXPECT_TRUE(plain) << *r[0] << "=" << v;
    // Zero is accepted only for the three flags listed above. Any other number,
    // slp_discovery_enabled included, has to be seeded as nonzero, so a new switch that is off by
    // default must be added to the set.
    if (!flags.count(*r[0])) {
      EXPECT_NE(*r[1], "0") << *r[0];
    }
  }
  // Goes from the configured default language code to its language row and then to the strings. A
  // default code without a matching language would count 0, and a missing string would count 2.
  EXPECT_EQ(value("SELECT count(*) FROM core_strings c JOIN dalo_language_type l USING (dalo_language_type_id) "
                  "WHERE l.dalo_value = get_core_configuration_value('System Manager', 'default_language_code') "
                  "AND c.string_id IN (2, 3, 4)"),
            "3");
  // The statement that registers sub-files in the Downloads test finds its file type by the name
  // 'firmware image'. If that name were missing its SELECT would give no row, and nothing would be
  // stored, without an error.
  EXPECT_EQ(value("SELECT count(*) FROM ftp_file_type WHERE name IN ('firmware image', 'OSD logo')"), "2");
}

TEST_F(Schema, ValuesTheSqlReadsAsNumbersArePlainDecimal) {
  // One value for each way to be wrong: hexadecimal, leading zero, trailing text, sign, empty, and
  // too large for a 32-bit integer. The due checks cast this setting to integer, so a bad value
  // has to be stopped when it is written, before a later cast fails on it. "010" shows another
  // danger: SQL casts it to 10 while C with base 0 reads 8.
  for (const char* bad : {"0x10", "010", "12abc", "-1", "", "99999999999"}) {
    std::string sql = std::string("UPDATE core_configuration SET value = '") + bad +
                      "' WHERE name = 'slp_discovery_period'";
    // The key is a seeded one, so the UPDATE reaches a row. With no matching row nothing would be
    // refused, and fails() would report the missing error.
    fails(sql);
  }
  run("UPDATE core_configuration SET value = '0' WHERE name = 'slp_discovery_enabled'");
  run("UPDATE core_configuration SET value = '120' WHERE name = 'slp_discovery_period'");
  // The event log's row bound is read as a bigint: every value the daemon takes, no larger one.
  run("UPDATE core_configuration SET value = '4294967294' WHERE name = 'event_log_table_max_rows'");
  // One above the accepted 4294967294: the largest unsigned 32-bit value, 4294967295, is already
  // refused, although a bigint could hold it.
  fails("UPDATE core_configuration SET value = '4294967295' WHERE name = 'event_log_table_max_rows'");
  // The flush period is cast to integer in the due check, whose largest value is 2147483647, so
  // this first value beyond it must not be stored.
  fails("UPDATE core_configuration SET value = '2147483648' WHERE name = 'event_log_flush_period'");
  // Keys only the daemon reads keep its own number forms.
  run("UPDATE core_configuration SET value = '0x10' WHERE name = 'num_connections'");
  // The value comes back as the text that was written, with no conversion to 16, so the reader
  // applies its own number rules.
  EXPECT_EQ(value("SELECT get_core_configuration_value('Database Manager', 'num_connections')"), "0x10");
}

TEST_F(Schema, StatusValuesFindManagersInAnyLetterCase) {
  // The monitoring statements spell the manager "Tamsu Monitoring Manager".
  run("SELECT set_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_period', '30')  AS \"ignored\"");
  EXPECT_EQ(value("SELECT get_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_period')"), "30");
  EXPECT_EQ(value("SELECT get_core_status_value('TAMSU Monitoring Manager', 'active_monitoring_period')"), "30");
  // Stored under the id of the seeded manager and not under the spelling used in the call. That is
  // why both spellings read the same row.
  EXPECT_EQ(value("SELECT core_manager_id FROM core_status_values WHERE name = 'active_monitoring_period'"), "10");
  run("SELECT set_core_status_value('Tamsu Monitoring Manager', 'active_monitoring_period', '45')  AS \"ignored\"");
  // The second write replaced the first one's row. A count over the whole table works here because
  // no status values are seeded and nothing else has been written yet.
  EXPECT_EQ(value("SELECT count(*) FROM core_status_values"), "1");
  EXPECT_EQ(value("SELECT get_core_status_value('TAMSU Monitoring Manager', 'active_monitoring_period')"), "45");
  // A status never written reads as NULL. The due checks depend on this: they treat a NULL time as
  // "never done" and so as due.
  EXPECT_FALSE(one("SELECT get_core_status_value('System Manager', 'core_tick')").has_value());
  // A write for an unknown manager is an error, unlike the read of an unset value above, so a
  // misspelt manager name cannot lose a status unnoticed.
  fails("SELECT set_core_status_value('No Such Manager', 'x', 'y')");
  // Two managers whose names differ in letter case only cannot exist.
  fails("UPDATE core_managers SET name = 'system manager' WHERE core_manager_id = 1");

  // The core tick and the due checks as the daemon writes and reads them.
  run("SELECT set_core_status_value('System Manager', 'core_tick', CAST (UTC_TIMESTAMP() AS VARCHAR(255)))  AS \"ignored\"");
  // The daemon's statement: due when discovery is enabled and either no time is stored or more
  // seconds than the period have passed. The comparison is strictly greater, and the steps below
  // test it on both sides of the seeded period of 3600 seconds.
  const std::string slp_due =
      "SELECT (    (CAST (get_core_configuration_value('SLP Manager', 'slp_discovery_enabled') AS integer) != 0)         "
      "AND (   (\"sub\".\"last_slp_discovery\" IS NULL)              OR ((  TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "
      "\"sub\".\"last_slp_discovery\")))                  > CAST (get_core_configuration_value('SLP Manager', "
      "'slp_discovery_period') AS integer)))) AS \"discovery_is_due\"FROM (SELECT get_core_status_value('SLP Manager', "
      "'last_slp_discovery') AS \"last_slp_discovery\") AS \"sub\"";
  EXPECT_EQ(value(slp_due), "1");
  run("SELECT set_core_status_value('SLP Manager', 'last_slp_discovery', CAST (UTC_TIMESTAMP() AS VARCHAR(255)))  AS \"ignored\"");
  EXPECT_EQ(value(slp_due), "0");
  // 3601 seconds is the first age that is greater than 3600. If the clock moves on before the
  // check the age only grows, so unlike the case below this one needs no retry.
  run("SELECT set_core_status_value('SLP Manager', 'last_slp_discovery', CAST (UTC_TIMESTAMP() - interval '3601 seconds' AS VARCHAR(255)))");
  EXPECT_EQ(value(slp_due), "1");
  // Exactly the period ago is not yet due: the store and the check must fall in one second, as the
  // times are whole seconds (a check in the next second sees a period and one second).
  std::string at_the_period;
  // Each attempt reads the clock, stores the time, checks, and reads the clock again. If both
  // readings are equal, the store and the check fell in the same second and the result counts;
  // otherwise the next attempt starts over. Five attempts keep a slow machine from looping without
  // end.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string before = value("SELECT utc_timestamp()::text");
    run("SELECT set_core_status_value('SLP Manager', 'last_slp_discovery', CAST (UTC_TIMESTAMP() - interval '3600 seconds' AS VARCHAR(255)))");
    at_the_period = value(slp_due);
    if (value("SELECT utc_timestamp()::text") == before) break;
  }
  // An age of 3600 against a period of 3600 is not greater, so the answer is 0.
  EXPECT_EQ(at_the_period, "0");
}

TEST_F(Schema, TargetIdentityAndClass) {
  add_target(0, "00:11:22:33:44:55", "uid-a", "1.4.2");
  add_target(1, "00:11:22:33:44:66", "uid-b", "2.0");
  add_target(1, "00:11:22:33:44:77", "uid-c", "7");
  // The same type, MAC and unique id name the same target, so the count stays at 3. The empty
  // revision must not overwrite "1.4.2": the class 1 expected for uid-a further down would
  // otherwise be lost.
  add_target(0, "00:11:22:33:44:55", "uid-a", "");  // again: no failure, revision kept
  EXPECT_EQ(value("SELECT count(*) FROM targets"), "3");
  // COUNT of an expression skips NULL, so the query gives 1 when get_target_id finds the target
  // and 0 when it answers NULL. The calls below vary one part at a time: a different type, a
  // different letter case and a trailing blank each make it another target.
  const std::string known = "SELECT COUNT(get_target_id(?, ?, ?)) AS \"known\"";
  EXPECT_EQ(value(known, target(0, "00:11:22:33:44:55", "uid-a")), "1");
  EXPECT_EQ(value(known, target(1, "00:11:22:33:44:55", "uid-a")), "0");
  EXPECT_EQ(value(known, target(0, "00:11:22:33:44:55", "uid-A")), "0");
  EXPECT_EQ(value(known, target(0, "00:11:22:33:44:55 ", "uid-a")), "0");
  EXPECT_EQ(value("SELECT get_target_class_type(?, ?, ?)", target(0, "00:11:22:33:44:55", "uid-a")), "1");
  EXPECT_EQ(value("SELECT get_target_class_type(?, ?, ?)", target(1, "00:11:22:33:44:66", "uid-b")), "2");
  // The revision "7" leads to no class. The result looks the same as for the unknown target on the
  // next line, so a NULL class does not prove that the target is missing.
  EXPECT_EQ(value("SELECT get_target_class_type(?, ?, ?)", target(1, "00:11:22:33:44:77", "uid-c")), "<NULL>");
  EXPECT_EQ(value("SELECT get_target_class_type(?, ?, ?)", target(1, "no", "such")), "<NULL>");
  // Every target starts waiting for automatic configuration (the daemon only updates that row).
  EXPECT_EQ(value("SELECT count(*) FROM autoconfig_status JOIN autoconfig_target_status_type USING "
                  "(autoconfig_target_status_type_id) WHERE enum_value = 0"),
            "3");
  // An empty MAC address and a type that does not exist are errors, not rows with gaps.
  fails("SELECT add_target(?, ?, ?, ?)", target(0, "", "uid-x", {Param::of("1")}));
  fails("SELECT add_target(?, ?, ?, ?)", target(5, "00:11:22:33:44:99", "uid-x", {Param::of("1")}));

  // The text overload, as the active-sessions statement passes the type.
  EXPECT_EQ(value("SELECT get_target_id(?, CAST (? AS character varying), CAST (? AS character varying))",
                  {Param::of("0"), Param::of("00:11:22:33:44:55"), Param::of("uid-a")}),
            std::to_string(id_of(0, "00:11:22:33:44:55", "uid-a")));

  run("SELECT set_target_reboot_required(?, ?, ?, ?)  AS \"ignored\"",
      target(0, "00:11:22:33:44:55", "uid-a", {Param::tiny(7)}));
  // Any nonzero byte is stored as 1: the call passed 7. Later comparisons with 1 can therefore
  // rely on the column.
  EXPECT_EQ(value("SELECT reboot_required FROM targets WHERE unique_id_string = 'uid-a'"), "1");
  run("SELECT set_target_reboot_required(?, ?, ?, ?)  AS \"ignored\"",
      target(0, "00:11:22:33:44:55", "uid-a", {Param::tiny(0)}));
  EXPECT_EQ(value("SELECT reboot_required FROM targets WHERE unique_id_string = 'uid-a'"), "0");
}

TEST_F(Schema, TargetStatusOfUnknownTargetIsNull) {
  add_target(0, "00:00:00:00:00:01", "u1");
  const std::string sql = "SELECT set_target_status(?, ?, ?, ?)  AS \"ignored\"";
  // Uses run() and not value(), because the point is one row holding NULL; value() would give the
  // same text for no row at all.
  std::vector<Row> rows = run(sql, target(0, "00:00:00:00:00:02", "nobody", {Param::tiny(1)}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0][0].has_value());
  EXPECT_EQ(value("SELECT count(*) FROM targets"), "1");
  // The function answers with the status before the call. Setting 1 and getting 0 means the target
  // has just come online, and getting 1 means it already was. Setting 0 later answers 1, while the
  // table then holds 0.
  EXPECT_EQ(value(sql, target(0, "00:00:00:00:00:01", "u1", {Param::tiny(1)})), "0");  // came online
  EXPECT_EQ(value(sql, target(0, "00:00:00:00:00:01", "u1", {Param::tiny(1)})), "1");
  EXPECT_EQ(value(sql, target(0, "00:00:00:00:00:01", "u1", {Param::tiny(0)})), "1");
  EXPECT_EQ(value("SELECT online_status FROM targets"), "0");
}

TEST_F(Schema, ReceivedDeviceEvents) {
  const std::string sql =
      "SELECT target_is_known,        came_online,        ip_address_changed,        fw_version FROM "
      "set_target_received_dalo_event(?, ?, ?, ?, ?, ?, ?)";
  // Sends one event for the same host and packs the answer into a short string: known, came online
  // and address changed as digits, then a slash and the firmware version, with N for NULL. "101/N"
  // reads as known, not newly online, address changed, no version stored.
  auto event = [&](int add, const char* ip) {
    std::vector<Row> rows = run(sql, target(1, "aa:bb:cc:dd:ee:ff", "host-1",
                                            {Param::tiny(static_cast<uint8_t>(add)), Param::of(ip),
                                             Param::of("h.example"), Param::of("2.1")}));
    EXPECT_EQ(rows.size(), 1u);
    Row r = rows.empty() ? Row(4) : rows[0];
    return r[0].value_or("N") + r[1].value_or("N") + r[2].value_or("N") + "/" + r[3].value_or("N");
  };
  EXPECT_EQ(event(0, "10.0.0.1"), "000/N");  // unknown and not to be added
  EXPECT_EQ(value("SELECT count(*) FROM targets"), "0");
  // The first address of a new target does not count as a change, so the third digit is 0. The
  // class 2 checked next comes from the "2.1" passed as the last parameter.
  EXPECT_EQ(event(1, "10.0.0.1"), "110/N");  // added: known and come online
  EXPECT_EQ(value("SELECT get_target_class_type(?, ?, ?)", target(1, "aa:bb:cc:dd:ee:ff", "host-1")), "2");
  EXPECT_EQ(event(0, "10.0.0.1"), "100/N");
  EXPECT_EQ(event(0, "10.0.0.2"), "101/N");  // moved
  EXPECT_EQ(value("SELECT ip_address || ' ' || fqdn FROM ip_addresses"), "10.0.0.2 h.example");
  run("SELECT set_target_status(?, ?, ?, ?)  AS \"ignored\"", target(1, "aa:bb:cc:dd:ee:ff", "host-1", {Param::tiny(0)}));
  // The version reported back comes from this stored row and not from the event: events carry
  // "2.1", yet the answers change from N to 4.1.2 once the row exists. The status is set to
  // offline just before so that the next event has to report the target as come online again.
  run("INSERT INTO target_common_1_0 (target_id, firmware_version) SELECT target_id, '4.1.2' FROM targets");
  EXPECT_EQ(event(0, "10.0.0.2"), "110/4.1.2");  // back online
  // An empty address is neither stored nor counted as a change; otherwise the third digit would be
  // 1 and the check below would find an empty address.
  EXPECT_EQ(event(0, ""), "100/4.1.2");          // no address in the event: the stored one stays
  EXPECT_EQ(value("SELECT ip_address FROM ip_addresses"), "10.0.0.2");
}

TEST_F(Schema, AddressesAndDiscoveryResults) {
  add_target(0, "00:00:00:00:00:01", "u1");
  const std::string set = "SELECT set_target_ip_address(?, ?, ?, ?, ?)  AS \"ignored\"";
  run(set, target(0, "00:00:00:00:00:01", "u1", {Param::of("10.1.1.1"), Param::of("a.example")}));
  run(set, target(0, "00:00:00:00:00:01", "u1", {Param::of("10.1.1.2"), Param::of("b.example")}));
  run(set, target(0, "00:00:00:00:00:09", "nobody", {Param::of("10.1.1.3"), Param::of("c.example")}));
  // string_agg over the whole table shows two rules at once: the second address replaced the first
  // for u1, and the call for the unknown target added no row and raised no error. A leftover row
  // would show up as a further entry after a comma.
  EXPECT_EQ(value("SELECT string_agg(ip_address || ' ' || fqdn, ',') FROM ip_addresses"), "10.1.1.2 b.example");
  EXPECT_EQ(value("SELECT COUNT(*) AS \"known\" FROM \"ip_addresses\" WHERE \"ip_addresses\".\"ip_address\" = ?",
                  {Param::of("10.1.1.2")}),
            "1");
  const std::string insert =
      "INSERT INTO \"discovery_results\" (\"target_id\",                                    \"attributes\",      "
      "                              \"last_update\") SELECT get_target_id(?, ?, ?),        ?,        UTC_TIMESTAMP() ";
  // Results are replaced by deleting the old row and inserting a new one. On this first pass there
  // is nothing to delete, and run() accepts the SQL_NO_DATA that this gives.
  run("DELETE FROM \"discovery_results\" WHERE \"target_id\" = get_target_id(?, ?, ?)", target(0, "00:00:00:00:00:01", "u1"));
  run(insert, target(0, "00:00:00:00:00:01", "u1", {Param::of(std::string(511, 'a'))}));
  // The attribute text has to come back at its full 511 characters, neither cut nor refused.
  EXPECT_EQ(value("SELECT length(attributes) FROM discovery_results"), "511");
}

TEST_F(Schema, RediscoveryHandsEachDueTargetOutOnce) {
  const std::string next = "SELECT mac_address,        target_type_enum,        unique_id_string FROM get_target_to_rediscover()";
  add_target(0, "00:00:00:00:00:01", "u1");
  add_target(1, "00:00:00:00:00:02", "u2");
  std::set<std::string> handed;
  // The order in which the two targets are handed out is not fixed, so they are collected in a
  // set. Each call to get_target_to_rediscover stamps the attempt on the target it returns, so
  // asking is not free of side effects: the next call skips that target.
  for (int i = 0; i < 2; ++i) {
    std::vector<Row> rows = run(next);
    ASSERT_EQ(rows.size(), 1u);
    handed.insert(*rows[0][2]);
  }
  EXPECT_EQ(handed, (std::set<std::string>{"u1", "u2"}));
  EXPECT_TRUE(run(next).empty());  // both attempted (as if they failed): not again at once

  // A rediscovery asked for after the attempt makes the target due again, once.
  run("SELECT set_target_update_requested(?, ?, ?)  AS \"ignored\"", target(1, "00:00:00:00:00:02", "u2"));
  std::vector<Row> rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0], "00:00:00:00:00:02");
  EXPECT_EQ(*rows[0][1], "1");
  EXPECT_TRUE(run(next).empty());

  // A stored, recent rediscovery is not due; an old one is.
  run("SELECT update_target_meta_and_last_updated(?, ?, ?)", target(1, "00:00:00:00:00:02", "u2"));
  // The first parameter tells whether the rediscovery worked: 1 clears the failure time, 0 would
  // set it to now. It stands before the identity, so the list is written out by hand instead of
  // with target().
  run("UPDATE \"targets\" SET \"last_failed_rediscovery\" = IF(? != 0 , NULL, UTC_TIMESTAMP()) WHERE "
      "\"targets\".\"target_id\" = get_target_id(?, ?, ?)",
      {Param::tiny(1), Param::of(1), Param::of("00:00:00:00:00:02"), Param::of("u2")});
  // Storing the result also clears the request. If it stayed, the target would remain marked for
  // rediscovery after it had just been done.
  EXPECT_EQ(value("SELECT update_requested IS NULL AND last_updated IS NOT NULL FROM targets WHERE "
                  "unique_id_string = 'u2'"),
            "1");
  // Moves only the attempts back. u2 was stored a moment ago, so its recent last_updated keeps it
  // out, while u1 has no stored result and is due.
  run("UPDATE targets SET last_rediscovery_attempt = last_rediscovery_attempt - interval '2 days'");
  rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][2], "u1");  // never stored
  // Now u2 gets an old last_updated as well. u1 was stamped by the call just above, so it does not
  // compete, and exactly one target is due.
  run("UPDATE targets SET last_updated = last_updated - interval '2 days', "
      "last_rediscovery_attempt = last_rediscovery_attempt - interval '2 days' WHERE unique_id_string = 'u2'");
  rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][2], "u2");
}

// A target handed out whose attempt recorded neither success nor failure (the daemon was killed,
// the database went away) is due again after ten minutes, not after the whole period; one whose
// attempt ended, either way, waits for the period.
TEST_F(Schema, RediscoveryRetriesAnAttemptThatLeftNoOutcome) {
  const std::string next = "SELECT mac_address,        target_type_enum,        unique_id_string FROM get_target_to_rediscover()";
  add_target(0, "00:00:00:00:00:01", "u1");
  add_target(0, "00:00:00:00:00:02", "u2");
  add_target(0, "00:00:00:00:00:03", "u3");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(run(next).size(), 1u);
  // u1 succeeded and u2 failed after their hand-out; u3 was cut off
  run("SELECT update_target_meta_and_last_updated(?, ?, ?)", target(0, "00:00:00:00:00:01", "u1"));
  // Sets the outcomes by hand: u1 has a last_updated and no failure, u2 has a failure time, and u3
  // has neither, only the stamp of its hand-out.
  run("UPDATE targets SET last_failed_rediscovery = NULL WHERE unique_id_string = 'u1'");
  run("UPDATE targets SET last_failed_rediscovery = utc_timestamp() WHERE unique_id_string = 'u2'");
  // Simulates the passing of time by moving the three times of every target back by the same
  // amount, so their order to each other does not change. NULL minus an interval stays NULL, so a
  // missing outcome stays missing. Calls add up: 9 minutes and then 2 make 11.
  auto back = [&](const char *age) {
    run(std::string("UPDATE targets SET last_rediscovery_attempt = last_rediscovery_attempt - interval '") + age +
        "', last_updated = last_updated - interval '" + age + "', last_failed_rediscovery = "
        "last_failed_rediscovery - interval '" + age + "'");
  };
  back("9 minutes");
  // At 9 minutes even u3 is still inside the ten minutes in which its attempt may be running.
  EXPECT_TRUE(run(next).empty());
  back("2 minutes");
  std::vector<Row> rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  // At 11 minutes u3 is due. u1 and u2 are just as old but have an outcome, so they keep waiting
  // for the period.
  EXPECT_EQ(*rows[0][2], "u3");
  EXPECT_TRUE(run(next).empty()) << "stamped again: not at once a second time";
}

// A target whose firmware was downloaded (status 6) is rediscovered once the reboot period has
// passed, also when its settings were last written in the very second of that status (times are
// whole seconds): else it would wait a whole rediscovery period before its lockdown goes on.
TEST_F(Schema, RediscoveryAfterTheRebootAlsoWhenWrittenInTheSecondOfTheDownload) {
  const std::string next = "SELECT mac_address,        target_type_enum,        unique_id_string FROM get_target_to_rediscover()";
  add_target(0, "00:00:00:00:00:01", "c1", "1.2");
  run("SELECT update_target_meta_and_last_updated(?, ?, ?)", target(0, "00:00:00:00:00:01", "c1"));
  run("INSERT INTO lockdown_profiles (name, apply_firmware) VALUES ('p', 1)");
  // Takes applied from last_updated, so both times are equal to the second. This is the edge under
  // test: a rule that asked for last_updated to be strictly earlier than applied would never pick
  // this target.
  run("INSERT INTO lockdown_profile_assignments (target_id, lockdown_profile_id, lockdown_target_status_type_id, applied) "
      "SELECT t.target_id, 1, s.lockdown_target_status_type_id, t.last_updated FROM targets t, "
      "lockdown_target_status_type s WHERE s.enum_value = 6");
  // Clears the failure and sets the attempt equal to the last update, so the attempt counts as
  // ended. The retry for attempts without an outcome then cannot be what makes the target due
  // below.
  run("UPDATE targets SET last_failed_rediscovery = NULL, last_rediscovery_attempt = last_updated");
  EXPECT_TRUE(run(next).empty()) << "not before the reboot period";
  // The attempt, the last update and, in the next statement, the applied time all move back by the
  // same ten minutes. The first two and the third stay equal, and only the distance to now
  // changes.
  run("UPDATE targets SET last_updated = last_updated - interval '10 minutes', "
      "last_rediscovery_attempt = last_rediscovery_attempt - interval '10 minutes'");
  run("UPDATE lockdown_profile_assignments SET applied = applied - interval '10 minutes'");
  EXPECT_EQ(run(next).size(), 1u);
}

TEST_F(Schema, DeleteTargetInfoKeepsTheTarget) {
  add_target(0, "00:00:00:00:00:01", "u1");
  add_target(0, "00:00:00:00:00:02", "u2");
  run("SELECT set_target_ip_address(?, ?, ?, ?, ?)", target(0, "00:00:00:00:00:01", "u1", {Param::of("10.0.0.1"), Param::of("")}));
  run("INSERT INTO target_common_1_0 (target_id, firmware_version, num_monitors_supported, tamsu_processor_rev) "
      "SELECT target_id, '4.1.2', 4, '2.5' FROM targets");
  run("INSERT INTO target_common_1_6 (target_id, version_revision) SELECT target_id, 7 FROM targets");
  run("SELECT update_target_meta_and_last_updated(?, ?, ?)", target(0, "00:00:00:00:00:01", "u1"));
  // Group membership is not a stored setting: rediscovery must not drop it.
  run("INSERT INTO target_groups (name) VALUES ('g')");
  run("INSERT INTO target_group_members (target_id, target_group_id) SELECT target_id, target_group_id "
      "FROM targets, target_groups");
  // The target was added with revision "1.0", but the update recomputed its class from the stored
  // processor revision '2.5', so it is now 2. Changing the stored rows alone is not enough;
  // update_target_meta_and_last_updated has to run afterwards.
  EXPECT_EQ(value("SELECT get_target_class_type(?, ?, ?)", target(0, "00:00:00:00:00:01", "u1")), "2");
  EXPECT_EQ(value("SELECT display_type FROM target_meta m JOIN targets t USING (target_id) WHERE unique_id_string = 'u1'"), "1");
  // the four-display type starts at four monitors, on either side of the boundary and back
  for (const auto& [monitors, display_type] : std::vector<std::pair<int, std::string>>{
           {3, "0"}, {4, "1"}, {5, "1"}, {3, "0"}}) {
    SCOPED_TRACE(std::to_string(monitors) + " monitors");
    // Changes only u2, so u1 keeps its four monitors and its metadata for the checks that follow.
    // The display type is recomputed by the update call below and not by this statement. The last
    // pair goes back to 3 to show that the type can also be withdrawn.
    run("UPDATE target_common_1_0 SET num_monitors_supported = ? FROM targets t WHERE t.target_id = "
        "target_common_1_0.target_id AND t.unique_id_string = 'u2'",
        {Param::of(monitors)});
    run("SELECT update_target_meta_and_last_updated(?, ?, ?)", target(0, "00:00:00:00:00:02", "u2"));
    EXPECT_EQ(value("SELECT display_type FROM target_meta m JOIN targets t USING (target_id) WHERE unique_id_string = 'u2'"),
              display_type);
  }
  EXPECT_EQ(value("SELECT \"target_common_1_0\".\"firmware_version\" || '.' || coalesce(\"target_common_1_6\".\"version_revision\", 0) "
                  "FROM \"target_common_1_0\" LEFT JOIN \"target_common_1_6\" ON  \"target_common_1_0\".\"target_id\" = "
                  "\"target_common_1_6\".\"target_id\" WHERE \"target_common_1_0\".\"target_id\" = get_target_id(?, ?, ?)",
                  target(0, "00:00:00:00:00:01", "u1")),
            "4.1.2.7");

  run("SELECT delete_target_info(?, ?, ?)", target(0, "00:00:00:00:00:01", "u1"));
  // The two settings tables drop from 2 rows to 1, which leaves u2's. Both targets, u1's address,
  // the metadata of both and the two group memberships must survive, as the counts below check.
  EXPECT_EQ(value("SELECT count(*) FROM target_common_1_0"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM target_common_1_6"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM targets"), "2");
  EXPECT_EQ(value("SELECT count(*) FROM ip_addresses"), "1");
  EXPECT_EQ(value("SELECT count(*) FROM target_meta"), "2");
  EXPECT_EQ(value("SELECT count(*) FROM target_group_members"), "2");
  run("SELECT delete_target_info(?, ?, ?)", target(0, "no", "such"));
}

TEST_F(Schema, Peerings) {
  add_target(0, "00:00:00:00:00:01", "c1");
  add_target(1, "00:00:00:00:00:02", "h1");
  add_target(1, "00:00:00:00:00:03", "h2");
  const std::string set =
      "INSERT INTO \"client_peerings\" (\"client_target_id\",                                  \"host_target_id\") "
      "SELECT get_target_id(?, ?, ?),        get_target_id(?, ?, ?) ";
  // Binds the client's identity first and the host's second, six parameters in the order of the
  // two get_target_id calls. run() accepts SQL_NO_DATA, so the helper also passes when the schema
  // replaces an existing peering instead of adding a row.
  auto peer = [&](const char* host_mac, const char* host_uid) {
    std::vector<Param> p = target(0, "00:00:00:00:00:01", "c1");
    for (Param& q : target(1, host_mac, host_uid)) p.push_back(q);
    run(set, p);
  };
  peer("00:00:00:00:00:02", "h1");
  peer("00:00:00:00:00:03", "h2");  // replaces the first
  EXPECT_EQ(value("SELECT count(*) FROM client_peerings"), "1");
  EXPECT_EQ(value("SELECT t.unique_id_string FROM client_peerings p JOIN targets t ON t.target_id = p.host_target_id"), "h2");
  std::vector<Param> unknown = target(0, "00:00:00:00:00:01", "c1");
  for (Param& q : target(1, "no", "such")) unknown.push_back(q);
  // get_target_id gives NULL for the unknown host. The schema must refuse that, because storing it
  // would replace the valid peering with h2 by one without a host.
  fails(set, unknown);

  const std::string next = "SELECT \"target_type_enum\",        \"mac_address\",        \"unique_id_string\" FROM get_client_peering_to_write()";
  std::vector<Row> rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0] + *rows[0][2], "0c1");
  const std::string written =
      "UPDATE \"client_peerings\" SET \"written\" = ?,     \"client_written\" = ?,     \"host_written\" = ?,     "
      "\"last_write_attempt\" = UTC_TIMESTAMP() WHERE \"client_peerings\".\"client_target_id\" = get_target_id(?, ?, ?)";
  // Three zeros report a write that failed on both sides, and last_write_attempt is set to now.
  // The flags stand before the client's identity.
  run(written, {Param::tiny(0), Param::tiny(0), Param::tiny(0), Param::of(0), Param::of("00:00:00:00:00:01"), Param::of("c1")});
  EXPECT_TRUE(run(next).empty());  // failed just now: waits before the next attempt
  // Moves the attempt back by 61 seconds instead of waiting; by then the peering must be offered
  // again.
  run("UPDATE client_peerings SET last_write_attempt = last_write_attempt - interval '61 seconds'");
  EXPECT_EQ(run(next).size(), 1u);
  run(written, {Param::tiny(1), Param::tiny(1), Param::tiny(1), Param::of(0), Param::of("00:00:00:00:00:01"), Param::of("c1")});
  // A peering marked as written is finished: even a day after the last attempt it is not offered.
  // Without this step the empty result could be the retry delay alone.
  run("UPDATE client_peerings SET last_write_attempt = last_write_attempt - interval '1 day'");
  EXPECT_TRUE(run(next).empty());
}

TEST_F(Schema, Downloads) {
  add_target(0, "00:00:00:00:00:01", "c1");
  run("INSERT INTO core_ftp_files (ftp_file_type_id, path, filename) VALUES (1, 'fw', 'all.bin'), (2, 'logo', 'l.bmp')");
  const std::string add = "select add_download_manager_target(?, ?, ?, ?, ?, ?, ?)";
  // After the identity come path, file name, the reboot flag and the scheduled time. A NULL time
  // means at once, which the next check sees as scheduled equal to now.
  run(add, target(0, "00:00:00:00:00:01", "c1",
                  {Param::of("fw"), Param::of("all.bin"), Param::tiny(1), Param::null(Param::Kind::Timestamp)}));
  EXPECT_EQ(value("SELECT scheduled = utc_timestamp() AND force_reboot = 1 FROM core_download_manager_targets"), "1");
  run("UPDATE core_download_manager_targets SET started = utc_timestamp(), completed = utc_timestamp(), result_code = -500");
  // Adding the same file for the same target again reuses the finished row: the count stays 1, the
  // new time is taken, and started, completed and the result code -500 are cleared so that the
  // download can run again.
  run(add, target(0, "00:00:00:00:00:01", "c1",
                  {Param::of("fw"), Param::of("all.bin"), Param::tiny(0), Param::timestamp("2030-01-02 03:04:05")}));
  EXPECT_EQ(value("SELECT count(*) || ' ' || scheduled || ' ' || (started IS NULL AND completed IS NULL AND "
                  "result_code IS NULL)::int FROM core_download_manager_targets GROUP BY scheduled, started, completed, result_code"),
            "1 2030-01-02 03:04:05 1");
  // Marks the download as running, started but not completed. The next add asks for "now", yet the
  // row must keep its start and its time in 2030: a running download is not reset.
  run("UPDATE core_download_manager_targets SET started = utc_timestamp()");
  run(add, target(0, "00:00:00:00:00:01", "c1",
                  {Param::of("fw"), Param::of("all.bin"), Param::tiny(0), Param::null(Param::Kind::Timestamp)}));
  EXPECT_EQ(value("SELECT started IS NOT NULL AND scheduled > utc_timestamp() FROM core_download_manager_targets"), "1");
  // A file or a target that is not registered is an error, so the caller learns that nothing was
  // queued.
  fails(add, target(0, "00:00:00:00:00:01", "c1",
                    {Param::of("fw"), Param::of("missing.bin"), Param::tiny(0), Param::null(Param::Kind::Timestamp)}));
  fails(add, target(0, "00:00:00:00:00:09", "nobody",
                    {Param::of("fw"), Param::of("all.bin"), Param::tiny(0), Param::null(Param::Kind::Timestamp)}));

  // Registering a combined file again re-inserts its sub-files: the rows are updated in place.
  const std::string sub =
      "INSERT INTO \"core_ftp_files\" (\"ftp_file_type_id\",                                 \"description\",    "
      "                             \"path\",                                 \"filename\",                       "
      "          \"registered\",                                 \"version\",                                 "
      "\"target_processor_class_type_id\",                                 \"parent_core_ftp_file_id\") SELECT "
      "\"ftp_file_type\".\"ftp_file_type_id\",        '',        ?,        ?,        UTC_TIMESTAMP(),        ?,        "
      "\"target_processor_class_type\".\"target_processor_class_type_id\",        ? FROM (SELECT "
      "\"ftp_file_type\".\"ftp_file_type_id\"       FROM \"ftp_file_type\"       WHERE \"ftp_file_type\".\"name\" = "
      "'firmware image') AS \"ftp_file_type\",      (SELECT \"target_processor_class_type\".\"target_processor_class_type_id\"  "
      "     FROM \"target_processor_class_type\"       WHERE \"target_processor_class_type\".\"enum_value\" = ?) AS "
      "\"target_processor_class_type\" ";
  std::string parent = value("SELECT core_ftp_file_id FROM core_ftp_files WHERE filename = 'all.bin'");
  for (const char* version : {"4.1.17", "4.1.18"}) {
    // The parameters are path, file name, version, parent id and processor class, in the order the
    // placeholders appear in the text. The last one sits in the subselect at the end.
    SQLRETURN rc = db.exec(sub, {Param::of("fw"), Param::of("sub2.all"), Param::of(version),
                                 Param::of(std::stoi(parent)), Param::of(2)});
    // When the schema turns the second insert into an update of the existing row, the driver may
    // report that no row was inserted, so SQL_NO_DATA counts as success here.
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << db.diagnostics();
  }
  // One row with 4.1.18 shows that the second registration updated the first. A second row would
  // make the count 2, and an ignored insert would leave 4.1.17.
  EXPECT_EQ(value("SELECT count(*) || ' ' || max(version) FROM core_ftp_files WHERE filename = 'sub2.all'"), "1 4.1.18");
}

TEST_F(Schema, SessionsBecomeInactiveWithTheirTime) {
  add_target(0, "00:00:00:00:00:01", "c1");
  add_target(1, "00:00:00:00:00:02", "h1");
  run("INSERT INTO sessions (host_target_id, client_target_id, active, session_state_type_id) SELECT h.target_id, "
      "c.target_id, 1, 2 FROM targets h, targets c WHERE h.unique_id_string = 'h1' AND c.unique_id_string = 'c1'");

  // The active-sessions statement passes the target type as an untyped parameter.
  const std::string active =
      "SELECT \"sessions\".\"active\" FROM \"sessions\",      (SELECT CAST (? AS character varying) AS \"mac_address\", ? AS "
      "\"enum_value\", CAST (? AS character varying) AS \"unique_id_string\") AS \"input_sub\" WHERE "
      "(\"sessions\".\"host_target_id\" = get_target_id(\"input_sub\".\"enum_value\", \"input_sub\".\"mac_address\", "
      "\"input_sub\".\"unique_id_string\")        OR \"sessions\".\"client_target_id\" = "
      "get_target_id(\"input_sub\".\"enum_value\", \"input_sub\".\"mac_address\", \"input_sub\".\"unique_id_string\"))  "
      "     AND \"sessions\".\"active\" = 1";
  EXPECT_EQ(run(active, {Param::of("00:00:00:00:00:01"), Param::of(0), Param::of("c1")}).size(), 1u);

  // The set-active-session statement computes marked_inactive from the old row; the schema sets it.
  const std::string set_active =
      "UPDATE \"sessions\" SET \"active\" = ?,     \"marked_inactive\" = IF(\"active\" = 0, UTC_TIMESTAMP(), NULL)WHERE "
      "(\"sessions\".\"host_target_id\" = get_target_id(?, ?, ?)  AND \"sessions\".\"client_target_id\" = "
      "get_target_id(?, ?, ?) )       AND \"sessions\".\"active\" = 1";
  run(set_active, {Param::tiny(0), Param::of(1), Param::of("00:00:00:00:00:02"), Param::of("h1"), Param::of(0),
                   Param::of("00:00:00:00:00:01"), Param::of("c1")});
  // The session was active, so the statement's own IF gives NULL. A recent time in the row can
  // therefore only come from the schema. The window of 5 seconds leaves room for a slow run.
  EXPECT_EQ(value("SELECT active || ' ' || (marked_inactive > utc_timestamp() - interval '5 seconds')::int FROM sessions"), "0 1");

  // All inactive keeps an existing time; becoming active again clears it.
  run("UPDATE sessions SET marked_inactive = TIMESTAMP '2020-01-01 00:00:00'");
  run("UPDATE \"sessions\" SET \"active\" = 0,     \"marked_inactive\" = IF(\"marked_inactive\" IS NULL, "
      "UTC_TIMESTAMP(), \"marked_inactive\")");
  EXPECT_EQ(value("SELECT marked_inactive FROM sessions"), "2020-01-01 00:00:00");
  run("UPDATE sessions SET active = 1");
  EXPECT_EQ(value("SELECT marked_inactive IS NULL FROM sessions"), "1");

  // Deletes sessions that have been inactive for longer than the lifetime, and those that have
  // lost both targets. For an active session marked_inactive is NULL, so the comparison is NULL
  // and the row stays.
  const std::string expire =
      "DELETE FROM \"sessions\" WHERE TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), \"marked_inactive\")) > CAST "
      "(get_core_configuration_value('Session Manager', 'session_lifetime') AS integer)       OR (\"client_target_id\" "
      "IS NULL AND \"host_target_id\" IS NULL)";
  run("UPDATE sessions SET active = 0");
  run(expire);
  EXPECT_EQ(value("SELECT count(*) FROM sessions"), "1");
  // 86401 seconds is one day and one second, which must be more than the seeded lifetime. The step
  // before showed that a session which has just become inactive survives the same statement.
  run("UPDATE sessions SET marked_inactive = utc_timestamp() - interval '86401 seconds'");
  run(expire);
  EXPECT_EQ(value("SELECT count(*) FROM sessions"), "0");
}

TEST_F(Schema, SessionPollingAndPolledState) {
  add_target(0, "00:00:00:00:00:01", "c1");
  add_target(0, "00:00:00:00:00:03", "c2");
  add_target(1, "00:00:00:00:00:02", "h1");
  const std::string next = "SELECT \"target_type_enum\",        \"mac_address\",        \"unique_id_string\" FROM get_target_to_session_poll()";
  std::vector<Row> rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  // The two clients are never offered, and the call marks h1 as polled, so the second call finds
  // nothing.
  EXPECT_EQ(*rows[0][0] + *rows[0][2], "1h1");  // hosts only, once per period
  EXPECT_TRUE(run(next).empty());

  const std::string polled = "SELECT set_polled_session_state(?,                                 ?,     ?, ?, ?, ?, ?, ?)";
  // Reports one poll of host h1: client identity, host identity, whether a session is present, and
  // its state. A null client_mac stands for a host without a client and is sent as three NULLs
  // that still carry their types, integer and text.
  auto poll = [&](const char* client_mac, const char* client_uid, int present, int state) {
    std::vector<Param> p = client_mac ? target(0, client_mac, client_uid)
                                      : std::vector<Param>{Param::null(Param::Kind::Integer), Param::null(Param::Kind::Text),
                                                           Param::null(Param::Kind::Text)};
    for (Param& q : target(1, "00:00:00:00:00:02", "h1")) p.push_back(q);
    p.push_back(Param::tiny(static_cast<uint8_t>(present)));
    p.push_back(Param::of(state));
    run(polled, p);
  };
  // Shows the whole table as client:active:state in the order the sessions were created, with '-'
  // for a session without a client.
  const std::string summary =
      "SELECT string_agg(coalesce(c.unique_id_string, '-') || ':' || s.active || ':' || st.enum_value, ',' ORDER BY "
      "s.session_id) FROM sessions s LEFT JOIN targets c ON c.target_id = s.client_target_id JOIN session_state_type "
      "st USING (session_state_type_id)";
  poll("00:00:00:00:00:01", "c1", 1, 1);
  poll("00:00:00:00:00:01", "c1", 1, 2);
  // Two polls of the same pair give one session whose state moved from 1 to 2, not two sessions.
  EXPECT_EQ(value(summary), "c1:1:2");
  poll("00:00:00:00:00:03", "c2", 1, 1);  // the host moved to another client
  // A host has one active session, so the poll with c2 ends the one with c1. The ended session
  // keeps its last state 2, and c2 gets a new row.
  EXPECT_EQ(value(summary), "c1:0:2,c2:1:1");
  poll(nullptr, nullptr, 0, 3);
  // A poll without a client ends the active session and gives it the reported state 3. The older
  // c1 session, already ended, is left alone.
  EXPECT_EQ(value(summary), "c1:0:2,c2:0:3");
  EXPECT_EQ(value("SELECT count(*) FROM sessions WHERE active = 0 AND marked_inactive IS NOT NULL"), "2");
}

TEST_F(Schema, AutoconfigRulesAndGroups) {
  add_target(0, "00:00:00:00:00:01", "c1");
  add_target(1, "00:00:00:00:00:02", "h1");
  const std::string next =
      "SELECT lockdown_profile_assignment_scheduled,        target_type_enum,        mac_address,        "
      "unique_id_string,        add_device_with_blank_password FROM get_autoconfig_next_target()";
  EXPECT_TRUE(run(next).empty());  // no rule matches anything yet

  run("INSERT INTO lockdown_profiles (name) VALUES ('clients')");
  run("INSERT INTO target_groups (name) VALUES ('g-clients'), ('g-any')");
  run("INSERT INTO autoconfig_rules (name, priority, target_type_id, target_group_id, lockdown_profile_id, "
      "add_device_with_blank_password) VALUES ('clients', 1, 1, 1, 1, 1), ('any', 5, NULL, 2, NULL, 0)");
  // Inserted out of order on purpose, so the order read back below has to come from the function
  // and not from the order of the rows.
  run("INSERT INTO autoconfig_rule_passwords (autoconfig_rule_id, trial_order, device_password) VALUES "
      "(2, 1, 'any-b'), (1, 2, 'cl-2'), (2, 0, 'any-a'), (1, 1, 'cl-1')");
  std::vector<Row> rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  // Not scheduled, type 0, c1, blank password allowed: "0" "0" "c1" "1". The 1 comes from the rule
  // 'clients', which has the lower priority number and applies to c1's type.
  EXPECT_EQ(*rows[0][0] + *rows[0][1] + *rows[0][3] + *rows[0][4], "00c11");
  std::string passwords;
  for (const Row& r : run("SELECT * FROM get_autoconfig_rule_passwords(?, ?, ?)", target(0, "00:00:00:00:00:01", "c1")))
    passwords += *r[0] + " ";
  // Sorted by the rule's priority first and the trial order second. any-a has trial order 0, lower
  // than cl-1 with 1, but its rule has priority 5 and so comes later.
  EXPECT_EQ(passwords, "cl-1 cl-2 any-a any-b ");

  rows = run("SELECT * FROM add_autoconfig_target_to_group(?, ?, ?, ?)", target(0, "00:00:00:00:00:01", "c1", {Param::of("cl-2")}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0], "1");  // the rule's profile is assigned: lockdown scheduled
  // The target lands in the group of the rule that owns the password it accepted, cl-2 of rule 1,
  // and that password is stored with the membership.
  EXPECT_EQ(value("SELECT target_group_id || ' ' || device_password FROM target_group_members"), "1 cl-2");
  rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  // c1 is done, so h1 is next. The rule 'clients' is for the other type; h1 is offered through
  // 'any', whose type is NULL.
  EXPECT_EQ(*rows[0][3], "h1");
  const std::string status =
      "UPDATE \"autoconfig_status\" SET \"autoconfig_target_status_type_id\" = "
      "\"autoconfig_target_status_type\".\"autoconfig_target_status_type_id\",     \"last_updated\" = UTC_TIMESTAMP() "
      "FROM \"autoconfig_target_status_type\" WHERE \"autoconfig_status\".\"target_id\" = get_target_id(?, ?, ?)       "
      "AND \"autoconfig_target_status_type\".\"enum_value\" = ?";
  run(status, target(1, "00:00:00:00:00:02", "h1", {Param::of(2)}));
  EXPECT_TRUE(run(next).empty());

  // After a rediscovery the failed one waits again, the configured one does not.
  const std::string again = "SELECT * FROM set_target_reautoconfig_status(?, ?, ?)";
  // The function answers with the resulting status: h1 goes from 2 back to 0, waiting, while the
  // configured c1 stays at 3. An unknown target gives no row instead of a status.
  EXPECT_EQ(value(again, target(1, "00:00:00:00:00:02", "h1")), "0");
  EXPECT_EQ(value(again, target(0, "00:00:00:00:00:01", "c1")), "3");
  EXPECT_TRUE(run(again, target(0, "no", "such")).empty());
  rows = run("SELECT * FROM add_autoconfig_target_to_group(?, ?, ?, ?)", target(1, "00:00:00:00:00:02", "h1", {Param::of("")}));
  ASSERT_EQ(rows.size(), 1u);
  // Group 2 belongs to the rule 'any', which has no profile, so no lockdown is scheduled. This is
  // the opposite of the answer 1 for c1.
  EXPECT_EQ(*rows[0][0], "0");
  EXPECT_TRUE(run("SELECT * FROM add_autoconfig_target_to_group(?, ?, ?, ?)", target(1, "no", "such", {Param::of("")})).empty());
}

// The profile reader follows the child chain until it ends: a profile that is its own child
// would hold it forever.
TEST_F(Schema, LockdownProfileIsNeverItsOwnChild) {
  run("INSERT INTO lockdown_profiles (lockdown_profile_id, name) VALUES (1, 'p')");
  // PostgreSQL's state for a violated CHECK constraint. Naming it makes sure the statement is
  // refused by that rule and not by, for example, a foreign key.
  const char* const check_violation = "23514";
  refused("UPDATE lockdown_profiles SET child_lockdown_profile_id = lockdown_profile_id", check_violation);
  refused("INSERT INTO lockdown_profiles (lockdown_profile_id, name, child_lockdown_profile_id) VALUES (2, 'q', 2)",
          check_violation);
  // The id 2 is still free because the refused insert left nothing behind. A child that is another
  // profile stays allowed, so the constraint does not block ordinary chains.
  run("INSERT INTO lockdown_profiles (lockdown_profile_id, name, child_lockdown_profile_id) VALUES (2, 'q', 1)");
  EXPECT_EQ(value("SELECT string_agg(name || '>' || coalesce(child_lockdown_profile_id::text, '-'), ' ' ORDER BY "
                  "lockdown_profile_id) FROM lockdown_profiles"),
            "p>- q>1");
}

TEST_F(Schema, LockdownQueues) {
  add_target(0, "00:00:00:00:00:01", "c1", "1.2");
  run("INSERT INTO lockdown_profiles (name, apply_firmware, reboot_after_application) VALUES ('p', 1, 1)");
  run("INSERT INTO lockdown_profile_assignments (target_id, lockdown_profile_id, lockdown_target_status_type_id, applied) "
      "SELECT target_id, 1, 1, utc_timestamp() - interval '1 hour' FROM targets");
  const std::string next =
      "SELECT target_type_enum,        mac_address,        unique_id_string,        target_processor_class_enum,        "
      "target_display_type_enum,        lockdown_target_status_enum,        profile_name,        "
      "reboot_after_application,        contains_reboot_property,        apply_firmware,        "
      "firmware_replacement_criteria FROM get_target_to_lockdown()";
  std::vector<Row> rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  std::string got;
  for (const auto& c : rows[0]) got += c.value_or("N") + "|";
  // Reads in column order: type 0, MAC, unique id, processor class 1 (from revision "1.2"),
  // display type 0, status 0, profile p, reboot 1, no reboot property, firmware 1, and N for a
  // replacement criterion that is not set.
  EXPECT_EQ(got, "0|00:00:00:00:00:01|c1|1|0|0|p|1|0|1|N|");
  const std::string set_status =
      "UPDATE \"lockdown_profile_assignments\" SET \"lockdown_target_status_type_id\" = "
      "\"lockdown_target_status_type\".\"lockdown_target_status_type_id\",     \"applied\" = UTC_TIMESTAMP() FROM "
      "\"lockdown_target_status_type\" WHERE \"lockdown_profile_assignments\".\"target_id\" = get_target_id(?, ?, ?)  "
      "     AND \"lockdown_target_status_type\".\"enum_value\" = ?";
  run(set_status, target(0, "00:00:00:00:00:01", "c1", {Param::of(6)}));  // firmware downloaded
  EXPECT_TRUE(run(next).empty());
  // Moves a target on only if it was rediscovered after the firmware status was set. This one has
  // not been, so the call changes nothing and the target stays out of the queue.
  run("SELECT update_lockdown_status_to_firmware_done()");
  EXPECT_TRUE(run(next).empty());  // not rediscovered since
  // Puts the download ten minutes into the past and then stores a rediscovery now. The order of
  // the two times is what lets the next call raise the status from 6 to 7 and the queue offer the
  // target again.
  run("UPDATE lockdown_profile_assignments SET applied = applied - interval '10 minutes'");
  run("SELECT update_target_meta_and_last_updated(?, ?, ?)", target(0, "00:00:00:00:00:01", "c1"));
  run("SELECT update_lockdown_status_to_firmware_done()");
  rows = run(next);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][5], "7");

  // Reset queue rows are due from their time until completed.
  run("INSERT INTO lockdown_tamsu_processor_resets (target_id, scheduled) SELECT target_id, utc_timestamp() + "
      "interval '1 hour' FROM targets");
  // Due when the seconds since the scheduled time are 0 or more. A time one hour ahead gives -3600
  // and is left out; a time equal to now gives 0 and is already due, unlike the strict comparison
  // in the period checks.
  const std::string reset_next =
      "SELECT \"targets\".\"mac_address\",        \"target_type\".\"enum_value\",        \"targets\".\"unique_id_string\" "
      "FROM \"targets\", \"target_type\", \"lockdown_tamsu_processor_resets\" WHERE "
      "\"lockdown_tamsu_processor_resets\".\"target_id\" = \"targets\".\"target_id\"       AND "
      "TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), \"lockdown_tamsu_processor_resets\".\"scheduled\")) >= 0       AND "
      "\"lockdown_tamsu_processor_resets\".\"completed\" IS NULL       AND \"targets\".\"target_type_id\" = "
      "\"target_type\".\"target_type_id\" LIMIT 1";
  EXPECT_TRUE(run(reset_next).empty());
  run("UPDATE lockdown_tamsu_processor_resets SET scheduled = utc_timestamp()");
  EXPECT_EQ(run(reset_next).size(), 1u);

  // Power-downs: a one-off before a group schedule; each outcome ends its entry.
  run("INSERT INTO target_groups (name) VALUES ('g')");
  run("INSERT INTO target_group_members (target_id, target_group_id) SELECT target_id, 1 FROM targets");
  // Midnight has passed at whatever time of day the test runs, so the group schedule is due at
  // once and competes with the one-off entry.
  run("INSERT INTO power_down_auto_group_schedules (target_group_id, time_of_day, power_down_in_session_devices) "
      "VALUES (1, '00:00:00', 1)");
  run("INSERT INTO lockdown_power_downs (target_id) SELECT target_id FROM targets");
  const std::string pd_next =
      "SELECT target_type_enum,        mac_address,        unique_id_string,        scheduled,        "
      "power_down_in_session_devices,        power_down_auto_group_schedule_id FROM get_power_down_next_target()";
  const std::string pd_status = "SELECT set_target_power_down_status(?, ?, ?, ?, ?, ?) AS \"ignored\"";
  rows = run(pd_next);
  ASSERT_EQ(rows.size(), 1u);
  // Scheduled 0, in-session 0 and no schedule id: the one-off entry comes first although the group
  // schedule is due as well.
  EXPECT_EQ(*rows[0][3] + *rows[0][4] + rows[0][5].value_or("N"), "00N");
  // After the identity come the scheduled flag, the schedule id and the result. The first two name
  // the entry to close, so they must repeat what the queue returned: 0 and NULL for the one-off, 1
  // and id 1 for the schedule below. Result 2 here and result 0 there both end their entry.
  run(pd_status, target(0, "00:00:00:00:00:01", "c1", {Param::tiny(0), Param::null(Param::Kind::Integer), Param::of(2)}));
  rows = run(pd_next);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][3] + *rows[0][4] + rows[0][5].value_or("N"), "111");
  run(pd_status, target(0, "00:00:00:00:00:01", "c1", {Param::tiny(1), Param::of(1), Param::of(0)}));
  EXPECT_TRUE(run(pd_next).empty());
}

TEST_F(Schema, EventLogMaintenance) {
  add_target(0, "00:00:00:00:00:01", "c1");
  set_config("Database Manager", "event_log_table_max_rows", "3");
  const std::string insert =
      "INSERT INTO \"event_log\" (\"target_id\",                            \"polled_at\",                            "
      "\"polled_index\",                            \"log_string\") SELECT get_target_id(?, ?, ?), ?, ?, ?";
  // All five rows share one polled_at, so only polled_index can decide which of them are the
  // newest.
  for (int i = 0; i < 5; ++i)
    run(insert, target(0, "00:00:00:00:00:01", "c1",
                       {Param::timestamp("2020-01-01 00:00:00"), Param::of(i), Param::of("line " + std::to_string(i))}));
  const std::string due =
      "SELECT (   (\"sub\".\"last_event_log_flush\" IS NULL)         OR ((  TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "
      "\"sub\".\"last_event_log_flush\")))              > CAST (get_core_configuration_value('Database Manager', "
      "'event_log_flush_period') AS integer))) AS \"update_is_due\"FROM (SELECT get_core_status_value('Database "
      "Manager', 'last_event_log_flush') AS \"last_event_log_flush\") AS \"sub\"";
  EXPECT_EQ(value(due), "1");
  run("SELECT maintain_event_log_table()");
  // With a bound of 3 the rows with index 0 and 1 go and the last three stay.
  EXPECT_EQ(value("SELECT string_agg(log_string, ',' ORDER BY polled_index) FROM event_log"), "line 2,line 3,line 4");
  // The maintenance call also records the time of the flush; without that it would be due again on
  // each check.
  EXPECT_EQ(value(due), "0");

  run("INSERT INTO log_polling (target_id, enabled, dalo_event_log_filter_mode_type_id) SELECT target_id, 1, 2 FROM targets");
  const std::string poll_next =
      "SELECT \"targets\".\"mac_address\",        \"target_type\".\"enum_value\",        \"targets\".\"unique_id_string\",  "
      "      \"dalo_event_log_filter_mode_type\".\"enum_value\" FROM \"targets\" INNER JOIN \"log_polling\"          ON "
      "\"targets\".\"target_id\" = \"log_polling\".\"target_id\",      \"target_type\",      "
      "\"dalo_event_log_filter_mode_type\" WHERE \"targets\".\"target_type_id\" = \"target_type\".\"target_type_id\"      "
      " AND \"log_polling\".\"dalo_event_log_filter_mode_type_id\" = "
      "\"dalo_event_log_filter_mode_type\".\"dalo_event_log_filter_mode_type_id\"       AND \"log_polling\".\"enabled\" "
      "<> 0       AND (\"log_polling\".\"last_polled\" IS NULL            OR TIME_TO_SEC(TIMEDIFF(UTC_TIMESTAMP(), "
      "\"log_polling\".\"last_polled\")) > CAST (get_core_configuration_value('Log Manager', 'log_polling_period') AS "
      "integer)) ORDER BY \"log_polling\".\"last_polled\" ASC LIMIT 1";
  std::vector<Row> rows = run(poll_next);
  ASSERT_EQ(rows.size(), 1u);
  // The filter mode is returned as its enum value, 1, and not as the row id 2 that was stored.
  EXPECT_EQ(*rows[0][3], "1");
  run("UPDATE \"log_polling\" SET \"last_polled\" = UTC_TIMESTAMP() WHERE \"log_polling\".\"target_id\" = get_target_id(?, ?, ?)",
      target(0, "00:00:00:00:00:01", "c1"));
  EXPECT_TRUE(run(poll_next).empty());
}

// Every stored function, called as the daemon calls it, on the seeded database before any target
// exists and again once each has rows to work on: exactly SQL_SUCCESS, never a notice.
TEST_F(Schema, StoredFunctionsRaiseNoNotice) {
  // The order of the list matters. In the first round the leading lookups meet an empty targets
  // table, then the add_target calls create c1 and h1 for the entries that follow. The second
  // round runs the same list against existing targets, so each call has to bear repetition.
  const std::vector<std::pair<std::string, std::vector<Param>>> calls = {
      {"SELECT get_target_id(?, ?, ?)", target(0, "00:00:00:00:00:01", "c1")},
      {"SELECT get_target_id(?, ?, ?)", {Param::of("1"), Param::of("00:00:00:00:00:02"), Param::of("h1")}},
      {"SELECT get_target_class_type(?, ?, ?)", target(0, "00:00:00:00:00:01", "c1")},
      {"SELECT add_target(?, ?, ?, ?)", target(0, "00:00:00:00:00:01", "c1", {Param::of("1.0")})},
      {"SELECT add_target(?, ?, ?, ?)", target(1, "00:00:00:00:00:02", "h1", {Param::of("2.0")})},
      {"SELECT update_target_meta_and_last_updated(?, ?, ?)", target(0, "00:00:00:00:00:01", "c1")},
      {"SELECT set_target_reboot_required(?, ?, ?, ?)  AS \"ignored\"", target(0, "00:00:00:00:00:01", "c1", {Param::tiny(1)})},
      {"SELECT delete_target_info(?, ?, ?)", target(0, "00:00:00:00:00:01", "c1")},
      {"SELECT set_target_ip_address(?, ?, ?, ?, ?)  AS \"ignored\"",
       target(1, "00:00:00:00:00:02", "h1", {Param::of("10.0.0.2"), Param::of("h1.example")})},
      {"SELECT set_target_update_requested(?, ?, ?)  AS \"ignored\"", target(0, "00:00:00:00:00:01", "c1")},
      {"SELECT set_target_status(?, ?, ?, ?)  AS \"ignored\"", target(0, "00:00:00:00:00:01", "c1", {Param::tiny(1)})},
      {"SELECT target_is_known,        came_online,        ip_address_changed,        fw_version FROM "
       "set_target_received_dalo_event(?, ?, ?, ?, ?, ?, ?)",
       target(0, "00:00:00:00:00:01", "c1", {Param::tiny(1), Param::of("10.0.0.1"), Param::of(""), Param::of("1.0")})},
      {"SELECT mac_address,        target_type_enum,        unique_id_string FROM get_target_to_rediscover()", {}},
      {"SELECT get_core_configuration_value('System Manager', 'default_language_code')", {}},
      {"SELECT get_core_status_value('SLP Manager', 'last_slp_discovery')", {}},
      {"SELECT set_core_status_value(?, ?, ?)  AS \"ignored\"",
       {Param::of("DNS SRV Manager"), Param::of("dns_srv_tamsu_tool"), Param::of("")}},
      {"SELECT set_core_status_value('Discovery Manager', 'ip_address_scan_progress', CAST (CONCAT(CONCAT(?, ';', ?), "
       "';', CAST (UTC_TIMESTAMP() AS TEXT)) AS VARCHAR(255)))  AS \"ignored\"",
       {Param::of("active"), Param::of("10.0.0.9")}},
      {"SELECT \"target_type_enum\",        \"mac_address\",        \"unique_id_string\" FROM get_client_peering_to_write()", {}},
      {"SELECT lockdown_profile_assignment_scheduled,        target_type_enum,        mac_address,        "
       "unique_id_string,        add_device_with_blank_password FROM get_autoconfig_next_target()",
       {}},
      {"SELECT * FROM get_autoconfig_rule_passwords(?, ?, ?)", target(0, "00:00:00:00:00:01", "c1")},
      {"SELECT * FROM add_autoconfig_target_to_group(?, ?, ?, ?)", target(0, "00:00:00:00:00:01", "c1", {Param::of("pw")})},
      {"SELECT * FROM set_target_reautoconfig_status(?, ?, ?)", target(0, "00:00:00:00:00:01", "c1")},
      {"select add_download_manager_target(?, ?, ?, ?, ?, ?, ?)",
       target(0, "00:00:00:00:00:01", "c1", {Param::of("fw"), Param::of("f.bin"), Param::tiny(0), Param::null(Param::Kind::Timestamp)})},
      {"SELECT \"target_type_enum\",        \"mac_address\",        \"unique_id_string\" FROM get_target_to_session_poll()", {}},
      {"SELECT set_target_session_polling(?, ?, ?) AS \"ignored\"", target(1, "00:00:00:00:00:02", "h1")},
      {"SELECT set_polled_session_state(?,                                 ?,                                 ?,       "
       "                          ?,                                 ?,                                 ?,             "
       "                    ?,                                 ?)",
       target(0, "00:00:00:00:00:01", "c1", {Param::of(1), Param::of("00:00:00:00:00:02"), Param::of("h1"), Param::tiny(1), Param::of(1)})},
      {"SELECT maintain_event_log_table()", {}},
      {"SELECT target_type_enum,        mac_address,        unique_id_string,        target_processor_class_enum,        "
       "target_display_type_enum,        lockdown_target_status_enum,        profile_name,        "
       "reboot_after_application,        contains_reboot_property,        apply_firmware,        "
       "firmware_replacement_criteria FROM get_target_to_lockdown()",
       {}},
      {"SELECT update_lockdown_status_to_firmware_done()", {}},
      {"SELECT target_type_enum,        mac_address,        unique_id_string,        scheduled,        "
       "power_down_in_session_devices,        power_down_auto_group_schedule_id FROM get_power_down_next_target()",
       {}},
      {"SELECT set_target_power_down_status(?, ?, ?, ?, ?, ?) AS \"ignored\"",
       target(0, "00:00:00:00:00:01", "c1", {Param::tiny(0), Param::null(Param::Kind::Integer), Param::of(0)})},
      {"SELECT LAST_INSERT_ID() AS \"id\"", {}},
  };
  auto call_all = [&](const char* round) {
    for (const auto& [sql, params] : calls) {
      std::vector<Row> rows;
      // Calls db.query() directly because run() would also accept SQL_NO_DATA, and here the code
      // has to be exactly SQL_SUCCESS. The round's name in the message tells which of the two
      // passes failed.
      SQLRETURN rc = db.query(sql, params, rows);
      EXPECT_EQ(rc, SQL_SUCCESS) << round << ": " << sql << "\n" << db.diagnostics();
    }
  };
  // Has to come before the first round: add_download_manager_target fails for a file that is not
  // registered, as the Downloads test shows.
  run("INSERT INTO core_ftp_files (ftp_file_type_id, path, filename) VALUES (1, 'fw', 'f.bin')");
  call_all("before any target");
  // Rows for every function to work on: rule, group, profile, assignment, queues, logs.
  run("INSERT INTO lockdown_profiles (name) VALUES ('p')");
  run("INSERT INTO target_groups (name, lockdown_profile_id) VALUES ('g', 1)");
  run("INSERT INTO autoconfig_rules (name, target_group_id) VALUES ('r', 1)");
  run("INSERT INTO autoconfig_rule_passwords (autoconfig_rule_id, device_password) VALUES (1, 'pw')");
  run("INSERT INTO client_peerings (client_target_id, host_target_id) SELECT c.target_id, h.target_id FROM targets c, "
      "targets h WHERE c.unique_id_string = 'c1' AND h.unique_id_string = 'h1'");
  run("INSERT INTO lockdown_power_downs (target_id) SELECT target_id FROM targets");
  run("INSERT INTO event_log (target_id, polled_at, polled_index, log_string) SELECT target_id, utc_timestamp(), 0, 'x' FROM targets");
  // The first round has already run the automatic configuration functions, so both targets are set
  // back to one common status before the second round.
  run("UPDATE autoconfig_status SET autoconfig_target_status_type_id = 1");
  call_all("with rows");
  // add_target ran twice for each of the two targets and must not have added a second row for
  // either.
  EXPECT_EQ(value("SELECT count(*) FROM targets"), "2");
}

}  // namespace
