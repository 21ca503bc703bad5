// Colour-library interface: parameter texts, loading, start, band conversion, release.

#include "vf/rastertovpl/vcms.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "vf/rastertovpl/filter_log.h"

#define FILTER_SOURCE "vcms_interface"

// Process-wide library handle. The band renderer in vplc.cpp converts through it and reads its
// result.MaxOverlapBandHeight, which only vcms_init_phase2 fills.
vcms* vcms_interface = nullptr;

namespace {

// The first keyword's marked choice wins. The second keyword is looked up only when the first has
// none, so when both are marked the second is ignored.
const char* choice_of(ppd_file_t* ppd, const char* first, const char* second = nullptr) {
    const char* c = find_marked_choice(ppd, first);
    if (c == nullptr && second != nullptr) c = find_marked_choice(ppd, second);
    return c;
}

// Index of the choice in the word list (case-insensitive), -1 when it is none of them.
int word_index(const char* choice, const char* const* words, int count) {
    for (int i = 0; i < count; ++i)
        if (strcasecmp(choice, words[i]) == 0) return i;
    return -1;
}

// An out-of-range index, such as the no-choice values 3 and 4 used below, gives empty text instead
// of reading past the list.
const char* word(const char* const* words, int count, int index) {
    return (index >= 0 && index < count) ? words[index] : "";
}

}  // namespace

void init_vcms_handle_context(vcms_handle_context* h, const job_context* job) {
    ppd_file_t* ppd = job->ppd;
    static const char* const edge[] = {"off", "normal", "maximum"};
    const char* c = choice_of(ppd, "JCLEdgeEnhance", "EdgeEnhance");
    // 3 is one past the last word and stands for no marked choice, so vcms_init leaves
    // id_EDGEENHANCE out of the handle text. A marked choice outside the list goes to FFATAL.
    h->edgeEnhance = 3;
    if (c != nullptr) {
        h->edgeEnhance = word_index(c, edge, 3);
        if (h->edgeEnhance < 0) FFATAL("Unexpected 'VCMS Edge Enhance' option value '%s'", c);
    }
    FLOG(5, "edgeEnhance=%d/'%s'", h->edgeEnhance, c ? c : "");

    h->emulID = 0;
    // The emulation id is set only for use_vcms3 jobs. There each of the three listed vpl_version
    // values maps to its fixed id, and any other value goes to FFATAL. Otherwise it stays 0, which
    // vcms_init leaves out of its text.
    if (job->use_vcms3) {
        switch (job->vpl_version) {
            case 7: h->emulID = 300; break;
            case 5: h->emulID = 204; break;
            case 3: h->emulID = 160; break;
            default: FFATAL("Unexpected vpl_version=%u with 'velVCMS: 3' attribute", job->vpl_version);
        }
    }
    c = find_marked_choice(ppd, "EdgeControl");
    // Only the choice Fine, in any letter case, turns fine edge on. No choice or any other choice
    // gives 0, which becomes ID_FINEEDGE=OFF.
    h->fineedge = (c != nullptr && strcasecmp(c, "Fine") == 0) ? 1 : 0;

    static const char* const trap[] = {"off", "minimum", "medium", "maximum"};
    c = choice_of(ppd, "JCLTrapping", "Trapping");
    // 4 is one past maximum and means no marked choice, so id_TRAPPING is omitted.
    h->trapping = 4;
    if (c != nullptr) {
        h->trapping = word_index(c, trap, 4);
        if (h->trapping < 0) FFATAL("Unexpected 'VCMS Trapping' option value '%s'", c);
    }
    FLOG(5, "trapping=%d/'%s'", h->trapping, c ? c : "");
}

// 4 bits per pixel is always Best and 2 is always Normal. Any other depth is rated by the scales:
// h_scale 2 with v_scale 2 gives Best, h_scale 2 with v_scale 1 gives Normal, and any other
// h_scale gives Draft.
const char* vcms_quality_name(uint32_t h_scale, uint32_t v_scale, uint32_t bitperpixel) {
    if (bitperpixel == 4) return "Best";
    if (bitperpixel == 2) return "Normal";
    if (h_scale != 2) return "Draft";
    return v_scale == 2 ? "Best" : "Normal";
}

