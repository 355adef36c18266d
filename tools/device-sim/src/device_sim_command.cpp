// The line command language of the vorn_device_sim program, so that tests in another process can
// drive the simulator (over its control socket or its standard input). Words are separated by
// blanks; a word in double quotes may hold blanks and the escapes \" \\ \n. Every answer ends with a
// line that starts with "ok" or "error".
#include <cstdlib>
#include <initializer_list>
#include <sstream>

#include "vorn_device_sim.h"

namespace {

using Words = std::vector<std::string>;

// Walks the line once with two states: in_word says a word has begun, quoted says the scan is
// inside double quotes. Words found before a quote is left open have already been added when false
// is returned, so the result has to be checked before words is used.
bool split(const std::string &line, Words *words)
{
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Only inside quotes is a backslash special: \n gives a line break and any other
            // escaped character stands for itself. As the last character of the line it has
            // nothing to escape and is kept, but the quote is then still open and the line is
            // refused.
            if (c == '\\' && i + 1 < line.size()) {
                const char e = line[++i];
                word += e == 'n' ? '\n' : e;
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            // Opening a quote also starts a word, so "" yields an empty word instead of nothing. A
            // quote may begin in the middle of a word and does not end it when it closes: text="a
            // b" is the single word text=a b, which lets option values hold blanks.
            quoted = in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (in_word) {
                words->push_back(word);
                word.clear();
                in_word = false;
            }
        } else {
            word += c;
            in_word = true;
        }
    }
    // The last word has no blank after it to push it, so it is added here.
    if (in_word) {
        words->push_back(word);
    }
    return !quoted;
}

// The inverse of split: reading the result back as a word gives the same text. Line breaks become
// \n so that a quoted value never spreads an answer over several lines, which would break the rule
// that the last line holds the result.
std::string quote(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The result says whether value may be used; it is written even when the text is refused. Callers
// that need 32 bits check the upper limit themselves.
bool number(const std::string &text, uint64_t *value)
{
    char *end = nullptr;
    *value = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the value round, so "-1" would come out as a huge
    // number without the last test. An empty text leaves end at its terminator and needs its own
    // test, and "12x" fails because end stops at the x.
    return !text.empty() && *end == '\0' && text[0] != '-';
}

// name=value words after the first n words.
bool options(const Words &w, size_t n, std::vector<std::pair<std::string, std::string>> *out)
{
    for (size_t i = n; i < w.size(); ++i) {
        // The first equals sign divides the word, so a value may hold more of them: detail=a=b
        // gives the name detail and the value a=b. "text=" is accepted with an empty value, "=x"
        // is refused. Pairs read before a bad word stay in out.
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            return false;
        }
        out->emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
    }
    return true;
}

// The text fields of an identity by their command names. The same table serves for setting fields
// and for printing them, so a new row is at once accepted by add and identity and shown by
// identity, in table order; the list in help_text is separate and has to be extended by hand. The
// type is not here because it is stored as a number.
const struct {
    const char *name;
    std::string vorn_device_sim_identity::*member;
} identity_fields[] = {
    {"address", &vorn_device_sim_identity::address},
    {"version", &vorn_device_sim_identity::protocol_version},
    {"unique_id", &vorn_device_sim_identity::unique_id},
    {"mac", &vorn_device_sim_identity::mac_addr},
    {"host_name", &vorn_device_sim_identity::host_name},
    {"host_unique_id", &vorn_device_sim_identity::host_unique_id},
    {"serial", &vorn_device_sim_identity::serial},
    {"hardware_version", &vorn_device_sim_identity::hardware_version},
    {"firmware_version", &vorn_device_sim_identity::firmware_version},
    {"firmware_build_id", &vorn_device_sim_identity::firmware_build_id},
    {"firmware_build_date", &vorn_device_sim_identity::firmware_build_date},
    {"firmware_build_time", &vorn_device_sim_identity::firmware_build_time},
    {"processor_rev", &vorn_device_sim_identity::processor_rev},
    {"firmware_part_number", &vorn_device_sim_identity::firmware_part_number},
    {"password", &vorn_device_sim_identity::password},
};

