#pragma once
// Interface to the maker's colour-management library libvcmssc: parameter texts from the PPD,
// loading and starting the library, band conversion and release.

#include <cstddef>
#include <cstdint>

#include "vf/rastertovpl/job_context.h"

struct vcms_handle_context {
    int32_t edgeEnhance;  // 0 off, 1 normal, 2 maximum, 3 not given
    uint32_t emulID;
    int32_t fineedge;
    int32_t trapping;  // 0 off, 1 minimum, 2 medium, 3 maximum, 4 not given
};

struct vcms_conversion_context {
    const char* epEnv;
    const char* paperType;
    const char* quality;
    const char* rgbColor;
    int32_t blackOpt, curlMode, docType, halftoneLPI, saveMode, darkenText;
    uint8_t brightness, contrast, saturation, rcBalance, gmBalance, byBalance;
    uint8_t mask;  // bits 0-5: which of the six values above were given
};

// Filled by VCMS_InitializeConversion.
struct vcms_conversion_result {
    int32_t NumPlanes;
    int32_t BitPerPixel;
    int32_t MaxOverlapBandHeight;
    int32_t reserved;
    void* allocated;  // the library's memory from the C allocator, freed by the filter
    uint8_t rest[40];
};
static_assert(sizeof(vcms_conversion_result) == 64, "conversion result record");

struct vcms_band {
    int32_t nDataFormat;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nWidthBytes;
    int32_t nSize;
    int32_t reserved0;
    void* pData;
    uint8_t reserved1[40];
};
static_assert(sizeof(vcms_band) == 72, "band record");

typedef void* (*VCMS_CreateHandle_t)(const char* text, void* scratch);
typedef intptr_t (*VCMS_ReleaseHandle_t)(void* handle);
typedef intptr_t (*VCMS_InitializeConversion_t)(void* handle, const char* text, void* result);
typedef intptr_t (*VCMS_Process_t)(void* handle, intptr_t request, void* in, void* out);

struct vcms {
    void* library;
    VCMS_CreateHandle_t VCMS_CreateHandle_fp;
    VCMS_ReleaseHandle_t VCMS_ReleaseHandle_fp;
    VCMS_InitializeConversion_t VCMS_InitializeConversion_fp;
    VCMS_Process_t VCMS_Process_fp;
    void* Handle;
    int gray;
    int initialized;
    vcms_conversion_result result;
};

// The interface object of the run (set by main, read by the renderer and the document path).
extern vcms* vcms_interface;

void init_vcms_handle_context(vcms_handle_context* handle, const job_context* job);
void init_vcms_conversion_context(vcms_conversion_context* conversion, const job_context* job);
const char* vcms_quality_name(uint32_t h_scale, uint32_t v_scale, uint32_t bitperpixel);
vcms* vcms_init_from_ppd(ppd_file_t* ppd, const vcms_handle_context* handle);
vcms* vcms_init(const char* libdir, const char* prefix, int fineedge, int trapping, int edgeEnhance,
                uint32_t emulID);
int vcms_init_phase2(vcms* v, const job_context* job, const vcms_conversion_context* conversion,
                     int source_height, const char* resolution_id);
intptr_t vcms_process(vcms* v, vcms_band* in, vcms_band* out);
void vcms_release(vcms* v);

// Where the maker's library is installed.
#define VCMS_LIBRARY_DIR "/opt/merinta/kld-common/bin/printer"
#define VCMS_LIBRARY_NAME "libvcmssc.so"
