// Saving and decoding techlogs (see techlog.h).
#include "app/operations/techlog.h"

#include <algorithm>
#include <vector>

#include "foundation/pfile_crypto.h"
#include "platform/replacing_file.h"

namespace {
// Plain bytes handed to the container per call: one chunk.
constexpr uint32_t kWriteBlock = kContainerChunkSize;
}  // namespace

// Steps in order: open the replacing file, attach the container to it, write, close the container,
// then Commit. Every early return skips Commit. Close comes before Commit, so the container's last
// output is in the new file before it is put at path.
PFileStatus SaveTechlog(const PString& path, const uint8_t* data, size_t length) {
    PFileReplacing file;
    PFileStatus status = file.Open(path, PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS);
    if (status != PFILE_OK) return status;
    PFileCrypto container;
    status = container.Attach(&file, false, false, ENCODING_ZLIB_SHA1_IDEA);
    if (status != PFILE_OK) return status;  // the new file is discarded with `file`
    // Hands over at most one chunk per call, and done advances by what was actually written; e.g.
    // two and a half chunks of data go as two full chunks, then a half.
    for (size_t done = 0; done < length && status == PFILE_OK;) {
        const uint32_t block = uint32_t(std::min<size_t>(kWriteBlock, length - done));
        uint32_t written = 0;
        status = container.Write(data + done, block, &written);
        done += written;
    }
    // The container is closed even after a failed write, and a write error is reported in
    // preference to a close error.
    const PFileStatus closeStatus = container.Close();
    if (status == PFILE_OK) status = closeStatus;
    if (status != PFILE_OK) return status;
    return file.Commit();
}

PFileStatus DecodeTechlog(const PString& path, const TechlogTextSink& sink) {
    PFileCrypto container;
    PFileStatus status = container.Open(path, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING);
    if (status != PFILE_OK) return status;
    // The recorded size tells where the text ends.  Without it (a damaged
    // trailer) the text runs until the chunks stop, and the damage is
    // reported once everything readable is out.
    int64_t size = -1;
    // A failed GetSize is not fatal yet: reading goes on until the chunks stop, and the size
    // failure is returned afterwards.
    const PFileStatus sizeStatus = container.GetSize(&size);
    std::vector<char> buffer(kContainerChunkSize);
    uint64_t delivered = 0;
    for (;;) {
        // With a known size, reading stops once that many bytes are delivered; e.g. size 0 stops
        // before the first read.
        if (sizeStatus == PFILE_OK && delivered >= uint64_t(size)) break;
        uint32_t got = 0;
        status = container.Read(buffer.data(), uint32_t(buffer.size()), &got);
        // Any status other than PFILE_OK, end of file included, ends the loop; text already handed
        // to sink stays delivered.
        if (status != PFILE_OK) break;
        sink(buffer.data(), got);
        delivered += got;
    }
    container.Close();
    // Result order: a size failure first, then a read failure, then the count check, where
    // delivering more or fewer bytes than the recorded size gives PFILE_ERR_READ.
    if (sizeStatus != PFILE_OK) return sizeStatus;
    if (status != PFILE_OK) return status;
    return delivered == uint64_t(size) ? PFILE_OK : PFILE_ERR_READ;
}

// Only the part after the last slash is examined: "logs/run" becomes "logs/run.tr", "run.txt"
// stays, ".hidden" becomes ".hidden.tr", and "dir/" (empty name) is returned unchanged.
PString TechlogPathWithExtension(const PString& typed) {
    const int slash = typed.ReverseFindChar(u'/');
    const PString name = slash >= 0 ? typed.Mid(static_cast<uint32_t>(slash) + 1) : typed;
    // A leading dot names a hidden file, not an extension.
    const int dot = name.ReverseFindChar(u'.');
    if (name.IsEmpty() || dot > 0) return typed;
    return typed + PString(kTechlogExtension);
}

// Statuses not listed keep the generic meaning; the status name is appended in parentheses in
// every case.
PString DescribeTechlogStatus(PFileStatus status) {
    const char* meaning = "the file operation failed";
    switch (status) {
        case PFILE_OK: meaning = "no error"; break;
        case PFILE_ERR_BAD_HEADER: meaning = "not a techlog"; break;
        case PFILE_ERR_VERSION: meaning = "unsupported container revision"; break;
        case PFILE_ERR_BAD_TRAILER: meaning = "the end of the file is damaged or missing"; break;
        case PFILE_ERR_BAD_CHUNK: meaning = "damaged data"; break;
        case PFILE_ERR_DECODE: meaning = "damaged data, or written with another key"; break;
        case PFILE_ERR_ENCODE: meaning = "the data could not be enciphered; check KORVANE_TECHLOG_KEY and KORVANE_TECHLOG_STATE"; break;
        case PFILE_ERR_READ: meaning = "the file is truncated or unreadable"; break;
        case PFILE_EOF: meaning = "the file ends too early"; break;
        case PFILE_ERR_NOT_FOUND: meaning = "no such file"; break;
        case PFILE_ERR_CREATE: meaning = "the file could not be created"; break;
        case PFILE_ERR_OPEN: meaning = "the file could not be opened"; break;
        case PFILE_ERR_ACCESS: meaning = "permission denied"; break;
        case PFILE_ERR_WRITE: meaning = "the file could not be written (is the disk full?)"; break;
        case PFILE_ERR_FLUSH: meaning = "the file could not be written out (is the disk full?)"; break;
        case PFILE_ERR_NO_MEMORY: meaning = "out of memory"; break;
        case PFILE_ERR_EXISTS: meaning = "the file exists already"; break;
        case PFILE_ERR_SIZE_TOO_LARGE: meaning = "the data is too large"; break;
        default: break;
    }
    // Words first; the status name follows for support.
    return PString::Printf("%s (%s)", meaning, GetPFileStatusName(status));
}
