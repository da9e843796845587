// Fourier transform kernels on complex input: a power of two (radix 4 and 2),
// a length of small odd factors (radix 3, 5 and 7), and primes, which take
// the chirp method on a smooth length above 2n. bench/fft_compare.sh times
// the natives against NumPy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "numeric/numeric.h"

namespace {

void BM_ComputeFft(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<double> re(n), im(n), outRe(n), outIm(n), scratch(static_cast<size_t>(FftScratchCells(n)));
  for (int64_t k = 0; k < n; ++k) re[k] = static_cast<double>(k % 17);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ComputeFft(re.data(), im.data(), n, 1, 1, 1, outRe.data(), outIm.data(), false,
                                        scratch.data(), static_cast<int64_t>(scratch.size()), nullptr));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// 2^20; 3^5 * 5^3 * 7^2 = 1488375; primes 10007 and 100003.
BENCHMARK(BM_ComputeFft)->Arg(1 << 20)->Arg(1488375)->Arg(10007)->Arg(100003)->Unit(benchmark::kMillisecond);

}  // namespace