// Returns false for an unknown name or type. A refused type has already overwritten device_type
// with -1, so callers work on a local identity and drop it on failure.
bool set_identity_field(vorn_device_sim_identity *id, const std::string &name, const std::string &value)
{
    if (name == "type") {
        id->device_type = value == "host" ? 1 : value == "client" ? 0 : -1;
        return id->device_type >= 0;
    }
    for (const auto &f : identity_fields) {
        if (name == f.name) {
            id->*f.member = value;
            return true;
        }
    }
    return false;
}

const struct {
    const char *name;
    vorn_device_sim_fault_kind kind;
} fault_kinds[] = {
    {"none", VORN_DEVICE_SIM_FAULT_NONE},     {"unknown", VORN_DEVICE_SIM_FAULT_UNKNOWN_OPERATION},
    {"fault", VORN_DEVICE_SIM_FAULT_SOAP_FAULT}, {"body", VORN_DEVICE_SIM_FAULT_RAW_BODY},
    {"raw", VORN_DEVICE_SIM_FAULT_RAW_MESSAGE}, {"close", VORN_DEVICE_SIM_FAULT_CLOSE},
    {"reset-after", VORN_DEVICE_SIM_FAULT_RESET_AFTER_ANSWER}, {"drop", VORN_DEVICE_SIM_FAULT_DROP},
};

// One name=value option: a text, a number up to UINT32_MAX, or a switch (0 or 1).
struct Option {
    const char *name;
    // Exactly one of text, number and flag is set in a row and picks how the value is read.
    // parse_options looks at text first, then flag, and otherwise writes through number, so a row
    // with none of them would dereference null.
    std::string *text;
    uint32_t *number;
    bool *flag;
};

// The name=value words after the first n, each one of the known options.
bool parse_options(const Words &w, size_t n, std::initializer_list<Option> known)
{
    // The form of all words is checked before any target is written. A bad name or value found
    // later still leaves the earlier targets changed, so on false the caller must discard what it
    // was filling.
    std::vector<std::pair<std::string, std::string>> opts;
    if (!options(w, n, &opts)) {
        return false;
    }
    for (const auto &o : opts) {
        const Option *option = nullptr;
        for (const Option &k : known) {
            option = o.first == k.name ? &k : option;
        }
        // A switch is read as a number with the limit 1, so report=2 is refused just like
        // delay=4294967296, which is one above UINT32_MAX. If a name is repeated, its last value
        // stays.
        uint64_t v = 0;
        if (option != nullptr && option->text != nullptr) {
            *option->text = o.second;
        } else if (option != nullptr && number(o.second, &v) && v <= (option->flag != nullptr ? 1 : UINT32_MAX)) {
            if (option->flag != nullptr) {
                *option->flag = v == 1;
            } else {
                *option->number = static_cast<uint32_t>(v);
            }
        } else {
            return false;
        }
    }
    return true;
}

// Needs at least four words, which run checks first: w[2] is the operation, w[3] the kind, and
// options start at w[4]. Options left out keep the values the fault was constructed with.
bool parse_fault(const Words &w, vorn_device_sim_fault *fault)
{
    bool known = false;
    for (const auto &k : fault_kinds) {
        if (w[3] == k.name) {
            fault->kind = k.kind;
            known = true;
        }
    }
    return known && parse_options(w, 4,
                                  {{"text", &fault->text, nullptr, nullptr},
                                   {"detail", &fault->detail, nullptr, nullptr},
                                   {"delay", nullptr, &fault->delay_ms, nullptr},
                                   {"count", nullptr, &fault->count, nullptr},
                                   {"after", nullptr, &fault->after, nullptr},
                                   {"receiver", nullptr, nullptr, &fault->receiver}});
}

// With no options after the device this succeeds and leaves config as constructed, so a bare
// "download D" applies the default configuration instead of showing the current one.
bool parse_download(const Words &w, vorn_device_sim_download_config *config)
{
    return parse_options(w, 2,
                         {{"expected", &config->expected_file, nullptr, nullptr},
                          {"delay", nullptr, &config->delay_ms, nullptr},
                          {"report", nullptr, nullptr, &config->report}});
}

