// Creating and opening one transport for the factory: the port, or null with
// the reason the open gave.
#pragma once

#include <cstdint>
#include <memory>

#include "dataports/dataport.h"

template <typename Port, typename... Args>
std::unique_ptr<PDataPort> OpenNewDataPort(uint32_t flags, DataPortOpenError* error, const Args&... args) {
    auto port = std::make_unique<Port>(flags);
    if (!port->OpenPort(args...)) {
        if (error) *error = port->GetOpenError();
        return nullptr;
    }
    return port;
}
