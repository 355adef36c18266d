/*
 * Drives the logging library through its four public calls and then reads the log files back from
 * disk to check what was written. Each test logs into a fresh temporary folder; a line parser
 * undoes the library's line layout, so module, level, line, code and message can be compared one
 * by one. The library's destination and module levels belong to the whole process, so the fixture
 * clears both before each test and drops the destination afterwards. A test therefore has to set a
 * module level and a destination of its own before a message can reach a file. Two tests keep
 * logging from several threads while the destination is being replaced under them.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "valt_vorn_log.h"
#include "valt_vorn_result.h"
#include "vorn_temp_dir.h"

namespace {

// The char arrays are sized for the scan widths in parse_line, 31 and 15 characters plus the
// terminating zero, so widths and sizes must change together.
struct ParsedLine {
    char module[32] = {};
    char level[16] = {};
    unsigned line = 0;
    int code = 0;
    std::string message;
};

/* "<UTC time> [<thread>] <module> <level> line <n> code <c>: <message>" */
bool parse_line(const std::string &text, ParsedLine *parsed) {
    // consumed starts at -1 because sscanf does not count %n among its conversions: twelve
    // successes only show that the code was read, while a value of 0 or more shows that the colon
    // after it matched too.
    int year, month, day, hour, minute, second, millisecond, consumed = -1;
    long thread;
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ [%ld] %31s %15s line %u code %d: %n", &year,
               &month, &day, &hour, &minute, &second, &millisecond, &thread, parsed->module,
               parsed->level, &parsed->line, &parsed->code, &consumed) != 12 ||
        consumed < 0) {
        return false;
    }
    // The blank before %n skips any run of white space, so blanks at the start of a message would
    // be lost here.
    parsed->message = text.substr(static_cast<size_t>(consumed));
    // A loose plausibility check: it catches a stamp whose fields are swapped or left at zero
    // without tying the test to a particular clock.
    return year >= 2020 && month >= 1 && month <= 12 && thread > 0;
}

// Splits on '\n' and leaves it out of the results. A file that cannot be opened reads as empty and
// gives no lines, so an empty result alone does not prove that the file exists.
std::vector<std::string> read_lines(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(all.substr(start, end - start));
    }
    // start stands just past the last '\n', which equals the size only when the file is empty or
    // its last line is complete.
    EXPECT_EQ(start, all.size()) << "the file ends inside a line";
    return lines;
}

// A line that does not parse fails the test but still adds an entry, so the result has one entry
// per line of the file.
std::vector<std::string> messages_of(const std::string &path) {
    std::vector<std::string> messages;
    for (const std::string &text : read_lines(path)) {
        ParsedLine parsed;
        EXPECT_TRUE(parse_line(text, &parsed)) << text;
        messages.push_back(parsed.message);
    }
    return messages;
}

/* The record keeps the pointer: path must outlive it. */
valt_vorn_log_config file_config(const char *path) {
    valt_vorn_log_config config = {};
    config.version = VALT_LOG_CONFIG_VERSION;
    config.file_name = path;
    return config;
}

// Unlike the file name, the identity is copied into the record, so the argument may go away
// afterwards. snprintf cuts it to 63 characters plus the terminating zero.
valt_vorn_log_config identity_config(const char *identity) {
    valt_vorn_log_config config = {};
    config.version = VALT_LOG_CONFIG_VERSION;
    config.use_identity = 1;
    snprintf(config.identity, sizeof config.identity, "%s", identity);
    return config;
}

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = vorn_test::make_temp_dir("vorn_log_test");
        ASSERT_FALSE(dir_.empty());
        // Levels and destination outlive a test within the process. Level 0 silences a module,
        // since a message is written only when its level is below the module's and no unsigned
        // level is below 0.
        ASSERT_EQ(valt_vorn_log_reset(), VALT_OK);
        for (uint32_t module = 0; module < VALT_LOG_MODULE_MAX; ++module) {
            ASSERT_EQ(valt_vorn_log_set_level(module, 0), VALT_OK);
        }
    }
    void TearDown() override {
        // The reset closes the log file before its folder is removed.
        EXPECT_EQ(valt_vorn_log_reset(), VALT_OK);
        EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    // The record points into file only during the call: init copies the name into its own
    // destination before it returns.
    int init_file(const std::string &file) {
        const valt_vorn_log_config config = file_config(file.c_str());
        return valt_vorn_log_init(&config);
    }

    std::string dir_;
};

