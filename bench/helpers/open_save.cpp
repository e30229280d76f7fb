// Opens a JPEG and saves it as BMP, as Open image and Save image do, and prints the seconds each
// took and the process's peak resident memory: one round of bench/memory_limit.py, which runs it
// with and without a memory limit.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "imaging/Bmp.h"
#include "imaging/Jpeg.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: open_save <picture.jpg> <saved.bmp>\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  try {
    const auto start = Clock::now();
    tallyspot::RasterImage picture = tallyspot::LoadJpegFile(argv[1], 24);
    tallyspot::ConvertTo24Bit(picture);
    const auto opened = Clock::now();
    tallyspot::SaveBmpFile(picture, argv[2]);
    const auto saved = Clock::now();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("open %.3f save %.3f peak_kib %ld on_disk %d\n",
                std::chrono::duration<double>(opened - start).count(),
                std::chrono::duration<double>(saved - opened).count(), usage.ru_maxrss,
                picture.OnDisk() ? 1 : 0);
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
  return 0;
}