void init_vcms_conversion_context(vcms_conversion_context* v, const job_context* job) {
    ppd_file_t* ppd = job->ppd;
    // Zeroing first leaves mask without bits and every value field at 0 unless a keyword below
    // sets it.
    memset(v, 0, sizeof(*v));
    const char* c = choice_of(ppd, "BlackOptimization", "JCLBlackOptimization");
    v->blackOpt = (c != nullptr && strcasecmp(c, "True") == 0) ? 1 : 0;
    c = find_marked_choice(ppd, "CurlReduction");
    // -1 means the keyword has no marked choice, and ID_CURLMODE is then left out. On gives 1; any
    // other choice gives 0.
    v->curlMode = c == nullptr ? -1 : (strcasecmp(c, "On") == 0 ? 1 : 0);

    static const char* const doc[] = {"Standard", "Photo", "Business", "CAD", "Browser", "X-Ray"};
    c = choice_of(ppd, "DocumentType", "JCLDocumentType");
    // 6 is one past the last name and means no choice, so ID_DOCTYPE is omitted. The index carries
    // over to vcms_init_phase2's own name list, where Browser becomes WEBPAGE and X-Ray becomes
    // XRAY.
    v->docType = 6;
    if (c != nullptr) {
        v->docType = word_index(c, doc, 6);
        if (v->docType < 0) FFATAL("Unexpected 'VCMS DocumentType' option value '%s'", c);
    }
    FLOG(5, "docType=%d/'%s'", v->docType, c ? c : "");

    c = find_marked_choice(ppd, "EnvTemparature");
    // The choice pointer itself is stored; with no choice the text NN is used.
    v->epEnv = c != nullptr ? c : "NN";
    static const char* const lpi[] = {"PrinterDefault", "Normal", "Enhanced", "Detailed"};
    c = find_marked_choice(ppd, "Screen");
    v->halftoneLPI = 0;
    if (c != nullptr) {
        // Unlike the other lists, an unknown screen choice is only logged and falls back to 0, the
        // PrinterDefault position.
        v->halftoneLPI = word_index(c, lpi, 4);
        if (v->halftoneLPI < 0) {
            FLOG(3, "Unexpected 'VCMS halftoneLPI' option value '%s'", c);
            v->halftoneLPI = 0;
        }
    }
    c = find_marked_choice(ppd, "MediaType");
    v->paperType = c != nullptr ? c : "Normal";
    v->quality = vcms_quality_name(job->H_scale, job->V_scale, job->bitperpixel);
    c = choice_of(ppd, "JCLRGB", "velRGB");
    v->rgbColor = c != nullptr ? c : "Standard";
    c = find_marked_choice(ppd, "TonerSaveMode");
    // -1, which leaves n_SaveMode out, covers both no choice and a choice that is neither Save nor
    // Standard.
    v->saveMode = c == nullptr ? -1 : strcasecmp(c, "Save") == 0 ? 1 : strcasecmp(c, "Standard") == 0 ? 0 : -1;

    const char* const keys[] = {"velBrightness", "velContrast", "velSaturation", "CyanRed", "MagentaGreen", "YellowBlue"};
    uint8_t* const fields[] = {&v->brightness, &v->contrast, &v->saturation, &v->rcBalance, &v->gmBalance, &v->byBalance};
    // Each present keyword sets its byte and bit i of mask, in the same order as the names in
    // vcms_init_phase2. The text is read as decimal and cut to its low byte, so 300 becomes 44 and
    // -1 becomes 255. Non-numeric text gives 0 but still sets the bit.
    for (int i = 0; i < 6; ++i) {
        c = find_marked_choice(ppd, keys[i]);
        if (c == nullptr) continue;
        *fields[i] = static_cast<uint8_t>(strtol(c, nullptr, 10) & 0xFF);
        v->mask = static_cast<uint8_t>(v->mask | (1u << i));
    }

    static const char* const darken[] = {"Off", "Normal", "Maximum"};
    c = choice_of(ppd, "JCLDarkenText", "DarkenText");
    v->darkenText = 0;
    if (c != nullptr) {
        const int i = word_index(c, darken, 3);
        if (i < 0) FFATAL("Unexpected 'VCMS Darken Text' option value '%s'", c);
        // Stored one above the list index so that 0 can mean no choice: Off is 1, Normal 2 and
        // Maximum 3. vcms_init_phase2 subtracts the 1 again.
        v->darkenText = i + 1;
    }
    FLOG(5, "darkenText=%d/'%s'", v->darkenText, c ? c : "");
}

