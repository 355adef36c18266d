/* Services of managers that the program does not contain yet, answered as
 * each manager answers while it does not exist (-503).  A manager that joins
 * the program brings its own definition: its function leaves this file. */
#include "vorn_core_target.h"

int valt_vorn_core_event_target_ip_address_changed(const vorn_core_target_id *target)
{
    (void)target;
    return VALT_ERR_STATE;
}

int valt_vorn_core_rediscovery_do_rediscovery(void)
{
    return VALT_ERR_STATE;
}
