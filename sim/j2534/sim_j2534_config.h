// Configuration parameters of the simulated channels (GET_CONFIG and
// SET_CONFIG): which protocols know each one, its default and its range.
#pragma once

#include <cstdint>
#include <map>

namespace kvsim {

struct SimConfigParamInfo {
    uint32_t id;
    const char* name;
    uint32_t protocols;   // bit (1 << ProtocolID) for each protocol that has it
    uint32_t defaultValue;
    uint32_t minValue;
    uint32_t maxValue;
    bool readOnly;
};

// Null when the parameter does not exist for the protocol.
const SimConfigParamInfo* FindSimConfigParam(uint32_t id, uint32_t protocolId);
// Every parameter of the protocol at its default; DATA_RATE is the connect rate.
std::map<uint32_t, uint32_t> SimDefaultConfig(uint32_t protocolId, uint32_t baud);
// Bit rates a channel of the protocol accepts (connect and DATA_RATE).
bool SimIsSupportedBaud(uint32_t protocolId, uint32_t baud);

}  // namespace kvsim
