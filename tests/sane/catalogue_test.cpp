// The listing's texts through a real message catalogue of text domain "sane-vmfp": a translated
// "%s on %s" is used as the model format only when it holds exactly two "%s" and nothing else
// that printf would read; the type text is taken as it is.
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "ScratchDir.h"
#include "vf/Logger/SLogger.h"
#include "vf/sane/listing.h"

using SANEBackendVMFP::FreeSaneDevice;
using SANEBackendVMFP::getSaneDevice;

namespace {

void Put32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

// A GNU message catalogue (.mo) without a hash table: the originals sorted, as lookups expect.
std::string MoFile(std::map<std::string, std::string> messages) {
    messages[""] = "Content-Type: text/plain; charset=UTF-8\n";
    const uint32_t count = static_cast<uint32_t>(messages.size());
    const uint32_t originals = 28, translations = originals + 8 * count;
    uint32_t at = translations + 8 * count;
    std::string head, tableOriginal, tableTranslated, strings;
    Put32(head, 0x950412de);
    Put32(head, 0);
    Put32(head, count);
    Put32(head, originals);
    Put32(head, translations);
    Put32(head, 0);
    Put32(head, at);
    for (const auto& message : messages) {
        Put32(tableOriginal, static_cast<uint32_t>(message.first.size()));
        Put32(tableOriginal, at + static_cast<uint32_t>(strings.size()));
        strings += message.first + '\0';
    }
    for (const auto& message : messages) {
        Put32(tableTranslated, static_cast<uint32_t>(message.second.size()));
        Put32(tableTranslated, at + static_cast<uint32_t>(strings.size()));
        strings += message.second + '\0';
    }
    return head + tableOriginal + tableTranslated + strings;
}

}  // namespace

TEST(SaneCatalogue, OnlyATwoStringModelFormatIsTakenFromTheCatalogue) {
    VelmoraFramework::Logger::SLogger::SetQuietMode(true);
    sanetest::ScratchDir locales;
    ASSERT_TRUE(locales.ok());
    struct Case {
        const char* language;
        const char* format;
        const char* model;
    } cases[] = {
        {"xa", "%s an %s", "VM-1 an 10.0.0.7"},
        {"xb", "%s on %s %n", "VM-1 on 10.0.0.7"},
        {"xc", "%s %s %s", "VM-1 on 10.0.0.7"},
        {"xd", "%s@%x", "VM-1 on 10.0.0.7"},
    };
    for (const Case& c : cases)
        locales.write(std::string(c.language) + "/LC_MESSAGES/sane-vmfp.mo",
                      MoFile({{"%s on %s", c.format}, {"Scanner", "Skanner %s"}}));
    ASSERT_NE(nullptr, bindtextdomain("sane-vmfp", locales.path().c_str()));
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const char* language = std::getenv("LANGUAGE");
    const std::string languageBefore = language != nullptr ? language : "";

    KLDCommon::DeviceInfo device("net;10.0.0.7");
    device.model = "VM-1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        setenv("LANGUAGE", c.language, 1);
        // Any locale but C lets LANGUAGE choose; a change of locale drops the texts looked up.
        std::setlocale(LC_ALL, "C");
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
        SANE_Device* record = getSaneDevice(device);
        ASSERT_NE(nullptr, record);
        EXPECT_STREQ(c.model, record->model);
        EXPECT_STREQ("Skanner %s", record->type);
        EXPECT_STREQ("net;10.0.0.7", record->name);
        FreeSaneDevice(record);
    }
    if (languageBefore.empty())
        unsetenv("LANGUAGE");
    else
        setenv("LANGUAGE", languageBefore.c_str(), 1);
    std::setlocale(LC_ALL, before.c_str());
}
