/* Result codes shared by every module of the system. */
#ifndef VALT_VORN_RESULT_H
#define VALT_VORN_RESULT_H

#define VALT_OK 0
#define VALT_ERR_FAILURE (-500)        /* failure */
#define VALT_ERR_INVALID (-501)        /* invalid argument, value or event */
#define VALT_ERR_NULL (-502)           /* missing pointer */
#define VALT_ERR_STATE (-503)          /* not initialised or wrong state */
#define VALT_ERR_TIMEOUT (-504)        /* timeout, busy, queue full, unreachable */
#define VALT_ERR_NO_ROOM (-505)        /* output does not fit its buffer */
#define VALT_ERR_NO_MEMORY (-507)      /* out of memory */
#define VALT_ERR_TRANSACTION (-509)    /* wrong transaction state */
#define VALT_ERR_NOT_FOUND (-510)      /* not found or no row */
#define VALT_ERR_NOT_SUPPORTED (-511)  /* not supported, no such name or address */
#define VALT_ERR_SCAN_BUSY (-513)      /* an IP range scan already runs */
#define VALT_ERR_SCAN_CANCELLED (-514) /* the scan was cancelled */
#define VALT_ERR_PASSWORD (-515)       /* wrong device password */

#endif
