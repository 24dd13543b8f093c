#include "common/out_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Keeps every drain, to see where each one starts and ends; fails the
// drain numbered `fail_at` (from 0), if any.
class Recorder : public OutBuffer {
public:
    explicit Recorder(size_t block = BLOCK) : OutBuffer(block) {}
    std::string bytes;
    std::vector<size_t> drains;
    size_t fail_at = SIZE_MAX;

private:
    bool drain(const char *p, size_t n) override
    {
        if (drains.size() == fail_at)
            return false;
        drains.push_back(n);
        bytes.append(p, n);
        return true;
    }
};

// How a step puts its bytes: the ways the converters use.
enum class Way { small, one_char, in_place, large };

struct Mix {
    const char *name;
    std::vector<Way> ways;
    size_t largest; // bytes a put may bring at once
};

// Puts about 1 MB by the mix's ways into `out`; returns what was put.
std::string put_mix(OutBuffer &out, const Mix &mix, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string all;
    while (all.size() < (1u << 20)) {
        Way way = mix.ways[rng() % mix.ways.size()];
        size_t n = 1 + rng() % mix.largest;
        std::string piece(n, '\0');
        for (char &c : piece)
            c = static_cast<char>('a' + rng() % 26);
        switch (way) {
        case Way::small:
        case Way::large:
            out.put(piece.data(), piece.size());
            break;
        case Way::one_char:
            piece.resize(1);
            out.put(piece[0]);
            break;
        case Way::in_place: {
            piece.resize(std::min(n, OutBuffer::SPARE));
            char *at = out.room(piece.size());
            memcpy(at, piece.data(), piece.size());
            out.wrote(piece.size());
            break;
        }
        }
        all += piece;
    }
    return all;
}

TEST(OutBuffer, EveryDrainButTheLastIsWholeBlocks)
{
    const Mix mixes[] = {
        {"lines in place", {Way::in_place}, 200},
        {"whole rooms in place", {Way::in_place}, OutBuffer::SPARE},
        {"single bytes", {Way::one_char}, 1},
        {"copied stretches",
         {Way::small, Way::large},
         3 * (2 * OutBuffer::BLOCK + OutBuffer::SPARE)},
        {"all ways", {Way::small, Way::one_char, Way::in_place, Way::large}, 300000},
    };
    for (size_t block : {OutBuffer::BLOCK, 2 * OutBuffer::BLOCK}) {
        for (const Mix &mix : mixes) {
            for (unsigned seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(std::string(mix.name) + ", seed " + std::to_string(seed) + ", block " +
                             std::to_string(block));
                Recorder out(block);
                std::string put = put_mix(out, mix, seed);
                ASSERT_TRUE(out.flush());
                EXPECT_EQ(out.bytes, put);
                for (size_t i = 0; i + 1 < out.drains.size(); ++i)
                    EXPECT_EQ(out.drains[i] % block, 0u) << "drain " << i;
            }
        }
    }
}

TEST(OutBuffer, AfterAFailedDrainNothingMoreGoesOut)
{
    Recorder out;
    out.fail_at = 1;
    Mix all{"all", {Way::small, Way::one_char, Way::in_place, Way::large}, 300000};
    std::string put = put_mix(out, all, 7);
    EXPECT_FALSE(out.flush());
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.drains.size(), 1u);
    EXPECT_EQ(out.bytes, put.substr(0, out.drains[0]));
}

} // namespace
