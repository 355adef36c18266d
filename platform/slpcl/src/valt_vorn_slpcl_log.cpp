/* Logging set-up of the SLP client. */
#include "valt_vorn_result.h"

/* The public header's calls are the library's only exports. */
#pragma GCC visibility push(default)
#include "valt_vorn_slpcl.h"
#pragma GCC visibility pop

int valt_vorn_slpcl_log_init(const valt_vorn_log_config *config)
{
    return valt_vorn_log_init(config);
}

int valt_vorn_slpcl_log_set_level(uint32_t level)
{
    return valt_vorn_log_set_level(VALT_VORN_SLPCL_LOG_MODULE, level) == 0 ? 0 : VALT_ERR_FAILURE;
}