TEST_F(LogTest, NothingHappensBeforeSetUpOrAfterReset) {
    // Level 4 lets all four named levels through, so the missing destination is the only thing
    // that can hold the messages back.
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 4), VALT_OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_ERROR, __LINE__, -500,
                                          "before set-up %d %s", i, "text");
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    const std::string file = path("core_log.log");
    ASSERT_EQ(access(file.c_str(), F_OK), -1);
    ASSERT_EQ(init_file(file), VALT_OK);
    EXPECT_TRUE(read_lines(file).empty());
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_INFO, 1, 0, "after set-up");
    EXPECT_EQ(messages_of(file), std::vector<std::string>{"after set-up"});

    ASSERT_EQ(valt_vorn_log_reset(), VALT_OK);
    // The second reset finds no destination to retire and must still answer VALT_OK.
    ASSERT_EQ(valt_vorn_log_reset(), VALT_OK);
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_INFO, 1, 0, "after reset");
    EXPECT_EQ(messages_of(file), std::vector<std::string>{"after set-up"});
}

TEST_F(LogTest, RefusesBadArguments) {
    EXPECT_EQ(valt_vorn_log_init(nullptr), VALT_ERR_NULL);
    // The version is checked first, so the three wrong versions are refused before /tmp/x could be
    // opened. In identity mode the file name is not looked at, which is why a null one gives
    // VALT_ERR_INVALID for the empty identity and not VALT_ERR_NULL. O_CREAT makes the file but
    // not its folder, hence VALT_ERR_FAILURE in the last case.
    struct {
        const char *what;
        uint32_t version;
        const char *file_name;
        uint8_t use_identity;
        const char *identity;
        int expected;
    } const cases[] = {
        {"version 0", 0, "/tmp/x", 0, "", VALT_ERR_INVALID},
        {"version 99", 99, "/tmp/x", 0, "", VALT_ERR_INVALID},
        {"version 101", 101, "/tmp/x", 0, "", VALT_ERR_INVALID},
        {"no file name", VALT_LOG_CONFIG_VERSION, nullptr, 0, "", VALT_ERR_NULL},
        {"empty file name", VALT_LOG_CONFIG_VERSION, "", 0, "", VALT_ERR_INVALID},
        {"empty identity", VALT_LOG_CONFIG_VERSION, nullptr, 1, "", VALT_ERR_INVALID},
        {"file in a missing folder", VALT_LOG_CONFIG_VERSION, "/nonexistent-folder/core_log.log", 0, "",
         VALT_ERR_FAILURE},
    };
    for (const auto &c : cases) {
        valt_vorn_log_config config = identity_config(c.identity);
        config.version = c.version;
        config.file_name = c.file_name;
        config.use_identity = c.use_identity;
        EXPECT_EQ(valt_vorn_log_init(&config), c.expected) << c.what;
    }
    // Valid modules are 0 to 15, so 16 is the first one refused.
    for (uint32_t module : {16u, 100u, 0xFFFFFFFFu}) {
        EXPECT_EQ(valt_vorn_log_set_level(module, 1), VALT_ERR_INVALID) << module;
    }
    /* A refused set-up leaves the working destination alone. */
    const std::string file = path("kept.log");
    ASSERT_EQ(init_file(file), VALT_OK);
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 1), VALT_OK);
    const valt_vorn_log_config bad = file_config("/nonexistent-folder/core_log.log");
    // The open fails before the new destination is published, so the old descriptor stays in use.
    EXPECT_EQ(valt_vorn_log_init(&bad), VALT_ERR_FAILURE);
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_ERROR, 1, 0, "still here");
    EXPECT_EQ(messages_of(file), std::vector<std::string>{"still here"});
}

