// Micro-benchmarks of the print loop's parts on the emulated machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/font.h"
#include "device/printer.h"
#include "host/job.h"
#include "memory.h"
#include "platform/cgrom.h"
#include "platform/pc98.h"
#include "render/columns.h"
#include "render/render.h"

namespace {

using namespace kanjilp;

// The printer's mechanism with nowhere to print: what the port path costs on its own.
class Discard final : public PrnHost {
  public:
    void print(std::span<const std::uint8_t>) override {}
};

Discard discard;

void attach() {
    ppi_reset();
    prn_attach(&discard);
}

class DiscardPrinter final : public PrinterSink {
  public:
    int write(std::span<const std::uint8_t>) override { return 0; }
};

using Conv = void(const unsigned char *, unsigned char *);

// Each conversion form the CPU has, and conv8/conv16 as chosen for it.
void BM_conv8(benchmark::State &state, Conv *conv) {
    unsigned char out[32];
    unsigned b = 0;
    for (auto _ : state) {
        conv(cg_ank[b++ & 0xFF], out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_conv16(benchmark::State &state, Conv *conv) {
    unsigned char out[32];
    std::size_t i = 0;
    for (auto _ : state) {
        conv(cg_kanji[i], out);
        i = i + 1 == CG_CELLS * CG_CELLS ? 0 : i + 1;
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same, with the columns read back 16 bytes at a time, as the send reads them: a form that
// stores them in smaller pieces makes each read wait for its stores to reach the cache.
template <int WIDTH> void BM_conv_read(benchmark::State &state, Conv *conv) {
    alignas(16) unsigned char out[32], sent[32];
    std::size_t i = 0;
    for (auto _ : state) {
        conv(WIDTH == 16 ? cg_kanji[i] : cg_ank[i & 0xFF], out);
        std::memcpy(sent, out, 2 * WIDTH);
        i = i + 1 == CG_CELLS * CG_CELLS ? 0 : i + 1;
        benchmark::DoNotOptimize(sent);
    }
    state.SetItemsProcessed(state.iterations());
}

[[maybe_unused]] const int conv_forms = [] {
    struct Form {
        const char *name;
        Conv *conv8, *conv16;
        bool usable;
    };
    const Form forms[] = {
        {"chosen", conv8, conv16, true},
#if defined(__SSE2__)
        {"sse2", conv8_sse2, conv16_sse2, true},
#endif
#if defined(KANJILP_CONV_X86)
        {"avx2", conv8_avx2, conv16_avx2, cpu_has_avx2()},
        {"gfni", conv8_gfni, conv16_gfni, cpu_has_gfni()},
#endif
    };
    for (const Form &f : forms) {
        if (!f.usable) continue;
        benchmark::RegisterBenchmark((std::string("BM_conv8/") + f.name).c_str(), BM_conv8,
                                     f.conv8);
        benchmark::RegisterBenchmark((std::string("BM_conv16/") + f.name).c_str(), BM_conv16,
                                     f.conv16);
        benchmark::RegisterBenchmark((std::string("BM_conv8_read/") + f.name).c_str(),
                                     BM_conv_read<8>, f.conv8);
        benchmark::RegisterBenchmark((std::string("BM_conv16_read/") + f.name).c_str(),
                                     BM_conv_read<16>, f.conv16);
    }
    return 0;
}();

void BM_jmstojis(benchmark::State &state) {
    unsigned k = 0x8140;
    for (auto _ : state) {
        benchmark::DoNotOptimize(jmstojis(static_cast<unsigned short>(k)));
        k = k == 0xFCFC ? 0x8140 : k + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_jmstojis);

void BM_getptn(benchmark::State &state) {
    PTNBUF ch;
    unsigned k = 0;
    for (auto _ : state) {
        getptn(static_cast<unsigned short>(0x3021 + (k++ & 0x3F)), &ch);
        benchmark::DoNotOptimize(ch);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_getptn);

// The whole handshake for one byte: poll 42h, latch 40h, strobe active and released on 46h.
void BM_d_lputc(benchmark::State &state) {
    attach();
    char c = 0;
    for (auto _ : state) d_lputc(c++);
    state.SetBytesProcessed(state.iterations());
}
BENCHMARK(BM_d_lputc);

void BM_dot16_full_width(benchmark::State &state) {
    attach();
    unsigned char cols[32];
    std::memset(cols, 0x5A, sizeof cols);
    for (auto _ : state) dot16(cols, 16);
    state.SetBytesProcessed(state.iterations() * 38);
}
BENCHMARK(BM_dot16_full_width);

// Lines of the benchmark corpus's kind through the print loop, text in memory.
void BM_line_walk(benchmark::State &state) {
    std::string text;
    const char *line = "\x88\xf3\x8e\x9a\x8c\xa9\x96\x7b ABC \xb1\xb2\xb3 "
                       "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8e\x9a\n";
    while (text.size() < (1 << 20)) text += line;
    std::string echo;
    DiscardPrinter paper;
    for (auto _ : state) {
        echo.clear();
        MemoryText in(text);
        MemoryEcho out(&echo);
        run_job(in, &out, paper);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}
BENCHMARK(BM_line_walk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
