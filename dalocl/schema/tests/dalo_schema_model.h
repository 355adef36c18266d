// A description of the device interface schema read from the binding's own header (tamsu.h as the
// build configured it), for tests that cover every type without naming each one.
#ifndef DALO_SCHEMA_MODEL_H
#define DALO_SCHEMA_MODEL_H

#include <map>
#include <string>
#include <vector>

namespace dalo_test {

struct SchemaMember {
    enum Kind { String, UnsignedInt, Boolean, UnsignedLong, Enumeration, Reference } kind;
    std::string name;
    std::string type;  // enumeration or record name without prefix, for Enumeration and Reference
};

struct SchemaType {
    std::string name;  // without the tamsu__ prefix
    bool array = false;
    bool element = false;  // request, response or event element
    std::vector<SchemaMember> members;  // records and elements
    // Arrays: item element, item type ("" for xsd:unsignedByte items), count bounds (max -1: none).
    std::string item_name;
    std::string item_type;
    int min_items = 0;
    int max_items = -1;
};

struct SchemaModel {
    std::map<std::string, std::vector<std::string>> enumerations;  // value names in code order
    std::map<std::string, SchemaType> types;                        // records, arrays and elements
    std::vector<std::string> order;                                 // declaration order
};

// Parses the header; throws std::runtime_error on anything it does not understand.
SchemaModel load_schema_model(const std::string &header_path);

}  // namespace dalo_test

#endif
