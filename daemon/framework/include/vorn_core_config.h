/* Configuration sections: a manager declares its section as a table of typed,
 * bounded entries, and one reader checks the rows the database gave for the
 * section against it and stores the values.
 *
 *   const vorn_core_config_entry entries[] = {
 *       {"num_threads", VORN_CORE_CONFIG_UNSIGNED, 1, 0xfffffffe, offsetof(settings, num_threads), true},
 *       {"comment", VORN_CORE_CONFIG_TEXT, 0, 0, VORN_CORE_CONFIG_NOWHERE, true},
 *   };
 *   const vorn_core_config_section section = VORN_CORE_CONFIG_SECTION(VORN_CORE_MANAGER_EXAMPLE,
 *       "Example Manager", "vorn_core_example_init_get_configuration", entries, VORN_CORE_CONFIG_REFUSE_REPEATS);
 */
#ifndef VORN_CORE_CONFIG_H
#define VORN_CORE_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#define VORN_CORE_CONFIG_TEXT_SIZE 256

/* One configuration row of a manager's section, as the database reads it. */
typedef struct vorn_core_configuration_parameter {
    char parameter_name[VORN_CORE_CONFIG_TEXT_SIZE];
    char parameter_value[VORN_CORE_CONFIG_TEXT_SIZE];
} vorn_core_configuration_parameter;

enum vorn_core_config_kind {
    /* Not parsed; where it goes: a char[VORN_CORE_CONFIG_TEXT_SIZE]. */
    VORN_CORE_CONFIG_TEXT,
    /* uint32_t.  Base 0 (decimal, 0x hexadecimal, leading-0 octal), read as
     * far as it goes as strtoull reads it: a text that is no number reads
     * as 0.  What does not fit 32 bits is refused, and so is a value
     * outside minimum..maximum. */
    VORN_CORE_CONFIG_UNSIGNED,
    /* int32_t.  Base 0 as strtoll reads it; what does not fit 32 bits, 0 and
     * -1 (what the device library takes for "not set") and a value outside
     * minimum..maximum are refused. */
    VORN_CORE_CONFIG_SIGNED,
    /* uint32_t.  Digits only, without sign or leading zero, within
     * minimum..maximum: for keys that the database's SQL also reads as
     * integers, where only plain decimal means the same number. */
    VORN_CORE_CONFIG_DECIMAL,
};

/* An entry whose value is checked and not kept. */
#define VORN_CORE_CONFIG_NOWHERE ((size_t)-1)

typedef struct vorn_core_config_entry {
    const char *name; /* compared exactly, letter case included */
    vorn_core_config_kind kind;
    int64_t minimum;
    int64_t maximum;
    size_t offset;   /* of the field in the caller's settings, or VORN_CORE_CONFIG_NOWHERE */
    bool required;   /* a section without it is refused */
} vorn_core_config_entry;

enum vorn_core_config_repeats {
    /* A key given twice is refused: "given more than once". */
    VORN_CORE_CONFIG_REFUSE_REPEATS,
    /* Only the count is checked: a later row of a key replaces the earlier. */
    VORN_CORE_CONFIG_LATER_WINS,
};

typedef struct vorn_core_config_section {
    uint32_t manager_id;  /* whose section: a fault is noted as the cause of a failed start */
    const char *name;     /* the section, as the database keys it */
    const char *function; /* names the check in its log lines */
    uint32_t expected;    /* the number of rows the section must have */
    vorn_core_config_repeats repeats;
    const vorn_core_config_entry *entries;
    size_t entry_count;
} vorn_core_config_section;

/* A section that expects one row per entry. */
#define VORN_CORE_CONFIG_SECTION(manager_id, name, function, entries, repeats)                              \
    vorn_core_config_section                                                                                \
    {                                                                                                       \
        (manager_id), (name), (function), static_cast<uint32_t>(sizeof(entries) / sizeof((entries)[0])), (repeats),       \
            (entries), sizeof(entries) / sizeof((entries)[0])                                               \
    }

/* Checks count rows against the section and stores each value at settings +
 * its entry's offset.  0, or -500 after logging the first fault (level 0,
 * after "<function>: ") and noting it as the cause of a failed start: "expected %d parameters, found %d",
 * "configuration parameter %s not recognized", "configuration parameter %s
 * given more than once", "configuration parameter %s has invalid value %s",
 * "configuration parameter %s missing".  Fields of the settings are written
 * only for accepted values. */
int vorn_core_config_check(const vorn_core_config_section *section, const vorn_core_configuration_parameter *rows,
                           uint32_t count, void *settings);

/* Reads one value by the entry's kind and bounds (its name only for the
 * caller's log): true with *value set, false with *value untouched. */
bool vorn_core_config_read_number(const vorn_core_config_entry *entry, const char *text, int64_t *value);

#endif