TEST_F(LogTest, ModuleLevelFiltersMessages) {
    const std::string file = path("levels.log");
    ASSERT_EQ(init_file(file), VALT_OK);
    /* What the daemon sets with -debug, plus a module set to 0 and a
     * module left unset (0 and 2 are never set). */
    const std::pair<uint32_t, uint32_t> levels[] = {{6, 4}, {1, 1}, {3, 0}, {15, 2}};
    for (const auto &[module, level] : levels) {
        ASSERT_EQ(valt_vorn_log_set_level(module, level), VALT_OK);
    }
    struct {
        uint32_t module, level;
        bool written;
        const char *module_name, *level_name;
    } const cases[] = {
        {6, 0, true, "core", "ERROR"},  {6, 1, true, "core", "FAIL"},
        {6, 2, true, "core", "INFO"},   {6, 3, true, "core", "DEBUG"},
        {6, 4, false, "", ""},          {6, 0xFFFFFFFF, false, "", ""},
        {1, 0, true, "dalocl", "ERROR"}, {1, 1, false, "", ""},
        {3, 0, false, "", ""},          {15, 1, true, "module15", "FAIL"},
        {15, 2, false, "", ""},         {0, 0, false, "", ""},
        {2, 0, false, "", ""},          {16, 0, false, "", ""},
        {0xFFFFFFFF, 0, false, "", ""},
    };
    std::vector<size_t> expected;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        valt_vorn_log_log_message(cases[i].module, cases[i].level, static_cast<uint32_t>(100 + i),
                                  -static_cast<int>(i), "case %zu", i);
        if (cases[i].written) {
            expected.push_back(i);
        }
    }
    const std::vector<std::string> lines = read_lines(file);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t n = 0; n < lines.size(); ++n) {
        const size_t i = expected[n];
        ParsedLine parsed;
        ASSERT_TRUE(parse_line(lines[n], &parsed)) << lines[n];
        EXPECT_STREQ(parsed.module, cases[i].module_name) << lines[n];
        EXPECT_STREQ(parsed.level, cases[i].level_name) << lines[n];
        EXPECT_EQ(parsed.line, 100 + i) << lines[n];
        EXPECT_EQ(parsed.code, -static_cast<int>(i)) << lines[n];
        EXPECT_EQ(parsed.message, "case " + std::to_string(i)) << lines[n];
    }
}

TEST_F(LogTest, EachMessageIsOneLine) {
    const std::string file = path("lines.log");
    ASSERT_EQ(init_file(file), VALT_OK);
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 4), VALT_OK);
    // The final '\n' is dropped, the inner one becomes one blank and "\r\n" becomes two, hence the
    // double blank before "third".
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_INFO, 1, 0, "first\nsecond\r\nthird\n");
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_INFO, 1, 0, "%s", "");
    // A null format is logged as an empty message, not skipped, so the line still counts.
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_INFO, 1, 0, nullptr);

    // Far more than the library's 2048-byte line buffer holds, so the message must be cut and
    // marked.
    const std::string ascii(10000, 'x');
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_INFO, 1, 0, "%s", ascii.c_str());
    std::string accents;
    for (int i = 0; i < 3000; ++i) {
        // One two-byte UTF-8 character. Whether the cut would land between its bytes depends on
        // the length of the line's head, which varies with the digits of the thread id.
        accents += "\xC3\xA9";
    }
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_INFO, 1, 0, "a%s", accents.c_str());

    const std::vector<std::string> messages = messages_of(file);
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], "first second  third");
    EXPECT_EQ(messages[1], "");
    EXPECT_EQ(messages[2], "");

    const std::string mark = " [cut]";
    for (size_t i : {3u, 4u}) {
        const std::string &message = messages[i];
        ASSERT_GT(message.size(), 1000u);
        ASSERT_LT(message.size(), 4096u);
        ASSERT_EQ(message.compare(message.size() - mark.size(), mark.size(), mark), 0);
    }
    const std::string kept_ascii = messages[3].substr(0, messages[3].size() - mark.size());
    EXPECT_EQ(kept_ascii, std::string(kept_ascii.size(), 'x'));
    /* The two-byte characters are never split. */
    const std::string kept_accents = messages[4].substr(1, messages[4].size() - mark.size() - 1);
    // The kept part must be a prefix of what was sent, and an even byte count means that no lone
    // lead byte is left before the mark.
    EXPECT_EQ(kept_accents, accents.substr(0, kept_accents.size()));
    EXPECT_EQ(kept_accents.size() % 2, 0u);
}

TEST_F(LogTest, SameDestinationIsKeptAnotherIsSwitchedTo) {
    const std::string a = path("a.log"), b = path("b.log");
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_DALOCL, 1), VALT_OK);
    const auto log = [](const char *text) {
        valt_vorn_log_log_message(VALT_LOG_MODULE_DALOCL, VALT_LOG_ERROR, 1, 0, "%s", text);
    };
    ASSERT_EQ(init_file(a), VALT_OK);
    log("one");
    // The same name again returns early and keeps the open descriptor.
    ASSERT_EQ(init_file(a), VALT_OK);
    log("two");
    ASSERT_EQ(init_file(b), VALT_OK);
    log("three");
    // Going back to a reopens it for appending without truncation, so "four" follows "one" and
    // "two".
    ASSERT_EQ(init_file(a), VALT_OK);
    log("four");
    EXPECT_EQ(messages_of(a), (std::vector<std::string>{"one", "two", "four"}));
    EXPECT_EQ(messages_of(b), std::vector<std::string>{"three"});
}

