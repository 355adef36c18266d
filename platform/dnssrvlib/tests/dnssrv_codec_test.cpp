// The SRV answer reader on messages built byte by byte: what it keeps, and that broken, foreign or
// failed answers are refused without reading past the message.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "valt_vorn_result.h"
#include "vorn_dnssrv_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The default question and the default owner of each record, and also the name that read() asks
// about; a test changes one of them to make a mismatch.
const char *const kName = "_tamsu-tool._tcp.c.d";
constexpr uint16_t kId = 0x4a21;

// Writes each label behind its length and ends with a zero byte: "c.d" becomes 01 'c' 01 'd' 00.
// Names are not compressed, so sizes can be worked out by hand. An empty name gives the lone zero
// of the root, but "." would give two zeros, which is why message() handles it apart.
Bytes encode_name(const std::string &name)
{
    Bytes out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// Network byte order, high byte first: 0x4a21 is written as 4a 21.
void put16(Bytes &out, unsigned value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The defaults make an SRV record (type 33) of the expected name. Another type changes the type
// field alone; the data keeps the SRV layout.
struct Srv {
    unsigned priority, weight, port;
    std::string target;
    std::string owner = kName;
    unsigned type = 33;
};

// An answer: header, the question for name, then the records (owner names in full).
Bytes message(const std::vector<Srv> &answers, unsigned flags = 0x8180, uint16_t id = kId,
              const std::string &question = kName, unsigned question_type = 33)
{
    Bytes out;
    // The header is six 16-bit fields: id, flags, then the counts of questions, answers, authority
    // and additional records. The default flags 0x8180 mean a response, recursion desired and
    // available, with code 0.
    put16(out, id);
    put16(out, flags);
    put16(out, 1);
    put16(out, static_cast<unsigned>(answers.size()));
    put16(out, 0);
    put16(out, 0);
    Bytes q = encode_name(question);
    out.insert(out.end(), q.begin(), q.end());
    put16(out, question_type);
    put16(out, 1);
    for (const Srv &srv : answers) {
        Bytes owner = encode_name(srv.owner);
        out.insert(out.end(), owner.begin(), owner.end());
        put16(out, srv.type);
        put16(out, 1);
        // The TTL has 32 bits and is written as two halves, 0 and 300.
        put16(out, 0);
        put16(out, 300);
        Bytes target = srv.target == "." ? Bytes{0} : encode_name(srv.target);
        // The data length covers the three numbers and the target: 6 + 10 = 16 for "tool.c.d".
        put16(out, static_cast<unsigned>(6 + target.size()));
        put16(out, srv.priority);
        put16(out, srv.weight);
        put16(out, srv.port);
        out.insert(out.end(), target.begin(), target.end());
    }
    return out;
}

int read(const Bytes &answer, std::vector<vorn_dnssrv_record> &records, std::string &reason)
{
    return vorn_dnssrv_read_answer(answer.data(), static_cast<int>(answer.size()), kId, kName, records, reason);
}

// For tests that look at the result code alone.
int read(const Bytes &answer)
{
    std::vector<vorn_dnssrv_record> records;
    std::string reason;
    return read(answer, records, reason);
}

TEST(DnsSrvCodec, KeepsTheRecordsOfTheNameInTheirLastingOrder)
{
    // The records arrive unsorted, and ties go down to the last key: the two "20/1 b.example"
    // differ in port alone. The final two must be dropped, one for its owner and one for its type
    // 16, although their priority 0 would put them first.
    Bytes answer = message({{20, 1, 81, "b.example"},
                            {10, 5, 82, "c.example"},
                            {20, 9, 83, "a.example"},
                            {10, 5, 84, "a.example"},
                            {20, 1, 80, "b.example"},
                            {0, 0, 85, "other.example", "_other._tcp.c.d"},
                            {0, 0, 0, "text", kName, 16}});
    std::vector<vorn_dnssrv_record> records;
    std::string reason;
    ASSERT_EQ(read(answer, records, reason), 0) << reason;
    std::vector<std::string> order;
    for (const vorn_dnssrv_record &r : records)
        order.push_back(std::to_string(r.priority) + "/" + std::to_string(r.weight) + " " + r.target + ":" +
                        std::to_string(r.port));
    EXPECT_EQ(order, (std::vector<std::string>{"10/5 a.example:84", "10/5 c.example:82", "20/9 a.example:83",
                                               "20/1 b.example:80", "20/1 b.example:81"}));
    EXPECT_EQ(records[0].ttl, 300u);
}

TEST(DnsSrvCodec, NotOfferedIsNotFound)
{
    struct Case {
        const char *what;
        Bytes answer;
    };
    // The low four bits of the flags are the response code, so 0x8183 is NXDOMAIN. The other cases
    // have code 0 and must come out as not found from the records themselves.
    const Case cases[] = {
        {"NXDOMAIN", message({}, 0x8183)},
        {"NODATA", message({})},
        {"target \".\"", message({{0, 0, 0, "."}})},
        {"only records of other names", message({{0, 0, 1, "x.example", "_other._tcp.c.d"}})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read(c.answer), VALT_ERR_NOT_FOUND) << c.what;
    // "." beside a real target: the real one is the answer.
    std::vector<vorn_dnssrv_record> records;
    std::string reason;
    EXPECT_EQ(read(message({{0, 0, 0, "."}, {1, 1, 8080, "tool.c.d"}}), records, reason), 0);
    // An ASSERT, because the next line would index an empty vector if nothing was kept.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "tool.c.d");
}

TEST(DnsSrvCodec, RefusesFailedForeignAndBrokenAnswers)
{
    const Bytes good = message({{1, 1, 80, "tool.c.d"}});
    // Shows that the unchanged message is accepted, so a refusal below is due to the one thing
    // altered in it.
    ASSERT_EQ(read(good), 0);
    Bytes rdlen_long = good, rdlen_short = good, loop = good, rdata_junk = good;
    // The record's data length is the 2 bytes before its last 6 + 10 ("tool.c.d" is 10 bytes).
    const size_t rdlen_at = good.size() - 16 - 2;
    // The length goes from 16 to 20, 4 bytes past the end of the message.
    rdlen_long[rdlen_at + 1] += 4;
    // With 15, the record ends one byte before the end of the target.
    rdlen_short[rdlen_at + 1] -= 1;
    // Bytes after the target inside the record's data.
    rdata_junk[rdlen_at + 1] += 2;
    // The length 18 agrees with the longer message, so the record itself is well framed; what
    // gives it away is that 6 + 10 falls short of 18.
    rdata_junk.insert(rdata_junk.end(), {0xAB, 0xCD});
    // The target becomes a pointer to itself.
    const size_t target_at = good.size() - 10;
    loop.resize(target_at + 2);
    // Two set top bits mark a compression pointer and the other 14 hold the offset. The target
    // stands at 76 here, which gives C0 4C, and the data length becomes 6 + 2 = 8.
    loop[target_at] = static_cast<uint8_t>(0xC0 | (target_at >> 8));
    loop[target_at + 1] = static_cast<uint8_t>(target_at);
    loop[rdlen_at + 1] = 8;
    struct Case {
        const char *what;
        Bytes answer;
    };
    // Each entry departs from the good answer in one respect. Codes 2 and 5 sit in the low bits of
    // the flags, 0x0100 lacks the response bit and 0x8380 adds the truncation bit. The bare header
    // still announces a question and an answer that do not follow.
    const Case cases[] = {
        {"SERVFAIL", message({}, 0x8182)},
        {"REFUSED", message({}, 0x8185)},
        {"another id", message({{1, 1, 80, "tool.c.d"}}, 0x8180, kId + 1)},
        {"a query, not an answer", message({{1, 1, 80, "tool.c.d"}}, 0x0100)},
        {"truncated flag", message({{1, 1, 80, "tool.c.d"}}, 0x8380)},
        {"another question", message({{1, 1, 80, "tool.c.d"}}, 0x8180, kId, "_x._tcp.c.d")},
        {"another question type", message({{1, 1, 80, "tool.c.d"}}, 0x8180, kId, kName, 1)},
        {"data length past the message", rdlen_long},
        {"data length inside the target", rdlen_short},
        {"bytes after the target", rdata_junk},
        {"compression loop", loop},
        {"header only", Bytes(good.begin(), good.begin() + 12)},
    };
    for (const Case &c : cases) {
        std::string reason;
        std::vector<vorn_dnssrv_record> records;
        // Beyond the code, a refusal has to give a reason and hand back no records.
        EXPECT_EQ(read(c.answer, records, reason), VALT_ERR_FAILURE) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
        EXPECT_TRUE(records.empty()) << c.what;
    }
    // Cut anywhere short of its end, the answer is refused.
    for (size_t length = 0; length < good.size(); ++length)
        EXPECT_NE(read(Bytes(good.begin(), good.begin() + static_cast<long>(length))), 0) << length;
    // A null answer must be refused before anything is read through it.
    std::vector<vorn_dnssrv_record> records;
    std::string reason;
    EXPECT_EQ(vorn_dnssrv_read_answer(nullptr, 0, kId, kName, records, reason), VALT_ERR_FAILURE);
}

}  // namespace
