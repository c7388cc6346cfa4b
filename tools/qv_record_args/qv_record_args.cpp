// qv_record_args: writes the argument vector it received, argv[0] included,
// each argument followed by one NUL byte, to the file named by
// QV_RECORD_ARGS_FILE (written beside it and renamed, so a reader never sees
// half of it). Then it exits with the status in QV_RECORD_EXIT_CODE (default
// 0), or, when QV_RECORD_SIGNAL names a signal number, ends by that signal.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* file = std::getenv("QV_RECORD_ARGS_FILE");
  if (file != nullptr && file[0] != '\0') {
    std::string record;
    for (int i = 0; i < argc; ++i) {
      record += argv[i];
      record += '\0';
    }
    const std::string temp = std::string(file) + ".part";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr) return 125;
    const bool written = std::fwrite(record.data(), 1, record.size(), out) == record.size();
    if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), file) != 0) return 125;
  }
  if (const char* sig = std::getenv("QV_RECORD_SIGNAL")) {
    signal(std::atoi(sig), SIG_DFL);
    raise(std::atoi(sig));
  }
  const char* code = std::getenv("QV_RECORD_EXIT_CODE");
  return code != nullptr ? std::atoi(code) : 0;
}
