// vboard: runs a firmware image on its virtual board.  Each board is its own program
// (one firmware per process: the firmware's state lives in globals); this front end
// finds the board's program beside itself and runs it with the same arguments.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kBoards[] = {"pelorin", "pelorin-bench", "tavrin", "brevant"};

void usage(FILE* out) {
  std::fprintf(out,
               "usage: vboard BOARD [--for DURATION] [--realtime] [--link pty|tcp:PORT]\n"
               "              [--seed N] [--trace FILE] [board options] [--]\n"
               "       vboard --version\n"
               "DURATION: 250us, 100ms, 2s, 10min, 1h.  '--' ends the options.\n"
               "boards: pelorin, pelorin-bench (its bench-test build), tavrin, brevant\n"
               "'vboard BOARD --help' lists the board's options.\n");
}

std::string directory_of_this_program() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return ".";
  std::string text(path.data(), static_cast<size_t>(length));
  return text.substr(0, text.find_last_of('/'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vboard %s\n", JOINT_VERSION);
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  bool known = false;
  for (const char* board : kBoards) known = known || std::strcmp(argv[1], board) == 0;
  if (!known) {
    std::fprintf(stderr, "vboard: unknown board '%s'\n", argv[1]);
    usage(stderr);
    return 2;
  }
  const std::string program = directory_of_this_program() + "/vboard-" + argv[1];
  std::vector<char*> arguments;
  arguments.push_back(const_cast<char*>(program.c_str()));
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  execv(program.c_str(), arguments.data());
  std::fprintf(stderr, "vboard: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
  return 2;
}
