// libFuzzer harness: the container reader on arbitrary files, through both
// reader classes, until the data ends or an error stops it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/pfile_crypto.h"
#include "fuzz/fuzz_memory_file.h"

namespace {

void ReadThrough(PFileCryptoV1& reader, const uint8_t* data, size_t size) {
    FuzzMemoryFile file(data, size);
    if (reader.Attach(&file, false, true, ENCODING_ZLIB_SHA1_IDEA) != PFILE_OK) return;
    int64_t total = 0;
    reader.GetSize(&total);
    std::vector<uint8_t> buffer(7000);
    uint64_t delivered = 0;
    // Each successful read consumes at least one record of the input, so
    // the loop ends; the bound is a guard against a reader that would not.
    for (size_t guard = 0; guard < size + 2; ++guard) {
        uint32_t got = 0;
        if (reader.Read(buffer.data(), uint32_t(buffer.size()), &got) != PFILE_OK) break;
        if (got == 0) break;
        delivered += got;
        if (reader.IsEOF()) break;
    }
    reader.Close();
    (void)delivered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a one-byte over-read trips AddressSanitizer.
    std::vector<uint8_t> copy(data, data + size);
    PFileCrypto crypto;
    ReadThrough(crypto, copy.data(), copy.size());
    PFileCryptoV1 v1;
    ReadThrough(v1, copy.data(), copy.size());
    return 0;
}
