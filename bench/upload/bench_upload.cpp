// Uploads files through the client and prints the seconds taken and the
// process's peak memory: `bench_upload URL KEY COLLECTION FILE...`.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/client.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s URL KEY COLLECTION FILE...\n", argv[0]);
    return 2;
  }
  // One client serves every file, so any setup it does is paid once within the timing.
  auto client = kivrel::api::NewClient(argv[1], argv[2]);
  kivrel::Context ctx;
  std::string collection = argv[3];
  uint64_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  // Files upload one after another; the timing includes opening each file and ends after the last
  // upload.
  for (int i = 4; i < argc; ++i) {
    std::filesystem::path path(argv[i]);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      return 1;
    }
    auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    // Fixed timestamps and type, so the metadata sent depends only on the path and size.
    kivrel::api::FileMetadata meta{path.string(), "local_filesystem",     "application/octet-stream",
                                   size,          "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z"};
    // Passes the open stream and only the file's base name; any failure ends the program with exit
    // code 1.
    auto r = client->UploadFile(ctx, collection, meta, in, path.filename().string());
    if (!r) {
      std::fprintf(stderr, "upload of %s failed: %s\n", argv[i], r.error().message().c_str());
      return 1;
    }
    bytes += static_cast<uint64_t>(size);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Prints seconds, total bytes and ru_maxrss, which on Linux is the peak resident size in
  // kilobytes.
  std::printf("%.6f %llu %ld\n", secs, static_cast<unsigned long long>(bytes), ru.ru_maxrss);
  return 0;
}
