// Schema-wide tests driven by the binding's own header, so that no type is left out:
// - every record, array and element type, with every member set to a distinct value, is read through
//   the reading dispatcher and written back through the marking and writing dispatchers, and the
//   message written equals the one read, so no value is lost or changed on the way;
// - strict mode requires every record member, holds the eight bounded arrays to their bounds and
//   every enumeration to its value list, and lax mode does none of it.
#include <gtest/gtest.h>

#include <string>

#include "dalo_schema_model.h"
#include "dalo_test_support.h"

namespace {

using dalo_test::SchemaMember;
using dalo_test::SchemaModel;
using dalo_test::SchemaType;

const SchemaModel &model()
{
    static const SchemaModel m = dalo_test::load_schema_model(DALO_SCHEMA_HEADER);
    return m;
}

// Writes the XML of one value with every member present, each leaf a value of its own.
class ValueWriter {
public:
    // items: the number of items of a top-level array (-1: as many as strict mode allows);
    // omit: a member of a top-level record left out (-1: none).
    explicit ValueWriter(int items = -1, int omit = -1) : items_(items), omit_(omit) {}

    std::string type_content(const SchemaType &t)
    {
        const int items = items_, omit = omit_;
        items_ = omit_ = -1;  // nested values are complete
        std::string out;
        if (t.array) {
            int n = items >= 0 ? items : t.max_items >= 0 ? t.max_items : 3;
            for (int i = 0; i < n; ++i) {
                if (t.item_type.empty())
                    out += leaf(t.item_name, "xsd:unsignedByte", std::to_string(next() % 256));
                else
                    out += record(t.item_name, t.item_type);
            }
            return out;
        }
        for (size_t i = 0; i < t.members.size(); ++i)
            if (static_cast<int>(i) != omit)
                out += member(t.members[i]);
        return out;
    }

private:
    int items_, omit_;
    unsigned long long counter_ = 0;

    unsigned long long next() { return ++counter_; }

    static std::string leaf(const std::string &name, const std::string &type, const std::string &text)
    {
        return "<" + name + " xsi:type=\"" + type + "\">" + text + "</" + name + ">";
    }

    std::string record(const std::string &name, const std::string &type)
    {
        return "<" + name + " xsi:type=\"tamsu:" + type + "\">" + type_content(model().types.at(type)) + "</" +
               name + ">";
    }

    std::string member(const SchemaMember &m)
    {
        const unsigned long long n = next();
        switch (m.kind) {
        case SchemaMember::String: {
            // Plain text, text the writer must escape, and non-ASCII UTF-8.
            static const char *const kinds[] = {"text-", "a &amp; b &lt; c ", "Z\xC3\xBCrich "};
            return leaf(m.name, "xsd:string", kinds[n % 3] + std::to_string(n));
        }
        case SchemaMember::UnsignedInt:
            return leaf(m.name, "xsd:unsignedInt", n % 5 == 0 ? "4294967295" : std::to_string(n * 2654435761ULL % 4294967296ULL));
        case SchemaMember::Boolean:
            return leaf(m.name, "xsd:boolean", n % 2 ? "true" : "false");
        case SchemaMember::UnsignedLong:
            return leaf(m.name, "xsd:unsignedLong", std::to_string(18446744073709551615ULL - n));
        case SchemaMember::Enumeration: {
            const auto &values = model().enumerations.at(m.type);
            return leaf(m.name, "tamsu:" + m.type, values[n % values.size()]);
        }
        case SchemaMember::Reference:
            return record(m.name, m.type);
        }
        return std::string();
    }
};

std::string top_level(const SchemaType &t, ValueWriter writer = ValueWriter())
{
    const std::string tag = "tamsu:" + t.name;
    return "<" + tag + " xsi:type=\"" + tag + "\">" + writer.type_content(t) + "</" + tag + ">";
}

// Reads the body through the reading dispatcher in one mode; returns the error code.
int read_dispatched(const std::string &body, bool strict)
{
    dalo_test::Context ctx(strict);
    int type = 0;
    return dalo_test::read_message(ctx.get(), dalo_test::envelope(body),
                                   [&](struct soap *s) { soap_getelement(s, nullptr, &type); });
}

TEST(DaloRoundTrip, EveryTypeWithEveryMemberSet)
{
    ASSERT_EQ(model().enumerations.size(), 45u);
    size_t records = 0, arrays = 0, elements = 0;
    for (const std::string &name : model().order) {
        const SchemaType &t = model().types.at(name);
        (t.element ? elements : t.array ? arrays : records)++;
        SCOPED_TRACE(name);
        const std::string message = dalo_test::envelope(top_level(t));
        for (bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "strict" : "lax");
            dalo_test::Context ctx(strict);
            void *value = nullptr;
            int type = 0;
            ASSERT_EQ(dalo_test::read_message(ctx.get(), message,
                                              [&](struct soap *s) { value = soap_getelement(s, nullptr, &type); }),
                      0);
            ASSERT_NE(value, nullptr);
            const std::string out = dalo_test::write_message(
                ctx.get(), [&](struct soap *s) { soap_markelement(s, value, type); },
                [&](struct soap *s) { return soap_putelement(s, value, ("tamsu:" + name).c_str(), -1, type); });
            ASSERT_FALSE(out.empty()) << ctx->error;
            EXPECT_EQ(dalo_test::normalise(out), dalo_test::normalise(message));
        }
    }
    EXPECT_EQ(records, 97u);
    EXPECT_EQ(arrays, 13u);
    EXPECT_EQ(elements, 222u);
}

