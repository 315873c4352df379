/*
 * Keeps one process-wide fakes table; resetting empties every member, restoring real calls.
 */
#include "vkFakes.h"

TSysFakes &SysFakes()
{
    static TSysFakes fakes;
    return fakes;
}

void ResetSysFakes()
{
    // Assigning a default-constructed table clears every std::function member at once.
    SysFakes() = TSysFakes();
}
