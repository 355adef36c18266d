#include "dalo_schema_model.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace dalo_test {

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

SchemaMember parse_member(const std::string &line)
{
    static const std::regex string_re(R"(^char \*(\w+)( 1)?;$)");
    static const std::regex uint_re(R"(^unsigned int (\w+) 1;$)");
    static const std::regex bool_re(R"(^enum xsd__boolean (\w+) 1;$)");
    static const std::regex ulong_re(R"(^ULONG64 (\w+) 1;$)");
    static const std::regex enum_re(R"(^enum tamsu__(\w+) (\w+)( 1)?;$)");
    static const std::regex ref_re(R"(^struct tamsu__(\w+) \*(\w+)( 1)?;$)");
    std::smatch m;
    if (std::regex_match(line, m, string_re))
        return {SchemaMember::String, m[1], ""};
    if (std::regex_match(line, m, uint_re))
        return {SchemaMember::UnsignedInt, m[1], ""};
    if (std::regex_match(line, m, bool_re))
        return {SchemaMember::Boolean, m[1], ""};
    if (std::regex_match(line, m, ulong_re))
        return {SchemaMember::UnsignedLong, m[1], ""};
    if (std::regex_match(line, m, enum_re))
        return {SchemaMember::Enumeration, m[2], m[1]};
    if (std::regex_match(line, m, ref_re))
        return {SchemaMember::Reference, m[2], m[1]};
    throw std::runtime_error("unknown member line: " + line);
}

std::vector<std::string> body_lines(const std::string &body)
{
    std::vector<std::string> lines;
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b != std::string::npos)
            lines.push_back(line.substr(b, line.find_last_not_of(" \t") - b + 1));
    }
    return lines;
}

}  // namespace

SchemaModel load_schema_model(const std::string &header_path)
{
    const std::string text = read_file(header_path);
    SchemaModel model;

    static const std::regex enum_re(R"(enum tamsu__(\w+) \{([^}]*)\};)");
    for (std::sregex_iterator it(text.begin(), text.end(), enum_re), end; it != end; ++it) {
        const std::string name = (*it)[1];
        const std::string prefix = "tamsu__" + name + "__";
        std::vector<std::string> values;
        for (const std::string &line : body_lines((*it)[2])) {
            std::string v = line.substr(0, line.find(','));
            if (v.compare(0, prefix.size(), prefix) != 0)
                throw std::runtime_error("enumeration value " + v + " of " + name);
            values.push_back(v.substr(prefix.size()));
        }
        model.enumerations[name] = values;
    }

    static const std::regex struct_re(R"(struct tamsu__(\w+) \{([^}]*)\};)");
    static const std::regex size_re(R"(^\$int __size(\w+)( (\d+):(\d+))?;$)");
    static const std::regex items_re(R"(^(?:struct tamsu__(\w+)|xsd__unsignedByte) \*(\w+)( \d+:\d+)?;$)");
    for (std::sregex_iterator it(text.begin(), text.end(), struct_re), end; it != end; ++it) {
        SchemaType type;
        type.name = (*it)[1];
        const std::vector<std::string> lines = body_lines((*it)[2]);
        std::smatch m;
        if (!lines.empty() && std::regex_match(lines[0], m, size_re)) {
            type.array = true;
            type.item_name = m[1];
            if (m[2].matched) {
                type.min_items = std::stoi(m[3]);
                type.max_items = std::stoi(m[4]);
            }
            std::smatch items;
            if (lines.size() != 2 || !std::regex_match(lines[1], items, items_re) || items[2] != type.item_name)
                throw std::runtime_error("array " + type.name);
            type.item_type = items[1];
        } else {
            for (const std::string &line : lines)
                type.members.push_back(parse_member(line));
        }
        type.element = type.name.size() > 8 && type.name.compare(type.name.size() - 8, 8, "Response") == 0;
        model.order.push_back(type.name);
        model.types[type.name] = type;
    }

    // Request and event elements come from the operation declarations.
    static const std::regex op_re(R"(int tamsu__(\w+)\(([^)]*)\);)");
    static const std::regex param_re(R"(^struct tamsu__(\w+) \*(\w+)$)");
    for (std::sregex_iterator it(text.begin(), text.end(), op_re), end; it != end; ++it) {
        SchemaType type;
        type.name = (*it)[1];
        type.element = true;
        std::string params = (*it)[2];
        std::vector<std::string> parts;
        for (size_t at = 0; at <= params.size();) {
            size_t comma = params.find(", ", at);
            parts.push_back(params.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 2;
        }
        parts.pop_back();  // the response parameter, or void for a one-way event
        for (const std::string &p : parts) {
            std::smatch m;
            if (!std::regex_match(p, m, param_re))
                throw std::runtime_error("parameter " + p + " of " + type.name);
            type.members.push_back({SchemaMember::Reference, m[2], m[1]});
        }
        model.order.push_back(type.name);
        model.types[type.name] = type;
    }
    return model;
}

}  // namespace dalo_test
