// A named shared memory block visible to other processes (POSIX shm_open).
//
// POSIX names hold no '/' after the leading one: the name "/" + UTF-8 of the
// given name is used, with every '/' and '\\' replaced by '_' and every
// control character by '_', cut to 250 bytes.
#pragma once

#include <cstdint>

#include "foundation/pstring.h"

class PSharedMemoryInterface {
public:
    enum : uint32_t {
        kCreate = 1,        // create a new mapping
        kOpenExisting = 2,  // open an existing mapping
        kOpenOrCreate = 4,  // open an existing mapping or create it
        kReadWrite = 8,     // otherwise read only
    };

    PSharedMemoryInterface() = default;
    virtual ~PSharedMemoryInterface();
    PSharedMemoryInterface(const PSharedMemoryInterface&) = delete;
    PSharedMemoryInterface& operator=(const PSharedMemoryInterface&) = delete;

    bool Open(const PString& name, uint32_t size, uint32_t flags);
    void* GetView() const { return m_View; }
    uint32_t GetSize() const { return m_Size; }
    void Close();

    // The POSIX object name used for `name`.
    static PNarrowString MakePosixName(const PString& name);

private:
    void* m_View = nullptr;
    uint32_t m_Size = 0;
    int m_Mapping = -1;        // file descriptor of the shm object
    PNarrowString m_PosixName;  // unlinked on Close when this object created it
    bool m_Created = false;
};
