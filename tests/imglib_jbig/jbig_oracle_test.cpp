// Real pages encoded by jbigkit's tools in every option mix the decoder reads, decoded by ours and
// by jbigkit's own decoders: the lines must agree bit for bit, whether the stream arrives whole,
// a byte at a time, or in chunks of random sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "JbigPages.h"
#include "vf/ImgLib/CJBIG.h"

namespace {

using JbigTest::Bitmap;

struct Mix {
    const char* name;
    bool t85;                       // pbmtojbg85/jbgtopbm85; otherwise pbmtojbg -q/jbgtopbm
    std::vector<std::string> args;  // {H}, {H/2}, {H+1000} stand for the page height
    bool atmoveOnHalftone;          // the ordered-dither page makes the encoder move the AT pixel
};

const std::vector<Mix>& Mixes() {
    static const std::vector<Mix> mixes = {
        {"ThreeLineTpbon", true, {"-p", "8", "-s", "128"}, true},
        {"ThreeLine", true, {"-p", "0", "-s", "128"}, true},
        {"TwoLineTpbon", true, {"-p", "72", "-s", "128"}, true},
        {"TwoLine", true, {"-p", "64", "-s", "128"}, true},
        {"StripeOfOneLine", true, {"-p", "8", "-s", "1", "-m", "0"}, false},
        {"TwoLineWholePage", true, {"-p", "72", "-s", "{H}"}, false},
        {"WholePageNoAdaptive", true, {"-p", "0", "-s", "{H}", "-m", "0"}, false},
        {"WideAdaptiveWindowComment", true, {"-p", "8", "-m", "127", "-C", "scanned by test"}, true},
        {"UnknownHeightNewlen", true, {"-p", "72", "-s", "128", "-Y", "4294967295", "{H/2}"}, false},
        {"KnownHeightNewlen", true, {"-p", "8", "-s", "100", "-Y", "{H+1000}", "{H/2}"}, false},
        {"T82ThreeLine", false, {"-q", "-p", "8", "-s", "128"}, true},
        {"T82TwoLineAdaptiveAtStripe", false, {"-q", "-p", "64", "-s", "32", "-c"}, true},
        {"T82Sdrst", false, {"-q", "-p", "8", "-s", "64", "-r"}, false},
        // pbmtojbg writes one-line stripes of the halftone page that jbgtopbm itself cannot read.
        {"T82CommentStripesOfTwoLines", false, {"-q", "-p", "8", "-s", "2", "-C", "page 1"}, false},
    };
    return mixes;
}

struct Case {
    std::string page;
    size_t mix;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.page << " " << Mixes()[c.mix].name;
}

std::string Expand(std::string arg, uint32_t height) {
    if (arg == "{H}") return std::to_string(height);
    if (arg == "{H/2}") return std::to_string(height / 2);
    if (arg == "{H+1000}") return std::to_string(height + 1000);
    return arg;
}

size_t CountMarkers(const std::vector<uint8_t>& bie, uint8_t code) {
    size_t count = 0;
    for (size_t i = 20; i + 1 < bie.size(); ++i) count += bie[i] == 0xFF && bie[i + 1] == code;
    return count;
}

class JbigOracle : public ::testing::TestWithParam<Case> {};

TEST_P(JbigOracle, DecodesLikeJbigkit) {
    const Mix& mix = Mixes()[GetParam().mix];
    std::string page, why;
    ASSERT_TRUE(JbigTest::PagePath(GetParam().page, page, why)) << why;
    Bitmap source;
    ASSERT_TRUE(JbigTest::ReadPbm(page, source, why)) << why;

    JbigTest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::string> encode = {mix.t85 ? "pbmtojbg85" : "pbmtojbg"};
    for (const std::string& arg : mix.args) encode.push_back(Expand(arg, source.height));
    encode.push_back(page);
    encode.push_back(dir.file("page.jbg"));
    ASSERT_TRUE(JbigTest::RunProgram(encode, "", "", why)) << why;
    ASSERT_TRUE(JbigTest::RunProgram(
        {mix.t85 ? "jbgtopbm85" : "jbgtopbm", dir.file("page.jbg"), dir.file("oracle.pbm")}, "", "", why))
        << why;
    Bitmap oracle;
    ASSERT_TRUE(JbigTest::ReadPbm(dir.file("oracle.pbm"), oracle, why)) << why;
    ASSERT_EQ(oracle.rows, source.rows) << "jbigkit does not reproduce the page";

    std::vector<uint8_t> bie;
    ASSERT_TRUE(JbigTest::ReadFile(dir.file("page.jbg"), bie));
    if (mix.atmoveOnHalftone && GetParam().page == "halftone") {
        EXPECT_GT(CountMarkers(bie, 0x06), 0u) << "the stream was meant to move the adaptive pixel";
    }

    const std::vector<uint8_t> whole = JbigTest::DecodeWhole(bie);
    ASSERT_EQ(whole.size(), oracle.rows.size());
    EXPECT_TRUE(whole == oracle.rows) << "one chunk";

    ImgLib::CJBIG decoder(3600);
    ASSERT_TRUE(decoder.Load(bie.data(), unsigned(bie.size())));
    ImgLib::tagIMAGEINFO info;
    ASSERT_TRUE(decoder.GetImageInfo(info));
    unsigned size = 0;
    decoder.Decode(size);
    ASSERT_TRUE(decoder.GetImageInfo(info));
    EXPECT_EQ(info.width, oracle.width);
    EXPECT_EQ(info.height, oracle.height);
    EXPECT_EQ(info.imageSize, oracle.rows.size());
    EXPECT_EQ(info.bitsPerPixel, 1);

    // A byte at a time cuts the stream at every place once: inside stripe data, after each 0xFF,
    // in every decoder start-up and inside every marker segment.
    EXPECT_TRUE(JbigTest::DecodeInChunks(bie, {1}) == oracle.rows) << "one byte at a time";

    std::mt19937 random(GetParam().mix * 131 + bie.size());
    std::vector<size_t> sizes;
    for (size_t total = 0; total < bie.size();) {
        sizes.push_back(std::uniform_int_distribution<size_t>(1, 5000)(random));
        total += sizes.back();
    }
    EXPECT_TRUE(JbigTest::DecodeInChunks(bie, sizes) == oracle.rows) << "chunks of random sizes";
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const char* page : {"text", "halftone"}) {
        for (size_t mix = 0; mix < Mixes().size(); ++mix) cases.push_back({page, mix});
    }
    // White pages are all typical lines or all context 0: a few mixes cover them.
    for (size_t mix : {0u, 3u, 4u, 8u, 12u}) cases.push_back({"blank", mix});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pages, JbigOracle, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return i.param.page + "_" + Mixes()[i.param.mix].name;
                         });

}  // namespace
