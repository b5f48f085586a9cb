// Calls of the transport's operations as the engine makes them: an operation
// the transport left out does nothing (and a missing clock reads 0).
// Internal to the engine.
#pragma once

#include "device/kvtp8/kvtp8_link.h"

namespace kvtp8_internal {

inline uint32_t NowMs(Kvtp8LinkContext& link)
{
    return link.ops.GetTimeMs ? link.ops.GetTimeMs(link) : 0;
}

inline void ResetTransport(Kvtp8LinkContext& link)
{
    if (link.ops.ResetTransport)
        link.ops.ResetTransport(link);
}

inline void PollTransport(Kvtp8LinkContext& link)
{
    if (link.ops.PollTransport)
        link.ops.PollTransport(link);
}

inline void PumpReceive(Kvtp8LinkContext& link)
{
    if (link.ops.PumpReceive)
        link.ops.PumpReceive(link);
}

inline void KickTransmit(Kvtp8LinkContext& link)
{
    if (link.ops.KickTransmit)
        link.ops.KickTransmit(link);
}

// Elapsed time on the wrapping clock: correct across the wrap as long as the
// interval is below 2^32 ms.
inline uint32_t ElapsedMs(uint32_t now, uint32_t since)
{
    return now - since;
}

}  // namespace kvtp8_internal
