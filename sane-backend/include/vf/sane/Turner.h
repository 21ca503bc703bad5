#pragma once
// The page turner of a long-edge duplex scan (category "turner"): odd pages (front sides) pass
// through; every even page (a back side, upside down) is spooled to an anonymous temporary file
// on its first read and handed out from its last line backwards, each chunk turned by 180
// degrees, so that the whole page comes out turned. Only one page is on disk at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "vf/sane/StreamImageProcItem.h"

namespace SANEBackendVMFP {

class Turner : public StreamImageProcItem {
public:
    explicit Turner(StreamImageProcItem* upstream);
    ~Turner() override;

    StreamStatus startPage() override;
    // Even pages: STREAM_IO_ERROR when the spool file cannot be made, written or read back (the
    // page is then over: every further read of it answers the same), STREAM_DEVICE_STATUS when
    // the device failed while the page was spooled.
    StreamStatus read(unsigned char* buffer, size_t size, size_t& bytes) override;

private:
    StreamStatus createPageFile();
    void removePageFile();

    uint64_t m_spoolBufferSize = 0;
    std::unique_ptr<unsigned char[]> m_spoolBuffer;
    int m_pageFile = -1;         // descriptor of the spool file (already unlinked); -1 when closed
    std::string m_pageFileName;  // its name, for the log; empty when there is none
    uint64_t m_readPos = 0;      // bytes of the spooled page not yet handed out, from the start
    bool m_pageDone = false;     // the even page is delivered or failed; no new spool
    StreamStatus m_pageFailure = STREAM_GOOD;  // what every read of a failed page answers
    // The rest of one turned line that a short read could not take.
    std::unique_ptr<unsigned char[]> m_carry;
    uint64_t m_carryOffset = 0;
    uint64_t m_carryLength = 0;
};

}  // namespace SANEBackendVMFP
