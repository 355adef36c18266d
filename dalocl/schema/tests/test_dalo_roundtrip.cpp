// Every record, array and element type of the schema, with every member set to a distinct value, is
// read through the reading dispatcher and written back through the marking and writing dispatchers;
// the message written equals the one read, so no value is lost or changed on the way. The types and
// their members come from the binding's own header.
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
    std::string type_content(const SchemaType &t)
    {
        std::string out;
        if (t.array) {
            int n = t.max_items >= 0 ? t.max_items : 3;
            for (int i = 0; i < n; ++i) {
                if (t.item_type.empty())
                    out += leaf(t.item_name, "xsd:unsignedByte", std::to_string(next() % 256));
                else
                    out += record(t.item_name, t.item_type);
            }
            return out;
        }
        for (const SchemaMember &m : t.members)
            out += member(m);
        return out;
    }

private:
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

std::string top_level(const SchemaType &t)
{
    const std::string tag = "tamsu:" + t.name;
    return "<" + tag + " xsi:type=\"" + tag + "\">" +
           ValueWriter().type_content(t) + "</" + tag + ">";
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

}  // namespace
