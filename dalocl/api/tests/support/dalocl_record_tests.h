// The checks that every table of flat records (dalocl_record_table.h) goes through against the
// simulated device, and the fixture they run in: a device of the test's own, its settings and its
// next answers changed, what it was sent.  A test file describes its records in a table and expands
//   DALOCL_RECORD_TABLE_TESTS(Fixture, table)
// for a fixture derived from RecordTest and a function that returns the table; that defines one test
// per check:
//   SetThenGetReturnsTheRecord                   a set then a get gives the record back, padding included
//   GetCopiesWhatTheDeviceHolds                  a get copies the device's setting whole
//   SetSendsEveryFieldAsTheCallerWroteIt         switch bytes other than 0 go as true, 0 as false,
//                                                numbers at both ends of their range, empty strings
//                                                as empty members
//   ReceivedStringsFitTheirFieldOrFailTheGet     255 characters fit, 256 fail with the message that
//                                                names the get (a password shown as nothing); the
//                                                fields before are written, the ones after untouched
//   ReceivedEnumerationsOutsideTheirTypeFailTheGet  the same for enumerations past their type or -1
//   ReceivedSwitches                             1/true and 0/false; any other value fails with a line
//   RequestValuesOutsideTheirTypeSendNothing     enumerations past their type, strings that do not
//                                                end in their field and strings that are not
//                                                well-formed UTF-8: -501, nothing sent, nothing logged
//   AnswersWithoutParametersFailTheGet           a response without its parameters member
#ifndef DALOCL_RECORD_TESTS_H
#define DALOCL_RECORD_TESTS_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "dalocl_record_table.h"
#include "dalocl_test_fixture.h"

namespace dalocl_test {

class RecordTest : public LibraryTest {
  protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        device_ = add_device(device_type(), &url_);
    }
    // The type of the test's device (a host has a host identity).
    virtual int32_t device_type() const { return 0; }

    // The device holds this record as its setting.
    void store(const Setting &s, const Bytes &r)
    {
        store(s.key, [&](std::string *xml) {
            for (const Field &f : s.fields)
                ASSERT_TRUE(vorn_device_sim_xml_replace(xml, f.member, xml_value(r, f))) << f.member;
        });
    }
    void store(const std::string &key, const std::function<void(std::string *)> &edit)
    {
        std::string xml;
        ASSERT_EQ(VALT_OK, vorn_device_sim_get_setting(sim(), device_, key, &xml));
        edit(&xml);
        ASSERT_EQ(VALT_OK, vorn_device_sim_set_setting(sim(), device_, key, xml));
    }

    // The device's current answer to a get (key for the keyed gets).
    std::string answer(const std::string &operation, const std::string &key = "")
    {
        std::string body;
        EXPECT_EQ(VALT_OK, vorn_device_sim_response_body(sim(), device_, operation, key, &body));
        return body;
    }
    // The next answer to the operation is its current answer with the member's text replaced.
    void answer_once(const std::string &operation, const std::string &member, const std::string &text)
    {
        std::string body = answer(operation);
        ASSERT_TRUE(vorn_device_sim_xml_replace(&body, member, text)) << member;
        answer_once(body);
    }
    // The next answer of the device, to whatever it is asked, is this body.
    void answer_once(const std::string &body)
    {
        vorn_device_sim_fault fault = raw_body(body);
        fault.count = 1;
        set_fault(device_, "*", fault);
    }

