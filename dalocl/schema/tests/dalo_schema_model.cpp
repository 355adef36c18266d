/*
 * Builds a SchemaModel by scanning the binding header line by line rather than with a C++ parser.
 * load_schema_model trims the lines, then picks a branch by how each one begins: an enumeration, a
 * record or array, or an operation; other lines are skipped. Record bodies go to parse_member or
 * parse_array. The helpers consume a working copy of the line from the front with take and word,
 * so what is left is what remains to be checked. The layout therefore matters: one declaration,
 * value or member per line, and a closing line of exactly "};".
 */
#include "dalo_schema_model.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dalo_test {

namespace {

// Leaves s untouched when the prefix is absent, which lets callers try one alternative after
// another on the same string.
bool take(std::string &s, const std::string &prefix)
{
    if (s.compare(0, prefix.size(), prefix) != 0)
        return false;
    s.erase(0, prefix.size());
    return true;
}

// The leading identifier of s, removed from it.
std::string word(std::string &s)
{
    size_t n = 0;
    // The cast matters because isalnum is undefined for negative char values other than EOF.
    while (n < s.size() && (isalnum(static_cast<unsigned char>(s[n])) || s[n] == '_'))
        ++n;
    std::string w = s.substr(0, n);
    s.erase(0, n);
    return w;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        lines.push_back(b == std::string::npos ? std::string() : line.substr(b, line.find_last_not_of(" \t") - b + 1));
    }
    return lines;
}

// One member line of a record or element: "<type> <name>[ 1];".
SchemaMember parse_member(const std::string &line)
{
    std::string s = line;
    SchemaMember m{SchemaMember::String, "", ""};
    if (take(s, "char *")) {
        m.kind = SchemaMember::String;
    } else if (take(s, "unsigned int ")) {
        m.kind = SchemaMember::UnsignedInt;
    } else if (take(s, "enum xsd__boolean ")) {
        m.kind = SchemaMember::Boolean;
    } else if (take(s, "ULONG64 ")) {
        m.kind = SchemaMember::UnsignedLong;
    } else if (take(s, "enum tamsu__")) {
        m.kind = SchemaMember::Enumeration;
        m.type = word(s);
        if (!take(s, " "))
            throw std::runtime_error("member line: " + line);
    } else if (take(s, "struct tamsu__")) {
        m.kind = SchemaMember::Reference;
        m.type = word(s);
        if (!take(s, " *"))
            throw std::runtime_error("member line: " + line);
    } else {
        throw std::runtime_error("member line: " + line);
    }
    m.name = word(s);
    // After the name only ";" or " 1;" may remain. For "struct tamsu__inventoryParamsType
    // *inventoryParams;" the kind is Reference, the type inventoryParamsType and the name
    // inventoryParams; a " 1" is accepted but not recorded.
    if (m.name.empty() || (s != ";" && s != " 1;"))
        throw std::runtime_error("member line: " + line);
    return m;
}

// The two lines of an array: "$int __size<item>[ min:max];" and "<item type> *<item>[ min:max];".
void parse_array(SchemaType &t, const std::string &size_line, const std::string &items_line)
{
    std::string s = size_line;
    take(s, "$int __size");
    t.item_name = word(s);
    if (take(s, " ")) {
        size_t colon = s.find(':');
        // For "$int __sizeusbDeviceAttached 0:64;" s is now "0:64;", giving 0 and 64, since stoi
        // stops at the semicolon. Without bounds the defaults 0 and -1 stay.
        t.min_items = std::stoi(s.substr(0, colon));
        t.max_items = std::stoi(s.substr(colon + 1));
    }
    std::string items = items_line;
    if (take(items, "struct tamsu__")) {
        t.item_type = word(items);
    } else if (!take(items, "xsd__unsignedByte")) {
        throw std::runtime_error("array items: " + items_line);
    }
    if (!take(items, " *") || word(items) != t.item_name)
        throw std::runtime_error("array items: " + items_line);
}

}  // namespace

SchemaModel load_schema_model(const std::string &header_path)
{
    std::ifstream in(header_path);
    if (!in)
        throw std::runtime_error("cannot read " + header_path);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> lines = lines_of(text.str());

    SchemaModel model;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (take(line, "enum tamsu__")) {
            const std::string name = word(line);
            const std::string prefix = "tamsu__" + name + "__";
            std::vector<std::string> values;
            // Advancing the outer index consumes the body, leaving i on "};" for the outer loop to
            // step over. A value tamsu__usbInternalExternalStatusType__external is stored as
            // external.
            for (++i; i < lines.size() && lines[i] != "};"; ++i) {
                std::string v = lines[i];
                if (!take(v, prefix))
                    throw std::runtime_error("value " + lines[i] + " of " + name);
                values.push_back(word(v));
            }
            model.enumerations[name] = values;
        } else if (take(line, "struct tamsu__") && line.find('{') != std::string::npos) {
            SchemaType t;
            t.name = word(line);
            std::vector<std::string> body;
            // An empty record closes on its own line; scanning for "};" would swallow the
            // declaration after it.
            if (line != " { };")
                for (++i; i < lines.size() && lines[i] != "};"; ++i)
                    body.push_back(lines[i]);
            if (!body.empty() && body[0].compare(0, 11, "$int __size") == 0) {
                if (body.size() != 2)
                    throw std::runtime_error("array " + t.name);
                t.array = true;
                parse_array(t, body[0], body[1]);
            } else {
                for (const std::string &m : body)
                    t.members.push_back(parse_member(m));
            }
            // The size test comes first so that size() - 8 cannot wrap around;
            // getInventoryResponse is an element, a record named just Response is not.
            t.element = t.name.size() > 8 && t.name.compare(t.name.size() - 8, 8, "Response") == 0;
            model.order.push_back(t.name);
            model.types[t.name] = t;
        } else if (take(line, "int tamsu__")) {
            // An operation: its request element has one member per parameter but the last, which is
            // the response (or void for a one-way event).
            SchemaType t;
            t.name = word(line);
            t.element = true;
            if (!take(line, "("))
                throw std::runtime_error("operation " + lines[i]);
            // A parameter followed by ", " becomes a member; one followed by ");" is the response
            // and is dropped, leaving line empty. In "(struct tamsu__A *a, void);" a is kept and
            // "void);" ends the loop.
            while (take(line, "struct tamsu__")) {
                SchemaMember m{SchemaMember::Reference, "", word(line)};
                if (!take(line, " *"))
                    throw std::runtime_error("operation " + lines[i]);
                m.name = word(line);
                if (take(line, ", ")) {
                    t.members.push_back(m);
                } else if (!take(line, ");")) {
                    throw std::runtime_error("operation " + lines[i]);
                }
            }
            if (!line.empty() && line != "void);")
                throw std::runtime_error("operation " + lines[i]);
            model.order.push_back(t.name);
            model.types[t.name] = t;
        }
    }
    return model;
}

}  // namespace dalo_test
