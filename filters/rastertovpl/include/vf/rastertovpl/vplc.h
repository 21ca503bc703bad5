/*
 * Declares the job renderer, the toner-coverage tally helpers, and the version-3 records exchanged
 * with the colour library for its whole-document path. RenderVPLC returns 0 on success and 1 when
 * the job failed. The record structs are laid out field by field to match the library. Static
 * asserts pin their sizes and offsets, so a change to any field breaks the build instead of
 * shifting the library's reads.
 */
#pragma once
// The page renderer and the colour library's whole-document path (protocol version 3).

#include <cstddef>
#include <cstdint>

#include "vf/rastertovpl/job_context.h"
#include "vf/rastertovpl/page_context.h"

// 0, or 1 when the job failed (colour library, geometry, output).
int RenderVPLC(job_context* job);

void coverage_init();
uint32_t coverage_count_blank_bits(const uint8_t* bytes, uint32_t width_bytes, uint32_t lines);
void coverage_set_id(int slot, int id);
void coverage_add(int slot, uint32_t width_bytes, uint32_t lines, uint32_t zero_bits);
int coverage_percent(int id);

// Version-3 records exchanged with the library.
struct vcms3_info {
    int32_t nSize;
    int32_t reserved;
    void* pData;
};
struct vcms3_i_record {
    int32_t nDataFormat, nWidth, nHeight, nWidthBytes, nSize, reserved0;
    void* pData;
    int32_t nUpperDummy, nBottomDummy, reserved1;
    int32_t nBandNumber, nProcessHeight, nStep, flag, reserved2;
    void* pRecord;
    uint8_t reserved3[40];
};
// 4 int32 fields take 16 bytes, so pData lands on offset 16, which the assert below requires.
struct vcms3_o_record {
    int32_t nDataFormat, nBufferSize, nValidOutSize, reserved0;
    void* pData;
    uint8_t reserved1[32];
};
// The four int32 fields and 32 reserved bytes put ptPJLInfo at offset 48. The three pointers and
// 32 more reserved bytes then make 104.
struct vcms3_doc_record {
    int32_t one, nStartPageSize, nEndPageSize, nEndDocSize;
    uint8_t reserved0[32];
    vcms3_info* ptPJLInfo;
    vcms3_info* info2;
    vcms3_info* info3;
    uint8_t reserved1[32];
};
// Thirteen int32 fields (52 bytes) plus 76 reserved bytes make the 128 the assert requires.
struct vcms3_page_head_record {
    int32_t one, nPaperID, nMediaSourceID, nSrcDPIX, nSrcDPIY, nPaperWidth, nPaperHeight, nCopies;
    int32_t nDuplexBinding, nDuplexSide, reserved0, nSurfaceType, nBandMaxOutBuffSize;
    uint8_t reserved1[76];
};
struct vcms3_page_end_record {
    int32_t nCopies;
    uint8_t reserved[76];
};
// Worked offsets: six int32 fields (24) and pData reach nUpperDummy at 32. nBandNumber sits at 44,
// and five int32 fields from there reach pRecord at 64.
static_assert(sizeof(vcms3_i_record) == 112 && offsetof(vcms3_i_record, nBandNumber) == 44 &&
                  offsetof(vcms3_i_record, pRecord) == 64 && offsetof(vcms3_i_record, nUpperDummy) == 32,
              "vcms3_i layout");
static_assert(sizeof(vcms3_o_record) == 56 && offsetof(vcms3_o_record, pData) == 16, "vcms3_o layout");
static_assert(sizeof(vcms3_doc_record) == 104 && offsetof(vcms3_doc_record, ptPJLInfo) == 48, "vcms3_doc layout");
static_assert(sizeof(vcms3_page_head_record) == 128 && offsetof(vcms3_page_head_record, nSurfaceType) == 44,
              "vcms3_page_head layout");
static_assert(sizeof(vcms3_page_end_record) == 80, "vcms3_page_end layout");

int collect_pjl(job_context* job);
int vcms3_StartDoc(job_context* job, page_context* page);
int vcms3_StartPage(job_context* job, page_context* page);
int vcms3_process_all_bands(job_context* job, page_context* page);
int vcms3_EndPage(job_context* job);
int vcms3_EndDoc(job_context* job);

// Largest buffer the library may ask the filter for in one step.
constexpr int32_t VCMS3_MAX_BUFFER = 256 << 20;
