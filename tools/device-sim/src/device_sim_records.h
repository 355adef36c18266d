// Reading and writing any record of the binding as XML text, through the binding's own readers and
// writers, and the default content of every record (generated from the schema header).
#ifndef VORN_DEVICE_SIM_RECORDS_H
#define VORN_DEVICE_SIM_RECORDS_H

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>

#include "valt_dalo_H.h"

namespace vorn_sim {

// The generated functions of one record type T, and its default member content.
template <class T>
struct record;

#define VORN_DEVICE_SIM_RECORD(T, content)                                                          \
    template <>                                                                                     \
    struct record<struct T> {                                                                       \
        static constexpr const char *name = #T;                                                     \
        static constexpr const char *default_content = content;                                     \
        static void mark(struct soap *s, const struct T *v) { soap_serialize_##T(s, v); }            \
        static int put(struct soap *s, const struct T *v, const char *tag, const char *type)        \
        {                                                                                           \
            return soap_put_##T(s, v, tag, type);                                                   \
        }                                                                                           \
        static struct T *in(struct soap *s) { return soap_in_##T(s, nullptr, nullptr, nullptr); }   \
    };
#include "vorn_device_sim_records.inc"
#undef VORN_DEVICE_SIM_RECORD

// Parameter types of a function type: arg_t<decltype(f), 1> is the type of f's second parameter.
template <class F>
struct function_traits;
template <class R, class... A>
struct function_traits<R(A...)> {
    using args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct function_traits<R (*)(A...)> : function_traits<R(A...)> {};
template <class F, std::size_t I>
using arg_t = std::tuple_element_t<I, typename function_traits<F>::args>;
template <class F, std::size_t I>
using arg_record_t = std::remove_pointer_t<arg_t<F, I>>;

// A context for reading and writing XML text outside any connection: UTF-8 strings, trees without
// references, the library's limits.
struct soap *new_text_context();
void free_text_context(struct soap *soap);

// Writes what write(soap) puts (after begin_send) as text; "" when it fails.
std::string write_text(struct soap *soap, const std::function<int(struct soap *)> &write);

// Writes an element through its generated functions.
template <class E>
std::string write_element(struct soap *soap, const E *e, void (*mark)(struct soap *, const E *),
                          int (*put)(struct soap *, const E *, const char *, const char *), const char *tag)
{
    return write_text(soap, [&](struct soap *s) {
        mark(s, e);
        return put(s, e, tag, nullptr);
    });
}

// The XML of a record: one element "params" holding its members.
template <class T>
std::string write_record(struct soap *soap, const T *value)
{
    return write_element(soap, value, record<T>::mark, record<T>::put, "params");
}

// Reads the first element of xml (any name) as a T, in the context's memory; nullptr when it cannot.
void *read_text(struct soap *soap, const std::string &xml, void *(*in)(struct soap *));
template <class T>
T *read_record(struct soap *soap, const std::string &xml)
{
    return static_cast<T *>(read_text(soap, xml, [](struct soap *s) -> void * { return record<T>::in(s); }));
}

// "<params>" + default content + "</params>"
template <class T>
std::string default_record_xml()
{
    return std::string("<params>") + record<T>::default_content + "</params>";
}

}  // namespace vorn_sim

#endif