// Strict mode requires every member of every record; lax mode reads the record without it.
TEST(DaloStrictMode, EveryRecordMemberIsRequired)
{
    size_t cases = 0;
    for (const std::string &name : model().order) {
        const SchemaType &t = model().types.at(name);
        if (t.element || t.array)
            continue;
        for (size_t i = 0; i < t.members.size(); ++i, ++cases) {
            SCOPED_TRACE(name + " without " + t.members[i].name);
            const std::string body = top_level(t, ValueWriter(-1, static_cast<int>(i)));
            EXPECT_EQ(read_dispatched(body, false), 0);
            EXPECT_EQ(read_dispatched(body, true), SOAP_OCCURS);
        }
    }
    EXPECT_EQ(cases, 358u);
}

// The eight bounded arrays: at most ten items (five arrays) or exactly ten (three), in strict mode only.
TEST(DaloStrictMode, ArrayBounds)
{
    size_t at_most = 0, exactly = 0;
    for (const std::string &name : model().order) {
        const SchemaType &t = model().types.at(name);
        if (!t.array || t.max_items < 0)
            continue;
        (t.min_items == t.max_items ? exactly : at_most)++;
        SCOPED_TRACE(name);
        for (int n : {t.min_items - 1, t.min_items, t.max_items, t.max_items + 1}) {
            if (n < 0)
                continue;
            const bool within = n >= t.min_items && n <= t.max_items;
            const std::string body = top_level(t, ValueWriter(n));
            EXPECT_EQ(read_dispatched(body, false), 0) << n << " items";
            EXPECT_EQ(read_dispatched(body, true), within ? 0 : SOAP_OCCURS) << n << " items";
        }
    }
    EXPECT_EQ(at_most, 5u);
    EXPECT_EQ(exactly, 3u);
}

// Every enumeration reads its names and the numbers 0 to n-1 in both modes; a number outside is kept
// in lax mode and refused in strict mode.
TEST(DaloStrictMode, EnumerationRanges)
{
    for (const auto &e : model().enumerations) {
        SCOPED_TRACE(e.first);
        const int n = static_cast<int>(e.second.size());
        const std::string tag = "tamsu:" + e.first;
        auto element = [&](const std::string &text) { return "<" + tag + ">" + text + "</" + tag + ">"; };
        for (bool strict : {false, true}) {
            EXPECT_EQ(read_dispatched(element(e.second.back()), strict), 0);
            EXPECT_EQ(read_dispatched(element(std::to_string(n - 1)), strict), 0);
            EXPECT_EQ(read_dispatched(element(std::to_string(n)), strict), strict ? SOAP_TYPE : 0);
            EXPECT_EQ(read_dispatched(element("-1"), strict), strict ? SOAP_TYPE : 0);
        }
    }
}

}  // namespace