    int32_t get(const Setting &s, Bytes *r) { return s.get_call(handle_, url_.c_str(), r->data()); }
    int32_t set(const Setting &s, const Bytes &r)
    {
        return s.set_call(handle_, url_.c_str(), const_cast<unsigned char *>(r.data()));
    }
    // The last request of the operation as the device read it.
    std::string sent(const std::string &operation)
    {
        const std::vector<vorn_device_sim_request> log = requests(device_);
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->operation == operation)
                return it->xml;
        ADD_FAILURE() << "nothing sent for " << operation;
        return "";
    }
    bool nothing_sent() { return requests(device_).empty(); }
    void clear_requests() { ASSERT_EQ(VALT_OK, vorn_device_sim_clear_requests(sim(), device_)); }

    // A call refused before sending: -501, no request, no log line.
    template <typename F>
    void expect_refused(F &&call)
    {
        clear_requests();
        const size_t mark = log_mark();
        EXPECT_EQ(VALT_ERR_INVALID, call());
        EXPECT_TRUE(nothing_sent());
        EXPECT_EQ("", log_since(mark));
    }
    // A call that fails with -500 and logs the line once.
    template <typename F>
    void expect_failure(F &&call, const std::string &line)
    {
        const size_t mark = log_mark();
        EXPECT_EQ(VALT_ERR_FAILURE, call());
        const std::string log = log_since(mark);
        EXPECT_EQ(1u, count(log, line)) << log;
    }

    // ---- the checks of a table ----

    void check_set_then_get(const std::vector<Setting> &table)
    {
        for (const Setting &s : table) {
            if (!*s.set || !*s.get)
                continue;
            SCOPED_TRACE(s.key);
            for (const unsigned salt : {1u, 2u}) {
                const Bytes record = filled(s, salt);
                ASSERT_EQ(VALT_OK, set(s, record));
                Bytes got = untouched(s);
                ASSERT_EQ(VALT_OK, get(s, &got));
                EXPECT_EQ(record, got);  // padding included: nothing but the fields is written
            }
        }
    }

    void check_get_copies(const std::vector<Setting> &table)
    {
        for (const Setting &s : table) {
            if (!*s.get)
                continue;
            SCOPED_TRACE(s.key);
            const Bytes record = filled(s, 3);
            store(s, record);
            Bytes got = untouched(s);
            ASSERT_EQ(VALT_OK, get(s, &got));
            EXPECT_EQ(record, got);
        }
    }

    void check_set_sends(const std::vector<Setting> &table)
    {
        for (const Setting &s : table) {
            if (!*s.set)
                continue;
            SCOPED_TRACE(s.key);
            for (const uint64_t extreme : {uint64_t(0), uint64_t(0xffffffffu)}) {
                Bytes record = filled(s, 4);
                for (const Field &f : s.fields) {
                    if (f.kind == Kind::flag)
                        record[f.offset] = static_cast<unsigned char>(extreme ? 2 : 255);
                    if (f.kind == Kind::number)
                        write_number(&record, f, extreme);
                }
                ASSERT_EQ(VALT_OK, set(s, record));
                const std::string xml = sent(s.set);
                for (const Field &f : s.fields)
                    EXPECT_EQ(xml_value(record, f), vorn_device_sim_xml_text(xml, f.member)) << f.member;
            }
            // switches of 0 go as false; empty strings as empty members, not left out
            Bytes record = filled(s, 4);
            for (const Field &f : s.fields) {
                if (f.kind == Kind::flag)
                    record[f.offset] = 0;
                if (is_text(f))
                    write_text(&record, f, "");
            }
            ASSERT_EQ(VALT_OK, set(s, record));
            const std::string xml = sent(s.set);
            for (const Field &f : s.fields) {
                if (f.kind == Kind::flag) {
                    EXPECT_EQ("false", vorn_device_sim_xml_text(xml, f.member)) << f.member;
                }
                if (is_text(f)) {
                    EXPECT_NE(std::string::npos, xml.find("<" + std::string(f.member))) << f.member;
                    EXPECT_EQ("", vorn_device_sim_xml_text(xml, f.member)) << f.member;
                }
            }
        }
    }

    // Runs check(setting, field index, record) for every field of the kind in every get of the
    // table, the device holding record.
    template <typename Check>
    void each_received(const std::vector<Setting> &table, std::initializer_list<Kind> kinds, unsigned salt,
                       Check check)
    {
        for (const Setting &s : table) {
            if (!*s.get)
                continue;
            const Bytes record = filled(s, salt);
            store(s, record);
            for (size_t i = 0; i < s.fields.size(); ++i) {
                if (std::find(kinds.begin(), kinds.end(), s.fields[i].kind) == kinds.end())
                    continue;
                SCOPED_TRACE(std::string(s.key) + "." + s.fields[i].member);
                check(s, i, record);
            }
        }
    }

    void check_received_strings(const std::vector<Setting> &table)
    {
        each_received(table, {Kind::text, Kind::secret}, 5, [&](const Setting &s, size_t i, const Bytes &record) {
            const Field &f = s.fields[i];
            const std::string fits(255, 'f'), too_long(256, 'L');
            answer_once(s.get, f.member, fits);
            Bytes got = untouched(s);
            ASSERT_EQ(VALT_OK, get(s, &got));
            EXPECT_EQ(fits, read_text(got, f));

            answer_once(s.get, f.member, too_long);
            got = untouched(s);
            const std::string shown = f.kind == Kind::secret ? "" : too_long;
            const std::string function = vorn_dalocl_rpc_table[s.get_id()].client_function;
            expect_failure([&] { return get(s, &got); },
                           function + " failed: received string too long (" + shown + ")");
            expect_fields(s, record, got, 0, i);
            expect_untouched(s, got, i + 1);
        });
    }

    void check_received_enumerations(const std::vector<Setting> &table)
    {
        each_received(table, {Kind::choice}, 6, [&](const Setting &s, size_t i, const Bytes &record) {
            const Field &f = s.fields[i];
            const uint32_t last = static_cast<uint32_t>(f.names.size() - 1);
            answer_once(s.get, f.member, std::to_string(last));
            Bytes got = untouched(s);
            ASSERT_EQ(VALT_OK, get(s, &got));
            EXPECT_EQ(last, read_number(got, f));
            for (const int64_t bad : {int64_t(f.names.size()), int64_t(f.names.size()) + 4, int64_t(-1)}) {
                answer_once(s.get, f.member, std::to_string(bad));
                got = untouched(s);
                expect_failure([&] { return get(s, &got); }, std::string(vorn_dalocl_rpc_table[s.get_id()].stub) +
                                                                 " returned invalid " + f.log_name() + " " +
                                                                 std::to_string(bad));
                expect_fields(s, record, got, 0, i);
                expect_untouched(s, got, i + 1);
            }
        });
    }

    void check_received_switches(const std::vector<Setting> &table)
    {
        each_received(table, {Kind::flag}, 7, [&](const Setting &s, size_t i, const Bytes &) {
            const Field &f = s.fields[i];
            using Reading = std::pair<const char *, int>;
            for (const auto &[text, value] : {Reading{"1", 1}, {"true", 1}, {"0", 0}, {"false", 0}}) {
                answer_once(s.get, f.member, text);
                Bytes got = untouched(s);
                ASSERT_EQ(VALT_OK, get(s, &got));
                EXPECT_EQ(value, got[f.offset]) << text;
            }
            answer_once(s.get, f.member, "2");
            Bytes got = untouched(s);
            expect_failure([&] { return get(s, &got); },
                           std::string(vorn_dalocl_rpc_table[s.get_id()].stub) + " failed");
        });
    }

    void check_refused_requests(const std::vector<Setting> &table)
    {
        for (const Setting &s : table) {
            if (!*s.set)
                continue;
            const Bytes record = filled(s, 8);
            for (const Field &f : s.fields) {
                SCOPED_TRACE(std::string(s.key) + "." + f.member);
                std::vector<Bytes> refused;
                if (f.kind == Kind::choice) {
                    for (const uint64_t bad : {uint64_t(f.names.size()), uint64_t(0xffffffffu)}) {
                        refused.push_back(record);
                        write_number(&refused.back(), f, bad);
                    }
                    // the last value of the type goes
                    Bytes last = record;
                    write_number(&last, f, f.names.size() - 1);
                    clear_requests();
                    ASSERT_EQ(VALT_OK, set(s, last));
                    EXPECT_EQ(f.names.back(), vorn_device_sim_xml_text(sent(s.set), f.member));
                } else if (is_text(f)) {
                    refused.push_back(record);
                    std::memset(refused.back().data() + f.offset, 'u', f.size);
                    // texts that are not well-formed UTF-8: a stray continuation byte, a sequence
                    // cut short, an overlong form, a surrogate, a value above U+10FFFF
                    for (const char *bad : {"ok\x80", "ab\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
                        refused.push_back(record);
                        write_text(&refused.back(), f, bad);
                    }
                    // well-formed UTF-8 of every length goes as it is
                    Bytes accented = record;
                    write_text(&accented, f, "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x96\xA5");
                    clear_requests();
                    ASSERT_EQ(VALT_OK, set(s, accented));
                }
                for (const Bytes &r : refused)
                    expect_refused([&] { return set(s, r); });
            }
        }
    }

    void check_missing_params(const std::vector<Setting> &table)
    {
        for (const Setting &s : table) {
            if (!*s.get)
                continue;
            SCOPED_TRACE(s.key);
            answer_once(std::string("<tamsu:") + s.get + "Response/>");
            Bytes got = untouched(s);
            const std::string function = vorn_dalocl_rpc_table[s.get_id()].client_function;
            expect_failure([&] { return get(s, &got); }, function + " failed: the response has no " + s.params);
            EXPECT_EQ(untouched(s), got);
        }
    }

    uint32_t device_ = 0;
    std::string url_;
};

}  // namespace dalocl_test

#define DALOCL_RECORD_TABLE_TESTS(Fixture, table)                                                   \
    TEST_F(Fixture, SetThenGetReturnsTheRecord) { check_set_then_get(table()); }                    \
    TEST_F(Fixture, GetCopiesWhatTheDeviceHolds) { check_get_copies(table()); }                     \
    TEST_F(Fixture, SetSendsEveryFieldAsTheCallerWroteIt) { check_set_sends(table()); }             \
    TEST_F(Fixture, ReceivedStringsFitTheirFieldOrFailTheGet) { check_received_strings(table()); }  \
    TEST_F(Fixture, ReceivedEnumerationsOutsideTheirTypeFailTheGet) { check_received_enumerations(table()); } \
    TEST_F(Fixture, ReceivedSwitches) { check_received_switches(table()); }                         \
    TEST_F(Fixture, RequestValuesOutsideTheirTypeSendNothing) { check_refused_requests(table()); }  \
    TEST_F(Fixture, AnswersWithoutParametersFailTheGet) { check_missing_params(table()); }

#endif
