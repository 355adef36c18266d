// Flat API records described for tests independently of the library's own field lists: each field's
// schema member, offset, size and kind, so that one table drives set-then-get, what a set puts on the
// wire, received strings, enumerations and switches out of range, and refused requests.  Records are
// handled as byte vectors; a field's XML value is what the device's binding writes for it.
#ifndef DALOCL_RECORD_TABLE_H
#define DALOCL_RECORD_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "valt_vorn_dalocl.h"
#include "valt_vorn_dalocl_rpc_table.h"

namespace dalocl_test {

// What a record holds before a get writes into it: a pattern no field value has.
constexpr unsigned char kUntouched = 0x5a;

enum class Kind { text, secret, flag, number, choice };

struct Field {
    const char *member;  // the schema member (unique within its record's XML)
    size_t offset;
    size_t size;
    Kind kind;
    std::vector<const char *> names;  // a choice's values in the schema's order
    const char *logged = nullptr;     // a choice's name in failure messages, when not the member's
    const char *log_name() const { return logged ? logged : member; }
};

#define DALOCL_TEXT(R, f, m) dalocl_test::Field{m, offsetof(R, f), sizeof(R::f), dalocl_test::Kind::text, {}}
#define DALOCL_SECRET(R, f, m) dalocl_test::Field{m, offsetof(R, f), sizeof(R::f), dalocl_test::Kind::secret, {}}
#define DALOCL_FLAG(R, f, m) dalocl_test::Field{m, offsetof(R, f), 1, dalocl_test::Kind::flag, {}}
#define DALOCL_NUMBER(R, f, m) dalocl_test::Field{m, offsetof(R, f), sizeof(R::f), dalocl_test::Kind::number, {}}
#define DALOCL_CHOICE(R, f, m, ...) \
    dalocl_test::Field{m, offsetof(R, f), 4, dalocl_test::Kind::choice, {__VA_ARGS__}}

using RecordCall = std::function<int32_t(valt_vorn_dalocl_handle, const char *, void *)>;

template <typename R>
RecordCall record_call(int32_t (*function)(valt_vorn_dalocl_handle, const char *, R *))
{
    return [function](valt_vorn_dalocl_handle h, const char *url, void *record) {
        return function(h, url, static_cast<R *>(record));
    };
}

// The identifier of an operation by its name ("getNtp").
inline valt_vorn_dalocl_rpc_id rpc_id_of(const char *operation)
{
    for (const vorn_dalocl_rpc_info &row : vorn_dalocl_rpc_table)
        if (std::strcmp(row.operation, operation) == 0)
            return row.id;
    ADD_FAILURE() << "no operation " << operation;
    return 0;
}

// A record with its get and set (either may be absent), its fields in the order the get copies them.
struct Setting {
    const char *key;  // the simulator's setting
    const char *get;  // operation names, "" when absent
    const char *set;
    size_t size;
    std::vector<Field> fields;
    RecordCall get_call;
    RecordCall set_call;
    const char *params;  // the get's response member

    valt_vorn_dalocl_rpc_id get_id() const { return rpc_id_of(get); }
    valt_vorn_dalocl_rpc_id set_id() const { return rpc_id_of(set); }
};

using Bytes = std::vector<unsigned char>;

inline Bytes untouched(const Setting &s) { return Bytes(s.size, kUntouched); }

inline bool is_text(const Field &f) { return f.kind == Kind::text || f.kind == Kind::secret; }

inline uint64_t read_number(const Bytes &r, const Field &f)
{
    uint64_t v = 0;
    std::memcpy(&v, r.data() + f.offset, f.size);
    return v;
}
inline void write_number(Bytes *r, const Field &f, uint64_t v) { std::memcpy(r->data() + f.offset, &v, f.size); }
inline std::string read_text(const Bytes &r, const Field &f)
{
    const char *p = reinterpret_cast<const char *>(r.data() + f.offset);
    return std::string(p, strnlen(p, f.size));
}
inline void write_text(Bytes *r, const Field &f, const std::string &text)
{
    std::memcpy(r->data() + f.offset, text.c_str(), text.size() + 1);
}
inline std::string field_bytes(const Bytes &r, const Field &f)
{
    return std::string(reinterpret_cast<const char *>(r.data() + f.offset), f.size);
}

// Distinct values in every field (salt varies them between calls), over the untouched pattern.
inline Bytes filled(const Setting &s, unsigned salt)
{
    Bytes r = untouched(s);
    for (size_t i = 0; i < s.fields.size(); ++i) {
        const Field &f = s.fields[i];
        switch (f.kind) {
        case Kind::text:
        case Kind::secret:
            write_text(&r, f, std::string(f.member) + "-" + std::to_string(salt * 31 + i));
            break;
        case Kind::flag:
            r[f.offset] = (i + salt) % 2;
            break;
        case Kind::number:
            write_number(&r, f, 100003u * (i + 1) + salt);
            break;
        case Kind::choice:
            write_number(&r, f, (i + salt) % f.names.size());
            break;
        }
    }
    return r;
}

// A field's value as the device's XML writes it.
inline std::string xml_value(const Bytes &r, const Field &f)
{
    switch (f.kind) {
    case Kind::text:
    case Kind::secret:
        return read_text(r, f);
    case Kind::flag:
        return r[f.offset] ? "true" : "false";
    case Kind::number:
        return std::to_string(read_number(r, f));
    case Kind::choice:
        return f.names.at(read_number(r, f));
    }
    return "";
}

// Every field of got equals want's from field `from` to field `to` (exclusive).
inline void expect_fields(const Setting &s, const Bytes &want, const Bytes &got, size_t from, size_t to)
{
    for (size_t i = from; i < to && i < s.fields.size(); ++i) {
        const Field &f = s.fields[i];
        if (is_text(f)) {
            EXPECT_EQ(read_text(want, f), read_text(got, f)) << f.member;
        } else {
            EXPECT_EQ(read_number(want, f), read_number(got, f)) << f.member;
        }
    }
}

// Every field of got from field `from` on still holds the untouched pattern.
inline void expect_untouched(const Setting &s, const Bytes &got, size_t from)
{
    for (size_t i = from; i < s.fields.size(); ++i)
        EXPECT_EQ(std::string(s.fields[i].size, static_cast<char>(kUntouched)), field_bytes(got, s.fields[i]))
            << s.fields[i].member << " was written";
}

}  // namespace dalocl_test

#endif