vcms* vcms_init_from_ppd(ppd_file_t* ppd, const vcms_handle_context* h) {
    // An unset or empty CUPS_DATADIR falls back to /usr/share/cups.
    const char* data = getenv("CUPS_DATADIR");
    if (data == nullptr || *data == '\0') data = "/usr/share/cups";
    char maker[1024] = "";
    copy_bounded(maker, ppd != nullptr && ppd->manufacturer != nullptr ? ppd->manufacturer : "", sizeof(maker));
    // The maker name is lowercased byte by byte for the folder name kld-<maker>.
    for (char* p = maker; *p != '\0'; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    // Both bounded at 4095 characters; the prefix leads from the library folder back to the root.
    char prefix[4096];
    // lead is 14, the length of the text written, so the second snprintf continues right after it.
    // With data set to /usr/share/cups the prefix begins ../../../../../usr/share/cups/model/kld-.
    const int lead = snprintf(prefix, sizeof(prefix), "../../../../..");
    snprintf(prefix + lead, sizeof(prefix) - static_cast<size_t>(lead), "%s/model/kld-%.1023s/cms/%.1023s", data, maker,
             ppd != nullptr && ppd->shortnickname != nullptr ? ppd->shortnickname : "");
    FLOG(5, "INFO: Using vcms data file prefix '%s'\n", prefix);
    // The library folder and the prefix go to vcms_init together with the handle options chosen by
    // init_vcms_handle_context.
    vcms* v = vcms_init(VCMS_LIBRARY_DIR, prefix, h->fineedge, h->trapping, h->edgeEnhance, h->emulID);
    FLOG(4, "INFO: vcms_init()=%p\n", static_cast<void*>(v));
    return v;
}

vcms* vcms_init(const char* libdir, const char* prefix, int fineedge, int trapping, int edgeEnhance,
                uint32_t emulID) {
    static const char* const trap_words[] = {"OFF", "MINIMUM", "MEDIUM", "MAXIMUM"};
    static const char* const edge_words[] = {"OFF", "NORMAL", "MAXIMUM"};
    FLOG(5, "vcms_init()");
    FLOG(5, "libdir='%s'", libdir);
    FLOG(5, "libprefix='%s'", prefix);
    FLOG(5, "fineedge=%d", fineedge);
    FLOG(5, "trapping=%d(%s)", trapping, word(trap_words, 4, trapping));
    FLOG(5, "edgeEnhance=%d(%s)", edgeEnhance, word(edge_words, 3, edgeEnhance));
    FLOG(5, "emulID=%u", emulID);

    // calloc leaves every function pointer and Handle null until they are filled below.
    vcms* v = static_cast<vcms*>(calloc(1, sizeof(vcms)));
    if (v == nullptr) return nullptr;
    // RTLD_NOW makes unresolved symbols of the library fail here rather than at a later call.
    v->library = dlopen(VCMS_LIBRARY_NAME, RTLD_NOW);
    if (v->library == nullptr) {
        const char* why = dlerror();
        FLOG(2, "can not load shared library %s: %s", VCMS_LIBRARY_NAME, why);
        FCUPS(CUPS_KIND_ERROR, "can not load shared library %s: %s", VCMS_LIBRARY_NAME, why);
        free(v);
        return nullptr;
    }
    struct entry {
        const char* name;
        void** slot;
    } entries[] = {
        {"VCMS_CreateHandle", reinterpret_cast<void**>(&v->VCMS_CreateHandle_fp)},
        {"VCMS_ReleaseHandle", reinterpret_cast<void**>(&v->VCMS_ReleaseHandle_fp)},
        {"VCMS_InitializeConversion", reinterpret_cast<void**>(&v->VCMS_InitializeConversion_fp)},
        {"VCMS_Process", reinterpret_cast<void**>(&v->VCMS_Process_fp)},
    };
    for (const entry& e : entries) {
        // dlerror is cleared before each lookup, so the message read after a null result belongs
        // to this symbol. Any missing symbol closes the library and frees the struct, so the
        // caller gets either a complete table or nullptr.
        dlerror();
        *e.slot = dlsym(v->library, e.name);
        if (*e.slot == nullptr) {
            const char* why = dlerror();
            FLOG(2, "function %s not found: %s", e.name, why ? why : "");
            FCUPS(CUPS_KIND_ERROR, "function %s not found: %s", e.name, why ? why : "");
            dlclose(v->library);
            free(v);
            return nullptr;
        }
    }
    FLOG(5, "sp: %p VCMS_CreateHandle_fp: %p VCMS_ReleaseHandle_fp: %p VCMS_InitializeConversion_fp: %p VCMS_Process_fp: %p",
         static_cast<void*>(v), reinterpret_cast<void*>(v->VCMS_CreateHandle_fp),
         reinterpret_cast<void*>(v->VCMS_ReleaseHandle_fp), reinterpret_cast<void*>(v->VCMS_InitializeConversion_fp),
         reinterpret_cast<void*>(v->VCMS_Process_fp));

    // Each option is appended only when it differs from its no-choice value. For example, fineedge
    // 1, trapping 2, edgeEnhance 3 and emulID 0 give ID_FINEEDGE=ON, id_TRAPPING=MEDIUM and
    // nothing more.
    char tail_trap[64] = "", tail_edge[64] = "", tail_emul[32] = "";
    if (trapping != 4) snprintf(tail_trap, sizeof(tail_trap), ", id_TRAPPING=%s", word(trap_words, 4, trapping));
    if (edgeEnhance != 3) snprintf(tail_edge, sizeof(tail_edge), ", id_EDGEENHANCE=%s", word(edge_words, 3, edgeEnhance));
    if (emulID != 0) snprintf(tail_emul, sizeof(tail_emul), ", n_EmulID=%d", static_cast<int>(emulID));
    char text[1024];
    snprintf(text, sizeof(text), "S_LIBFULLPATH=\"%s\", S_LIBPREFIXNAME=\"%s\", ID_FINEEDGE=%s%s%s%s", libdir, prefix,
             fineedge ? "ON" : "OFF", tail_trap, tail_edge, tail_emul);
    FLOG(5, "call VCMS_CreateHandle(%s)", text);
    // The library gets a zeroed 64-byte area as its second argument; nothing reads that area
    // afterwards.
    uint8_t scratch[64] = {};
    v->Handle = v->VCMS_CreateHandle_fp(text, scratch);
    // A null handle undoes the load in the same order as the symbol failures above.
    if (v->Handle == nullptr) {
        FLOG(2, "VCMS_CreateHandle failed");
        FCUPS(CUPS_KIND_ERROR, "VCMS_CreateHandle failed");
        dlclose(v->library);
        free(v);
        return nullptr;
    }
    FLOG(5, "VCMS_CreateHandle() call OK. Handle = %p, VCMSFlag = %08lx", v->Handle, 0ul);
    return v;
}

// Returns 1 for a null handle, -1 when the library refuses the conversion, and 0 on success. A
// handle that is already initialized returns 0 at once, so the conversion is set up only once per
// handle.
int vcms_init_phase2(vcms* v, const job_context* job, const vcms_conversion_context* c, int source_height,
                     const char* resolution_id) {
    if (v == nullptr) return 1;
    if (v->initialized) return 0;
    memset(&v->result, 0, sizeof(v->result));
    char format[128];
    // For example, a colour job with 2 bits per pixel asks for RGB24 in and KCMY2x4 out, while a
    // grey job asks for GRAY8 in and BLACK2 out.
    if (job->IsGraymode)
        snprintf(format, sizeof(format), "ID_INPUTFORMAT=GRAY8, ID_OUTPUTFORMAT=BLACK%u", job->bitperpixel);
    else
        snprintf(format, sizeof(format), "ID_INPUTFORMAT=RGB24, ID_OUTPUTFORMAT=KCMY%ux4", job->bitperpixel);
    static const char* const darken[] = {"OFF", "NORMAL", "HIGH"};
    static const char* const doc[] = {"STANDARD", "PHOTO", "BUSINESS", "CAD", "WEBPAGE", "XRAY"};
    char t_darken[40] = "", t_curl[32] = "", t_save[32] = "", t_doc[40] = "";
    char t_val[6][32] = {};
    // The optional parts are built separately and stay empty when unset, so the single format
    // string below always gets all its arguments. A darkenText of 3 maps to index 2, which is
    // HIGH.
    if (c->darkenText != 0) snprintf(t_darken, sizeof(t_darken), ", ID_DARKENTEXT=%s", word(darken, 3, c->darkenText - 1));
    if (c->curlMode >= 0) snprintf(t_curl, sizeof(t_curl), ", ID_CURLMODE=%s", c->curlMode == 1 ? "ON" : "OFF");
    if (c->saveMode >= 0) snprintf(t_save, sizeof(t_save), ", n_SaveMode=%d", c->saveMode);
    if (c->docType != 6) snprintf(t_doc, sizeof(t_doc), ", ID_DOCTYPE=%s", word(doc, 6, c->docType));
    const char* const names[] = {"n_brightness", "n_contrast", "n_saturation", "n_RCBalance", "n_GMBalance", "n_BYBalance"};
    const uint8_t values[] = {c->brightness, c->contrast, c->saturation, c->rcBalance, c->gmBalance, c->byBalance};
    // Only values whose mask bit is set get a part, each in its own slot of t_val, so the order
    // from brightness to BYBalance is kept.
    for (int i = 0; i < 6; ++i)
        if (c->mask & (1u << i)) snprintf(t_val[i], sizeof(t_val[i]), ", %s=%u", names[i], values[i]);
    char text[1024];
    snprintf(text, sizeof(text),
             "%s, ID_RGBCOLOR=%s, ID_QUALITY=%s, id_Resolution=%s, ID_PAPERTYPE=%s, N_SOURCEHEIGHT=%d, id_EPEnv=%s, "
             "N_BLACKOPT=%d, n_HalftoneLPI=%d%s%s%s%s%s%s%s%s%s%s",
             format, c->rgbColor, c->quality, resolution_id, c->paperType, source_height, c->epEnv, c->blackOpt,
             c->halftoneLPI, t_darken, t_curl, t_save, t_doc, t_val[0], t_val[1], t_val[2], t_val[3], t_val[4], t_val[5]);
    FLOG(5, "call VCMS_InitializeConversion(\"%s\")", text);
    const intptr_t r = v->VCMS_InitializeConversion_fp(v->Handle, text, &v->result);
    // Memory the library hands back in result.allocated is freed here whether or not the call
    // succeeded.
    if (v->result.allocated != nullptr) {
        free(v->result.allocated);
        v->result.allocated = nullptr;
    }
    // Zero means failure. The handle stays uninitialized, so a later call tries again.
    if (r == 0) {
        FLOG(2, "VCMS_InitializeConversion failed");
        return -1;
    }
    FLOG(5, "VCMS_InitializeConversion(%p) call OK. NumPlanes = %d, BitPerPixel = %d, MaxOverlapBandHeight = %d",
         v->Handle, v->result.NumPlanes, v->result.BitPerPixel, v->result.MaxOverlapBandHeight);
    // initialized and gray are set only after success, and from then on the early return above
    // applies.
    v->initialized = 1;
    v->gray = job->IsGraymode ? 1 : 0;
    return 0;
}

// Passes straight through to the library with the handle from vcms_init.
intptr_t vcms_process(vcms* v, vcms_band* in, vcms_band* out) { return v->VCMS_Process_fp(v->Handle, 3, in, out); }

void vcms_release(vcms* v) {
    if (v == nullptr) return;
    // A result below 1 counts as failure; the library then stays loaded and the struct is kept.
    if (v->VCMS_ReleaseHandle_fp(v->Handle) < 1) {
        FLOG(2, "VCMS_ReleaseHandle failed");
        return;
    }
    FLOG(5, "VCMS_ReleaseHandle(%p) call OK.", v->Handle);
    dlclose(v->library);
    free(v);
}