/* Many threads log while the destination keeps switching between two files:
 * every message lands exactly once, whole, in one of them. */
TEST_F(LogTest, ConcurrentMessagesStayWholeWhileDestinationSwitches) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    const std::string a = path("a.log"), b = path("b.log");
    ASSERT_EQ(init_file(a), VALT_OK);
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 4), VALT_OK);

    // The filler letter follows from thread and message number, so the reader can work it out
    // again: t 1 and m 20 give 27 % 26 = 1, a run of 'b'. Text from another message inside a line
    // would break the run or its length.
    const auto payload = [](int t, int m) { return std::string(150, static_cast<char>('a' + (t * 7 + m) % 26)); };
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads back until all of them exist, so that their logging overlaps.
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int m = 0; m < kPerThread; ++m) {
                valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_DEBUG, static_cast<uint32_t>(m), t,
                                          "t%d m%d %s", t, m, payload(t, m).c_str());
            }
            finished.fetch_add(1);
        });
    }
    go.store(true);
    int switches = 0;
    while (finished.load() < kThreads) {
        // a is current at the start, so the first round goes to b and each later one changes the
        // file again; no call takes the early return for an unchanged destination.
        ASSERT_EQ(init_file(switches % 2 == 0 ? b : a), VALT_OK);
        ++switches;
    }
    // After the joins every log call has returned and its write is done, so the files can be read.
    for (std::thread &thread : threads) {
        thread.join();
    }

    std::set<std::pair<int, int>> seen;
    size_t lines = 0;
    for (const std::string &file : {a, b}) {
        for (const std::string &text : read_lines(file)) {
            ++lines;
            ParsedLine parsed;
            ASSERT_TRUE(parse_line(text, &parsed)) << text;
            int t = -1, m = -1, consumed = -1;
            ASSERT_EQ(sscanf(parsed.message.c_str(), "t%d m%d %n", &t, &m, &consumed), 2) << text;
            ASSERT_GE(consumed, 0);
            EXPECT_EQ(parsed.message.substr(static_cast<size_t>(consumed)), payload(t, m)) << text;
            EXPECT_EQ(parsed.code, t);
            EXPECT_EQ(parsed.line, static_cast<unsigned>(m));
            EXPECT_TRUE(seen.insert({t, m}).second) << "twice: " << text;
        }
    }
    // 8 threads times 2000 messages make 16000 lines. The same number of distinct pairs then shows
    // that none was lost or doubled.
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kPerThread));
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_GT(switches, 0);
}

/* Syslog may be absent here: only the switching in and out of identity mode
 * is checked, never what syslog received. */
TEST_F(LogTest, IdentityModeLogsAndSwitchesBack) {
    ASSERT_EQ(valt_vorn_log_set_level(VALT_LOG_MODULE_CORE, 4), VALT_OK);
    const valt_vorn_log_config first = identity_config("vorn_log_test");
    const valt_vorn_log_config second = identity_config("vorn_log_test_2");
    ASSERT_EQ(valt_vorn_log_init(&first), VALT_OK);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_DEBUG, __LINE__, 0, "identity %d", 1);
            }
        });
    }
    // With the threads logging, these calls cover an unchanged identity, a change of identity,
    // identity to file and file to identity. The old identity or descriptor may be released only
    // once no writer still uses it.
    EXPECT_EQ(valt_vorn_log_init(&first), VALT_OK);
    EXPECT_EQ(valt_vorn_log_init(&second), VALT_OK);
    const std::string file = path("back.log");
    EXPECT_EQ(init_file(file), VALT_OK);
    EXPECT_EQ(valt_vorn_log_init(&first), VALT_OK);
    stop.store(true);
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(init_file(file), VALT_OK);
    valt_vorn_log_log_message(VALT_LOG_MODULE_CORE, VALT_LOG_INFO, 1, 0, "back in the file");
    // The threads may have written to this file while it was the destination, so the number of
    // lines is open and only the last one is certain.
    const std::vector<std::string> messages = messages_of(file);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "back in the file");
}

} // namespace