const char *const help_text =
    "add [type=client|host] [address=A] [field=value...]  add a device; answers ok <index> <address>\n"
    "count | url D | identity D [field=value...]          devices, a device's URL, show or change its identity\n"
    "  identity fields: type address version unique_id mac host_name host_unique_id serial hardware_version\n"
    "  firmware_version firmware_build_id firmware_build_date firmware_build_time processor_rev\n"
    "  firmware_part_number password\n"
    "present D 0|1                                        unbind (absent) or bind the device's address\n"
    "setting D KEY [XML] | clear-setting D KEY            show, store or forget a setting\n"
    "body D OPERATION [KEY]                               the body a get would answer now\n"
    "fault D OPERATION|* none|unknown|fault|body|raw|close|reset-after|drop [delay=MS] [count=N] [after=N]\n"
    "  [receiver=0|1] [text=T] [detail=X]                 after: answers left normal before the fault applies;\n"
    "                                                     close: closed without an answer; drop: reset\n"
    "                                                     without an answer\n"
    "clear-faults D                                       remove every fault of the device\n"
    "log D [OPERATION] | clear-log D                      requests: request <seq> <rpc id> <op> <time ms> <peer> <connection> <xml>\n"
    "wait D OPERATION|- COUNT TIMEOUT_MS                  wait for COUNT requests (- for any operation)\n"
    "event D URL EVENT [XML] | raw-event D URL BODY       send an event; answers ok <soap error> <fault>\n"
    "attrib D NAME VALUE | string-attrib D NAME VALUE     store a numeric or string secondary attribute\n"
    "event-log D LINE...                                  queue lines of the device's event log\n"
    "download D [expected=FILE] [delay=MS] [report=0|1]   what the device does with download commands\n"
    "downloads D                                          downloads: download <seq> <op> <finished 0|1> <bytes>\n"
    "                                                     <matched 0|1> <stopped 0|1> <status> <event rc> <ftp error>\n"
    "wait-downloads D COUNT TIMEOUT_MS                    wait until COUNT downloads have finished\n"
    "help | quit\n";

// The closing line for commands that print none of their own, without its line break.
std::string result_line(int32_t rc)
{
    return rc == VALT_OK ? "ok" : "error " + std::to_string(rc);
}

