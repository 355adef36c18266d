/* Reading a DNS answer to an SRV question: what the library keeps of it. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct vorn_dnssrv_record {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    uint32_t ttl = 0;
    std::string target; /* without the final "." */
};

/* Reads the answer (length bytes) to the SRV question for name with the
 * message id: 0 with the records in their lasting order (priority, weight
 * highest first, target, port); -510 for NXDOMAIN, no SRV record of the name
 * and the single target "."; -500 for an answer that is malformed, truncated,
 * not ours or a failure code, with the reason in reason. */
int vorn_dnssrv_read_answer(const unsigned char *answer, int length, uint16_t id, const char *name,
                            std::vector<vorn_dnssrv_record> &records, std::string &reason);
