// The file work of a Loomwick run without the conversion: every visible regular file of a folder
// is read by the line reader and written unchanged by the page writer (an unnamed file given its
// name once complete), on as many threads as a run uses by default. bench/run times it beside
// cp -r and loomwick-cli, which splits a run's time into what its files cost and what converting
// them costs.
//
//   loomwick_io_floor INPUT_FOLDER OUTPUT_FOLDER   (OUTPUT_FOLDER must not exist)
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loomwick/engine/detail/file_writer.h"
#include "loomwick/engine/detail/line_reader.h"

namespace {

namespace fs = std::filesystem;
namespace engine = loomwick::engine;

void copyFile(const fs::path& from, const fs::path& to, std::vector<char>& readBuffer,
              engine::AtomicFileWriter::Buffer& writeBuffer) {
  engine::FileLineReader reader(from, &readBuffer);
  const std::optional<std::string_view> bytes =
      reader.readWhole(std::numeric_limits<std::size_t>::max());
  engine::AtomicFileWriter writer(to, std::move(writeBuffer));
  writer.append(bytes.value_or(std::string_view()));
  writeBuffer = writer.releaseBuffer();
  writer.commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: loomwick_io_floor INPUT_FOLDER OUTPUT_FOLDER\n");
    return 2;
  }
  const fs::path input = argv[1];
  const fs::path output = argv[2];
  try {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(input)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with('.') && entry.is_regular_file()) files.push_back(entry.path());
    }
    if (::mkdir(output.c_str(), 0777) != 0) {
      std::fprintf(stderr,
                   "loomwick_io_floor: cannot create %s: %s\n",
                   output.c_str(),
                   std::strerror(errno));
      return 1;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
      std::vector<char> readBuffer;
      engine::AtomicFileWriter::Buffer writeBuffer;
      try {
        for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
          copyFile(
              files[i], output / (files[i].filename().string() + ".html"), readBuffer, writeBuffer);
        }
      } catch (const std::exception& error) {
        failed = true;
        std::fprintf(stderr, "loomwick_io_floor: %s\n", error.what());
      }
    };
    std::vector<std::thread> threads;
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    return failed ? 1 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loomwick_io_floor: %s\n", error.what());
    return 1;
  }
}