// Carries out one command; w must hold at least one word. Commands that report data write it to
// out, with their ok line last and only on success. Commands that merely change something write
// nothing and leave the closing line to vorn_device_sim_command.
int32_t run(vorn_device_sim *sim, const Words &w, std::ostringstream &out)
{
    const std::string &cmd = w[0];
    uint64_t dev64 = 0;
    // An index above UINT32_MAX counts as no device. The narrowed value below would then be wrong,
    // but it is not used, because the has_device test returns first.
    const bool has_device = w.size() > 1 && number(w[1], &dev64) && dev64 <= UINT32_MAX;
    const uint32_t dev = static_cast<uint32_t>(dev64);
    if (cmd == "help") {
        out << help_text;
        return VALT_OK;
    }
    if (cmd == "count" && w.size() == 1) {
        out << "ok " << vorn_device_sim_device_count(sim) << "\n";
        return VALT_OK;
    }
    // Handled before the device test, since the words after add are options and not an index.
    if (cmd == "add") {
        vorn_device_sim_identity id;
        std::vector<std::pair<std::string, std::string>> opts;
        if (!options(w, 1, &opts)) {
            return VALT_ERR_INVALID;
        }
        for (const auto &o : opts) {
            if (!set_identity_field(&id, o.first, o.second)) {
                return VALT_ERR_INVALID;
            }
        }
        uint32_t index = 0;
        const int32_t rc = vorn_device_sim_add_device(sim, id, &index);
        if (rc == VALT_OK) {
            // The identity is read back so that the answer gives the address the simulator holds
            // for the device, also when the command named none.
            vorn_device_sim_get_identity(sim, index, &id);
            out << "ok " << index << " " << id.address << "\n";
        }
        return rc;
    }
    // Every command from here on takes the device index as its second word.
    if (!has_device) {
        return VALT_ERR_INVALID;
    }
    std::string text;
    // This value stands when no branch matches, so an unknown command and a known one with the
    // wrong number of words both end as VALT_ERR_INVALID.
    int32_t rc = VALT_ERR_INVALID;
    if (cmd == "url" && w.size() == 2) {
        rc = vorn_device_sim_url(sim, dev, &text);
        if (rc == VALT_OK) {
            out << "ok " << text << "\n";
        }
    } else if (cmd == "identity") {
        vorn_device_sim_identity id;
        std::vector<std::pair<std::string, std::string>> opts;
        // Starts from the current identity, so that fields not named in the command keep their
        // values when the whole identity is set again.
        rc = options(w, 2, &opts) ? vorn_device_sim_get_identity(sim, dev, &id) : VALT_ERR_INVALID;
        for (const auto &o : opts) {
            // Once rc is an error it stays one, because the test of rc comes first. This matters
            // when options fails on a later word and leaves earlier pairs in opts: they cannot
            // turn the failure back into success, and the device is not touched.
            rc = rc == VALT_OK && set_identity_field(&id, o.first, o.second) ? VALT_OK : VALT_ERR_INVALID;
        }
        if (rc == VALT_OK && !opts.empty()) {
            rc = vorn_device_sim_set_identity(sim, dev, id);
        } else if (rc == VALT_OK) {
            out << "ok type=" << (id.device_type == 1 ? "host" : "client");
            for (const auto &f : identity_fields) {
                out << " " << f.name << "=" << quote(id.*f.member);
            }
            out << "\n";
        }
    } else if (cmd == "present" && w.size() == 3 && (w[2] == "0" || w[2] == "1")) {
        rc = vorn_device_sim_set_present(sim, dev, w[2] == "1");
    } else if (cmd == "setting" && w.size() == 3) {
        rc = vorn_device_sim_get_setting(sim, dev, w[2], &text);
        if (rc == VALT_OK) {
            out << "ok " << quote(text) << "\n";
        }
    } else if (cmd == "setting" && w.size() == 4) {
        // The number of words alone tells storing from showing. As split keeps "" as a word,
        // setting D KEY "" goes here with an empty text and is not taken as a request to show the
        // setting.
        rc = vorn_device_sim_set_setting(sim, dev, w[2], w[3]);
    } else if (cmd == "clear-setting" && w.size() == 3) {
        rc = vorn_device_sim_clear_setting(sim, dev, w[2]);
    } else if (cmd == "body" && (w.size() == 3 || w.size() == 4)) {
        rc = vorn_device_sim_response_body(sim, dev, w[2], w.size() == 4 ? w[3] : "", &text);
        if (rc == VALT_OK) {
            out << "ok " << quote(text) << "\n";
        }
    } else if (cmd == "fault" && w.size() >= 4) {
        vorn_device_sim_fault fault;
        rc = parse_fault(w, &fault) ? vorn_device_sim_set_fault(sim, dev, w[2], fault) : VALT_ERR_INVALID;
    } else if (cmd == "clear-faults" && w.size() == 2) {
        rc = vorn_device_sim_clear_faults(sim, dev);
    } else if (cmd == "log" && (w.size() == 2 || w.size() == 3)) {
        std::vector<vorn_device_sim_request> log;
        rc = vorn_device_sim_get_requests(sim, dev, &log);
        size_t n = 0;
        for (const vorn_device_sim_request &r : log) {
            // The closing line counts the requests printed, not all those logged: with five
            // requests of which two match the operation, it is "ok 2".
            if (w.size() == 2 || r.operation == w[2]) {
                out << "request " << r.sequence << " " << r.rpc_id << " " << r.operation << " " << r.time_ms << " " << r.peer
                    << " " << r.connection << " " << quote(r.xml) << "\n";
                ++n;
            }
        }
        if (rc == VALT_OK) {
            out << "ok " << n << "\n";
        }
    } else if (cmd == "clear-log" && w.size() == 2) {
        rc = vorn_device_sim_clear_requests(sim, dev);
    } else if ((cmd == "wait" && w.size() == 5) || (cmd == "wait-downloads" && w.size() == 4)) {
        // The count and the time-out are the last two words.
        uint64_t count = 0;
        uint64_t timeout = 0;
        // Counting from the end lets both commands share this: wait has an operation before the
        // count and wait-downloads has not. In "wait 0 getEventLog 3 500" the count is w[3], in
        // "wait-downloads 0 2 500" it is w[2]. Only the time-out is limited to 32 bits, since it
        // alone is narrowed.
        const bool numbers = number(w[w.size() - 2], &count) && number(w.back(), &timeout) && timeout <= UINT32_MAX;
        if (numbers && cmd == "wait") {
            rc = vorn_device_sim_wait_requests(sim, dev, w[2] == "-" ? "" : w[2], count, static_cast<uint32_t>(timeout));
        } else if (numbers) {
            rc = vorn_device_sim_wait_downloads(sim, dev, count, static_cast<uint32_t>(timeout));
        }
    } else if ((cmd == "attrib" || cmd == "string-attrib") && w.size() == 4) {
        uint64_t value = 0;
        if (cmd == "string-attrib") {
            rc = vorn_device_sim_set_string_attrib(sim, dev, w[2], w[3]);
        } else if (number(w[3], &value) && value <= UINT32_MAX) {
            rc = vorn_device_sim_set_attrib(sim, dev, w[2], static_cast<uint32_t>(value));
        }
    } else if (cmd == "event-log" && w.size() >= 3) {
        // Skips the command and the device; each remaining word becomes one log line, so a line
        // with blanks has to be quoted.
        rc = vorn_device_sim_add_event_log(sim, dev, Words(w.begin() + 2, w.end()));
    } else if (cmd == "download") {
        vorn_device_sim_download_config config;
        rc = parse_download(w, &config) ? vorn_device_sim_set_download(sim, dev, config) : VALT_ERR_INVALID;
    } else if (cmd == "downloads" && w.size() == 2) {
        std::vector<vorn_device_sim_download> downloads;
        rc = vorn_device_sim_get_downloads(sim, dev, &downloads);
        for (const vorn_device_sim_download &d : downloads) {
            out << "download " << d.sequence << " " << d.operation << " " << d.finished << " " << d.bytes << " " << d.matched
                << " " << d.stopped << " " << d.status << " " << d.event_rc << " " << quote(d.ftp_error) << "\n";
        }
        if (rc == VALT_OK) {
            out << "ok " << downloads.size() << "\n";
        }
    } else if ((cmd == "event" && (w.size() == 4 || w.size() == 5)) || (cmd == "raw-event" && w.size() == 4)) {
        vorn_device_sim_event_result result;
        rc = cmd == "event" ? vorn_device_sim_send_event(sim, dev, w[2], w[3], w.size() == 5 ? w[4] : "", &result)
                            : vorn_device_sim_send_raw_event(sim, dev, w[2], w[3], &result);
        // rc decides between ok and error, while soap_error and the fault are reported as they are
        // behind the ok. A test that wants to know how the event went has to read them too.
        if (rc == VALT_OK) {
            out << "ok " << result.soap_error << " " << quote(result.fault) << "\n";
        }
    }
    return rc;
}

}  // namespace

