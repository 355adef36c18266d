/* The time scale and the millisecond clock that follows it. */
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "rtos_internal.h"

using namespace vorn_rtos;

namespace {

int64_t real_now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool scale_valid(uint64_t scale)
{
    return scale >= 1 && scale <= VALT_RTOS_TIME_SCALE_MAX;
}

/* The clock reads anchor_scaled plus the real time since anchor_real, times
 * the scale; a change of scale moves both anchors to the present, so the
 * clock never jumps.  Both anchors start at 0: at scale 1 the clock is the
 * monotonic clock itself. */
struct time_base {
    std::mutex lock;
    uint32_t scale = 1;
    int64_t anchor_real = 0;
    int64_t anchor_scaled = 0;

    time_base()
    {
        const char *text = std::getenv("VORN_RTOS_TIME_SCALE");
        if (text == nullptr || *text < '0' || *text > '9')
            return;
        char *end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (errno == 0 && *end == '\0' && scale_valid(value))
            scale = static_cast<uint32_t>(value);
    }

    int64_t scaled_at(int64_t real) const
    {
        return anchor_scaled + (real - anchor_real) * scale;
    }
};

/* Never destroyed: timers and waits may run while the process exits. */
time_base &base()
{
    static time_base *instance = new time_base;
    return *instance;
}

} // namespace

namespace vorn_rtos {

std::chrono::nanoseconds real_duration(uint32_t ms)
{
    time_base &b = base();
    std::lock_guard<std::mutex> guard(b.lock);
    return std::chrono::nanoseconds(static_cast<int64_t>(ms) * 1000000LL / b.scale);
}

} // namespace vorn_rtos

extern "C" {

uint32_t valt_rtos_time_get(void)
{
    time_base &b = base();
    const int64_t real = real_now_ns();
    std::lock_guard<std::mutex> guard(b.lock);
    return static_cast<uint32_t>(static_cast<uint64_t>(b.scaled_at(real) / 1000000LL));
}

uint32_t valt_rtos_time_get_scale(void)
{
    time_base &b = base();
    std::lock_guard<std::mutex> guard(b.lock);
    return b.scale;
}

int valt_rtos_time_set_scale(uint32_t scale)
{
    if (!scale_valid(scale))
        return VALT_ERR_INVALID;
    time_base &b = base();
    const int64_t real = real_now_ns();
    std::lock_guard<std::mutex> guard(b.lock);
    b.anchor_scaled = b.scaled_at(real);
    b.anchor_real = real;
    b.scale = scale;
    return VALT_OK;
}

int valt_rtos_time_calc_ticks(valt_rtos_time_value *time)
{
    if (time == nullptr)
        return VALT_ERR_NULL;
    const uint64_t ticks = static_cast<uint64_t>(time->value) * 1000u;
    if (ticks > UINT32_MAX)
        return VALT_ERR_INVALID;
    time->value = static_cast<uint32_t>(ticks);
    return VALT_OK;
}

} // extern "C"
