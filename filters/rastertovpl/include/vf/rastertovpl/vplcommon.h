#pragma once
// The printer job's byte layout: PJL header from the PPD, VPL page, band, bitmap, toner-coverage
// and trailer records, and the PPD readings that go into them.

#include <cups/ppd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vf/rastertovpl/job_context.h"

struct page_context;

struct paper_keyword {
    const char* keyword;
    int id;
};
struct media_size {
    int width, height, margin;  // 300-dpi dots; 0 x 0 when the paper has no fixed size
};
extern const paper_keyword paper_keyword_table[32];
extern const media_size media_size_table[39];

int output_bytes(FILE* out, const void* bytes, size_t length);
// From now on the bytes for out (nullptr: for no stream) are collected and written in blocks of
// 64 KiB; what was collected for the previous stream is written first.
void output_collect(FILE* out);
// Writes what was collected; -1 (and output_failed()) when the write fails.
int output_flush();
// Whether any write of the job's output failed since the start (or the last reset).
bool output_failed();
void output_reset_failure();
uint32_t checksum_bytes(const void* bytes, size_t length);

// Record numbers are big-endian.
inline void put_be16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void outputFileHeader(FILE* out, ppd_file_t* ppd);
void WriteVPLFileTrailer(FILE* out);
void WriteVPLPageHeader(page_context* page, int copies);
void WriteVPLPageTrailer(FILE* out, int copies);
void WriteBandHeader(FILE* out, unsigned band_number, unsigned width, unsigned height);
void WriteBitmapData(FILE* out, unsigned plane_id, unsigned compression, const uint8_t* payload, size_t length);
void WriteCoverageRecord(FILE* out, const uint8_t percent[4]);

int output_jcl_pjl(FILE* out, ppd_file_t* ppd);
void output_velPJL(FILE* out, ppd_file_t* ppd);
void output_quality_resolution_velXcommand_pjl(FILE* out, ppd_file_t* ppd);
void output_attr_value(FILE* out, const char* text);
// A value the job supplies, made safe to stand inside a PJL line.
void output_pjl_value(FILE* out, const char* text);

// Largest input resolution (dpi) a job takes.
constexpr long RESOLUTION_MAX = 1200;
// 0, or -1 (reported on standard error) when the PPD's device resolution is beyond RESOLUTION_MAX.
int GetResolutions(job_context* job, char* resolution_id, size_t size);
void GetHalftoneInfo(job_context* job);
int getPageFormat(ppd_file_t* ppd);
media_size getMediaSize(ppd_file_t* ppd);
int getInputSlot(ppd_file_t* ppd);
void getDuplexConfig(unsigned* binding, unsigned* side, ppd_file_t* ppd, int page_count);