// Runs one line and gives back the same code that the answer's last line reports. With a null
// simulator or answer, nothing is run and no text is written.
int32_t vorn_device_sim_command(vorn_device_sim *sim, const std::string &line, std::string *answer)
{
    if (sim == nullptr || answer == nullptr) {
        return VALT_ERR_NULL;
    }
    Words words;
    std::ostringstream out;
    // A blank line splits well but has no words; the emptiness test keeps run from reading w[0] of
    // it.
    int32_t rc = split(line, &words) && !words.empty() ? run(sim, words, out) : VALT_ERR_INVALID;
    std::string text = out.str();
    // Commands that print their own ok line end with it; the others get one here.
    const size_t last = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    // The search starts before the final line break, so it finds the one that precedes the last
    // line. For "request ...\nok 1\n" that leaves "ok 1\n"; for "ok 3\n" there is no earlier break
    // and the whole text is taken. An empty output gives an empty last line and so receives its ok
    // below.
    const std::string last_line = text.substr(last == std::string::npos ? 0 : last + 1);
    // An error is added even after lines already printed. The help text does not end with an ok
    // line and gets one here too.
    if (rc != VALT_OK || last_line.compare(0, 2, "ok") != 0) {
        text += result_line(rc) + "\n";
    }
    *answer = text;
    return rc;
}
